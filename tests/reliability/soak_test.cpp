// Long runs of the whole program under a stream of user actions.
//
// A program that writes every device (framebuffer, displays, the three tone voices, the sample
// queue and its volume) and reads the switches runs at full speed while a driver types,
// assembles (F5, Ctrl+F5, Ctrl+Return), resets (Ctrl+Escape, Shift+Escape), pauses and resumes,
// cycles the speeds (F8), toggles the loop setting (F9), moves the caret, switches focus (Tab)
// and clicks the switch banks.
//
//   InProcess   the real start-up, the real CPU worker, the real frame loop with its 16 ms
//               sleep and the audio callback, in this process; the driver is a second thread
//               that pushes SDL events and clicks through the X server. It measures the frame
//               rate and the resident memory from inside.
//   Binary      the built orlet program in its own X server, driven with xdotool (real X key,
//               text and button events), its resident memory read from /proc, closed as a user
//               closes it; it must end with status 0.
//
// ORLET_SOAK_SECONDS sets the length of each run (default 30). ORLET_SOAK_MIN_FPS sets the frame
// rate the in-process run must average: by default 20, which only a starved frame loop misses
// (the worker keeping the lock, a frame waiting on another); tools/test.sh soak, which CI runs on
// its own quiet machine, asks for the program's target of 50. Under the software rasterizer the
// drawing of a frame takes a good part of its 16 ms, so the figure also depends on what else the
// machine runs at the time.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "devices/peripheraldata.h"
#include "machine/memory.h"
#include "tests/support/program_under_x.h"
#include "tests/support/sanitizers.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

using orlet_test::SANITIZED;

// The frame loop sleeps out 16 ms frames (at most 62.5 per second); a run must average this.
double minFramesPerSecond() {
    const char *text = std::getenv("ORLET_SOAK_MIN_FPS");
    double fps = text != nullptr ? std::atof(text) : 0;
    return fps > 0 ? fps : 20.0;
}
// Resident memory, as the median of the samples in the first quarter after the warm-up and in the
// last quarter of the run, may grow by this much or a tenth, whichever is more. Medians, because
// a full memory dump (about 8 MB of text) and the renderer's scratch memory come and go within a
// second; a leak moves the median.
constexpr long RSS_MARGIN_KB = 16 * 1024;

int soakSeconds() {
    const char *text = std::getenv("ORLET_SOAK_SECONDS");
    int seconds = text != nullptr ? std::atoi(text) : 0;
    return seconds > 0 ? seconds : 30;
}

// The warm-up: start-up caches, the first full dump, the glyphs drawn once. A fifth of the run,
// at most a minute.
Clock::duration warmUp(int seconds) {
    return std::chrono::seconds(std::min(60, std::max(3, seconds / 5)));
}

// Every device, every pass of the loop: pixels at the framebuffer's corners and its middle in
// changing colours, all eight displays, the three voices, the sample queue and its volume, the
// four switch banks (a switch steers a branch), and a call and its return. It writes nothing
// that the memory view shows at its start (the program's own slots), as a program keeping its
// data in the device window does.
const std::vector<std::string> SOAK_PROGRAM = {
    "; SOAK: EVERY DEVICE AT FULL SPEED",
    "MOV 3 R2",
    "MOV 99 R5",
    "START: INC R1",
    "MOV R1 [0xEF00]",
    "MOV R1 [0x152FF]",
    "MOV R1 [0x10E50]",
    "ADD R2 R1",
    "MOV R1 [0xDF12]",
    "MOV R2 [0xDF13]",
    "MOV R4 [0xDF14]",
    "MOV R5 [0xDF15]",
    "MOV R6 [0xDF16]",
    "MOV R7 [0xDF17]",
    "MOV R8 [0xDF18]",
    "MOV R9 [0xDF19]",
    "MOV R1 [0xDF06] ; TONE 0",
    "MOV R2 [0xDF05]",
    "MOV R5 [0xDF02]",
    "MOV R1 [0xDF03]",
    "MOV R1 [0xDF04]",
    "MOV R1 [0xDF0B] ; TONE 1",
    "MOV R2 [0xDF0A]",
    "MOV R5 [0xDF07]",
    "MOV R2 [0xDF08]",
    "MOV R1 [0xDF09]",
    "MOV R1 [0xDF10] ; TONE 2",
    "MOV R2 [0xDF0F]",
    "MOV R5 [0xDF0C]",
    "MOV R5 [0xDF0D]",
    "MOV R1 [0xDF0E]",
    "MOV R5 [0xDF11] ; SAMPLE VOLUME",
    "MOV R1 [0xDF01] ; SAMPLE LOW",
    "MOV R1 [0xDF00] ; SAMPLE HIGH",
    "MOV [0xDF20] R6 ; SWITCHES",
    "MOV [0xDF21] R7",
    "MOV [0xDF24] R8",
    "MOV [0xDF27] R9",
    "JMPBS [0xDF21] 0 SKIP",
    "INC R4",
    "SKIP: CALL SUB",
    "JMP START",
    "SUB: INC R3",
    "RET",
};
constexpr uint32_t SOAK_PROGRAM_SIZE = 43 * 8; // every line but the comment is one slot

