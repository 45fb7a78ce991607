// Pictures of the seven-segment displays and the switch banks, and clicks on the banks.
//
// Everything is drawn with a software renderer onto an RGBA8888 surface the size of the window,
// so no display is needed; pixels are read back from the device textures and from the surface.
#include <SDL.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/sevenseg.h"
#include "devices/switches.h"

namespace {

constexpr int WINDOW_W = 1280;
constexpr int WINDOW_H = 720;

constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b) {
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | 0xFF;
}
constexpr uint32_t BLACK = rgba(0, 0, 0);
constexpr uint32_t DARK_CYAN = rgba(0, 64, 64);
constexpr uint32_t RED = rgba(255, 0, 0);
constexpr uint32_t GREEN = rgba(0, 255, 0);
constexpr uint32_t BLUE = rgba(0, 0, 255);    // the window's own background in these tests
constexpr uint32_t MARKER = rgba(10, 20, 30); // painted into a texture behind the device's back

std::string colour_name(uint32_t c) {
    char text[32];
    snprintf(text, sizeof text, "rgba(%u,%u,%u,%u)", c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF,
             c & 0xFF);
    return text;
}

// A software renderer drawing into a window-sized surface, set up as the frame loop leaves it:
// alpha blending for draws, the window as the target.
class SoftwareWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        surface =
            SDL_CreateRGBSurfaceWithFormat(0, WINDOW_W, WINDOW_H, 32, SDL_PIXELFORMAT_RGBA8888);
        ASSERT_NE(surface, nullptr) << SDL_GetError();
        renderer = SDL_CreateSoftwareRenderer(surface);
        ASSERT_NE(renderer, nullptr) << SDL_GetError();
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
        clear_window();
    }
    void TearDown() override {
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        if (surface != nullptr) SDL_FreeSurface(surface);
    }

    void clear_window() {
        SDL_SetRenderDrawColor(renderer, 0, 0, 255, 255);
        SDL_RenderClear(renderer);
    }

    // The pixels of a w x h texture, row by row; the window is the target again afterwards.
    std::vector<uint32_t> texture_pixels(SDL_Texture *texture, int w, int h) {
        std::vector<uint32_t> pixels(size_t(w) * h);
        EXPECT_EQ(SDL_SetRenderTarget(renderer, texture), 0) << SDL_GetError();
        EXPECT_EQ(
            SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA8888, pixels.data(), w * 4),
            0)
            << SDL_GetError();
        SDL_SetRenderTarget(renderer, nullptr);
        return pixels;
    }

    uint32_t window_pixel(int x, int y) {
        uint32_t pixel = 0;
        SDL_Rect one = {x, y, 1, 1};
        EXPECT_EQ(SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_RGBA8888, &pixel, 4), 0)
            << SDL_GetError();
        return pixel;
    }

    // Paints one pixel into a texture, as if something else had drawn there.
    void paint_marker(SDL_Texture *texture, int x, int y) {
        ASSERT_EQ(SDL_SetRenderTarget(renderer, texture), 0) << SDL_GetError();
        SDL_SetRenderDrawColor(renderer, 10, 20, 30, 255);
        SDL_RenderDrawPoint(renderer, x, y);
        SDL_SetRenderTarget(renderer, nullptr);
    }

    SDL_Surface *surface = nullptr;
    SDL_Renderer *renderer = nullptr;
};

// Compares every pixel with expected(x, y) and reports the first few differences.
template <typename Expected>
void expect_picture(const std::vector<uint32_t> &pixels, int w, int h, Expected expected,
                    const std::string &what) {
    int wrong = 0;
    for (int y = 0; y < h && wrong < 5; ++y) {
        for (int x = 0; x < w && wrong < 5; ++x) {
            const uint32_t want = expected(x, y);
            const uint32_t got = pixels[size_t(y) * w + x];
            if (got != want) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is "
                              << colour_name(got) << ", expected " << colour_name(want);
                ++wrong;
            }
        }
    }
}

bool inside(const SDL_Rect &r, int x, int y) {
    return x >= r.x && x < r.x + r.w && y >= r.y && y < r.y + r.h;
}

// ---------------------------------------------------------------------------------------------
// Seven-segment displays

