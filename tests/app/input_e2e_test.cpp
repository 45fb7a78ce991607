// The built program driven as a user drives it: real X key events typed into its window on a
// private Xvfb, screenshots of the whole screen, and the window closed with WM_DELETE_WINDOW.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

using orlet_test::CommandResult;
using orlet_test::HEIGHT;
using orlet_test::isGlyphInk;
using orlet_test::isStatusGrey;
using orlet_test::screenshot;
using orlet_test::Shot;
using orlet_test::WIDTH;

bool isHighlight(uint32_t c) {
    return c == 0x004080;
}

// Where the value of tile i (R0 is tile 5) is drawn: the tile row at (9, 0), tiles 55 wide,
// values in 8-pixel glyphs at (4, 20) inside the tile.
constexpr int tileValueX(int tile) {
    return 9 + tile * 55 + 4;
}
constexpr int TILE_VALUE_Y = 20;

class InputE2ETest : public orlet_test::ProgramUnderX {};

TEST_F(InputE2ETest, TypedProgramRunsAndShowsItsResult) {
    startProgram();
    std::string why;
    const std::string windowId = waitForWindow(&why);
    ASSERT_FALSE(windowId.empty()) << why;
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
    EXPECT_EQ(before.count(CODE_TEXT_X, 81, 120, 39, isGlyphInk), 0)
        << "the code pane starts empty";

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
        EXPECT_GT(after.count(CODE_TEXT_X, 81 + 13 * row, 120, 13, isGlyphInk), 20)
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
    // After HLT pc is 24, the end of the three-slot program, so the next step fetches slot 0
    // again: the bar is on code row 0 and on the first half of dump line 0.
    EXPECT_GT(after.count(12, 82, 458, 12, isHighlight), 458 * 12 / 2)
        << "no highlight bar on code row 0";
    EXPECT_GT(after.count(MEMORY_PANE_AT.x + 90, 80 + 2, 212, 8, isHighlight), 212 * 8 / 4)
        << "no highlight on slot 0 in the memory view";

    ASSERT_TRUE(closeWindow(windowId)) << "the close request could not be sent";
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0)
        << "the program must end with status 0 when closed";
}

} // namespace
