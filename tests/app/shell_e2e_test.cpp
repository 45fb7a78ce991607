// The built program as a user meets it: started under its own X server, looked at through a
// screenshot of the screen, and closed through the window's close request; and started with no
// sound device to open (silent when the driver was left to SDL, status 1 when a named one fails)
// or no display to show its window on.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_under_x.h"
#include "tests/support/sanitizers.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

using Clock = std::chrono::steady_clock;
using orlet_test::Shot;

constexpr auto START_TIMEOUT = std::chrono::seconds(60); // generous for sanitizer builds

class ProgramRun : public orlet_test::ProgramUnderX {
  protected:
    // Starts the program with the sound on audioDriver and audioDevice; nullptr leaves the
    // choice to SDL.
    void launch(const char *audioDriver, const char *audioDevice = nullptr) {
        orlet_test::Environment sound;
        if (audioDriver != nullptr) sound.emplace_back("SDL_AUDIODRIVER", audioDriver);
        if (audioDevice != nullptr) sound.emplace_back("AUDIODEV", audioDevice);
        startProgram(sound);
    }

    // Starts the program with no display to reach (DISPLAY and WAYLAND_DISPLAY unset) and
    // SDL_VIDEODRIVER set to videoDriver, or unset for nullptr; the sound on the dummy driver.
    void launchWithoutDisplay(const char *videoDriver) {
        orlet_test::ProcessOptions launch;
        launch.argv = {ORLET_BINARY};
        launch.directory = workDir.string();
        launch.unset = {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "AUDIODEV",
                        "SDL_DISKAUDIOFILE"};
        launch.environment = {{"SDL_AUDIODRIVER", "dummy"}};
        if (videoDriver != nullptr) launch.environment.emplace_back("SDL_VIDEODRIVER", videoDriver);
        launch.stdoutPath = "stdout.txt";
        launch.stderrPath = "stderr.txt";
        std::string why;
        program = orlet_test::startProcess(launch, &why);
        ASSERT_GT(program, 0) << why;
    }