struct BarGeometry {
    int w, h;
    std::array<SDL_Rect, 7> bars; // bit 0 .. bit 6, before the texture edge cuts them
};

// 60 x 120 is the size the program uses (a = 15, b = 12). 44 x 95 has an odd b (a = 11, b = 9),
// so 3.5 b, 4.5 b and 5.5 b must be truncated: 31, 40 and 49.
const BarGeometry GEOMETRIES[] = {
    {60,
     120,
     {{{15, 0, 30, 12},
       {49, 12, 12, 42},
       {49, 66, 12, 42},
       {15, 108, 30, 12},
       {0, 66, 12, 42},
       {0, 12, 12, 42},
       {15, 54, 30, 12}}}},
    {44,
     95,
     {{{11, 0, 22, 9},
       {37, 9, 9, 31},
       {37, 49, 9, 31},
       {11, 81, 22, 9},
       {0, 49, 9, 31},
       {0, 9, 9, 31},
       {11, 40, 22, 9}}}},
};

uint32_t expected_display_pixel(const BarGeometry &g, uint8_t value, int x, int y) {
    for (int bit = 0; bit < 7; ++bit) {
        if ((value >> bit & 1) && inside(g.bars[bit], x, y)) return RED;
    }
    return (value & 0x80) ? DARK_CYAN : BLACK;
}

using SevenSegmentDrawing = SoftwareWindow;

TEST_F(SevenSegmentDrawing, CreatedDisplayIsBlackWithNothingLitAndWindowStaysTarget) {
    SevenSegment display{};
    init_seven_segment(&display, renderer, 480, 240, 60, 120);
    ASSERT_NE(display.texture, nullptr);
    ASSERT_NE(display.localRect, nullptr);
    ASSERT_NE(display.screenRect, nullptr);
    EXPECT_EQ(display.value, 0);
    EXPECT_EQ(display.drawnValue, 0);
    const SDL_Rect local = {0, 0, 60, 120};
    const SDL_Rect screen = {480, 240, 60, 120};
    EXPECT_TRUE(SDL_RectEquals(display.localRect, &local));
    EXPECT_TRUE(SDL_RectEquals(display.screenRect, &screen));
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);

    uint32_t format = 0;
    int access = 0, w = 0, h = 0;
    ASSERT_EQ(SDL_QueryTexture(display.texture, &format, &access, &w, &h), 0);
    EXPECT_EQ(format, uint32_t(SDL_PIXELFORMAT_RGBA8888));
    EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
    EXPECT_EQ(w, 60);
    EXPECT_EQ(h, 120);

    expect_picture(
        texture_pixels(display.texture, 60, 120), 60, 120, [](int, int) { return BLACK; },
        "fresh display");
    destroy_seven_segment(&display);
}

// Every bar alone, on both backgrounds, and the patterns a program shows most: the whole
// texture is compared, so the inside of each bar and the pixels just outside it are checked.
TEST_F(SevenSegmentDrawing, EveryBarCoversExactlyItsRectangle) {
    std::vector<uint8_t> values = {0x00, 0x80, 0x3F, 0x06, 0x7F, 0xFF, 0x5B};
    for (int bit = 0; bit < 7; ++bit) {
        values.push_back(uint8_t(1 << bit));
        values.push_back(uint8_t(0x80 | 1 << bit));
    }
    for (const BarGeometry &g : GEOMETRIES) {
        SevenSegment display{};
        init_seven_segment(&display, renderer, 0, 0, g.w, g.h);
        for (uint8_t value : values) {
            display.value = value;
            update_display_texture(renderer, &display);
            EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);
            char what[64];
            snprintf(what, sizeof what, "%d x %d display showing 0x%02X", g.w, g.h, value);
            expect_picture(
                texture_pixels(display.texture, g.w, g.h), g.w, g.h,
                [&](int x, int y) { return expected_display_pixel(g, value, x, y); }, what);
        }
        destroy_seven_segment(&display);
    }
}

