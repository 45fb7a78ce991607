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
#include "ui/layout.h"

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
    waitForPixel(SWITCHES_AT[0].x + 10, SWITCHES_AT[0].y + 10, GREEN, "the first frame");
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

// The middle of switch k of bank A, in the window at its own size.
LayoutPoint switchA(int k) {
    const int cw = SWITCHES_W / 4, ch = SWITCHES_H / 4;
    return {SWITCHES_AT[0].x + cw * (k % 4) + 2 + (cw - 2) / 2,
            SWITCHES_AT[0].y + ch * (k / 4) + 2 + (ch - 2) / 2};
}
LayoutPoint half(LayoutPoint p) {
    return {p.x / 2, p.y / 2};
}

TEST_F(DevicesE2E, ClicksFlipTheSwitchUnderThePointerAtAnyWindowSize) {
    const std::string id = startAndWait();
    ASSERT_FALSE(id.empty());
    Shot shot = screenshot();
    ASSERT_TRUE(shot.valid());
    const LayoutPoint s0 = switchA(0), s1 = switchA(1), s15 = switchA(15);
    const LayoutPoint gap = {SWITCHES_AT[0].x + SWITCHES_W / 4, s0.y};
    const LayoutPoint cornerOf15 = {SWITCHES_AT[0].x + 4 * (SWITCHES_W / 4) - 1,
                                    SWITCHES_AT[0].y + 4 * (SWITCHES_H / 4) - 1};
    const LayoutPoint bankB2 = {SWITCHES_AT[1].x + s0.x - SWITCHES_AT[0].x + 2 * (SWITCHES_W / 4),
                                s0.y};
    EXPECT_EQ(shot.at(s1.x, s1.y), GREEN) << "switch 1 starts on";
    EXPECT_EQ(shot.at(s15.x, s15.y), RED) << "switch 15 starts off";

    click(s0.x, s0.y); // switch 0 of bank A: off
    shot = waitForPixel(s0.x, s0.y, RED, "switch 0 after a click");
    EXPECT_EQ(shot.at(s1.x, s1.y), GREEN) << "switch 1 moved too";

    click(gap.x, gap.y);               // the gap between switches 0 and 1
    click(cornerOf15.x, cornerOf15.y); // switch 15's bottom right pixel: on
    shot = waitForPixel(s15.x, s15.y, GREEN, "switch 15 after a click");
    // The gap click came first and flipped nothing: cells 0 and 1 kept their colours.
    EXPECT_EQ(shot.at(s0.x, s0.y), RED);
    EXPECT_EQ(shot.at(s1.x, s1.y), GREEN);
    EXPECT_EQ(shot.at(gap.x, gap.y), BLACK) << "the gap between cells";
    EXPECT_EQ(shot.at(bankB2.x, bankB2.y), RED) << "bank B's switch 2 stays off";

    // At half the size the canvas is scaled by one half.
    const CommandResult sized = xdotool("windowsize " + id + " 640 360");
    ASSERT_EQ(sized.status, 0) << sized.output;
    shot = waitForPixel(half(s0).x, half(s0).y, RED, "switch 0 in the half-size window");
    EXPECT_EQ(shot.at(half(s15).x, half(s15).y), GREEN) << "switch 15 in the half-size window";
    EXPECT_NE(shot.at(s0.x, s0.y), RED) << "the picture did not shrink";
    click(half(s0).x, half(s0).y); // switch 0 again: on
    shot = waitForPixel(half(s0).x, half(s0).y, GREEN,
                        "switch 0 after a click in the half-size window");
    EXPECT_EQ(shot.at(half(s15).x, half(s15).y), GREEN);
    EXPECT_EQ(shot.at(half(s1).x, half(s1).y), GREEN) << "switch 1";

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
    const int topX = DISPLAY_AT[0].x + DISPLAY_W / 2, topY = DISPLAY_AT[0].y + 6;
    const int rightX = DISPLAY_AT[0].x + 3 * (DISPLAY_W / 4) + 9, rightY = DISPLAY_AT[0].y + 30;
    const int middleX = topX, middleY = DISPLAY_AT[0].y + 60;
    Shot shot = waitForPixel(topX, topY, RED, "the top bar of display A");
    EXPECT_EQ(shot.at(rightX, rightY), RED);
    EXPECT_EQ(shot.at(middleX, middleY), BLACK);

    click(switchA(0).x, switchA(0).y); // switch 0 off: the top bar goes out
    shot = waitForPixel(topX, topY, BLACK, "the top bar after switch 0 went off");
    EXPECT_EQ(shot.at(rightX, rightY), RED);
    click(switchA(6).x, switchA(6).y); // switch 6 on: the middle bar lights
    shot = waitForPixel(middleX, middleY, RED, "the middle bar after switch 6 went on");
    EXPECT_EQ(shot.at(topX, topY), BLACK);
    EXPECT_EQ(shot.at(rightX, rightY), RED);

    closeAndExpectZero(id);
}

} // namespace
