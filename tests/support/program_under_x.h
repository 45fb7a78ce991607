// The built program under its own X server, as a user meets it: a private Xvfb, a fresh working
// folder holding the font (unless fontInWorkDir is cleared before SetUp), the program started
// there, its window found by its title, closed the way a window manager closes it
// (WM_DELETE_WINDOW, through orlet_wm_close), and its exit status.
//
// Use it by linking through orlet_e2e_test (tests/CMakeLists.txt), which passes the paths of the
// program (ORLET_BINARY), the close tool (ORLET_WM_CLOSE) and the font (ORLET_FONT_FILE):
//
//     class MyE2E : public orlet_test::ProgramUnderX {};
//     TEST_F(MyE2E, ClosesWithZero) {
//         startProgram();
//         std::string why;
//         const std::string id = waitForWindow(&why);
//         ASSERT_FALSE(id.empty()) << why;
//         ASSERT_TRUE(closeWindow(id));
//         EXPECT_EQ(waitForExit(std::chrono::seconds(30)).shellStatus(), 0);
//     }
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"

#if !defined(ORLET_BINARY) || !defined(ORLET_WM_CLOSE) || !defined(ORLET_FONT_FILE)
#error "ORLET_BINARY, ORLET_WM_CLOSE and ORLET_FONT_FILE must be defined (use orlet_e2e_test)"
#endif

namespace orlet_test {

using Environment = std::vector<std::pair<std::string, std::string>>;

class ProgramUnderX : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string why;
        ASSERT_TRUE(startXvfb(&xServer, &why)) << why;
        display = ":" + std::to_string(xServer.display);
        // xdotool, import and the close tool run from this process and find the server here.
        setenv("DISPLAY", display.c_str(), 1);
        ASSERT_FALSE(workDir.path.empty()) << "cannot make a working folder";
        if (!fontInWorkDir) return;
        std::error_code error;
        std::filesystem::create_symlink(ORLET_FONT_FILE, workDir / "PublicPixel.ttf", error);
        ASSERT_FALSE(error) << "cannot link the font: " << error.message();
    }

    void TearDown() override {
        killProcess(program);
        program = -1;
        stopXvfb(&xServer);
    }

    // Starts the program in the working folder on the private display, standard output and
    // standard error into stdout.txt and stderr.txt there. The sound goes where environment
    // says (SDL_AUDIODRIVER and friends); with none of it set SDL chooses for itself.
    // binary is the built program unless a test runs a copy of it from elsewhere; arguments
    // follow its name on the command line.
    void startProgram(const Environment &environment = {{"SDL_AUDIODRIVER", "dummy"}},
                      const std::string &binary = ORLET_BINARY,
                      const std::vector<std::string> &arguments = {}) {
        ProcessOptions launch;
        launch.argv = {binary};
        launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
        launch.directory = workDir.string();
        launch.unset = {"SDL_AUDIODRIVER", "AUDIODEV", "SDL_DISKAUDIOFILE"};
        launch.environment = {{"DISPLAY", display}, {"SDL_VIDEODRIVER", "x11"}};
        launch.environment.insert(launch.environment.end(), environment.begin(), environment.end());
        launch.stdoutPath = "stdout.txt";
        launch.stderrPath = "stderr.txt";
        std::string why;
        program = startProcess(launch, &why);
        ASSERT_GT(program, 0) << why;
    }

    // The id of the window titled "Orlet simulator" once it shows, or "" with the reason in why
    // (the program ended first, or no window came within the timeout).
    //
    // Start-up creates the window and then its OpenGL renderer, for which SDL creates the X
    // window anew under the same title; the first one lives only between the two calls. So an id
    // counts once it has stayed the same for half a second.
    std::string waitForWindow(std::string *why,
                              std::chrono::seconds timeout = std::chrono::seconds(60)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        std::string seen;
        auto seenSince = std::chrono::steady_clock::now();
        while (std::chrono::steady_clock::now() < deadline) {
            const ExitStatus status = waitForProcess(program, std::chrono::milliseconds(0));
            if (status.ended) {
                program = -1;
                *why = "the program ended (status " + std::to_string(status.shellStatus()) +
                       ") before showing a window; stdout: " + output("stdout.txt") +
                       " stderr: " + output("stderr.txt");
                return "";
            }
            const std::string id = findWindow();
            const auto now = std::chrono::steady_clock::now();
            if (id != seen) {
                seen = id;
                seenSince = now;
            } else if (!id.empty() && now - seenSince >= std::chrono::milliseconds(500)) {
                return id;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        *why = "no window titled \"Orlet simulator\" appeared";
        return "";
    }

    // The id of the window titled "Orlet simulator" (followed by the file's name and the unsaved
    // mark, if any), or "" when there is none.
    std::string findWindow() const {
        const CommandResult found =
            runCommand("xdotool search --name '^Orlet simulator( |$)' 2>/dev/null");
        std::istringstream lines(found.output);
        std::string id;
        lines >> id;
        return id;
    }

    // Asks the window to close as a window manager does when the user clicks its close button.
    bool closeWindow(const std::string &id) const { return runProgram({ORLET_WM_CLOSE, id}) == 0; }

    // Waits for the program to end; a status with ended false when it still runs after timeout.
    ExitStatus waitForExit(std::chrono::milliseconds timeout) {
        const ExitStatus status = waitForProcess(program, timeout);
        if (status.ended) program = -1;
        return status;
    }

    // Whether the program still runs.
    bool programRunning() {
        return program > 0 && !waitForExit(std::chrono::milliseconds(0)).ended;
    }

    // xdotool with the arguments (a shell word list), its output and standard error together.
    static CommandResult xdotool(const std::string &arguments) {
        return runCommand("xdotool " + arguments + " 2>&1");
    }

    // The contents of a file of the working folder.
    std::string output(const char *name) const {
        std::ifstream in(workDir / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    XServer xServer;
    std::string display;
    TempDir workDir{"e2e"};
    bool fontInWorkDir = true; // a test of how the program finds its font clears it
    pid_t program = -1;
};

} // namespace orlet_test