// The right-hand bars would reach x = 61; the texture ends at x = 59, and the window shows an
// 11-pixel bar from 529 to 539 with the window's own background right after the display.
TEST_F(SevenSegmentDrawing, RightBarsAreCutAtTheTextureEdgeInTheWindow) {
    SevenSegment display{};
    init_seven_segment(&display, renderer, 480, 240, 60, 120);
    display.value = 0x06; // b and c: the digit one
    render_seven_segment(&display, renderer);
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);

    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {480 + 48, 240 + 30, BLACK}, {480 + 49, 240 + 30, RED},    {480 + 59, 240 + 30, RED},
        {480 + 60, 240 + 30, BLUE},  {480 + 61, 240 + 30, BLUE},   {480 + 59, 240 + 66, RED},
        {480 + 59, 240 + 107, RED},  {480 + 59, 240 + 108, BLACK}, {480 + 59, 240 + 11, BLACK},
        {479, 240 + 30, BLUE},       {480 + 20, 240 + 5, BLACK},
    };
    for (const Probe &p : probes) {
        EXPECT_EQ(colour_name(window_pixel(p.x, p.y)), colour_name(p.colour))
            << "window pixel (" << p.x << ", " << p.y << ")";
    }
    destroy_seven_segment(&display);
}

TEST_F(SevenSegmentDrawing, UnchangedValueIsNotRedrawnAndChangedValueIs) {
    SevenSegment display{};
    init_seven_segment(&display, renderer, 480, 240, 60, 120);
    display.value = 0x3F;
    render_seven_segment(&display, renderer);
    EXPECT_EQ(display.drawnValue, 0x3F);

    paint_marker(display.texture, 30, 60); // the middle, where g would be
    render_seven_segment(&display, renderer);
    EXPECT_EQ(texture_pixels(display.texture, 60, 120)[60 * 60 + 30], MARKER)
        << "the texture was redrawn although value did not change";
    EXPECT_EQ(window_pixel(480 + 30, 240 + 60), MARKER) << "the texture is still copied each frame";

    display.value = 0x7F; // now g is lit
    render_seven_segment(&display, renderer);
    EXPECT_EQ(display.drawnValue, 0x7F);
    EXPECT_EQ(colour_name(texture_pixels(display.texture, 60, 120)[60 * 60 + 30]),
              colour_name(RED));
    EXPECT_EQ(colour_name(window_pixel(480 + 30, 240 + 60)), colour_name(RED));
    destroy_seven_segment(&display);
}

TEST_F(SevenSegmentDrawing, DestroyedDisplayDrawsNothing) {
    SevenSegment display{};
    init_seven_segment(&display, renderer, 480, 240, 60, 120);
    destroy_seven_segment(&display);
    EXPECT_EQ(display.texture, nullptr);
    EXPECT_EQ(display.localRect, nullptr);
    EXPECT_EQ(display.screenRect, nullptr);

    display.value = 0xFF;
    render_seven_segment(&display, renderer);
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);
    EXPECT_EQ(colour_name(window_pixel(0, 0)), colour_name(BLUE)) << "drew into the window";
    EXPECT_EQ(colour_name(window_pixel(480 + 20, 240 + 5)), colour_name(BLUE));
}

// One line on standard error telling that a texture could not be made, and why.
void expectOneFailureLine(const std::string &told) {
    const std::string start = "Failed to create texture: ";
    EXPECT_EQ(told.compare(0, start.size(), start), 0) << told;
    EXPECT_GT(told.size(), start.size() + 1) << "no reason given";
    EXPECT_EQ(told.find('\n'), told.size() - 1) << told;
}

