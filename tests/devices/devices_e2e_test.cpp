// The devices in the built program as a user meets them: real X mouse clicks on the switch
// banks of its window on a private Xvfb, at full and at half size, and a typed program that shows
// the switches on a display; read from screenshots of the whole screen.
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

namespace {

using orlet_test::CommandResult;
using orlet_test::HEIGHT;
using orlet_test::screenshot;
using orlet_test::Shot;
using orlet_test::WIDTH;

constexpr uint32_t RED = 0xFF0000;
constexpr uint32_t GREEN = 0x00FF00;
constexpr uint32_t BLACK = 0x000000;

class DevicesE2E : public orlet_test::ProgramUnderX {
  protected:
    std::string startAndWait();
    Shot waitForPixel(int x, int y, uint32_t colour, const std::string &what);
    void click(int x, int y);
    void closeAndExpectZero(const std::string &id);
};

// Starts the program, waits for its window and first frame; the window id.
std::string DevicesE2E::startAndWait() {
    startProgram();
    std::string why;
    const std::string id = waitForWindow(&why);
    EXPECT_FALSE(id.empty()) << why;
    // The window maps before its first frame: wait for switch 0 of bank A to show green.
    waitForPixel(510, 510, GREEN, "the first frame");
    return id;
}

// Waits until pixel (x, y) of the screen shows colour; the last screenshot.
Shot DevicesE2E::waitForPixel(int x, int y, uint32_t colour, const std::string &what) {
    Shot shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        shot = screenshot();
        if (shot.valid() && shot.at(x, y) == colour) return shot;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < deadline);
    ADD_FAILURE() << what << ": (" << x << ", " << y << ") never showed " << std::hex << colour
                  << (shot.valid() ? " but " + std::to_string(shot.at(x, y)) : " (no screenshot)");
    return shot;
}

void DevicesE2E::click(int x, int y) {
    const CommandResult r =
        xdotool("mousemove --sync " + std::to_string(x) + " " + std::to_string(y) + " click 1");
    ASSERT_EQ(r.status, 0) << r.output;
}

void DevicesE2E::closeAndExpectZero(const std::string &id) {
    ASSERT_TRUE(closeWindow(id)) << "the close request could not be sent";
    EXPECT_EQ(waitForExit(std::chrono::seconds(10)).shellStatus(), 0)
        << "the program must end with status 0 when closed";
}

TEST_F(DevicesE2E, ClicksFlipTheSwitchUnderThePointerAtAnyWindowSize) {
    const std::string id = startAndWait();
    ASSERT_FALSE(id.empty());
    Shot shot = screenshot();
    ASSERT_TRUE(shot.valid());
    EXPECT_EQ(shot.at(535, 510), GREEN) << "switch 1 starts on";
    EXPECT_EQ(shot.at(590, 590), RED) << "switch 15 starts off";

    click(510, 510); // switch 0 of bank A: off
    shot = waitForPixel(510, 510, RED, "switch 0 after a click");
    EXPECT_EQ(shot.at(535, 510), GREEN) << "switch 1 moved too";

    click(525, 510); // the gap between switches 0 and 1
    click(599, 599); // switch 15's bottom right pixel: on
    shot = waitForPixel(590, 590, GREEN, "switch 15 after a click");
    // The gap click came first and flipped nothing: cells 0 and 1 kept their colours.
    EXPECT_EQ(shot.at(510, 510), RED);
    EXPECT_EQ(shot.at(535, 510), GREEN);
    EXPECT_EQ(shot.at(525, 510), BLACK) << "the gap between cells";
    EXPECT_EQ(shot.at(690, 510), RED) << "bank B's switch 2 stays off";

    // At half the size the canvas is scaled by one half: cell 0 of bank A covers (251..262).
    const CommandResult sized = xdotool("windowsize " + id + " 640 360");
    ASSERT_EQ(sized.status, 0) << sized.output;
    shot = waitForPixel(256, 256, RED, "switch 0 in the half-size window");
    EXPECT_EQ(shot.at(295, 295), GREEN) << "switch 15 in the half-size window";
    EXPECT_NE(shot.at(510, 510), RED) << "the picture did not shrink";
    click(256, 256); // switch 0 again: on
    shot = waitForPixel(256, 256, GREEN, "switch 0 after a click in the half-size window");
    EXPECT_EQ(shot.at(295, 295), GREEN);
    EXPECT_EQ(shot.at(268, 256), GREEN) << "switch 1";

    closeAndExpectZero(id);
}

TEST_F(DevicesE2E, TypedLoopShowsTheClickedSwitchesOnDisplayA) {
    const std::string id = startAndWait();
    ASSERT_FALSE(id.empty());
    const char *lines[] = {"loop: mov [0xdf21] r1", "mov r1 [0xdf12]", "jmp loop"};
    for (const char *line : lines) {
        if (line != lines[0]) {
            ASSERT_EQ(xdotool("key --delay 30 Return").status, 0);
        }
        const CommandResult typed = xdotool(std::string("type --delay 30 '") + line + "'");
        ASSERT_EQ(typed.status, 0) << typed.output;
    }
    // Two F8 presses choose full speed, F5 assembles and runs.
    ASSERT_EQ(xdotool("key --delay 100 F8 F8 F5").status, 0);
    // Switches 0 and 1 are on: display A lights its top bar (bit 0) and upper right bar (bit 1).
    const int topX = 480 + 30, topY = 240 + 6;
    const int rightX = 480 + 54, rightY = 240 + 30;
    const int middleX = 480 + 30, middleY = 240 + 60;
    Shot shot = waitForPixel(topX, topY, RED, "the top bar of display A");
    EXPECT_EQ(shot.at(rightX, rightY), RED);
    EXPECT_EQ(shot.at(middleX, middleY), BLACK);

    click(510, 510); // switch 0 off: the top bar goes out
    shot = waitForPixel(topX, topY, BLACK, "the top bar after switch 0 went off");
    EXPECT_EQ(shot.at(rightX, rightY), RED);
    click(500 + 52 + 10, 500 + 25 + 10); // switch 6 on: the middle bar lights
    shot = waitForPixel(middleX, middleY, RED, "the middle bar after switch 6 went on");
    EXPECT_EQ(shot.at(topX, topY), BLACK);
    EXPECT_EQ(shot.at(rightX, rightY), RED);

    closeAndExpectZero(id);
}

} // namespace
