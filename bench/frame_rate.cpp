// Frame rate and worker throughput at full speed, on a private Xvfb.
//
// For each program it first runs the CPU worker alone (no frames, so the lock is never
// contended) and then the real frame loop beside the worker, and reports the frames per second
// and the worker's steps per second in both runs. With the tight loop the window must keep 55
// frames per second and the worker 75% of its uncontended rate; the program exits 1 when it
// misses either. The second program changes the visible dump every step, so every frame redraws
// the memory pane; it shows what that redraw costs.
//
//   frame_rate [seconds per run, default 3]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/testhooks.h"
#include "machine/isa.h"
#include "machine/memory.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"

namespace {

struct Program {
    const char *name;
    std::vector<uint8_t> slots;
    bool judged; // the targets apply to it; the other run is reported for comparison
};

// A jump to itself: the machine changes only its cycle count. And a loop that increments a byte
// in the visible part of the memory view, so every frame has a dump line to redraw.
const Program programs[] = {
    {"tight loop (JMP to itself)", {OP_JMP, 0x00, 0x00, 0x00, 0, 0, 0, 0}, true},
    {"loop storing into the visible dump (INC [0x10]; JMP 0)",
     {OP_INC_MEM, 0x10, 0x00, 0x00, 0, 0, 0, 0, OP_JMP, 0x00, 0x00, 0x00, 0, 0, 0, 0},
     false},
};

void load(const Program &program) {
    std::lock_guard<std::mutex> hold(cpu_mutex);
    init_cpu(&cpu);
    for (size_t i = 0; i < program.slots.size(); i++)
        cpu.memory[i] = program.slots[i];
    cpu.programSize = static_cast<uint32_t>(program.slots.size());
    cpu.mode = 0; // running at full speed
}

// Clears running after the given time, ending the worker and the frame loop.
std::thread stopAfter(double seconds) {
    return std::thread([seconds]() {
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        running = 0;
    });
}

} // namespace

int main(int argc, char **argv) {
    const double seconds = argc > 1 ? atof(argv[1]) : 3.0;
    orlet_test::XServer server;
    std::string why;
    if (!orlet_test::startXvfb(&server, &why)) {
        fprintf(stderr, "frame_rate: %s\n", why.c_str());
        return 2;
    }
    std::string display = ":" + std::to_string(server.display);
    setenv("DISPLAY", display.c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    std::filesystem::path dir = orlet_test::makeTempDir("bench");
    if (dir.empty()) return 2;
    std::filesystem::create_symlink(ORLET_FONT_FILE, dir / "PublicPixel.ttf");
    std::filesystem::current_path(dir);

    if (init() != 0) return 2;
    bool met = true;
    printf("%-58s %8s %14s %14s %7s\n", "program", "frames/s", "alone steps/s", "beside steps/s",
           "ratio");
    for (const Program &program : programs) {
        // The worker alone.
        load(program);
        running = 1;
        auto start = std::chrono::steady_clock::now();
        std::thread timer = stopAfter(seconds);
        cpu_loop(nullptr);
        timer.join();
        double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const double alone = cpu.cycles / elapsed;

        // The worker beside the real frame loop (with its 16 ms pacing).
        load(program);
        running = 1;
        const uint32_t firstFrame = frames;
        start = std::chrono::steady_clock::now();
        timer = stopAfter(seconds);
        if (!startWorker()) return 2;
        frameLoop();
        cpu_thread.join();
        timer.join();
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const uint32_t frameCount = frames - firstFrame;
        const double fps = frameCount / elapsed;
        // The UI thread stepped once per frame; the rest are the worker's.
        const double beside = (double(cpu.cycles) - frameCount) / elapsed;
        const double ratio = beside / alone;
        printf("%-58s %8.1f %14.0f %14.0f %6.0f%%%s\n", program.name, fps, alone, beside,
               ratio * 100, program.judged ? "" : "  (not judged)");
        if (program.judged && (fps < 55 || ratio < 0.75)) met = false;
    }
    running = 0;
    shutdown();
    orlet_test::stopXvfb(&server);
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    printf("%s\n", met ? "targets met: >= 55 frames/s, worker >= 75% of its rate alone"
                       : "targets missed: 55 frames/s and 75% of the worker's rate alone");
    return met ? 0 : 1;
}
