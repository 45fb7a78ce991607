// Full speed with the window open: the real start-up, the mixed loop typed into the code editor,
// F8 twice (SEC to FRM to full speed) and F5 (assemble and run) through the real event handling,
// the real CPU worker on its own thread and the real frame loop body for a fixed time.
//
//   bench_fullspeed [SECONDS [VARIANT]]      (default 5, program)
//
// VARIANT: program (as users run it: the instruction history on, no breakpoint), plain (the
// history off), breakpoints (the history off, three breakpoints set on lines the loop never
// comes back to, so every instruction is checked against them), alternating (the history turned
// on, off, and off with the breakpoints, in turn for a quarter of a second each, so that the rates
// are measured in the same minutes: on a shared machine the rate of one run differs from the
// next by more than the history costs).
//
// Prints the worker's instructions per second (cpu.cycles less the frame loop's own step per
// frame) and the frames per second, as RESULT lines for tools/bench.sh (full.ips and full.fps;
// full.plain.ips, full.bp.ips, and full.alt.history.ips, full.alt.plain.ips, full.alt.bp.ips
// for the other variants). Runs on the X display
// named by DISPLAY, in a working directory holding "PublicPixel.ttf".
#include <SDL.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "bench/programs.h"
#include "machine/debugger.h"
#include "machine/memory.h"
#include "tests/support/key_events.h"
#include "ui/texteditor.h"

namespace {

// Breakpoints on lines 1-3, the three MOVs before the loop, long passed: every instruction is
// checked against them.
const uint8_t PASSED_LINES[4] = {0, 1, 1, 1};

// A key pressed and let go as a keyboard sends it (these keys type no text).
void pressKey(SDL_Keycode key) {
    orlet_test::pushKeyEvent(window, SDL_KEYDOWN, key);
    orlet_test::pushKeyEvent(window, SDL_KEYUP, key);
}

// One turn of the frame loop: the frame, then the sleep to the end of its 16 ms.
void frameWithPacing() {
    const uint64_t start = SDL_GetTicks64();
    runFrame();
    const uint32_t elapsed = static_cast<uint32_t>(SDL_GetTicks64()) - static_cast<uint32_t>(start);
    if (elapsed < delayNeeded) SDL_Delay(delayNeeded - elapsed);
}

struct Sample {
    std::chrono::steady_clock::time_point at;
    uint32_t cycles;
    uint32_t frames;
    uint8_t mode;
};

// The machine's counters read under the lock, as a frame reads them.
Sample sample() {
    FrameLock lock;
    return Sample{std::chrono::steady_clock::now(), cpu.cycles, frames, cpu.mode};
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 5.0;
    const std::string variant = argc > 2 ? argv[2] : "program";
    if (variant != "program" && variant != "plain" && variant != "breakpoints" &&
        variant != "alternating") {
        fprintf(stderr, "bench_fullspeed: unknown variant %s\n", variant.c_str());
        return 2;
    }
    if (getenv("DISPLAY") == nullptr) {
        fprintf(stderr, "bench_fullspeed: no DISPLAY; run it through tools/bench.sh\n");
        return 2;
    }
    if (init() != 0) return 2;

    fill_editor_from_string(&editors[0], orlet_bench::mixedProgram(), 0, true, renderer);
    pressKey(SDLK_F8); // SEC -> FRM
    pressKey(SDLK_F8); // FRM -> full speed
    pressKey(SDLK_F5); // assemble with reset and run from 0
    if (!startWorker()) return 2;
    frameWithPacing(); // handles the three keys
    const uint8_t mode = sample().mode;
    if ((mode & (MODE_STOPPED | MODE_STEP | MODE_SECOND | MODE_FRAME)) != 0) {
        fprintf(stderr, "bench_fullspeed: the machine is not running at full speed (mode 0x%02x)\n",
                mode);
        running = 0;
        shutdown();
        return 1;
    }
    // A few frames to settle, then the measured stretch.
    for (int i = 0; i < 10; i++)
        frameWithPacing();
    if (variant == "plain" || variant == "breakpoints") {
        FrameLock lock;
        debugger.historyOn = false;
        if (variant == "breakpoints") map_breakpoints(&debugger, &cpu, PASSED_LINES, 4);
    }
    const Sample first = sample();
    const auto end = first.at + std::chrono::duration<double>(seconds);
    // Alternating: the instructions and seconds of the stretches in each setting, taken in turn.
    enum Setting { HISTORY, PLAIN, BREAKPOINTS, SETTINGS };
    double stretchSteps[SETTINGS] = {};
    double stretchSeconds[SETTINGS] = {};
    int setting = HISTORY;
    Sample stretchStart = first;
    while (std::chrono::steady_clock::now() < end) {
        frameWithPacing();
        if (variant != "alternating") continue;
        const Sample now = sample();
        if (now.at - stretchStart.at < std::chrono::milliseconds(250)) continue;
        stretchSeconds[setting] += std::chrono::duration<double>(now.at - stretchStart.at).count();
        stretchSteps[setting] += static_cast<double>(now.cycles - stretchStart.cycles) -
                                 (now.frames - stretchStart.frames);
        setting = (setting + 1) % SETTINGS;
        {
            FrameLock lock;
            debugger.historyOn = setting == HISTORY;
            const uint8_t none[4] = {};
            map_breakpoints(&debugger, &cpu, setting == BREAKPOINTS ? PASSED_LINES : none, 4);
        }
        stretchStart = sample();
    }
    const Sample last = sample();
    const bool stoppedEarly = (last.mode & MODE_STOPPED) != 0;

    running = 0;
    shutdown(); // joins the worker
    if (stoppedEarly) {
        fprintf(stderr, "bench_fullspeed: the machine stopped while running\n");
        return 1;
    }

    const double elapsed = std::chrono::duration<double>(last.at - first.at).count();
    const uint32_t frameCount = last.frames - first.frames;
    // Each frame at full speed steps once on the UI thread; the rest are the worker's.
    const double workerSteps = static_cast<double>(last.cycles - first.cycles) - frameCount;
    if (variant == "alternating") {
        const char *const names[SETTINGS] = {"history", "plain", "bp"};
        for (int k = 0; k < SETTINGS; k++) {
            if (stretchSeconds[k] == 0) {
                fprintf(stderr, "bench_fullspeed: too short to alternate\n");
                return 1;
            }
            printf("RESULT full.alt.%s.ips %.6g\n", names[k], stretchSteps[k] / stretchSeconds[k]);
        }
        return 0;
    }
    const char *figure = variant == "program" ? "full"
                         : variant == "plain" ? "full.plain"
                                              : "full.bp";
    printf("RESULT %s.ips %.6g\n", figure, workerSteps / elapsed);
    if (variant == "program") printf("RESULT full.fps %.6g\n", frameCount / elapsed);
    return 0;
}
