// The built program driven with real X key events on a private Xvfb: the file list (Ctrl+O)
// drawn over the window, narrowed by typed letters and opened with Enter, the installed
// examples among its entries, and the window title that names the file opened.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

namespace fs = std::filesystem;
using orlet_test::CommandResult;
using orlet_test::isGlyphInk;
using orlet_test::isStatusGrey;
using orlet_test::isWhite;
using orlet_test::screenshot;
using orlet_test::Shot;

constexpr uint32_t LIST_BACKGROUND = 0x121622;

class NamesE2ETest : public orlet_test::ProgramUnderX {
  protected:
    // A screenshot once test holds for it, or the last one taken after the deadline.
    Shot shotWhen(bool (*test)(const Shot &)) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Shot shot;
        do {
            shot = screenshot();
            if (shot.valid() && test(shot)) return shot;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }
    // Starts the program and waits for its window (its id in *id) and a first frame on screen.
    void startUntilDrawn(std::string *id) {
        startProgram();
        std::string why;
        *id = waitForWindow(&why);
        ASSERT_FALSE(id->empty()) << why;
        const Shot first =
            shotWhen([](const Shot &s) { return s.count(100, 46, 204, 17, isStatusGrey) > 0; });
        ASSERT_GT(first.count(100, 46, 204, 17, isStatusGrey), 0) << "no frame reached the screen";
    }
    // The window's title once it is want, or the last one read after the deadline.
    std::string titleWhen(const std::string &id, const std::string &want) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        std::string title;
        do {
            title = xdotool("getwindowname " + id).output;
            while (!title.empty() && title.back() == '\n')
                title.pop_back();
            if (title == want) return title;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return title;
    }
};

TEST_F(NamesE2ETest, FileListOpensAnInstalledExampleAndTheTitleNamesIt) {
    std::ofstream(workDir / "mine.qsm") << "hlt\n";
    std::string id;
    ASSERT_NO_FATAL_FAILURE(startUntilDrawn(&id));
    EXPECT_EQ(titleWhen(id, "Orlet simulator"), "Orlet simulator");

    ASSERT_EQ(xdotool("key ctrl+o").status, 0);
    const Shot list = shotWhen([](const Shot &s) {
        return s.at(640, 700) == LIST_BACKGROUND && s.at(30, 300) == LIST_BACKGROUND;
    });
    ASSERT_EQ(list.at(640, 700), LIST_BACKGROUND) << "the list did not cover the window";
    // Rows of names: mine.qsm and the four examples, in white glyphs.
    for (int row = 0; row < 5; row++)
        EXPECT_GT(list.count(12, 80 + 16 * row, 200, 12, isWhite), 20) << "row " << row;

    // Typed letters narrow it to the drawing example, which Enter opens.
    ASSERT_EQ(xdotool("type --delay 50 draw").status, 0);
    const Shot narrowed =
        shotWhen([](const Shot &s) { return s.count(12, 80 + 16, 200, 12, isWhite) == 0; });
    EXPECT_GT(narrowed.count(12, 80, 200, 12, isWhite), 20) << "the one match is gone";
    EXPECT_EQ(narrowed.count(12, 80 + 16, 200, 12, isWhite), 0) << "the filter let more through";
    ASSERT_EQ(xdotool("key Return").status, 0);
    EXPECT_EQ(titleWhen(id, "Orlet simulator - EXAMPLES/DRAW.QSM"),
              "Orlet simulator - EXAMPLES/DRAW.QSM");
    const Shot loaded = shotWhen([](const Shot &s) {
        return s.at(30, 300) != LIST_BACKGROUND &&
               s.count(CODE_TEXT_X, 81, 300, 13, isGlyphInk) > 20;
    });
    EXPECT_NE(loaded.at(30, 300), LIST_BACKGROUND) << "the list stayed";
    EXPECT_GT(loaded.count(CODE_TEXT_X, 81, 300, 13, isGlyphInk), 20)
        << "no example text in the code pane";

    // A change marks the title.
    ASSERT_EQ(xdotool("key --delay 50 ctrl+End Return").status, 0);
    ASSERT_EQ(xdotool("type --delay 50 nop").status, 0);
    EXPECT_EQ(titleWhen(id, "Orlet simulator - EXAMPLES/DRAW.QSM *"),
              "Orlet simulator - EXAMPLES/DRAW.QSM *");
    for (const fs::directory_entry &entry : fs::directory_iterator(workDir.path))
        EXPECT_NE(entry.path().filename().string().rfind("orlet", 0), 0u)
            << "a file was saved: " << entry.path();

    ASSERT_TRUE(closeWindow(id));
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0);
}

TEST_F(NamesE2ETest, CtrlKSavesUnderTheTypedNameAndTheTitleNamesIt) {
    std::string id;
    ASSERT_NO_FATAL_FAILURE(startUntilDrawn(&id));
    ASSERT_EQ(xdotool("type --delay 50 'inc r1'").status, 0);
    EXPECT_EQ(titleWhen(id, "Orlet simulator *"), "Orlet simulator *");
    ASSERT_EQ(xdotool("key ctrl+k").status, 0);
    ASSERT_EQ(xdotool("type --delay 50 Sum").status, 0);
    ASSERT_EQ(xdotool("key Return").status, 0);
    EXPECT_EQ(titleWhen(id, "Orlet simulator - SUM.QSM"), "Orlet simulator - SUM.QSM");
    std::ifstream in(workDir / "sum.qsm", std::ios::binary);
    std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(saved, "INC R1\n\n");
    ASSERT_TRUE(closeWindow(id));
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0);
    // Nothing was unsaved at the close: sum.qsm is the only source file.
    std::vector<std::string> sources;
    for (const fs::directory_entry &entry : fs::directory_iterator(workDir.path))
        if (entry.path().extension() == ".qsm") sources.push_back(entry.path().filename());
    EXPECT_EQ(sources, std::vector<std::string>{"sum.qsm"});
}

} // namespace
