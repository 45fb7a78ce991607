// The built program's session as a user meets it: its command line (a file to load, --help,
// --version), what happens to typed text when the window is closed or the program is sent
// SIGTERM or SIGINT, and a file dropped on the window from a file manager. Each test runs the
// program on a private Xvfb in a fresh working directory, types with xdotool and looks at the
// screen.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "tests/support/tempdir.h"
#include "ui/layout.h"

namespace {

namespace fs = std::filesystem;
using orlet_test::isGlyphInk;
using orlet_test::isStatusGrey;
using orlet_test::readFile;
using orlet_test::runCommand;
using orlet_test::screenshot;
using orlet_test::Shot;

// Line n of the code editor on the screen: 12-pixel glyphs in 13-pixel rows from (CODE_TEXT_X, 81).
int whiteInCodeLine(const Shot &shot, int n) {
    return shot.count(CODE_TEXT_X, 81 + 13 * n, 455, 12, isGlyphInk);
}

class SessionE2ETest : public orlet_test::ProgramUnderX {
  protected:
    // Starts the program with the arguments given, its sound on SDL's dummy driver.
    void launch(const std::vector<std::string> &arguments = {}) {
        startProgram({{"SDL_AUDIODRIVER", "dummy"}}, ORLET_BINARY, arguments);
    }

