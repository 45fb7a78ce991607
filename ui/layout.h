// Where the shell places its pictures in the 1280 x 720 window: the panes, the devices and the
// framebuffer. The shell and the tests that look at or click on these places read them here.
//
//   x:  4..39 line numbers   40..512 code editor's frame   516..731 devices   732.. memory view
//
// Depends on nothing: the tests that drive the built program through the X server read it too.
#pragma once

// A point of the window, in the canvas's pixels.
struct LayoutPoint {
    int x;
    int y;
};

// The code editor's pane (its text from x + 2) and the memory view's; their focus frames are
// 6 pixels round them.
constexpr LayoutPoint CODE_PANE_AT = {46, 80};
constexpr LayoutPoint MEMORY_PANE_AT = {738, 80};
constexpr int PANE_FRAME = 6;
constexpr int CODE_TEXT_X = CODE_PANE_AT.x + 2; // the code editor's first glyph column
// The strip left of the code editor's frame where the line numbers stand, right-aligned, in the
// 8-pixel glyphs; its left edge is 4.
constexpr int LINE_NUMBER_GUTTER = 36;
constexpr int LINE_NUMBER_SIZE = 8;
constexpr int LINE_NUMBER_RIGHT = CODE_PANE_AT.x - PANE_FRAME - 1; // the last column of ink + 1

constexpr LayoutPoint FRAMEBUFFER_AT = {544, 50};

constexpr int DISPLAY_W = 51;
constexpr int DISPLAY_H = 120;
constexpr int SWITCHES_W = 85;
constexpr int SWITCHES_H = 100;

// Where displays A..H and switch banks A..D sit, in the order of allDisplays and allSwitchBanks.
constexpr LayoutPoint DISPLAY_AT[8] = {{516, 240}, {571, 240}, {626, 240}, {681, 240},
                                       {516, 375}, {571, 375}, {626, 375}, {681, 375}};
constexpr LayoutPoint SWITCHES_AT[4] = {{536, 500}, {646, 500}, {536, 610}, {646, 610}};
