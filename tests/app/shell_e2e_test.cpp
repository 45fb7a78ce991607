// The built program as a user meets it: started under its own X server, looked at through a
// screenshot of the screen, and closed through the window's close request; and started with no
// sound device to open.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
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

#include "tests/app/xserver.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto START_TIMEOUT = std::chrono::seconds(60); // generous for sanitizer builds

// A picture of the whole screen, 0xRRGGBB per pixel.
struct Shot {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * w + x]; }
};

uint32_t readBig32(const std::string &data, size_t offset) {
    const auto *b = reinterpret_cast<const unsigned char *>(data.data() + offset);
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

// Reads an X window dump of a 24-bit TrueColor screen (32 bits per pixel), as xwd writes it.
bool parseXwd(const std::string &data, Shot *shot, std::string *why) {
    if (data.size() < 100) {
        *why = "dump too short";
        return false;
    }
    const uint32_t headerSize = readBig32(data, 0);
    const uint32_t version = readBig32(data, 4);
    const uint32_t width = readBig32(data, 16);
    const uint32_t height = readBig32(data, 20);
    const uint32_t byteOrder = readBig32(data, 28); // 0 least significant byte first
    const uint32_t bitsPerPixel = readBig32(data, 44);
    const uint32_t bytesPerLine = readBig32(data, 48);
    const uint32_t redMask = readBig32(data, 56);
    const uint32_t colours = readBig32(data, 76);
    if (version != 7 || bitsPerPixel != 32 || redMask != 0xFF0000) {
        *why = "not a 32-bit TrueColor dump";
        return false;
    }
    const size_t start = headerSize + size_t(colours) * 12;
    if (data.size() < start + size_t(bytesPerLine) * height) {
        *why = "dump truncated";
        return false;
    }
    shot->w = int(width);
    shot->h = int(height);
    shot->pixels.resize(size_t(width) * height);
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            const auto *p =
                reinterpret_cast<const unsigned char *>(data.data() + start + y * bytesPerLine) +
                x * 4;
            uint32_t word =
                byteOrder == 0
                    ? (uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0])
                    : (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
            shot->pixels[size_t(y) * width + x] = word & 0xFFFFFF;
        }
    }
    return true;
}

std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs a shell command, returning its standard output and setting *status.
std::string capture(const std::string &command, int *status) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return out;
    }
    char buffer[256];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    *status = pclose(pipe);
    return out;
}

