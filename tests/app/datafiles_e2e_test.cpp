// The built program started from a folder that holds none of its files, as a desktop launcher
// or a user's shell starts it: the status line still shows text (the font was found beside the
// binary, or the copy compiled into it was used), and EXAMPLES/DRAW with Ctrl+L loads the
// bundled example unless the working directory has an examples/ of its own.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using orlet_test::isStatusGrey;
using orlet_test::isWhite;
using orlet_test::readFile;
using orlet_test::runCommand;
using orlet_test::screenshot;
using orlet_test::Shot;

// The status line's panel: 16-pixel glyphs in cells of 17 from (100, 46); "HLT ONCE SEC".
constexpr int STATUS_X = 100;
constexpr int STATUS_Y = 46;
constexpr int STATUS_W = 12 * 17;
constexpr int STATUS_H = 17;

// The text as the code editor holds it after a load and writes it with Ctrl+S: upper case,
// compared without the line ends at its end.
std::string asSaved(std::string text) {
    for (char &c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    return text;
}

class DataFilesE2ETest : public orlet_test::ProgramUnderX {
  protected:
    DataFilesE2ETest() { fontInWorkDir = false; }

    // Starts binary in the work directory, which holds no font, with the audio on SDL's dummy
    // driver, and waits for its first frame; false when none came.
    bool start(const fs::path &binary) {
        startProgram({{"SDL_AUDIODRIVER", "dummy"}}, binary.string());
        std::string why;
        windowId = waitForWindow(&why, std::chrono::seconds(30));
        if (windowId.empty()) return false;
        // The window maps before its first frame is presented: wait for the status line's grey.
        for (int attempt = 0; attempt < 200; ++attempt) {
            first = screenshot();
            if (first.valid() &&
                first.count(STATUS_X, STATUS_Y, STATUS_W, STATUS_H, isStatusGrey) > 0)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Closes the window as a user does; the exit status, or -1 when the program kept running.
    int close() {
        closeWindow(windowId);
        return waitForExit(std::chrono::seconds(10)).shellStatus();
    }

    // Types name on the empty first line, loads it with Ctrl+L and saves the result with
    // Ctrl+S; the saved files' texts, newest first, once one has appeared.
    std::string loadAndSave(const char *name) {
        runCommand(std::string("xdotool type --delay 30 '") + name + "'");
        runCommand("xdotool key --delay 200 ctrl+l");
        // The load and the save must not fall into one frame's events with the typing.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        runCommand("xdotool key ctrl+s");
        // The typed name is no unsaved work: the load saves nothing first, so the one file
        // saved is Ctrl+S's.
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string texts;
            for (const fs::directory_entry &entry : fs::directory_iterator(workDir.path)) {
                const std::string file = entry.path().filename().string();
                const std::string text = asSaved(readFile(entry.path()));
                if (file.rfind("orlet", 0) == 0 && entry.path().extension() == ".qsm")
                    texts += "[" + text + "]";
            }
            if (!texts.empty()) return texts;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return "";
    }

    orlet_test::TempDir elsewhere{"e2e-data"}; // copies of the binary, away from its data
    std::string windowId;
    Shot first; // the first frame on the screen
};

struct Layout {
    const char *name;
    bool installed; // a copy of the binary in <prefix>/bin beside <prefix>/share/orlet
    bool alone;     // a copy of the binary in a folder of its own, no data anywhere
};

class FontFromAnyFolder : public DataFilesE2ETest, public ::testing::WithParamInterface<Layout> {};

TEST_P(FontFromAnyFolder, StatusLineShowsText) {
    const Layout &layout = GetParam();
    fs::path binary = ORLET_BINARY;
    if (layout.installed) {
        const fs::path prefix = elsewhere / "prefix";
        fs::create_directories(prefix / "bin");
        fs::create_directories(prefix / "share/orlet");
        fs::copy_file(ORLET_SOURCE_FONT, prefix / "share/orlet/PublicPixel.ttf");
        binary = prefix / "bin/orlet";
        fs::copy_file(ORLET_BINARY, binary);
    } else if (layout.alone) {
        fs::create_directories(elsewhere / "alone");
        binary = elsewhere / "alone/orlet";
        fs::copy_file(ORLET_BINARY, binary);
    }
    ASSERT_FALSE(fs::exists(workDir / "PublicPixel.ttf"));
    ASSERT_TRUE(start(binary)) << "no frame appeared; stderr: " << output("stderr.txt");
    // "HLT ONCE SEC" in white glyphs on the grey panel, and the tile names in the top row.
    EXPECT_GT(first.count(STATUS_X, STATUS_Y, STATUS_W, STATUS_H, isWhite), 100)
        << "the status line has no text";
    EXPECT_GT(first.count(9 + 5 * 55, 2, 55, 14, isWhite), 10) << "the R0 tile has no name";
    EXPECT_EQ(close(), 0);
    EXPECT_EQ(output("stderr.txt"), "");
    // Shutdown prints the layer's last error: the font files that were not there are none.
    EXPECT_EQ(output("stdout.txt").find("PublicPixel"), std::string::npos) << output("stdout.txt");
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FontFromAnyFolder,
    ::testing::Values(Layout{"BuiltBinaryFindsTheBuildsDataFolder", false, false},
                      Layout{"InstalledLayoutFindsThePrefixShareFolder", true, false},
                      Layout{"BinaryWithoutDataUsesTheCompiledFont", false, true}),
    [](const ::testing::TestParamInfo<Layout> &info) { return std::string(info.param.name); });

TEST_F(DataFilesE2ETest, BundledExampleLoadsFromAnEmptyFolder) {
    ASSERT_TRUE(start(ORLET_BINARY)) << output("stderr.txt");
    const std::string saved = loadAndSave("examples/draw");
    const std::string expected = asSaved(readFile(fs::path(ORLET_SOURCE_EXAMPLES) / "draw.qsm"));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(saved, "[" + expected + "]") << "only the example, saved by Ctrl+S";
    EXPECT_EQ(close(), 0);
}

TEST_F(DataFilesE2ETest, WorkingDirectorysOwnExampleComesFirst) {
    fs::create_directory(workDir / "examples");
    std::ofstream(workDir / "examples/draw.qsm") << "; my own draw\nhlt\n";
    ASSERT_TRUE(start(ORLET_BINARY)) << output("stderr.txt");
    const std::string saved = loadAndSave("examples/draw");
    EXPECT_EQ(saved, "[; MY OWN DRAW\nHLT]") << "only the example, saved by Ctrl+S";
    EXPECT_EQ(close(), 0);
}

} // namespace
