// The shell in the browser: the frame loop driven by the page's animation frames, with the CPU
// worker's turns taken inside each frame, and the few things a page does for files.
//
// A page from a plain static host gets no threads (they need cross-origin isolation), so there is
// no worker thread here: after each frame (runFrame, exactly as on the desktop) the frame takes
// the worker's turns itself, through the same cpu_loop_iteration and so with the same pacing at
// SEC and FRM. A worker sleep ends the turns of the frame and the next frame resumes once the
// sleep is over; at full speed, which never sleeps, the turns run until the frame's step budget
// is spent. Everything runs on the page's one thread, so cpu_mutex is never contended.
//
// Only built for the browser (Emscripten); web/orlet.js and web/index.html are the page's half.
#include <emscripten.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "assembler/assembler.h"
#include "machine/memory.h"

namespace {

// The worker's share of a frame at full speed, from the frame's start, in milliseconds: a frame
// of the display's 16.7 ms keeps the rest for drawing, presenting and the browser's own work.
constexpr double STEP_BUDGET_MS = 10.0;
// Worker iterations between two looks at the clock while the worker runs flat out. At full speed
// one iteration is a whole batch (up to 10,000 instructions, a fraction of a millisecond), so the
// clock is looked at after each.
constexpr int ITERATIONS_PER_CLOCK_CHECK = 1;
// Frames between two looks at whether the code editor's text changed since it was stored.
constexpr uint32_t FRAMES_PER_STORE = 30;

uint64_t workerMark = 0;   // the worker's frame-speed pacing mark
uint64_t workerWakeAt = 0; // the tick at which the worker's last sleep ends
bool workerSlept = false;  // set by a sleep during the frame's turns

// The worker's sleep in the browser: no waiting, only the tick at which its next turn is due.
void sleepUntilLater(uint32_t ms) {
    workerWakeAt = SDL_GetTicks64() + ms;
    workerSlept = true;
}

// The worker's turns of one frame: until it sleeps or the budget from frameStart is spent.
void takeWorkerTurns(double frameStart) {
    if (SDL_GetTicks64() < workerWakeAt) return;
    workerSlept = false;
    const double deadline = frameStart + STEP_BUDGET_MS;
    while (running) {
        for (int i = 0; i < ITERATIONS_PER_CLOCK_CHECK && !workerSlept; i++)
            cpu_loop_iteration(&workerMark);
        if (workerSlept || emscripten_get_now() >= deadline) return;
    }
}

std::string storedSource; // the code editor's text as last written to the browser's storage

// The code editor's text, joined as a save writes it.
std::string codeText() {
    generate_string(&editors[0]);
    const char *text = editors[0].joinedText;
    return text != nullptr ? std::string(text) : std::string();
}

// Writes the code editor's text to the page's storage when it changed since the last write.
void keepSource() {
    std::string text = codeText();
    if (text == storedSource) return;
    // Bytes, not characters: each byte becomes the character of that code, read back the same.
    EM_ASM({ orletStoreSource(HEAPU8.subarray($0, $0 + $1)); }, text.data(), text.size());
    storedSource = std::move(text);
}

// Puts text into the code editor from line 0, as Ctrl+L puts a loaded file; text is changed.
void loadIntoEditor(char *text) {
    prepareSource(text);
    fill_editor_from_string(&editors[0], text, 0, true, renderer);
}

bool firstFrameShown = false; // the page has been told that the first frame is on screen

void browserFrame() {
    const double start = emscripten_get_now();
    runFrame();
    if (!firstFrameShown) {
        firstFrameShown = true;
        EM_ASM({ orletFirstFrame(); });
    }
    takeWorkerTurns(start);
    if (frames % FRAMES_PER_STORE == 0) keepSource();
    if (!running) {
        emscripten_cancel_main_loop();
        keepSource();
        shutdown();
    }
}

} // namespace

extern "C" {

// Loads a file the page was given (dropped on it or chosen with Open) into the code editor, as
// Ctrl+L loads a file: upper-cased, carriage returns as spaces, up to its first zero byte; the
// message line tells the file's name. text and name are malloc'ed by the page and released here.
EMSCRIPTEN_KEEPALIVE void orletLoadText(char *text, char *name) {
    {
        FrameLock lock;
        loadIntoEditor(text);
        showMessage(MessageKind::Info, "Loaded %s", name);
    }
    free(text);
    free(name);
}

// Stores the code editor's text now (the page calls it when it is hidden or left).
EMSCRIPTEN_KEEPALIVE void orletKeepSource() {
    FrameLock lock;
    keepSource();
}

// What the page's status and its tests read: instructions run, and frames drawn.
EMSCRIPTEN_KEEPALIVE uint32_t orletCycles() {
    return cpu.cycles;
}
EMSCRIPTEN_KEEPALIVE uint32_t orletFrames() {
    return frames;
}

} // extern "C"

int runInBrowser() {
    // The page's file system starts with a umask of 0777, which would leave every saved file
    // unreadable to the page (its download, a later Ctrl+L); a desktop session's usual mask.
    umask(022);
    workerSleep = sleepUntilLater;
    workerMark = workerTicks();
    {
        // The text the editor held when the page was last left, if the browser kept one.
        char *stored = reinterpret_cast<char *>(EM_ASM_INT({ return orletStoredSource(); }));
        if (stored != nullptr) {
            // The stored join ends with the editor's last line and its line feed; a load marks
            // one empty line after the text it is given, so a last empty line is left to that
            // mark, and every reload shows the same lines instead of one more each time.
            const size_t length = strlen(stored);
            if (length >= 2 && stored[length - 1] == '\n' && stored[length - 2] == '\n')
                stored[length - 1] = 0;
            FrameLock lock;
            loadIntoEditor(stored);
            free(stored);
        }
        FrameLock lock;
        storedSource = codeText();
    }
    EM_ASM({ orletStarted(); });
    // Frames at the display's rate, from the browser's animation frames; never returns.
    emscripten_set_main_loop(browserFrame, 0, 1);
    return 0;
}
