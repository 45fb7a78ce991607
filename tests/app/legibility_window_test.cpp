// What keeps the window legible, read back from the real window under Xvfb: the scaling filter,
// chosen by the scale (a window shrunk below the canvas's size blends, so the memory view's
// strokes stay; one at the canvas's size or enlarged keeps every pixel of a glyph as it is), and
// the devices' labels (the displays' and banks' letters, the switches' bit numbers).
#include <gtest/gtest.h>

#include "tests/support/window_fixture.h"
#include "ui/layout.h"

namespace {

using orlet_test::Screen;

class LegibilityWindow : public orlet_test::WindowTest {
  protected:
    // The pixels of the memory view's text area, in the window's output pixels, that are greys
    // between black and white: what blending makes of white glyphs on black.
    int greysInMemoryView(const Screen &screen) {
        const SDL_Point from = logicalToOutput(740, 82);
        const SDL_Point to = logicalToOutput(MEMORY_PANE_AT.x + 530, 80 + 600);
        int greys = 0;
        for (int y = from.y; y < to.y; y++)
            for (int x = from.x; x < to.x; x++) {
                const uint32_t c = screen.at(x, y);
                const uint32_t r = c >> 24, g = (c >> 16) & 0xFF, b = (c >> 8) & 0xFF;
                greys += r == g && g == b && r > 40 && r < 215 ? 1 : 0;
            }
        return greys;
    }
};

TEST_F(LegibilityWindow, ShrunkTheWindowBlendsEnlargedOrAtItsSizeItKeepsThePixels) {
    struct Case {
        const char *what;
        int w;
        int h;
        bool blends;
    };
    const Case cases[] = {
        {"the canvas's own size", 1280, 720, false},
        {"0.78, a 1000 x 562 window", 1000, 562, true},
        {"1.5, a 1920 x 1080 window", 1920, 1080, false},
        {"twice the size", 2560, 1440, false},
        {"back at 0.78", 1000, 562, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        pushResize(c.w, c.h);
        runFrames(2);
        const Screen screen = readScreen();
        ASSERT_EQ(screen.w, c.w);
        const int greys = greysInMemoryView(screen);
        if (c.blends)
            EXPECT_GT(greys, 2000) << "the glyphs are not blended";
        else
            EXPECT_EQ(greys, 0) << "a picture was blended";
    }
}

// The grey of the labels' glyphs in a rectangle of the canvas.
int labelInk(const Screen &screen, SDL_Rect r) {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; y++)
        for (int x = r.x; x < r.x + r.w; x++)
            n += (screen.at(x, y) | 0xFF) == orlet_test::rgba(150, 150, 150) ? 1 : 0;
    return n;
}

TEST_F(LegibilityWindow, DisplaysBanksAndTheSwitchesBitsAreLabelledInTheGaps) {
    runFrames(1);
    const Screen screen = readScreen();
    struct Case {
        const char *what;
        SDL_Rect where;
    };
    const Case cases[] = {
        {"A above display A", {DISPLAY_AT[0].x + (DISPLAY_W - 8) / 2, 229, 8, 8}},
        {"D above display D", {DISPLAY_AT[3].x + (DISPLAY_W - 8) / 2, 229, 8, 8}},
        {"E above display E", {DISPLAY_AT[4].x + (DISPLAY_W - 8) / 2, 364, 8, 8}},
        {"H above display H", {DISPLAY_AT[7].x + (DISPLAY_W - 8) / 2, 364, 8, 8}},
        {"0 left of bank A's first row", {SWITCHES_AT[0].x - 10, 509, 8, 8}},
        {"12 left of bank A's last row", {SWITCHES_AT[0].x - 19, 584, 17, 8}},
        {"4 left of bank B's second row", {SWITCHES_AT[1].x - 10, 534, 8, 8}},
        {"8 left of bank D's third row", {SWITCHES_AT[3].x - 10, 669, 8, 8}},
        {"A under bank A", {SWITCHES_AT[0].x + (SWITCHES_W - 8) / 2, 601, 8, 8}},
        {"D under bank D", {SWITCHES_AT[3].x + (SWITCHES_W - 8) / 2, 711, 8, 8}},
    };
    for (const Case &c : cases)
        EXPECT_GT(labelInk(screen, c.where), 8) << c.what;
    // The labels lie in the gaps: the devices' own pictures are as before (a switch of bank A
    // on, display A's black background beside its bars).
    EXPECT_EQ(screen.at(SWITCHES_AT[0].x + 12, SWITCHES_AT[0].y + 12) | 0xFF,
              orlet_test::rgba(0, 255, 0));
    EXPECT_EQ(labelInk(screen, {DISPLAY_AT[0].x, DISPLAY_AT[0].y, DISPLAY_W, DISPLAY_H}), 0)
        << "nothing over display A";
    EXPECT_EQ(labelInk(screen, {SWITCHES_AT[0].x, SWITCHES_AT[0].y, SWITCHES_W, SWITCHES_H}), 0)
        << "nothing over bank A";
}

} // namespace