// The keys the actions press, as SDL sees them and as xdotool names them.
struct Key {
    SDL_Keycode sym;
    uint16_t mod;
    const char *xdotool;
};
constexpr Key F5{SDLK_F5, KMOD_NONE, "F5"};
constexpr Key CTRL_F5{SDLK_F5, KMOD_LCTRL, "ctrl+F5"};
constexpr Key F7{SDLK_F7, KMOD_NONE, "F7"};
constexpr Key F8{SDLK_F8, KMOD_NONE, "F8"};
constexpr Key F9{SDLK_F9, KMOD_NONE, "F9"};
constexpr Key ESCAPE{SDLK_ESCAPE, KMOD_NONE, "Escape"};
constexpr Key CTRL_ESCAPE{SDLK_ESCAPE, KMOD_LCTRL, "ctrl+Escape"};
constexpr Key SHIFT_ESCAPE{SDLK_ESCAPE, KMOD_LSHIFT, "shift+Escape"};
constexpr Key CTRL_RETURN{SDLK_RETURN, KMOD_LCTRL, "ctrl+Return"};
constexpr Key RETURN{SDLK_RETURN, KMOD_NONE, "Return"};
constexpr Key BACKSPACE{SDLK_BACKSPACE, KMOD_NONE, "BackSpace"};
constexpr Key TAB{SDLK_TAB, KMOD_NONE, "Tab"};
constexpr Key END{SDLK_END, KMOD_NONE, "End"};
constexpr Key CTRL_END{SDLK_END, KMOD_LCTRL, "ctrl+End"};
constexpr Key CTRL_L{SDLK_l, KMOD_LCTRL, "ctrl+l"};
constexpr Key MOVES[] = {
    {SDLK_UP, KMOD_NONE, "Up"},           {SDLK_DOWN, KMOD_NONE, "Down"},
    {SDLK_LEFT, KMOD_NONE, "Left"},       {SDLK_RIGHT, KMOD_NONE, "Right"},
    {SDLK_PAGEUP, KMOD_NONE, "Prior"},    {SDLK_PAGEDOWN, KMOD_NONE, "Next"},
    {SDLK_HOME, KMOD_NONE, "Home"},       {SDLK_END, KMOD_NONE, "End"},
    {SDLK_HOME, KMOD_LCTRL, "ctrl+Home"}, {SDLK_END, KMOD_LCTRL, "ctrl+End"},
};

// How the actions reach the program: a key, typed text, a click at a window pixel, a pause.
struct User {
    std::function<void(const Key &)> key;
    std::function<void(const std::string &)> type;
    std::function<void(int, int)> click;
    std::function<void(int)> pause; // milliseconds
};