TEST_F(SevenSegmentDrawing, TextureThatCannotBeCreatedIsToldAndFails) {
    SevenSegment display{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(init_seven_segment(&display, renderer, 0, 0, 0, 0));
    expectOneFailureLine(testing::internal::GetCapturedStderr());
    destroy_seven_segment(&display);
}

// ---------------------------------------------------------------------------------------------
// Switch banks

// A 100 x 100 bank: 23 x 23 cells at offsets 2, 27, 52 and 77, black gaps between them.
uint32_t expected_bank_pixel(uint16_t state, int x, int y) {
    if (x % 25 < 2 || y % 25 < 2) return BLACK;
    const int k = (y / 25) * 4 + x / 25;
    return (state >> k & 1) ? GREEN : RED;
}

using SwitchBankDrawing = SoftwareWindow;

TEST_F(SwitchBankDrawing, CreatedBankHasTwoSwitchesOnAndCellsAtTheirOffsets) {
    SwitchBank bank{};
    init_switches(&bank, renderer, 500, 500, 100, 100);
    ASSERT_NE(bank.texture, nullptr);
    EXPECT_EQ(bank.state, 3);
    EXPECT_EQ(bank.drawnState, 0) << "the first frame must draw the bank once more";
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);

    const int offsets[4] = {2, 27, 52, 77};
    for (int k = 0; k < 16; ++k) {
        const SDL_Rect cell = {offsets[k % 4], offsets[k / 4], 23, 23};
        const SDL_Rect screen = {500 + offsets[k % 4], 500 + offsets[k / 4], 23, 23};
        EXPECT_TRUE(SDL_RectEquals(&bank.cellRects[k], &cell)) << "cell " << k;
        EXPECT_TRUE(SDL_RectEquals(&bank.screenCellRects[k], &screen)) << "screen cell " << k;
    }

    uint32_t format = 0;
    int access = 0, w = 0, h = 0;
    ASSERT_EQ(SDL_QueryTexture(bank.texture, &format, &access, &w, &h), 0);
    EXPECT_EQ(format, uint32_t(SDL_PIXELFORMAT_RGBA8888));
    EXPECT_EQ(access, SDL_TEXTUREACCESS_TARGET);
    expect_picture(
        texture_pixels(bank.texture, 100, 100), 100, 100,
        [](int x, int y) { return expected_bank_pixel(3, x, y); }, "fresh bank");
    destroy_switches_segment(&bank);
}

TEST_F(SwitchBankDrawing, CellsShowGreenForOnAndRedForOff) {
    SwitchBank bank{};
    init_switches(&bank, renderer, 500, 500, 100, 100);
    for (uint16_t state :
         {uint16_t(0), uint16_t(0xFFFF), uint16_t(0x8003), uint16_t(0xA5A5), uint16_t(0x1248)}) {
        bank.state = state;
        update_switches_texture(renderer, &bank);
        EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);
        char what[48];
        snprintf(what, sizeof what, "bank with state 0x%04X", state);
        expect_picture(
            texture_pixels(bank.texture, 100, 100), 100, 100,
            [&](int x, int y) { return expected_bank_pixel(state, x, y); }, what);
    }
    destroy_switches_segment(&bank);
}

TEST_F(SwitchBankDrawing, BankIsCopiedToItsPlaceInTheWindow) {
    SwitchBank bank{};
    init_switches(&bank, renderer, 500, 500, 100, 100);
    render_switches_segment(&bank, renderer);
    EXPECT_EQ(bank.drawnState, 3);
    struct Probe {
        int x, y;
        uint32_t colour;
    };
    const Probe probes[] = {
        {499, 510, BLUE},  {501, 510, BLACK}, {502, 502, GREEN}, {524, 524, GREEN},
        {525, 510, BLACK}, {526, 510, BLACK}, {527, 510, GREEN}, {552, 510, RED},
        {577, 577, RED},   {599, 599, RED},   {600, 599, BLUE},  {510, 525, BLACK},
    };
    for (const Probe &p : probes) {
        EXPECT_EQ(colour_name(window_pixel(p.x, p.y)), colour_name(p.colour))
            << "window pixel (" << p.x << ", " << p.y << ")";
    }
    destroy_switches_segment(&bank);
}

TEST_F(SwitchBankDrawing, UnchangedStateIsNotRedrawnAndToggledStateIs) {
    SwitchBank bank{};
    init_switches(&bank, renderer, 500, 500, 100, 100);
    paint_marker(bank.texture, 10, 10);
    render_switches_segment(&bank, renderer); // drawnState 0 differs from 3: redrawn
    EXPECT_EQ(colour_name(texture_pixels(bank.texture, 100, 100)[10 * 100 + 10]),
              colour_name(GREEN));

    paint_marker(bank.texture, 10, 10);
    render_switches_segment(&bank, renderer);
    EXPECT_EQ(texture_pixels(bank.texture, 100, 100)[10 * 100 + 10], MARKER)
        << "the texture was redrawn although state did not change";

    toggle_switch(SDL_Rect{510, 510, 1, 1}, &bank);
    render_switches_segment(&bank, renderer);
    EXPECT_EQ(colour_name(texture_pixels(bank.texture, 100, 100)[10 * 100 + 10]), colour_name(RED));
    EXPECT_EQ(colour_name(window_pixel(510, 510)), colour_name(RED));
    destroy_switches_segment(&bank);
}