class ProgramRun : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(orlet_test::startXvfb(&xServer, &why)) << why;
        display = ":" + std::to_string(xServer.display);
        char dirTemplate[] = "/tmp/orlet-e2e-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        workDir = dirTemplate;
        std::filesystem::create_symlink(ORLET_FONT_FILE, workDir / "PublicPixel.ttf");
    }

    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        orlet_test::stopXvfb(&xServer);
        std::error_code ignored;
        std::filesystem::remove_all(workDir, ignored);
    }

    // Starts the program in the working directory on the private display, standard output and
    // standard error into files. audioDriver nullptr leaves the choice to SDL.
    void launch(const char *audioDriver, const char *audioDevice = nullptr) {
        program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            if (chdir(workDir.c_str()) != 0) _exit(126);
            int out = open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            int err = open("stderr.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0) _exit(126);
            dup2(out, 1);
            dup2(err, 2);
            setenv("DISPLAY", display.c_str(), 1);
            setenv("SDL_VIDEODRIVER", "x11", 1);
            unsetenv("SDL_AUDIODRIVER");
            unsetenv("AUDIODEV");
            if (audioDriver != nullptr) setenv("SDL_AUDIODRIVER", audioDriver, 1);
            if (audioDevice != nullptr) setenv("AUDIODEV", audioDevice, 1);
            execl(ORLET_BINARY, ORLET_BINARY, static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    // Waits for the program to end; false when it is still running after the timeout.
    bool waitForExit(int *status, std::chrono::seconds timeout) {
        auto deadline = Clock::now() + timeout;
        while (Clock::now() < deadline) {
            pid_t done = waitpid(program, status, WNOHANG);
            if (done == program) {
                program = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    // The id of the window titled "Orlet simulator", or "" when there is none yet.
    std::string findWindow() {
        int status = 0;
        std::string out =
            capture("DISPLAY=" + display + " xdotool search --name '^Orlet simulator$' 2>/dev/null",
                    &status);
        std::istringstream lines(out);
        std::string id;
        lines >> id;
        return id;
    }

    bool screenshot(Shot *shot, std::string *why) {
        const std::filesystem::path file = workDir / "screen.xwd";
        int status = 0;
        capture("xwd -root -silent -display " + display + " -out " + file.string(), &status);
        if (status != 0) {
            *why = "xwd failed";
            return false;
        }
        return parseXwd(readFile(file), shot, why);
    }

    std::string output(const char *name) { return readFile(workDir / name); }

    orlet_test::XServer xServer;
    std::string display;
    std::filesystem::path workDir;
    pid_t program = -1;
};

TEST_F(ProgramRun, ShowsItsWindowAndExitsWithZeroWhenClosed) {
    launch("dummy");
    std::string id;
    auto deadline = Clock::now() + START_TIMEOUT;
    while (id.empty() && Clock::now() < deadline) {
        int status = 0;
        ASSERT_EQ(waitpid(program, &status, WNOHANG), 0)
            << "the program ended before showing a window; stdout: " << output("stdout.txt")
            << " stderr: " << output("stderr.txt");
        id = findWindow();
        if (id.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(id.empty()) << "no window titled \"Orlet simulator\" appeared";

    // The window shows up before start-up has drawn its first frame; wait for the frame.
    const uint32_t background = 0x202020;
    Shot shot;
    std::string why;
    bool drawn = false;
    while (!drawn && Clock::now() < deadline) {
        ASSERT_TRUE(screenshot(&shot, &why)) << why;
        drawn = shot.w >= 1280 && shot.h >= 720 && shot.at(400, 40) == background &&
                shot.at(600, 120) == 0x000000;
        if (!drawn) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(drawn) << "the first frame never appeared on the screen";
    // With no window manager the window sits at (0, 0): the layout is seen directly.
    for (int y = 50; y < 210; y += 20)
        for (int x = 530; x < 690; x += 20)
            EXPECT_EQ(shot.at(x, y), 0u) << x << "," << y;
    EXPECT_EQ(shot.at(529, 100), background);
    EXPECT_EQ(shot.at(690, 100), background);
    // The status line's panel at (100, 46) and the tile row's outline at (9, 0).
    EXPECT_EQ(shot.at(100 + 16, 46 + 5), 0x323232u);
    EXPECT_EQ(shot.at(9, 17), 0xFFFFFFu);

    int status = 0;
    capture("DISPLAY=" + display + " " ORLET_WM_CLOSE " " + id, &status);
    ASSERT_EQ(status, 0) << "the close request could not be sent";
    int exitStatus = 0;
    ASSERT_TRUE(waitForExit(&exitStatus, std::chrono::seconds(30)))
        << "the program did not end after its window was closed";
    ASSERT_TRUE(WIFEXITED(exitStatus))
        << "the program was killed by signal " << WTERMSIG(exitStatus);
    EXPECT_EQ(WEXITSTATUS(exitStatus), 0) << output("stderr.txt");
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
    int exitStatus = 0;
    ASSERT_TRUE(waitForExit(&exitStatus, START_TIMEOUT)) << "the program kept running";
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 1);
    std::string out = output("stdout.txt");
    EXPECT_EQ(out.rfind("Failed to open audio: ", 0), 0u) << "stdout: " << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "stdout: " << out;
    EXPECT_TRUE(findWindow().empty());
}

TEST_F(ProgramRun, WithTheAudioDriverLeftUnsetOnAMachineWithoutSoundItFailsTheSameWay) {
    // Where a sound card (or a sound server) exists, the default device opens and the program
    // runs; this case is about machines that have none.
    if (std::filesystem::exists("/dev/snd") || std::getenv("PULSE_SERVER") != nullptr)
        GTEST_SKIP() << "this machine has a sound device";
    launch(nullptr);
    int exitStatus = 0;
    ASSERT_TRUE(waitForExit(&exitStatus, START_TIMEOUT)) << "the program kept running";
    ASSERT_TRUE(WIFEXITED(exitStatus));
    EXPECT_EQ(WEXITSTATUS(exitStatus), 1);
    std::string out = output("stdout.txt");
    EXPECT_EQ(out.rfind("Failed to open audio: ", 0), 0u) << "stdout: " << out;
}

} // namespace