// What the driver knows of the program it drives, so that every action leaves the source as it
// found it and the machine running at full speed.
struct Driver {
    std::mt19937 random{20261221};
    int comments = 0;
    int actions = 0;
    int clicks = 0;

    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    // One action, then a pause of 0.3 to 1.2 s, the pace of a busy student. The caller starts
    // with the code editor focused, the machine running at full speed, and gets it back that way.
    void act(User &user) {
        actions++;
        switch (below(16)) {
        case 0:
        case 1:
        case 2: {
            // A comment typed on the empty last line, assembled, and erased again.
            user.key(CTRL_END);
            user.key(END);
            std::string text = "; soak " + std::to_string(++comments);
            user.type(text);
            user.key(below(2) ? F5 : CTRL_F5);
            user.pause(20 + below(100));
            for (size_t i = 0; i < text.size(); i++)
                user.key(BACKSPACE);
            break;
        }
        case 3:
            user.key(CTRL_RETURN); // assembles with reset; the run goes on from address 0
            break;
        case 4:
            // A reset halts the machine at speed SEC and empties it: two F8 presses give full
            // speed, and F5 assembles and runs again.
            user.key(below(2) ? CTRL_ESCAPE : SHIFT_ESCAPE);
            user.pause(below(100));
            user.key(F8);
            user.key(F8);
            user.key(F5);
            break;
        case 5:
            // Round the four speeds, a while at each; STP pauses the machine, F7 runs it again.
            for (int i = 0; i < 4; i++) {
                user.key(F8);
                user.pause(50 + below(250));
            }
            user.key(F7);
            break;
        case 6:
            user.key(F9);
            break;
        case 7:
        case 8:
        case 9: {
            int n = 1 + below(5);
            for (int i = 0; i < n; i++)
                user.key(MOVES[below(sizeof MOVES / sizeof MOVES[0])]);
            break;
        }
        case 10:
        case 11: {
            // The memory view: moves refresh the dump at the new place; typing does nothing.
            user.key(TAB);
            int n = 1 + below(6);
            for (int i = 0; i < n; i++)
                user.key(MOVES[below(sizeof MOVES / sizeof MOVES[0])]);
            user.type("x");
            user.key(BACKSPACE);
            user.key(RETURN);
            user.key(TAB);
            break;
        }
        case 12:
        case 13:
        case 14: {
            // A switch, or now and then a point beside the banks (that flips nothing).
            const LayoutPoint &bank = SWITCHES_AT[below(4)];
            int x = bank.x - 10 + below(120);
            int y = bank.y - 5 + below(110);
            user.click(x, y);
            clicks++;
            break;
        }
        case 15:
            user.key(ESCAPE);
            user.pause(below(200));
            user.key(F7);
            break;
        }
        user.pause(300 + below(900));
    }
};

// Types the soak program into an editor that holds its two fresh empty lines, caret at the
// start, then assembles it and runs it at full speed (SEC, then F8 to FRM and to full speed).
void typeProgram(User &user) {
    for (const std::string &line : SOAK_PROGRAM) {
        // SDL delivers text input in pieces of at most 31 bytes.
        for (size_t at = 0; at < line.size(); at += 31)
            user.type(line.substr(at, 31));
        user.key(RETURN);
    }
    user.key(F8);
    user.key(F8);
    user.key(F5);
}

// Resident memory samples of one run, taken every quarter second.
struct MemoryTrace {
    std::vector<std::pair<double, long>> samples; // seconds since the start, kB
    double warm = 0;                              // end of the warm-up, in seconds
    double end = 0;                               // length of the run, in seconds

    static long median(std::vector<long> values) {
        if (values.empty()) return -1;
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    }
    // The median of the samples taken between from and to seconds.
    long medianBetween(double from, double to) const {
        std::vector<long> values;
        for (const auto &[at, kb] : samples)
            if (at >= from && at <= to && kb > 0) values.push_back(kb);
        return median(values);
    }
    long early() const { return medianBetween(warm, warm + (end - warm) / 4); }
    long late() const { return medianBetween(end - (end - warm) / 4, end); }
    long peak() const {
        long most = -1;
        for (const auto &sample : samples)
            most = std::max(most, sample.second);
        return most;
    }
    long margin() const { return std::max(RSS_MARGIN_KB, early() / 10); }
    std::string describe() const {
        char text[160];
        snprintf(text, sizeof text, "%ld kB after the warm-up, %ld kB at the end, %ld kB at most",
                 early(), late(), peak());
        return text;
    }
};

