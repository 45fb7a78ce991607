// The devices as the window shows them after the real start-up, in a private X server: short
// programs store into the framebuffer and the display registers, frames run, and the window's
// pixels are read back; clicks go through the event handling onto the switch banks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "tests/support/programs.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"

namespace {

using orlet_test::colourName;
using orlet_test::rgba;
using orlet_test::Screen;

constexpr uint32_t BLACK = rgba(0, 0, 0);
constexpr uint32_t RED = rgba(255, 0, 0);
constexpr uint32_t GREEN = rgba(0, 255, 0);
constexpr uint32_t DARK_CYAN = rgba(0, 64, 64);

constexpr int FB_X = FRAMEBUFFER_AT.x;
constexpr int FB_Y = FRAMEBUFFER_AT.y;

using orlet_test::Store;
using orlet_test::storeProgram;

class DevicesWindow : public orlet_test::WindowTest {
  protected:
    // Assembles text after a reset and runs it on this thread until it stops, as the machine
    // would between two frames. The number of instructions it took.
    int runProgram(const std::string &text, int maxSteps = 100000) {
        int32_t size = 0;
        int steps = 0;
        uint8_t mode = 0;
        {
            FrameLock lock;
            size = completePass(text.c_str(), &cpu, 1);
            if (size != 1) {
                cpu.pc = 0;
                cpu.mode &= uint8_t(~MODE_STOPPED);
                while ((cpu.mode & MODE_STOPPED) == 0 && steps < maxSteps) {
                    step(&cpu);
                    steps++;
                }
            }
            mode = cpu.mode;
        }
        EXPECT_NE(size, 1) << "the program did not assemble:\n" << text;
        EXPECT_EQ(mode & MODE_STOPPED, MODE_HALT) << "the program did not run to HLT";
        return steps;
    }

