// The code editor driven through the X server: the built program, real key and pointer events
// from xdotool, screenshots read back.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/program_under_x.h"
#include "tests/support/screenshot.h"

namespace {

using orlet_test::isStatusGrey;
using orlet_test::isWhite;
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
    static int rowInk(const Shot &shot, int row, int x = 12, int w = 300) {
        return shot.count(x, 81 + 13 * row, w, 13, isWhite);
    }

    void closeAndExpectZero() {
        ASSERT_TRUE(closeWindow(windowId)) << "the close request could not be sent";
        EXPECT_EQ(waitForExit(std::chrono::seconds(20)).shellStatus(), 0);
    }

    std::string windowId;
};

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

} // namespace