// The resident set size of a process, in kilobytes ("self" for this one); -1 when unreadable.
long residentKb(const std::string &process) {
    std::ifstream status("/proc/" + process + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Runs a program with arguments (searched on PATH) and waits for it; its exit status.
int run(const std::vector<std::string> &argv) {
    return orlet_test::runProgram(argv);
}

// Moves the X pointer to a window pixel and presses and releases the left button there: the
// program reads the pointer position from SDL's mouse state, which the motion keeps right.
bool xClick(int x, int y) {
    return run({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y), "click",
                "1"}) == 0;
}

// ---- in this process ------------------------------------------------------------------------

class Soak : public orlet_test::WindowTest {};

// What the driver thread saw, sampled under cpu_mutex about once a second.
struct Samples {
    uint32_t framesAtStart = 0;
    uint32_t framesAtEnd = 0;
    double seconds = 0;
    MemoryTrace memory;
    uint32_t maxCycles = 0;
    uint32_t programSize = 0; // after the typed program's first assembly
    bool errorSeen = false;
    size_t samplesPlayedAtStart = 0;
    size_t samplesPlayedAtEnd = 0;
    int clicksFailed = 0;
};

TEST_F(Soak, InProcessFrameLoopKeepsItsRateAndMemoryThroughUserActions) {
    const int seconds = soakSeconds();
    const Uint32 windowId = SDL_GetWindowID(window);
    startCpuWorker();

    auto push = [](SDL_Event &event) {
        // The queue holds thousands of events and the frame loop drains it every frame; a full
        // queue is only a reason to wait a little.
        while (SDL_PushEvent(&event) != 1)
            std::this_thread::sleep_for(milliseconds(5));
    };
    Samples samples;
    User user;
    user.key = [&](const Key &key) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.windowID = windowId;
        event.key.state = SDL_PRESSED;
        event.key.keysym.sym = key.sym;
        event.key.keysym.mod = key.mod;
        push(event);
    };
    user.type = [&](const std::string &text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = windowId;
        snprintf(event.text.text, sizeof event.text.text, "%s", text.c_str());
        push(event);
    };
    user.click = [&](int x, int y) {
        if (!xClick(x, y)) samples.clicksFailed++;
    };
    user.pause = [](int ms) { std::this_thread::sleep_for(milliseconds(ms)); };

    // The driver may not take the frame's hand-off, but it may wait for the mutex like the
    // worker does; frames and the machine are written under it.
    auto sample = [&](auto &&read) {
        std::lock_guard<std::mutex> lock(cpu_mutex);
        read();
    };

    std::thread driver([&] {
        const auto start = Clock::now();
        sample([&] {
            samples.framesAtStart = frames;
            samples.samplesPlayedAtStart = audioData.pcm.readIndex.load();
        });
        typeProgram(user);
        // The frames work through the typed lines and the F5 at their own pace (slowly under a
        // sanitizer); the run starts once the program is in.
        for (int i = 0; i < 600 && samples.programSize != SOAK_PROGRAM_SIZE; i++) {
            std::this_thread::sleep_for(milliseconds(100));
            sample([&] { samples.programSize = cpu.programSize; });
        }

        Driver script;
        samples.memory.warm = std::chrono::duration<double>(warmUp(seconds)).count();
        samples.memory.end = seconds;
        const auto end = start + std::chrono::seconds(seconds);
        auto nextSample = Clock::now();
        while (Clock::now() < end) {
            script.act(user);
            while (Clock::now() >= nextSample) {
                nextSample += milliseconds(250);
                const double at = std::chrono::duration<double>(Clock::now() - start).count();
                samples.memory.samples.push_back({at, residentKb("self")});
                sample([&] {
                    samples.maxCycles = std::max(samples.maxCycles, cpu.cycles);
                    samples.errorSeen = samples.errorSeen || (cpu.mode & MODE_ERROR) != 0;
                });
            }
        }
        sample([&] {
            samples.framesAtEnd = frames;
            samples.samplesPlayedAtEnd = audioData.pcm.readIndex.load();
        });
        samples.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        printf("soak: %d actions, %d clicks, %d comments typed\n", script.actions, script.clicks,
               script.comments);
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        push(quit);
    });

    frameLoop(); // the real loop with its frame sleep, until the driver's quit request
    driver.join();
    EXPECT_EQ(running.load(), 0);

    const double fps = (samples.framesAtEnd - samples.framesAtStart) / samples.seconds;
    printf("soak: %.1f s, %.1f frames per second, %u cycles at most; resident %s\n",
           samples.seconds, fps, samples.maxCycles, samples.memory.describe().c_str());

    EXPECT_EQ(samples.programSize, SOAK_PROGRAM_SIZE)
        << "the typed program did not assemble whole, so not every device was reached";
    EXPECT_FALSE(samples.errorSeen) << "the soak program stopped with a machine error";
    EXPECT_GT(samples.maxCycles, 10000u) << "the machine hardly ran";
    EXPECT_NE(samples.samplesPlayedAtEnd, samples.samplesPlayedAtStart)
        << "the audio callback never drained the sample queue";
    EXPECT_EQ(samples.clicksFailed, 0) << "xdotool could not click";
    ASSERT_GT(samples.memory.early(), 0);
    if (SANITIZED) {
        // A sanitizer's bookkeeping slows every frame and grows with the run; the rate and the
        // memory are the plain build's to show.
        printf("soak: sanitized build, frame rate and memory not judged\n");
        return;
    }
    double load = -1;
    if (FILE *file = fopen("/proc/loadavg", "r")) {
        if (fscanf(file, "%lf", &load) != 1) load = -1;
        fclose(file);
    }
    EXPECT_GE(fps, minFramesPerSecond())
        << "the frame loop lost its rate (load average of the machine: " << load << ")";
    EXPECT_LE(samples.memory.late() - samples.memory.early(), samples.memory.margin())
        << "resident memory grew: " << samples.memory.describe();
}

