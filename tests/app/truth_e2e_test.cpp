// The built program driven through X: a program typed with two errors and a warning is marked
// on every one of those lines at F5, and Ctrl+E takes the caret from one to the next.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

using orlet_test::isStatusGrey;
using orlet_test::screenshot;
using orlet_test::Shot;

bool isErrorBar(uint32_t c) {
    return c == 0xA01818;
}
bool isWarningBar(uint32_t c) {
    return c == 0x785400;
}
// The half-transparent cyan caret over a bar or a glyph: much green and blue, never red alone.
bool isCaret(uint32_t c) {
    const uint32_t r = c >> 16 & 0xFF, g = c >> 8 & 0xFF, b = c & 0xFF;
    return g > 150 && b > 100 && r < 200;
}

// Code editor row `row`: 13 pixels a row from y 82; the caret's cell at column 0.
constexpr int rowY(int row) {
    return 82 + 13 * row;
}

class TruthE2ETest : public orlet_test::ProgramUnderX {
  protected:
    // Screenshots until one passes the check, for up to ten seconds; the last one taken.
    template <typename Check> Shot waitFor(Check check) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Shot shot;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shot = screenshot();
        } while (!(shot.valid() && check(shot)) && std::chrono::steady_clock::now() < deadline);
        return shot;
    }
};

TEST_F(TruthE2ETest, EveryErrorAndWarningLineIsMarkedAndCtrlEVisitsThem) {
    startProgram();
    std::string why;
    const std::string windowId = waitForWindow(&why);
    ASSERT_FALSE(windowId.empty()) << why;
    ASSERT_TRUE(
        waitFor([](const Shot &s) { return s.count(100, 46, 204, 17, isStatusGrey) > 0; }).valid());
    bool first = true;
    for (const char *line : {"htl", "nop r1", "add r1"}) {
        if (!first) {
            ASSERT_EQ(xdotool("key --delay 30 Return").status, 0);
        }
        first = false;
        ASSERT_EQ(xdotool(std::string("type --delay 30 '") + line + "'").status, 0);
    }
    ASSERT_EQ(xdotool("key F5").status, 0);
    Shot marked = waitFor([](const Shot &s) {
        return s.count(300, rowY(2), 100, 12, isErrorBar) > 600 &&
               s.count(300, rowY(0), 100, 12, isErrorBar) > 600;
    });
    EXPECT_GT(marked.count(300, rowY(0), 100, 12, isErrorBar), 600) << "line 1 is not red";
    EXPECT_GT(marked.count(300, rowY(1), 100, 12, isWarningBar), 600) << "line 2 is not amber";
    EXPECT_GT(marked.count(300, rowY(2), 100, 12, isErrorBar), 600) << "line 3 is not red";

    // The caret is on the first error; Ctrl+E takes it to the warning, then to the next error.
    for (int row : {1, 2, 0}) {
        ASSERT_EQ(xdotool("key ctrl+e").status, 0);
        Shot moved = waitFor([row](const Shot &s) {
            return s.count(CODE_PANE_AT.x + 3, rowY(row), 12, 12, isCaret) > 40;
        });
        EXPECT_GT(moved.count(CODE_PANE_AT.x + 3, rowY(row), 12, 12, isCaret), 40)
            << "no caret on row " << row;
        for (int other = 0; other < 3; other++) {
            if (other == row) continue;
            EXPECT_EQ(moved.count(CODE_PANE_AT.x + 3, rowY(other), 12, 12, isCaret), 0)
                << "a caret on row " << other << " after the move to row " << row;
        }
        EXPECT_GT(moved.count(300, rowY(1), 100, 12, isWarningBar), 600) << "the bars went";
    }

    ASSERT_TRUE(closeWindow(windowId)) << "the close request could not be sent";
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0);
}

} // namespace
