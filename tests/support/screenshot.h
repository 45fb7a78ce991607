// Screenshots of the whole X screen for the tests that drive the built program on a private Xvfb
// (the screen is the program's 1280 x 720 window at (0, 0)), taken with ImageMagick's import.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/process.h"

namespace orlet_test {

constexpr int WIDTH = 1280;
constexpr int HEIGHT = 720;

// The X screen as 8-bit RGB triples, row by row.
struct Shot {
    std::vector<uint8_t> rgb;
    bool valid() const { return rgb.size() == size_t(WIDTH) * HEIGHT * 3; }
    uint32_t at(int x, int y) const {
        const size_t i = (size_t(y) * WIDTH + x) * 3;
        return uint32_t(rgb[i]) << 16 | uint32_t(rgb[i + 1]) << 8 | rgb[i + 2];
    }
    // The pixels of a rectangle, for comparing two regions.
    std::vector<uint32_t> region(int x0, int y0, int w, int h) const {
        std::vector<uint32_t> out;
        for (int y = y0; y < y0 + h; ++y) {
            for (int x = x0; x < x0 + w; ++x) {
                out.push_back(at(x, y));
            }
        }
        return out;
    }
    int count(int x0, int y0, int w, int h, bool (*test)(uint32_t)) const {
        int n = 0;
        for (uint32_t c : region(x0, y0, w, h)) {
            n += test(c) ? 1 : 0;
        }
        return n;
    }
};

// Colours of the window as a screenshot shows them (0xRRGGBB): glyph white and the status
// line's grey panel.
inline bool isWhite(uint32_t c) {
    return (c >> 16) > 200 && ((c >> 8) & 0xFF) > 200 && (c & 0xFF) > 200;
}
// A glyph's pixel in a text pane, in any of the code editor's word colours (white included), on
// black, under a bar or in a selection: brighter than every background the panes have, and
// with more red than the cyan caret.
inline bool isGlyphInk(uint32_t c) {
    return (c >> 16) > 90 && (c >> 16) + ((c >> 8) & 0xFF) + (c & 0xFF) > 350;
}
inline bool isStatusGrey(uint32_t c) {
    return c == 0x323232;
}

inline Shot screenshot() {
    Shot shot;
    const CommandResult r = runCommand("import -window root -depth 8 rgb:- 2>/dev/null");
    shot.rgb.assign(r.output.begin(), r.output.end());
    return shot;
}

} // namespace orlet_test