    // Waits for the window and its first frame; the window's id.
    std::string waitForFrame(Shot *shot) {
        std::string why;
        const std::string id = waitForWindow(&why);
        EXPECT_FALSE(id.empty()) << why;
        for (int attempt = 0; attempt < 200; ++attempt) {
            *shot = screenshot();
            if (shot->valid() && shot->count(100, 46, 204, 17, isStatusGrey) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_TRUE(shot->valid() && shot->count(100, 46, 204, 17, isStatusGrey) > 0)
            << "no frame reached the screen";
        return id;
    }

    // Types text into the window and waits until code editor line 0 shows glyphs.
    void typeIntoLineZero(const std::string &text) {
        ASSERT_EQ(xdotool("type --delay 30 '" + text + "'").status, 0);
        Shot shot;
        for (int attempt = 0; attempt < 100; ++attempt) {
            shot = screenshot();
            if (shot.valid() && whiteInCodeLine(shot, 0) > 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_GT(whiteInCodeLine(shot, 0), 0) << "the typed text did not show";
        // The last key may still be on its way; a few frames' worth of time.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    // Starts the program and types text into line 0; the window's id.
    std::string launchAndType(const std::string &text) {
        launch();
        Shot shot;
        const std::string id = waitForFrame(&shot);
        typeIntoLineZero(text);
        return id;
    }

    // Waits for the program to end; its exit status, 128 + the signal when a signal ended it,
    // -1 when it was still running after the timeout.
    int exitStatus() { return waitForExit(std::chrono::seconds(30)).shellStatus(); }

    // Ends the program as the way names it: "close" (the window's close button), "SIGTERM",
    // "SIGINT".
    void end(const std::string &way, const std::string &windowId) {
        if (way == "close") {
            ASSERT_TRUE(closeWindow(windowId));
        } else {
            ASSERT_EQ(kill(program, way == "SIGTERM" ? SIGTERM : SIGINT), 0);
        }
    }

    // The source files in the working directory.
    std::vector<std::string> sources() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(workDir.path))
            if (entry.path().extension() == ".qsm") names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(SessionE2ETest, HelpVersionAndBadArgumentsAnswerWithoutAWindow) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out; // the start of standard output
        std::string err; // the start of standard error
    };
    const Case cases[] = {
        {{"--help"}, 0, "Usage: orlet [FILE.qsm]\n", ""},
        {{"--version"}, 0, std::string("orlet ") + ORLET_VERSION + "\n", ""},
        {{"--frobnicate"}, 64, "", "orlet: unknown option '--frobnicate'\nUsage: orlet"},
        {{"a.qsm", "b.qsm"}, 64, "", "orlet: only one file can be loaded at start-up\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.arguments[0]);
        launch(c.arguments);
        EXPECT_EQ(exitStatus(), c.status);
        const std::string out = output("stdout.txt");
        const std::string err = output("stderr.txt");
        EXPECT_EQ(out.substr(0, c.out.size()), c.out);
        if (c.out.empty()) {
            EXPECT_EQ(out, "");
        }
        EXPECT_EQ(err.substr(0, c.err.size()), c.err);
        if (c.err.empty()) {
            EXPECT_EQ(err, "");
        }
    }
    EXPECT_TRUE(sources().empty());
}

TEST_F(SessionE2ETest, FileNamedOnTheCommandLineIsInTheEditorAtStart) {
    {
        std::ofstream file(workDir / "two.qsm", std::ios::binary);
        file << "mov 5 r1\nhlt\n";
    }
    launch({"two.qsm"});
    Shot shot;
    const std::string id = waitForFrame(&shot);
    // The text shows without a key pressed: two lines, nothing below them.
    for (int attempt = 0; attempt < 50 && whiteInCodeLine(shot, 1) == 0; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shot = screenshot();
    }
    EXPECT_GT(whiteInCodeLine(shot, 0), 0);
    EXPECT_GT(whiteInCodeLine(shot, 1), 0);
    EXPECT_EQ(whiteInCodeLine(shot, 2), 0);
    end("close", id);
    EXPECT_EQ(exitStatus(), 0);
    EXPECT_EQ(output("stderr.txt"), "");
    EXPECT_EQ(sources(), std::vector<std::string>{"two.qsm"}) << "a loaded text is not unsaved";
}

// A file dropped from a file manager (through the X server's drag and drop) loads as Ctrl+L
// loads: its text in the code editor, and the history of the program run before it gone, so F6
// leaves display A as that program lit it.
TEST_F(SessionE2ETest, ADroppedFileReplacesTheTextAndTheHistoryOfTheProgramRunBefore) {
    orlet_test::writeFile(workDir / "lights.qsm", "mov 0x3f r1\nmov r1 [0xdf12]\nhlt\n");
    orlet_test::writeFile(workDir / "dropped.qsm", "nop\nnop\nnop\nhlt\n");
    launch({"lights.qsm"});
    Shot shot;
    const std::string id = waitForFrame(&shot);
    ASSERT_FALSE(id.empty());
    const auto displayA = [](const Shot &s) {
        return s.region(DISPLAY_AT[0].x, DISPLAY_AT[0].y, DISPLAY_W, DISPLAY_H);
    };
    const std::vector<uint32_t> dark = displayA(shot);
    // Screenshots until test holds of one, for up to twenty seconds; the last one.
    const auto shotWhen = [](const auto &test) {
        Shot s;
        for (int attempt = 0; attempt < 200; ++attempt) {
            s = screenshot();
            if (s.valid() && test(s)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return s;
    };

    ASSERT_EQ(xdotool("key --delay 50 F8 F8 F5").status, 0); // full speed, assembled and run
    const Shot lit = shotWhen([&](const Shot &s) { return displayA(s) != dark; });
    ASSERT_NE(displayA(lit), dark) << "the program did not light display A";

    ASSERT_EQ(orlet_test::runProgram({ORLET_XDND_DROP, id, (workDir / "dropped.qsm").string()}), 0)
        << "the drop did not finish";
    const Shot loaded = shotWhen([](const Shot &s) { return whiteInCodeLine(s, 3) > 0; });
    ASSERT_GT(whiteInCodeLine(loaded, 3), 0) << "the dropped file's four lines did not show";
    const int lineZero = whiteInCodeLine(loaded, 0);

    // F6 three times, then a letter typed: once the letter shows, the keys before it were taken.
    ASSERT_EQ(xdotool("key --delay 50 F6 F6 F6").status, 0);
    ASSERT_EQ(xdotool("type --delay 50 x").status, 0);
    const Shot after = shotWhen([&](const Shot &s) { return whiteInCodeLine(s, 0) > lineZero; });
    ASSERT_GT(whiteInCodeLine(after, 0), lineZero) << "the typed letter did not show";
    EXPECT_EQ(displayA(after), displayA(lit)) << "F6 took back the program run before the drop";

    end("close", id);
    EXPECT_EQ(exitStatus(), 0) << output("stderr.txt");
}

TEST_F(SessionE2ETest, UnreadableFileOnTheCommandLineIsReportedAndTheEditorStartsEmpty) {
    launch({"missing.qsm"});
    Shot shot;
    const std::string id = waitForFrame(&shot);
    EXPECT_EQ(whiteInCodeLine(shot, 0), 0);
    EXPECT_EQ(output("stderr.txt"), "Cannot load missing.qsm: No such file or directory\n");
    end("close", id);
    EXPECT_EQ(exitStatus(), 0);
}

// Typed text survives every way out: the window closed, SIGTERM, SIGINT. It is saved as Ctrl+S
// saves it, its name printed, and no autosave file is left.
TEST_F(SessionE2ETest, UnsavedTextIsSavedOnEveryWayOut) {
    for (const char *way : {"close", "SIGTERM", "SIGINT"}) {
        SCOPED_TRACE(way);
        const std::string id = launchAndType("hlt");
        end(way, id);
        EXPECT_EQ(exitStatus(), 0) << output("stderr.txt");
        const std::vector<std::string> saved = sources();
        ASSERT_EQ(saved.size(), 1u) << "one source file saved";
        EXPECT_EQ(saved[0].rfind("orlet", 0), 0u) << saved[0];
        EXPECT_NE(saved[0], "orlet-autosave.qsm");
        EXPECT_EQ(readFile(workDir / saved[0]), "HLT\n\n");
        const std::string out = output("stdout.txt");
        EXPECT_EQ(out.rfind("Unsaved text saved as " + saved[0] + "\n", 0), 0u) << out;
        fs::remove(workDir / saved[0]);
    }
}

// The X server going away under the program (the desktop session ends, a remote display
// drops): Xlib ends the process, and the typed text is saved as on a close, with status 1.
TEST_F(SessionE2ETest, UnsavedTextIsSavedWhenTheXServerGoesAway) {
    launchAndType("hlt");
    stopXvfb(&xServer);
    EXPECT_EQ(exitStatus(), 1) << output("stderr.txt");
    const std::vector<std::string> saved = sources();
    ASSERT_EQ(saved.size(), 1u) << "one source file saved; stderr: " << output("stderr.txt");
    EXPECT_EQ(saved[0].rfind("orlet", 0), 0u) << saved[0];
    EXPECT_EQ(readFile(workDir / saved[0]), "HLT\n\n");
    const std::string out = output("stdout.txt");
    EXPECT_EQ(out.rfind("Unsaved text saved as " + saved[0] + "\n", 0), 0u) << out;
}

TEST_F(SessionE2ETest, NothingIsWrittenWhenNothingChanged) {
    for (const char *way : {"close", "SIGTERM", "SIGINT"}) {
        SCOPED_TRACE(way);
        launch();
        Shot shot;
        const std::string id = waitForFrame(&shot);
        end(way, id);
        EXPECT_EQ(exitStatus(), 0) << output("stderr.txt");
        EXPECT_TRUE(sources().empty());
        const std::string out = output("stdout.txt");
        EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << "only shutdown's line: " << out;
    }
}

// A way out that cannot save in the working directory (every save name there taken by a
// folder): closing the window keeps it open and says so; the second close, like SIGTERM at once,
// keeps the text in the autosave copy, says so on standard error and ends with status 2.
TEST_F(SessionE2ETest, AWayOutThatCannotSaveHereSaysWhereTheTextWentWithStatusTwo) {
    const time_t now = time(nullptr);
    for (time_t t = now - 5; t < now + 600; t++)
        fs::create_directory(workDir / ("orlet" + std::to_string(t) + ".qsm"));
    for (const char *way : {"close", "SIGTERM"}) {
        SCOPED_TRACE(way);
        const std::string id = launchAndType("hlt");
        end(way, id);
        if (std::string(way) == "close") {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (output("stderr.txt").find("Not closed: ") == std::string::npos &&
                   std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_NE(output("stderr.txt")
                          .find("Not closed: the unsaved text cannot be saved here (Is a "
                                "directory); close again to put it in your home folder or "),
                      std::string::npos)
                << output("stderr.txt");
            EXPECT_TRUE(programRunning()) << "the window closed over text it could not save";
            end(way, id);
        }
        EXPECT_EQ(exitStatus(), 2) << output("stderr.txt");
        EXPECT_NE(output("stderr.txt")
                      .find("The unsaved text could not be saved here (Is a directory); it is "
                            "kept in orlet-autosave.qsm\n"),
                  std::string::npos)
            << output("stderr.txt");
        EXPECT_EQ(readFile(workDir / "orlet-autosave.qsm"), "HLT\n\n");
        fs::remove(workDir / "orlet-autosave.qsm");
    }
}

} // namespace
