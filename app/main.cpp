// The program's entry: the command line, start-up, the CPU worker beside the frame loop,
// shutdown.
//
// Everything it calls lives in the orlet_app library, so the tests can run the same pieces.
#include "app/main.h"

int main(int argc, char **argv) {
    const char *startFile = nullptr;
    int status = parseCommandLine(argc, argv, &startFile);
    if (status >= 0) return status;
#ifndef __EMSCRIPTEN__
    installQuitSignals();
#endif
    status = init();
    if (status != 0) return status;
    if (startFile != nullptr) loadStartFile(startFile);
#ifdef __EMSCRIPTEN__
    // A page has no threads: its frames take the worker's turns.
    return runInBrowser();
#else
    installExitSave();
    if (!startWorker()) return 1;
    frameLoop();
    shutdown();
    return sessionExitStatus();
#endif
}