    // Compares a w x h area of the screen at (x, y) with want(tx, ty); reports the first
    // difference only.
    template <typename Want>
    void expectArea(const Screen &screen, int x, int y, int w, int h, Want want,
                    const std::string &what) {
        for (int ty = 0; ty < h; ty++) {
            for (int tx = 0; tx < w; tx++) {
                const uint32_t got = screen.at(x + tx, y + ty);
                const uint32_t expected = want(tx, ty);
                if (got != expected) {
                    ADD_FAILURE() << what << ": pixel (" << tx << ", " << ty << ") at window ("
                                  << x + tx << ", " << y + ty << ") shows " << colourName(got)
                                  << " instead of " << colourName(expected);
                    return;
                }
            }
        }
    }
};

// ---------------------------------------------------------------------------------------------
// Framebuffer

TEST_F(DevicesWindow, FramebufferShowsEachByteInItsRgb332Colour) {
    const struct {
        uint8_t value;
        uint32_t colour;
    } cases[] = {
        {0x00, rgba(0, 0, 0)},       {0xFF, rgba(252, 252, 255)}, {0xE0, rgba(252, 0, 0)},
        {0x1C, rgba(0, 252, 0)},     {0x03, rgba(0, 0, 255)},     {0x92, rgba(144, 144, 170)},
        {0x49, rgba(72, 72, 85)},    {0x25, rgba(36, 36, 85)},    {0x02, rgba(0, 0, 170)},
        {0xB6, rgba(180, 180, 170)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("byte " + std::to_string(c.value));
        // A different byte first, so that every case changes the picture.
        runProgram(storeProgram({{FRAMEBUFFER_BASE, uint8_t(c.value ^ 0x55)}}));
        runFrames(1);
        runProgram(storeProgram({{FRAMEBUFFER_BASE, c.value}}));
        EXPECT_EQ(gpuSurfDirty, 1);
        runFrames(1);
        EXPECT_EQ(gpuSurfDirty, 0);
        const Screen screen = readScreen();
        EXPECT_EQ(screen.at(FB_X, FB_Y), c.colour) << colourName(screen.at(FB_X, FB_Y));
        // The program can read its byte back: memory holds the byte, not the colour.
        uint8_t back = 0;
        {
            FrameLock lock;
            back = read_mem(&cpu, FRAMEBUFFER_BASE);
        }
        EXPECT_EQ(back, c.value);
    }
}

TEST_F(DevicesWindow, FramebufferCornersLandOnTheCornersOfThePicture) {
    const struct {
        int x, y;
        uint8_t value;
        uint32_t colour;
    } corners[] = {
        {0, 0, 0xE0, rgba(252, 0, 0)},
        {159, 0, 0x1C, rgba(0, 252, 0)},
        {0, 159, 0x03, rgba(0, 0, 255)},
        {159, 159, 0xFF, rgba(252, 252, 255)},
    };
    std::vector<Store> stores;
    for (const auto &c : corners)
        stores.push_back({FRAMEBUFFER_BASE + uint32_t(c.y) * 160 + uint32_t(c.x), c.value});
    // One past the window changes no pixel.
    stores.push_back({FRAMEBUFFER_BASE + FRAMEBUFFER_SIZE, 0xFF});
    runProgram(storeProgram(stores));
    runFrames(1);
    const Screen screen = readScreen();
    for (const auto &c : corners) {
        SCOPED_TRACE("corner (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
        EXPECT_EQ(screen.at(FB_X + c.x, FB_Y + c.y), c.colour)
            << colourName(screen.at(FB_X + c.x, FB_Y + c.y));
        // Its neighbours inside the picture stay black.
        const int nx = c.x == 0 ? 1 : c.x - 1;
        const int ny = c.y == 0 ? 1 : c.y - 1;
        EXPECT_EQ(screen.at(FB_X + nx, FB_Y + c.y), BLACK);
        EXPECT_EQ(screen.at(FB_X + c.x, FB_Y + ny), BLACK);
    }
    // Outside the picture, the window's background.
    const uint32_t background = screen.at(FB_X - 1, FB_Y - 1);
    EXPECT_NE(background, BLACK);
    EXPECT_EQ(screen.at(FB_X + 160, FB_Y + 159), background);
    EXPECT_EQ(screen.at(FB_X + 159, FB_Y + 160), background);
    EXPECT_EQ(screen.at(FB_X - 1, FB_Y), background);
}

TEST_F(DevicesWindow, ManyStoresWithinOneFrameShowOnlyTheLastInOneUpload) {
    // A whole row painted over and over; only the last pass counts.
    std::vector<Store> stores;
    for (uint8_t value : {0xE0, 0x1C, 0x03, 0x92})
        for (uint32_t x = 0; x < 160; x += 3)
            stores.push_back({FRAMEBUFFER_BASE + 80 * 160 + x, value});
    runFrames(1);
    EXPECT_GT(runProgram(storeProgram(stores)), 400);
    EXPECT_EQ(gpuSurfDirty, 1);
    runFrames(1);
    EXPECT_EQ(gpuSurfDirty, 0) << "one frame uploads everything stored before it";
    const Screen first = readScreen();
    for (int x = 0; x < 160; x++) {
        const uint32_t want = x % 3 == 0 ? rgba(144, 144, 170) : BLACK;
        ASSERT_EQ(first.at(FB_X + x, FB_Y + 80), want)
            << "x " << x << ": " << colourName(first.at(FB_X + x, FB_Y + 80));
    }
    // With nothing stored, the next frame has nothing to upload, and the picture stays.
    runFrames(1);
    EXPECT_EQ(gpuSurfDirty, 0);
    const Screen second = readScreen();
    EXPECT_EQ(second.at(FB_X + 3, FB_Y + 80), rgba(144, 144, 170));

    // A reset zeroes the bytes but leaves the picture.
    uint8_t byte = 0xFF;
    {
        FrameLock lock;
        init_cpu(&cpu);
        byte = read_mem(&cpu, FRAMEBUFFER_BASE + 80 * 160 + 3);
    }
    EXPECT_EQ(byte, 0);
    runFrames(1);
    EXPECT_EQ(readScreen().at(FB_X + 3, FB_Y + 80), rgba(144, 144, 170));
}

// ---------------------------------------------------------------------------------------------
// Seven-segment displays

struct Bar {
    int x, y, w, h;
};
// The bars of a display, bits 0 to 6, in display coordinates: a = w / 4 and b = h / 10; the
// top, middle and bottom bars 2a wide from x = a, the side bars b wide and 3.5b long, the right
// ones from x = 3a + 4, cut off by the display's right edge.
constexpr int A_ = DISPLAY_W / 4, B_ = DISPLAY_H / 10, RIGHT = 3 * A_ + 4, SIDE = B_ * 7 / 2;
constexpr Bar BARS[7] = {
    {A_, 0, 2 * A_, B_},          {RIGHT, B_, B_, SIDE},      {RIGHT, B_ * 11 / 2, B_, SIDE},
    {A_, 9 * B_, 2 * A_, B_},     {0, B_ * 11 / 2, B_, SIDE}, {0, B_, B_, SIDE},
    {A_, B_ * 9 / 2, 2 * A_, B_},
};

// The colour of display pixel (x, y) for a value.
uint32_t segmentPixel(uint8_t value, int x, int y) {
    for (int bit = 0; bit < 7; bit++) {
        const Bar &b = BARS[bit];
        if ((value >> bit & 1) != 0 && x >= b.x && x < b.x + b.w && y >= b.y && y < b.y + b.h)
            return RED;
    }
    return (value & 0x80) != 0 ? DARK_CYAN : BLACK;
}

TEST_F(DevicesWindow, DisplaysShowEachBarAtTheirPlaceInTheWindow) {
    struct Display {
        const char *name;
        uint32_t address;
        int x, y;
    };
    const Display shown[] = {{"A", 0xDF12, DISPLAY_AT[0].x, DISPLAY_AT[0].y},
                             {"G", 0xDF18, DISPLAY_AT[6].x, DISPLAY_AT[6].y}};
    std::vector<uint8_t> values = {0x00, 0x80, 0xFF, 0x7F, 0x3F, 0x06};
    for (int bit = 0; bit < 7; bit++) {
        values.push_back(uint8_t(1 << bit));
        values.push_back(uint8_t(0x80 | (0x7F & ~(1 << bit)))); // all but one, on dark cyan
    }

    runFrames(1);
    Screen screen = readScreen();
    for (const Display &d : shown)
        expectArea(
            screen, d.x, d.y, DISPLAY_W, DISPLAY_H, [](int, int) { return BLACK; },
            std::string("display ") + d.name + " after start-up");

    for (uint8_t value : values) {
        // Display A shows the value, G its complement, so each frame changes both.
        const uint8_t other = uint8_t(~value);
        runProgram(storeProgram({{shown[0].address, value}, {shown[1].address, other}}));
        runFrames(1);
        screen = readScreen();
        char what[64];
        snprintf(what, sizeof what, "display A showing 0x%02X", value);
        expectArea(
            screen, shown[0].x, shown[0].y, DISPLAY_W, DISPLAY_H,
            [value](int x, int y) { return segmentPixel(value, x, y); }, what);
        snprintf(what, sizeof what, "display G showing 0x%02X", other);
        expectArea(
            screen, shown[1].x, shown[1].y, DISPLAY_W, DISPLAY_H,
            [other](int x, int y) { return segmentPixel(other, x, y); }, what);
        // The displays stand apart: the column right of A is background again, as is the one
        // left of the lower row's G.
        EXPECT_NE(screen.at(shown[0].x + DISPLAY_W, shown[0].y + 30), RED);
        EXPECT_NE(screen.at(shown[1].x - 1, shown[1].y + 30), RED);
        // The untouched display B beside A stays black.
        EXPECT_EQ(screen.at(DISPLAY_AT[1].x + 20, DISPLAY_AT[1].y + 5), BLACK);
    }

    // A reset leaves the displays showing their last bytes.
    {
        FrameLock lock;
        init_cpu(&cpu);
    }
    runFrames(1);
    const uint8_t last = values.back();
    expectArea(
        readScreen(), shown[0].x, shown[0].y, DISPLAY_W, DISPLAY_H,
        [last](int x, int y) { return segmentPixel(last, x, y); }, "display A after a reset");
}

// ---------------------------------------------------------------------------------------------
// Switch banks

// The width and height of a bank's share of each switch: its cell inset 2 pixels from the top
// and left of it.
constexpr int CW = SWITCHES_W / 4, CH = SWITCHES_H / 4;

// The colour of bank pixel (x, y) of a bank in the given state: black in the gaps.
uint32_t switchPixel(uint16_t state, int x, int y) {
    if (x % CW < 2 || y % CH < 2 || x >= 4 * CW || y >= 4 * CH) return BLACK;
    const int k = (y / CH) * 4 + x / CW;
    return (state >> k & 1) != 0 ? GREEN : RED;
}

TEST_F(DevicesWindow, SwitchCellsShowTheirStateAndFlipUnderAClick) {
    struct Bank {
        const char *name;
        SwitchBank *bank;
        int x, y;
    };
    const Bank banks[] = {{"A", &switchesA, SWITCHES_AT[0].x, SWITCHES_AT[0].y},
                          {"B", &switchesB, SWITCHES_AT[1].x, SWITCHES_AT[1].y},
                          {"C", &switchesC, SWITCHES_AT[2].x, SWITCHES_AT[2].y},
                          {"D", &switchesD, SWITCHES_AT[3].x, SWITCHES_AT[3].y}};
    auto expectBanks = [&](const std::vector<uint16_t> &states, const std::string &when) {
        const Screen screen = readScreen();
        for (size_t i = 0; i < 4; i++) {
            const uint16_t state = states[i];
            expectArea(
                screen, banks[i].x, banks[i].y, SWITCHES_W, SWITCHES_H,
                [state](int x, int y) { return switchPixel(state, x, y); },
                std::string("bank ") + banks[i].name + " " + when);
        }
    };

    runFrames(1);
    expectBanks({3, 3, 3, 3}, "after start-up");

    // Clicks at window positions: the switch flipped in which bank, or none for a gap.
    const LayoutPoint bankA = SWITCHES_AT[0], bankB = SWITCHES_AT[1], bankC = SWITCHES_AT[2],
                      bankD = SWITCHES_AT[3];
    const struct {
        int x, y;
        int bank; // -1: nothing flips
        int k;
    } clicks[] = {
        {bankA.x + 10, bankA.y + 10, 0, 0},                  // bank A switch 0 off
        {bankA.x + CW, bankA.y + 10, -1, 0},                 // the gap between A's switches 0 and 1
        {bankA.x + CW + 1, bankA.y + 10, -1, 0},             // its second column
        {bankA.x + SWITCHES_W + 3, bankA.y + 10, -1, 0},     // between banks A and B
        {bankA.x + 4 * CW - 1, bankA.y + 4 * CH - 1, 0, 15}, // A's bottom right corner pixel
        {bankD.x + CW + 2, bankD.y + 2 * CH + 2, 3, 9},      // D's switch 9 at its top left pixel
        {bankB.x + 2 * CW - 1, bankB.y + 2, 1, 1}, // B's switch 1 at the top right pixel: off
        {bankC.x + 3 * CW + 2, bankC.y + 4 * CH - 1, 2, 15}, // C's switch 15, bottom left pixel
        {bankA.x + 10, bankA.y + 10, 0, 0},                  // A's switch 0 again: back on
    };
    std::vector<uint16_t> states = {3, 3, 3, 3};
    for (const auto &c : clicks) {
        const std::string where =
            "after a click at (" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
        SCOPED_TRACE(where);
        pushClick(c.x, c.y);
        runFrames(1);
        if (c.bank >= 0) states[size_t(c.bank)] ^= uint16_t(1u << c.k);
        for (size_t i = 0; i < 4; i++)
            EXPECT_EQ(banks[i].bank->state, states[i]) << "bank " << banks[i].name;
        expectBanks(states, where);
    }

    // A program reads the switches through the bus and shows them on the displays; its stores
    // into the switch addresses move no switch.
    runProgram("MOV [0XDF21] R1\nMOV R1 [0XDF12]\nMOV [0XDF20] R1\nMOV R1 [0XDF13]\n"
               "MOV [0XDF26] R1\nMOV R1 [0XDF18]\nMOV [0XDF27] R1\nMOV R1 [0XDF19]\n"
               "MOV 0XFF R1\nMOV R1 [0XDF21]\nMOV R1 [0XDF20]\nHLT\n");
    runFrames(1);
    expectBanks(states, "after stores into the switch addresses");
    const Screen screen = readScreen();
    const struct {
        const char *name;
        int x, y;
        uint8_t value;
    } shown[] = {
        {"A", DISPLAY_AT[0].x, DISPLAY_AT[0].y, uint8_t(states[0] & 0xFF)},
        {"B", DISPLAY_AT[1].x, DISPLAY_AT[1].y, uint8_t(states[0] >> 8)},
        {"G", DISPLAY_AT[6].x, DISPLAY_AT[6].y, uint8_t(states[3] >> 8)},
        {"H", DISPLAY_AT[7].x, DISPLAY_AT[7].y, uint8_t(states[3] & 0xFF)},
    };
    for (const auto &s : shown)
        expectArea(
            screen, s.x, s.y, DISPLAY_W, DISPLAY_H,
            [v = s.value](int x, int y) { return segmentPixel(v, x, y); },
            std::string("display ") + s.name + " showing switches");
}

} // namespace
