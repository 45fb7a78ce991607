// The window's scaling filter, chosen by the scale: a window shrunk below the canvas's size
// blends (the memory view's strokes stay), one at the canvas's size or enlarged keeps every
// pixel of a glyph as it is (nearest). Read back from the real window under Xvfb.
#include <gtest/gtest.h>

#include "tests/support/window_fixture.h"

namespace {

using orlet_test::Screen;

class ScalingWindow : public orlet_test::WindowTest {
  protected:
    // The pixels of the memory view's text area, in the window's output pixels, that are greys
    // between black and white: what blending makes of white glyphs on black.
    int greysInMemoryView(const Screen &screen) {
        const SDL_Point from = logicalToOutput(740, 82);
        const SDL_Point to = logicalToOutput(738 + 530, 80 + 600);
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

TEST_F(ScalingWindow, ShrunkTheWindowBlendsEnlargedOrAtItsSizeItKeepsThePixels) {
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

} // namespace
