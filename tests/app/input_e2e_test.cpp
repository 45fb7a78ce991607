// The built program driven as a user drives it: real X key events typed into its window on a
// private Xvfb, screenshots of the whole screen, and the window closed with WM_DELETE_WINDOW.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/app/screenshot.h"
#include "tests/app/xserver.h"

#ifndef ORLET_BINARY
#error "ORLET_BINARY must name the built program"
#endif

namespace {

using orlet_test::CommandResult;
using orlet_test::HEIGHT;
using orlet_test::runCommand;
using orlet_test::screenshot;
using orlet_test::Shot;
using orlet_test::WIDTH;

bool isWhite(uint32_t c) {
    return (c >> 16) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200;
}
bool isStatusGrey(uint32_t c) {
    return c == 0x323232;
}
bool isHighlight(uint32_t c) {
    return c == 0x004080;
}

// Where the value of tile i (R0 is tile 5) is drawn: the tile row at (9, 0), tiles 55 wide,
// values in 8-pixel glyphs at (4, 20) inside the tile.
constexpr int tileValueX(int tile) {
    return 9 + tile * 55 + 4;
}
constexpr int TILE_VALUE_Y = 20;

class InputE2ETest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(orlet_test::startXvfb(&server, &why)) << why;
        display = ":" + std::to_string(server.display);
        setenv("DISPLAY", display.c_str(), 1);
        char dirTemplate[] = "/tmp/orlet-e2e-input-XXXXXX";
        ASSERT_NE(mkdtemp(dirTemplate), nullptr);
        workDir = dirTemplate;
        std::filesystem::create_symlink(ORLET_FONT_FILE, workDir / "PublicPixel.ttf");
    }

    void TearDown() override {
        if (program > 0) {
            kill(program, SIGKILL);
            waitpid(program, nullptr, 0);
        }
        orlet_test::stopXvfb(&server);
        std::error_code ignored;
        std::filesystem::remove_all(workDir, ignored);
    }

    // Starts the program in the work directory with the audio on SDL's dummy driver.
    void startProgram() {
        program = fork();
        ASSERT_GE(program, 0);
        if (program == 0) {
            if (chdir(workDir.c_str()) != 0) {
                _exit(126);
            }
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            if (freopen("stdout.txt", "w", stdout) == nullptr ||
                freopen("stderr.txt", "w", stderr) == nullptr) {
                _exit(126);
            }
            execl(ORLET_BINARY, ORLET_BINARY, static_cast<char *>(nullptr));
            _exit(127);
        }
    }

    // Waits up to timeoutMs for the program to end; its exit status, or -1 when it did not.
    int waitForExit(int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (waitpid(program, &status, WNOHANG) == program) {
                program = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }

    static CommandResult xdotool(const std::string &arguments) {
        return runCommand("xdotool " + arguments + " 2>&1");
    }

    orlet_test::XServer server;
    std::string display;
    std::filesystem::path workDir;
    pid_t program = -1;
};

TEST_F(InputE2ETest, TypedProgramRunsAndShowsItsResult) {
    startProgram();
    const CommandResult found =
        runCommand("timeout 20 xdotool search --sync --name '^Orlet simulator$' 2>/dev/null");
    ASSERT_EQ(found.status, 0) << "the window did not appear";
    const std::string windowId = found.output.substr(0, found.output.find('\n'));
    // The window maps before its first frame is presented: wait for the status line's grey.
    Shot before;
    for (int attempt = 0; attempt < 100; ++attempt) {
        before = screenshot();
        if (before.valid() && before.count(100, 46, 204, 17, isStatusGrey) > 0) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(before.valid()) << "no screenshot";
    ASSERT_GT(before.count(100, 46, 204, 17, isStatusGrey), 0) << "no frame reached the screen";
    EXPECT_EQ(before.count(12, 81, 120, 39, isWhite), 0) << "the code pane starts empty";

    // Lower case on purpose: the editor shows it in upper case.
    for (const char *line : {"mov 5 r1", "inc r1", "hlt"}) {
        if (line[0] != 'm') {
            ASSERT_EQ(xdotool("key --delay 30 Return").status, 0);
        }
        const CommandResult typed = xdotool(std::string("type --delay 30 '") + line + "'");
        ASSERT_EQ(typed.status, 0) << typed.output;
    }
    // Three F8 presses choose STP, where every instruction runs on the UI thread and every
    // view follows it: F5 assembles and runs the first instruction, each F7 one more. A key that
    // arrives while an assembly is still running joins that frame's events, so each run key
    // waits until the PCNT tile shows the step of the one before.
    ASSERT_EQ(xdotool("key --delay 50 F8 F8 F8").status, 0);
    Shot after = before;
    for (const char *key : {"F5", "F7", "F7"}) {
        ASSERT_EQ(xdotool(std::string("key ") + key).status, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Shot next;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            next = screenshot();
        } while (next.valid() &&
                 next.region(tileValueX(0), TILE_VALUE_Y, 40, 8) ==
                     after.region(tileValueX(0), TILE_VALUE_Y, 40, 8) &&
                 std::chrono::steady_clock::now() < deadline);
        after = std::move(next);
    }
    ASSERT_TRUE(after.valid()) << "no screenshot";

    // Three typed lines of text in the code pane (rows 0 to 2, 13 pixels each).
    for (int row = 0; row < 3; ++row) {
        EXPECT_GT(after.count(12, 81 + 13 * row, 120, 13, isWhite), 20)
            << "no text on code row " << row;
    }
    // R0 and R1 both showed 0 at start; R1 now shows 6, R0 still 0.
    EXPECT_EQ(before.region(tileValueX(6), TILE_VALUE_Y, 40, 8),
              before.region(tileValueX(5), TILE_VALUE_Y, 40, 8));
    EXPECT_NE(after.region(tileValueX(6), TILE_VALUE_Y, 40, 8),
              before.region(tileValueX(6), TILE_VALUE_Y, 40, 8))
        << "the R1 tile did not change";
    EXPECT_EQ(after.region(tileValueX(5), TILE_VALUE_Y, 40, 8),
              before.region(tileValueX(5), TILE_VALUE_Y, 40, 8))
        << "the R0 tile changed";
    // The status line (16-pixel cells of 17 at (100, 46)) reads HLT again, now at STP speed.
    EXPECT_EQ(after.region(100, 46, 4 * 17, 17), before.region(100, 46, 4 * 17, 17))
        << "the run state is not HLT";
    EXPECT_NE(after.region(100 + 9 * 17, 46, 3 * 17, 17),
              before.region(100 + 9 * 17, 46, 3 * 17, 17))
        << "the speed word did not change";
    // After HLT pc is 24, slot 3, which no line assembled: its line map entry is 0, so the bar
    // is on code row 0; in the memory view it is the second half of dump line 1.
    EXPECT_GT(after.count(12, 82, 458, 12, isHighlight), 458 * 12 / 2)
        << "no highlight bar on code row 0";
    EXPECT_GT(after.count(738 + 314, 80 + 2 + 9, 212, 8, isHighlight), 212 * 8 / 4)
        << "no highlight on slot 3 in the memory view";

    const CommandResult closed = runCommand(std::string(ORLET_WM_CLOSE) + " " + windowId);
    ASSERT_EQ(closed.status, 0) << closed.output;
    EXPECT_EQ(waitForExit(10000), 0) << "the program must end with status 0 when closed";
}

} // namespace