// Clicks as the input handler delivers them: the same area to banks A, B, C and D in turn.
TEST_F(SwitchBankDrawing, ClickFlipsTheSwitchUnderItAndNothingElse) {
    struct Click {
        SDL_Rect area;
        std::array<uint16_t, 4> states; // A, B, C, D afterwards, all starting at 3
    };
    const Click clicks[] = {
        {{510, 510, 1, 1}, {2, 3, 3, 3}},      // switch 0 of A off
        {{502, 502, 1, 1}, {2, 3, 3, 3}},      // its top left pixel
        {{524, 524, 1, 1}, {2, 3, 3, 3}},      // its bottom right pixel
        {{501, 510, 1, 1}, {3, 3, 3, 3}},      // left edge gap
        {{525, 510, 1, 1}, {3, 3, 3, 3}},      // gap between cells 0 and 1
        {{526, 510, 1, 1}, {3, 3, 3, 3}},      // gap between cells 0 and 1
        {{510, 525, 1, 1}, {3, 3, 3, 3}},      // gap between rows 0 and 1
        {{610, 510, 1, 1}, {3, 3, 3, 3}},      // between banks A and B
        {{599, 599, 1, 1}, {0x8003, 3, 3, 3}}, // switch 15 of A on
        {{600, 599, 1, 1}, {3, 3, 3, 3}},      // just right of A
        {{635, 510, 1, 1}, {3, 2, 3, 3}},      // switch 0 of B
        {{560, 620, 1, 1}, {3, 3, 7, 3}},      // switch 2 of C
        {{720, 705, 1, 1}, {3, 3, 3, 0x8003}}, // switch 15 of D
        {{510, 510, 0, 0}, {3, 3, 3, 3}},      // an empty area touches nothing
        {{510, 510, 1, 0}, {3, 3, 3, 3}},      {{510, 510, 0, 1}, {3, 3, 3, 3}},
        {{520, 510, 10, 1}, {0, 3, 3, 3}}, // an area over cells 0 and 1 flips both
    };
    const int positions[4][2] = {{500, 500}, {625, 500}, {500, 610}, {625, 610}};
    std::array<SwitchBank, 4> banks{};
    for (int i = 0; i < 4; ++i) {
        init_switches(&banks[i], renderer, positions[i][0], positions[i][1], 100, 100);
    }
    for (const Click &click : clicks) {
        for (SwitchBank &bank : banks)
            bank.state = 3;
        for (SwitchBank &bank : banks)
            toggle_switch(click.area, &bank);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(banks[i].state, click.states[i])
                << "bank " << char('A' + i) << " after a click on {" << click.area.x << ", "
                << click.area.y << ", " << click.area.w << ", " << click.area.h << "}";
        }
        for (SwitchBank &bank : banks)
            toggle_switch(click.area, &bank);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(banks[i].state, 3) << "bank " << char('A' + i) << " after a second click";
        }
    }
    for (SwitchBank &bank : banks)
        destroy_switches_segment(&bank);
}

TEST_F(SwitchBankDrawing, DestroyedBankDrawsNothing) {
    SwitchBank bank{};
    init_switches(&bank, renderer, 500, 500, 100, 100);
    destroy_switches_segment(&bank);
    EXPECT_EQ(bank.texture, nullptr);
    EXPECT_EQ(bank.localRect, nullptr);
    EXPECT_EQ(bank.screenRect, nullptr);
    render_switches_segment(&bank, renderer);
    EXPECT_EQ(SDL_GetRenderTarget(renderer), nullptr);
    EXPECT_EQ(colour_name(window_pixel(0, 0)), colour_name(BLUE)) << "drew into the window";
    EXPECT_EQ(colour_name(window_pixel(510, 510)), colour_name(BLUE));
}

TEST_F(SwitchBankDrawing, TextureThatCannotBeCreatedIsToldAndFails) {
    SwitchBank bank{};
    testing::internal::CaptureStderr();
    EXPECT_FALSE(init_switches(&bank, renderer, 0, 0, 0, 0));
    expectOneFailureLine(testing::internal::GetCapturedStderr());
    destroy_switches_segment(&bank);
}

} // namespace