// ---- the built program --------------------------------------------------------------------

class SoakBinary : public orlet_test::ProgramUnderX {
  protected:
    void SetUp() override {
        ProgramUnderX::SetUp();
        if (HasFatalFailure()) return;
        std::ofstream source(workDir / "soak.qsm", std::ios::binary);
        for (const std::string &line : SOAK_PROGRAM)
            source << line << "\n";
    }

    // xdotool on the private display.
    int xdotool(const std::vector<std::string> &arguments) {
        std::vector<std::string> argv = {"xdotool"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        return run(argv);
    }
};

TEST_F(SoakBinary, BuiltProgramKeepsItsMemoryThroughUserActionsAndQuitsWithZero) {
    const int seconds = soakSeconds();
    // The disk driver plays in real time into a file: the audio callback runs as with a sound
    // card.
    startProgram({{"SDL_AUDIODRIVER", "disk"}, {"SDL_DISKAUDIOFILE", "/dev/null"}});
    const std::string pid = std::to_string(program);

    // The window, then the first frame: the title appears before start-up has finished.
    std::string why;
    const std::string id = waitForWindow(&why);
    ASSERT_FALSE(id.empty()) << why;
    std::this_thread::sleep_for(std::chrono::seconds(2));

    int failures = 0;
    User user;
    user.key = [&](const Key &key) {
        if (xdotool({"key", "--clearmodifiers", key.xdotool}) != 0) failures++;
    };
    user.type = [&](const std::string &text) {
        if (xdotool({"type", "--delay", "2", text}) != 0) failures++;
    };
    user.click = [&](int x, int y) {
        if (xdotool({"mousemove", "--sync", std::to_string(x), std::to_string(y), "click", "1"}) !=
            0)
            failures++;
    };
    user.pause = [](int ms) { std::this_thread::sleep_for(milliseconds(ms)); };

    // The caret starts on line 0: its first word names the file Ctrl+L loads.
    const auto start = Clock::now();
    user.type("soak");
    user.key(CTRL_L);
    user.key(F8);
    user.key(F8);
    user.key(F5);

    Driver script;
    MemoryTrace memory;
    memory.warm = std::chrono::duration<double>(warmUp(seconds)).count();
    memory.end = seconds;
    const auto end = start + std::chrono::seconds(seconds);
    auto nextSample = Clock::now();
    while (Clock::now() < end) {
        script.act(user);
        ASSERT_TRUE(programRunning())
            << "the program ended during the run: " << output("stderr.txt");
        while (Clock::now() >= nextSample) {
            nextSample += milliseconds(250);
            const double at = std::chrono::duration<double>(Clock::now() - start).count();
            memory.samples.push_back({at, residentKb(pid)});
        }
    }
    printf("soak binary: %d actions; resident %s\n", script.actions, memory.describe().c_str());

    ASSERT_TRUE(closeWindow(id)) << "the close request could not be sent";
    const orlet_test::ExitStatus status = waitForExit(std::chrono::seconds(60));
    ASSERT_TRUE(status.ended) << "the program did not end after its window was closed";
    ASSERT_TRUE(status.exited) << "killed by signal " << status.code << "\n"
                               << output("stderr.txt");
    EXPECT_EQ(status.code, 0) << output("stderr.txt");
    EXPECT_EQ(failures, 0) << "xdotool failed to deliver some actions";

    // The source was never broken: no assembly error, no machine error.
    const std::string err = output("stderr.txt");
    const std::string out = output("stdout.txt");
    EXPECT_EQ(err.find("Error"), std::string::npos) << err;
    EXPECT_EQ(err.find("Unknown instruction"), std::string::npos) << err;
    EXPECT_EQ(out.find("Error: "), std::string::npos) << out;
    EXPECT_EQ(out.find("Unknown opcode"), std::string::npos) << out;

    ASSERT_GT(memory.early(), 0);
    if (SANITIZED) {
        printf("soak binary: sanitized build, memory not judged\n");
        return;
    }
    EXPECT_LE(memory.late() - memory.early(), memory.margin())
        << "resident memory grew: " << memory.describe();
}

} // namespace
