// Where the shell places its pictures in the 1280 x 720 window (the panes, the devices, the
// framebuffer, the tiles, the status and message lines) and the colours it paints them in. The
// shell, the renderer and the tests that look at or click on these places read them here.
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
// A rectangle of the window, in the canvas's pixels.
struct LayoutRect {
    int x;
    int y;
    int w;
    int h;
};
// An opaque colour.
struct LayoutColour {
    unsigned char r;
    unsigned char g;
    unsigned char b;
};

// The canvas, scaled into the window whatever its size.
constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 720;

// The code editor's pane (its text from x + 2) and the memory view's; their focus frames are
// 6 pixels round them.
constexpr LayoutPoint CODE_PANE_AT = {46, 80};
constexpr LayoutPoint MEMORY_PANE_AT = {738, 80};
constexpr int PANE_FRAME = 6;
constexpr int CODE_TEXT_X = CODE_PANE_AT.x + 2; // the code editor's first glyph column
// The rows each pane shows (the code editor's line width and capacity are the text's own, in
// text/editorlayout.h); the memory view holds one dump line of 16 bytes per 16 bytes of memory.
constexpr int CODE_VISIBLE_LINES = 48;
constexpr int MEMORY_LINE_WIDTH = 59;
constexpr int MEMORY_MAX_LINES = 0x20000;
constexpr int MEMORY_VISIBLE_LINES = 70;
// The strip left of the code editor's frame where the line numbers stand, right-aligned, in the
// 8-pixel glyphs; its left edge is 4.
constexpr int LINE_NUMBER_GUTTER = 36;
constexpr int LINE_NUMBER_SIZE = 8;
constexpr int LINE_NUMBER_RIGHT = CODE_PANE_AT.x - PANE_FRAME - 1; // the last column of ink + 1

constexpr LayoutPoint FRAMEBUFFER_AT = {544, 50};
// The tile row, the status line below it and the message line above the memory view.
constexpr LayoutPoint TILES_AT = {9, 0};
constexpr LayoutPoint STATUS_AT = {100, 46};
constexpr LayoutRect MESSAGE_LINE_AT = {696, 37, 580, 36};

constexpr int DISPLAY_W = 51;
constexpr int DISPLAY_H = 120;
constexpr int SWITCHES_W = 85;
constexpr int SWITCHES_H = 100;

// Where displays A..H and switch banks A..D sit, in the order of allDisplays and allSwitchBanks.
constexpr LayoutPoint DISPLAY_AT[8] = {{516, 240}, {571, 240}, {626, 240}, {681, 240},
                                       {516, 375}, {571, 375}, {626, 375}, {681, 375}};
constexpr LayoutPoint SWITCHES_AT[4] = {{536, 500}, {646, 500}, {536, 610}, {646, 610}};

// The window's colours: its background, the panes' black, the focus frames, the execution bar
// (pc's line and slot), the bars of the last assembly's errors and warnings, the breakpoint
// marks, the tiles.
constexpr LayoutColour WINDOW_BACKGROUND = {32, 32, 32};
constexpr LayoutColour PANE_BACKGROUND = {0, 0, 0};
constexpr LayoutColour CODE_FOCUS = {0, 128, 64};
constexpr LayoutColour MEMORY_FOCUS = {128, 0, 64};
constexpr LayoutColour EXECUTION_BAR = {0, 64, 128};
constexpr LayoutColour ERROR_BAR = {160, 24, 24};
constexpr LayoutColour WARNING_BAR = {120, 84, 0}; // amber, dark under the text
constexpr LayoutColour BREAKPOINT_MARK = {230, 30, 30};
constexpr LayoutColour TILE_PANEL = {50, 50, 50}; // the tiles' and the status line's ground
