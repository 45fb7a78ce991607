// The program's entry: start-up, the CPU worker beside the frame loop, shutdown.
//
// Everything it calls lives in the orlet_app library, so the tests can run the same pieces.
#include "app/main.h"

int main(int, char **) {
    int status = init();
    if (status != 0) return status;
#ifdef __EMSCRIPTEN__
    // A page has no threads: its frames take the worker's turns.
    return runInBrowser();
#else
    if (!startWorker()) return 1;
    frameLoop();
    shutdown();
    return 0;
#endif
}