    // Threads of the running program, from /proc; 0 once it is gone.
    int threadCount() const {
        std::ifstream status("/proc/" + std::to_string(program) + "/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
        return 0;
    }

    // Waits for the program to end; false when it is still running after the timeout.
    bool waitForExit(orlet_test::ExitStatus *status, std::chrono::seconds timeout) {
        *status = ProgramUnderX::waitForExit(timeout);
        return status->ended;
    }
};

TEST_F(ProgramRun, ShowsItsWindowAndExitsWithZeroWhenClosed) {
    launch("dummy");
    std::string why;
    const std::string id = waitForWindow(&why, START_TIMEOUT);
    ASSERT_FALSE(id.empty()) << why;
    auto deadline = Clock::now() + START_TIMEOUT;

    // The window shows up before start-up has drawn its first frame; wait for the frame.
    const uint32_t background = 0x202020;
    Shot shot;
    bool drawn = false;
    while (!drawn && Clock::now() < deadline) {
        shot = orlet_test::screenshot();
        ASSERT_TRUE(shot.valid()) << "no screenshot of the screen";
        drawn = shot.at(400, 40) == background && shot.at(600, 120) == 0x000000;
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(drawn) << "the first frame never appeared on the screen";
    // With no window manager the window sits at (0, 0): the layout is seen directly.
    for (int y = 50; y < 210; y += 20)
        for (int x = FRAMEBUFFER_AT.x; x < FRAMEBUFFER_AT.x + 160; x += 20)
            EXPECT_EQ(shot.at(x, y), 0u) << x << "," << y;
    EXPECT_EQ(shot.at(529, 100), background);
    EXPECT_EQ(shot.at(FRAMEBUFFER_AT.x + 160, 100), background);
    // The status line's panel at (100, 46) and the tile row's outline at (9, 0).
    EXPECT_EQ(shot.at(100 + 16, 46 + 5), 0x323232u);
    EXPECT_EQ(shot.at(9, 17), 0xFFFFFFu);

    ASSERT_TRUE(closeWindow(id)) << "the close request could not be sent";
    orlet_test::ExitStatus exitStatus;
    ASSERT_TRUE(waitForExit(&exitStatus, std::chrono::seconds(30)))
        << "the program did not end after its window was closed";
    ASSERT_TRUE(exitStatus.exited) << "the program was killed by signal " << exitStatus.code;
    EXPECT_EQ(exitStatus.code, 0) << output("stderr.txt");
    // Shutdown prints the layer's last error text as one line, possibly empty; nothing else
    // went to standard output in this run.
    std::string out = output("stdout.txt");
    ASSERT_FALSE(out.empty()) << "shutdown printed nothing";
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "stdout: " << out;
}

TEST_F(ProgramRun, WithoutASoundDeviceStartUpFailsWithStatusOne) {
    // ALSA with a device name that exists nowhere: the device cannot be opened on any machine,
    // with or without a sound card.
    launch("alsa", "orlet-no-such-device");
    orlet_test::ExitStatus exitStatus;
    ASSERT_TRUE(waitForExit(&exitStatus, START_TIMEOUT)) << "the program kept running";
    ASSERT_TRUE(exitStatus.exited);
    EXPECT_EQ(exitStatus.code, 1);
    std::string out = output("stdout.txt");
    EXPECT_EQ(out.rfind("Failed to open audio: ", 0), 0u) << "stdout: " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "stdout: " << out;
    EXPECT_TRUE(findWindow().empty());
}

// A machine without sound (a virtual machine, a remote desktop) still runs the program when the
// user left the driver to SDL: silent, on SDL's dummy driver, saying so once.
TEST_F(ProgramRun, WithTheAudioDriverLeftUnsetOnAMachineWithoutSoundItRunsSilent) {
    // Where a sound card (or a sound server) exists, the default device opens and the program
    // runs with sound; this case is about machines that have none.
    if (std::filesystem::exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr)
        GTEST_SKIP() << "this machine has a sound device";
    launch(nullptr);
    std::string why;
    const std::string id = waitForWindow(&why, START_TIMEOUT);
    ASSERT_FALSE(id.empty()) << why;
    // The status line's panel shows once the first frame is drawn.
    auto deadline = Clock::now() + START_TIMEOUT;
    bool drawn = false;
    while (!drawn && Clock::now() < deadline) {
        const Shot shot = orlet_test::screenshot();
        drawn = shot.valid() && shot.at(100 + 16, 46 + 5) == 0x323232u;
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(drawn) << "the first frame never appeared on the screen";

    ASSERT_TRUE(closeWindow(id)) << "the close request could not be sent";
    orlet_test::ExitStatus exitStatus;
    ASSERT_TRUE(waitForExit(&exitStatus, std::chrono::seconds(30)));
    ASSERT_TRUE(exitStatus.exited);
    EXPECT_EQ(exitStatus.code, 0);
    // One line of ours among whatever the sound library itself printed.
    const std::string err = output("stderr.txt");
    const std::string told = "No sound output could be opened (";
    const std::string silent = "): Orlet runs without sound\n";
    const size_t at = err.find(told);
    ASSERT_NE(at, std::string::npos) << "stderr: " << err;
    EXPECT_EQ(err.find(told, at + 1), std::string::npos) << "said more than once: " << err;
    EXPECT_NE(err.find(silent, at), std::string::npos) << "stderr: " << err;
    EXPECT_EQ(output("stdout.txt").find("Failed to open audio"), std::string::npos);
}

TEST_F(ProgramRun, WithoutADisplayStartUpFailsWithStatusOne) {
    // SDL falls back to a video driver that shows nothing; a program nobody can see or close
    // must not keep running.
    launchWithoutDisplay(nullptr);
    orlet_test::ExitStatus exitStatus;
    ASSERT_TRUE(waitForExit(&exitStatus, START_TIMEOUT)) << "the program runs without a window";
    ASSERT_TRUE(exitStatus.exited);
    EXPECT_EQ(exitStatus.code, 1);
    std::string out = output("stdout.txt");
    EXPECT_EQ(out.rfind("SDL could not initialize! No display: ", 0), 0u) << "stdout: " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "one line; stdout: " << out;
}

TEST_F(ProgramRun, AnInvisibleVideoDriverNamedByTheUserIsUsed) {
    // Named in SDL_VIDEODRIVER (here among others, in another case) it is what the user wants:
    // the program runs unseen and ends normally on SIGTERM, which SDL turns into a quit request.
    launchWithoutDisplay("wayland,OFFSCREEN");
    // The audio device's thread exists once SDL is initialised and watches for SIGTERM.
    auto deadline = Clock::now() + START_TIMEOUT;
    while (threadCount() < 2 && Clock::now() < deadline) {
        ASSERT_TRUE(programRunning()) << "the program ended; stdout: " << output("stdout.txt");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(threadCount(), 2) << "the program never got past SDL's start-up";
    // A quit request that comes while start-up still runs is not kept; asked again until it
    // ends, the program ends as a closed window ends it.
    orlet_test::ExitStatus exitStatus;
    for (deadline = Clock::now() + std::chrono::seconds(30);
         !exitStatus.ended && Clock::now() < deadline;) {
        kill(program, SIGTERM);
        waitForExit(&exitStatus, std::chrono::seconds(1));
    }
    ASSERT_TRUE(exitStatus.ended) << "SIGTERM did not end it";
    ASSERT_TRUE(exitStatus.exited) << "killed by signal " << exitStatus.code;
    EXPECT_EQ(exitStatus.code, 0) << "stdout: " << output("stdout.txt");
    EXPECT_EQ(output("stdout.txt").find("SDL could not initialize!"), std::string::npos);
}

// Sets a file's (or a link's own) modification time to seconds ago.
void ageBy(const std::filesystem::path &path, int seconds) {
    timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// A save killed half-way leaves its temporary file; the next start removes the ones older than
// a minute, and nothing else.
TEST_F(ProgramRun, StartUpRemovesOnlyStaleTemporaryFilesOfSaves) {
    struct Entry {
        const char *name;
        enum { FILE, LINK, FOLDER } kind;
        int age; // seconds since last written
        bool removed;
    };
    const Entry entries[] = {
        {"orlet1766300000.qsm.a1B2c3", Entry::FILE, 120, true},
        {"orlet1766300000.mem.ZZ9zz9", Entry::FILE, 3600, true},
        {"orlet1766300000-2.qsm.abcdef", Entry::FILE, 120, true},
        {"orlet-autosave.qsm.Q1w2E3", Entry::FILE, 120, true},
        {"orlet-autosave.qsm", Entry::FILE, 120, false},
        {"orlet-autosave-12.qsm.Q1w2E3", Entry::FILE, 120, true},
        {"orlet-autosave-12.qsm", Entry::FILE, 120, false},
        {"orlet-autosave-.qsm.Q1w2E3", Entry::FILE, 120, false},
        {"orlet-notes.qsm.abcdef", Entry::FILE, 120, false},
        {"orlet1766300001.qsm.young1", Entry::FILE, 0, false}, // a save of another program
        {"orlet1766300000.qsm", Entry::FILE, 120, false},
        {"orlet1766300000.qsm.bak", Entry::FILE, 120, false},
        {"orlet1766300000.qsm.backup1", Entry::FILE, 120, false},
        {"notes.qsm.abcdef", Entry::FILE, 120, false},
        {"orletX.qsm.abcdef", Entry::FILE, 120, false},
        {"orlet1766300000.txt.abcdef", Entry::FILE, 120, false},
        {"orlet1766300000.qsm.link01", Entry::LINK, 120, false},
        {"orlet1766300000.mem.dir001", Entry::FOLDER, 120, false},
    };
    std::ofstream(workDir / "target") << "kept";
    ageBy(workDir / "target", 120);
    for (const Entry &e : entries) {
        const std::filesystem::path path = workDir / e.name;
        if (e.kind == Entry::FILE) std::ofstream(path) << "part of a save";
        if (e.kind == Entry::LINK) std::filesystem::create_symlink("target", path);
        if (e.kind == Entry::FOLDER) std::filesystem::create_directory(path);
        ageBy(path, e.age);
    }
    launch("dummy");
    // The window appears after the clean-up.
    std::string why;
    ASSERT_FALSE(waitForWindow(&why, START_TIMEOUT).empty()) << why;
    for (const Entry &e : entries)
        EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(workDir / e.name)),
                  !e.removed)
            << e.name << (e.removed ? " should be gone" : " should stay");
    EXPECT_EQ(std::filesystem::exists(workDir / "target"), true);
}

// Mesa's shader disk cache writes from threads of its own inside the uninstrumented driver,
// which ThreadSanitizer reports now and then; the ThreadSanitizer run (tools/test.sh tsan) turns
// the cache off. The program drawn and closed with a cache folder of its own leaves it empty.
TEST_F(ProgramRun, UnderThreadSanitizerMesaKeepsNoShaderCache) {
#if !defined(ORLET_TEST_UNDER_TSAN)
    GTEST_SKIP() << "only the ThreadSanitizer run turns Mesa's shader cache off";
#endif
    const std::filesystem::path cache = workDir / "cache";
    startProgram({{"SDL_AUDIODRIVER", "dummy"}, {"MESA_SHADER_CACHE_DIR", cache.string()}});
    std::string why;
    const std::string id = waitForWindow(&why, START_TIMEOUT);
    ASSERT_FALSE(id.empty()) << why;
    // Shaders are compiled for the first frame drawn.
    auto deadline = Clock::now() + START_TIMEOUT;
    bool drawn = false;
    while (!drawn && Clock::now() < deadline) {
        const Shot shot = orlet_test::screenshot();
        ASSERT_TRUE(shot.valid()) << "no screenshot of the screen";
        drawn = shot.at(400, 40) == 0x202020;
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(drawn) << "the first frame never appeared";
    ASSERT_TRUE(closeWindow(id)) << "the close request could not be sent";
    orlet_test::ExitStatus exitStatus;
    ASSERT_TRUE(waitForExit(&exitStatus, std::chrono::seconds(60)));
    std::vector<std::string> written;
    if (std::filesystem::exists(cache))
        for (const auto &entry : std::filesystem::recursive_directory_iterator(cache))
            if (entry.is_regular_file()) written.push_back(entry.path().string());
    EXPECT_TRUE(written.empty()) << written.size() << " cache files, the first " << written[0]
                                 << "; is MESA_SHADER_CACHE_DISABLE=true set?";
}

} // namespace
