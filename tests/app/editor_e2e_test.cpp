// The code editor driven through the X server: the built program, real key and pointer events
// from xdotool, screenshots read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

using orlet_test::isGlyphInk;
using orlet_test::isStatusGrey;
using orlet_test::screenshot;
using orlet_test::Shot;

class EditorE2ETest : public orlet_test::ProgramUnderX {
  protected:
    // Starts the program and waits for its first frame on the screen.
    void startAndWait() {
        startProgram();
        std::string why;
        windowId = waitForWindow(&why);
        ASSERT_FALSE(windowId.empty()) << why;
        const Shot first =
            waitFor([](const Shot &s) { return s.count(100, 46, 204, 17, isStatusGrey) > 0; });
        ASSERT_GT(first.count(100, 46, 204, 17, isStatusGrey), 0) << "no frame reached the screen";
    }

    // Screenshots until done holds or 20 seconds pass; the last one.
    template <typename Done> Shot waitFor(Done done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        Shot shot;
        do {
            shot = screenshot();
            if (shot.valid() && done(shot)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < deadline);
        return shot;
    }

    // White pixels of code row `row` (13 pixels a row from y 81), over its first columns.
    static int rowInk(const Shot &shot, int row, int x = CODE_TEXT_X, int w = 300) {
        return shot.count(x, 81 + 13 * row, w, 13, isGlyphInk);
    }

    void closeAndExpectZero() {
        ASSERT_TRUE(closeWindow(windowId)) << "the close request could not be sent";
        EXPECT_EQ(waitForExit(std::chrono::seconds(20)).shellStatus(), 0);
    }

    std::string windowId;
};

// The grey of the line numbers in the gutter's cell `cell` from the right (9 pixels a cell)
// beside code row `row`.
int numberInk(const Shot &shot, int row, int cell) {
    return shot.count(LINE_NUMBER_RIGHT - 9 * cell - LINE_NUMBER_SIZE,
                      CODE_PANE_AT.y + 4 + 13 * row, LINE_NUMBER_SIZE, LINE_NUMBER_SIZE,
                      [](uint32_t c) { return c == 0x969696; });
}

// The built program numbers the code editor's rows from 1 left of the text, and the numbers
// follow the pane's scroll.
TEST_F(EditorE2ETest, LineNumbersShowLeftOfTheCodeAndFollowTheScroll) {
    startAndWait();
    const Shot shown = waitFor([](const Shot &s) { return numberInk(s, 0, 0) > 4; });
    EXPECT_GT(numberInk(shown, 0, 0), 4) << "no 1 beside row 0";
    EXPECT_EQ(numberInk(shown, 0, 1), 0) << "1 has one digit";
    EXPECT_GT(numberInk(shown, 9, 1), 4) << "10 has two digits";
    EXPECT_EQ(numberInk(shown, 8, 1), 0) << "9 has one";
    // Sixty new lines: the pane follows the caret down, and row 0 shows a two-digit number.
    ASSERT_EQ(xdotool("key --delay 20 --repeat 60 Return").status, 0);
    const Shot scrolled = waitFor([](const Shot &s) { return numberInk(s, 0, 1) > 4; });
    EXPECT_GT(numberInk(scrolled, 0, 1), 4) << "the numbers did not follow the scroll";
    // Ctrl+Home: back at the top, 1 on row 0 again.
    ASSERT_EQ(xdotool("key ctrl+Home").status, 0);
    const Shot back = waitFor([](const Shot &s) { return numberInk(s, 0, 1) == 0; });
    EXPECT_EQ(numberInk(back, 0, 1), 0);
    EXPECT_GT(numberInk(back, 0, 0), 4);
    EXPECT_GT(numberInk(back, 9, 1), 4);
    closeAndExpectZero();
}

// xdotool type sends, for every character, a key press and release; SDL makes a key-down, a
// text event and a key-up of them. The whole typed run goes with one Ctrl+Z.
TEST_F(EditorE2ETest, CtrlZTakesBackARunTypedThroughTheXServer) {
    startAndWait();
    ASSERT_EQ(xdotool("type --delay 40 'inc r1'").status, 0);
    const Shot typed = waitFor([](const Shot &s) { return rowInk(s, 0) > 40; });
    ASSERT_GT(rowInk(typed, 0), 40) << "the typed text does not show";
    ASSERT_EQ(xdotool("key ctrl+z").status, 0);
    const Shot undone = waitFor([](const Shot &s) { return rowInk(s, 0) == 0; });
    EXPECT_EQ(rowInk(undone, 0), 0) << "one Ctrl+Z left some of the typed run";
    closeAndExpectZero();
}

bool isBreakpointRed(uint32_t c) {
    return c == 0xE61E1E;
}

// Real pointer events: a click puts the caret under the pointer (the next letter lands there,
// not where the caret was), a click beside a line sets its breakpoint, and a double click
// selects a word, which typing then replaces.
TEST_F(EditorE2ETest, ClicksThroughTheXServerPlaceTheCaretSetABreakpointAndSelectAWord) {
    startAndWait();
    ASSERT_EQ(xdotool("type --delay 30 'inc r1'").status, 0);
    ASSERT_EQ(xdotool("key --delay 30 Return").status, 0);
    ASSERT_EQ(xdotool("type --delay 30 'hlt'").status, 0);
    const Shot typed = waitFor([](const Shot &s) { return rowInk(s, 1) > 20; });
    ASSERT_GT(rowInk(typed, 1), 20);
    // Column 6 of row 0 (past its end: the caret goes to the end, column 6), then "x".
    const int cell = 13;
    ASSERT_EQ(
        xdotool("mousemove " + std::to_string(CODE_TEXT_X + cell * 20) + " 87 click 1").status, 0);
    ASSERT_EQ(xdotool("type --delay 30 'x'").status, 0);
    const Shot clicked =
        waitFor([&](const Shot &s) { return rowInk(s, 0, CODE_TEXT_X + cell * 6, cell) > 0; });
    EXPECT_GT(rowInk(clicked, 0, CODE_TEXT_X + cell * 6, cell), 0)
        << "the x is not at the end of row 0";
    EXPECT_EQ(rowInk(clicked, 1, CODE_TEXT_X + cell * 3, cell), 0)
        << "the x went where the caret was";

    ASSERT_EQ(xdotool("mousemove 5 100 click 1").status, 0);
    const Shot marked =
        waitFor([](const Shot &s) { return s.count(4, 95, 6, 10, isBreakpointRed) > 0; });
    EXPECT_GT(marked.count(CODE_PANE_AT.x - 6, 95, 6, 10, isBreakpointRed), 0)
        << "no breakpoint mark on row 1";

    // A double click on INC, then "nop" typed over it: row 0 reads NOP R1X.
    const int before = rowInk(clicked, 0, CODE_TEXT_X, cell * 3);
    // (After more than SDL's double-click time, so the margin click does not count with it.)
    ASSERT_EQ(xdotool("sleep 0.8 mousemove " + std::to_string(CODE_TEXT_X + 8) +
                      " 87 click --repeat 2 --delay 40 1")
                  .status,
              0);
    ASSERT_EQ(xdotool("type --delay 30 'nop'").status, 0);
    const Shot replaced = waitFor([&](const Shot &s) {
        return rowInk(s, 0, CODE_TEXT_X, cell * 3) != before &&
               rowInk(s, 0, CODE_TEXT_X + cell * 6, cell) > 0 &&
               rowInk(s, 0, CODE_TEXT_X + cell * 7, cell) == 0;
    });
    EXPECT_NE(rowInk(replaced, 0, CODE_TEXT_X, cell * 3), before) << "INC was not replaced";
    EXPECT_GT(rowInk(replaced, 0, CODE_TEXT_X + cell * 6, cell), 0)
        << "the row holds seven characters";
    EXPECT_EQ(rowInk(replaced, 0, CODE_TEXT_X + cell * 7, cell), 0)
        << "the row holds seven characters";
    closeAndExpectZero();
}

} // namespace
