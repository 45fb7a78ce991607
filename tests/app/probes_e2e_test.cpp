// Watches, running back and who wrote a byte in the built program, driven with real X key
// events on a private Xvfb and read back from screenshots: F3 on a store's line and F12, a run at
// full speed that the watch pauses (display A lit by the store), Shift+F6 back to the change
// (display A dark again), F7 on to the next change and Ctrl+F6 back to its writer.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"
#include "ui/layout.h"

namespace {

using orlet_test::isStatusGrey;
using orlet_test::screenshot;
using orlet_test::Shot;

// Display A, the first of the eight seven-segment displays.
constexpr int DISPLAY_X = DISPLAY_AT[0].x;
constexpr int DISPLAY_Y = DISPLAY_AT[0].y;

bool isWatchAmber(uint32_t c) {
    return c == 0xFFB000;
}
bool isCountAmber(uint32_t c) {
    return c == 0xFFD060;
}

class ProbesE2ETest : public orlet_test::ProgramUnderX {
  protected:
    // Screenshots until test holds of one, for up to ten seconds; the last one.
    template <typename Test> Shot waitFor(Test test) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        Shot shot;
        do {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            shot = screenshot();
        } while (!(shot.valid() && test(shot)) && std::chrono::steady_clock::now() < deadline);
        return shot;
    }
    static std::vector<uint32_t> displayA(const Shot &shot) {
        return shot.region(DISPLAY_X, DISPLAY_Y, DISPLAY_W, DISPLAY_H);
    }
};

TEST_F(ProbesE2ETest, AWatchPausesAFullSpeedRunAndTheKeysGoBackToTheChanges) {
    startProgram();
    std::string why;
    const std::string windowId = waitForWindow(&why);
    ASSERT_FALSE(windowId.empty()) << why;
    const Shot dark =
        waitFor([](const Shot &s) { return s.count(100, 46, 204, 17, isStatusGrey) > 0; });
    ASSERT_TRUE(dark.valid()) << "no frame reached the screen";

    // A loop, then display A lit (line 5) and darkened again (line 7), then HLT.
    const char *lines[] = {"mov 100 r2",      "w: sub r2 1", "jne w",           "mov 0x3f r1",
                           "mov r1 [0xdf12]", "mov 0 r1",    "mov r1 [0xdf12]", "hlt"};
    for (const char *line : lines) {
        if (line != lines[0]) {
            ASSERT_EQ(xdotool("key --delay 30 Return").status, 0);
        }
        ASSERT_EQ(xdotool(std::string("type --delay 20 '") + line + "'").status, 0);
    }
    // The caret to line 5, its address watched; the line counts on; BRR; F5.
    ASSERT_EQ(xdotool("key --delay 50 Up Up Up F3 F12 F8 F8").status, 0);
    const Shot marked = waitFor([](const Shot &s) {
        return s.count(CODE_TEXT_X + 13 * 35 - 1, 80 + 1 + 13 * 4, 12, 13, isWatchAmber) > 0;
    });
    EXPECT_GT(marked.count(CODE_TEXT_X + 13 * 35 - 1, 80 + 1 + 13 * 4, 12, 13, isWatchAmber), 0)
        << "no watch tab";
    EXPECT_EQ(marked.count(CODE_TEXT_X + 13 * 35 - 1, 80 + 1 + 13 * 3, 12, 13, isWatchAmber), 0);
    ASSERT_EQ(xdotool("key F5").status, 0);
    const Shot paused = waitFor([&](const Shot &s) { return displayA(s) != displayA(dark); });
    EXPECT_NE(displayA(paused), displayA(dark)) << "the watch did not pause with display A lit";
    EXPECT_GT(paused.count(CODE_PANE_AT.x + 410, 80, 46, 13 * 8, isCountAmber), 0)
        << "no line counts";

    // Shift+F6: back in front of the store, display A dark again.
    ASSERT_EQ(xdotool("key shift+F6").status, 0);
    const Shot back = waitFor([&](const Shot &s) { return displayA(s) == displayA(dark); });
    EXPECT_EQ(displayA(back), displayA(dark)) << "Shift+F6 did not take the store back";

    // F7 runs the store again and pauses after it; F7 once more runs on to the next change,
    // which darkens display A; Ctrl+F6 on the store's line goes back to that writer.
    ASSERT_EQ(xdotool("key F7").status, 0);
    const Shot again = waitFor([&](const Shot &s) { return displayA(s) == displayA(paused); });
    EXPECT_EQ(displayA(again), displayA(paused));
    ASSERT_EQ(xdotool("key F7").status, 0);
    const Shot darkened = waitFor([&](const Shot &s) { return displayA(s) == displayA(dark); });
    EXPECT_EQ(displayA(darkened), displayA(dark)) << "the second change did not pause";
    ASSERT_EQ(xdotool("key ctrl+F6").status, 0);
    const Shot writer = waitFor([&](const Shot &s) { return displayA(s) == displayA(paused); });
    EXPECT_EQ(displayA(writer), displayA(paused)) << "Ctrl+F6 did not go back to the writer";

    ASSERT_TRUE(closeWindow(windowId)) << "the close request could not be sent";
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0);
}

} // namespace
