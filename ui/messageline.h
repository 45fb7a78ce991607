// The message line: a strip of the window that tells the student what just happened, an
// assembler error with its line, a stop of the machine, a saved or loaded file.
//
// UI thread only. The view owns its texture and keeps a copy of what it drew, so it redraws the
// texture only when the text or its kind changes; every frame copies the finished texture.
//
//   +------------------------------------------+   w x h at (x, y) in the window
//   | Line 7: Unknown instruction: HTL         |   12-pixel glyphs in as many rows as fit;
//   |                                          |   8-pixel glyphs when the text needs more
//   +------------------------------------------+   rows; never cut
#pragma once

#include <SDL.h>
#include <cstddef>
#include <cstdint>

#include "ui/font.h"

// What a message is: its colour on the line.
enum class MessageKind : uint8_t {
    Info,    // the normal text colour: a finished assembly, a saved or loaded file, a halt
    Warning, // amber: the program runs, but something in it may not be what was meant
    Error,   // red: an assembly, a run or a file action that failed
};

constexpr size_t MESSAGE_SIZE = 256; // a message holds at most 255 characters
constexpr int MESSAGE_MAX_ROWS = 8;
constexpr int MESSAGE_MAX_COLUMNS = 160;

// A message laid out in rows of glyphs of one size.
struct MessageLayout {
    int glyphSize; // atlas size used, 0 when the text is empty
    int rows;      // rows in use
    char text[MESSAGE_MAX_ROWS][MESSAGE_MAX_COLUMNS + 1];
};

// Lays text out in a w x h box with glyph cells of (size + 1) pixels: words are wrapped at
// spaces; the large size is taken when the text fits with it, else the small one, breaking
// words only when even the small size cannot hold the text at word ends. False (and an empty
// layout) when it cannot fit at all.
bool layout_message(const char *text, int w, int h, int largeSize, int smallSize,
                    MessageLayout *layout);

// The colour of a message kind.
SDL_Color message_colour(MessageKind kind);

struct MessageLineView {
    SDL_Texture *texture;     // w x h RGBA8888 render target, transparent where no glyph is
    SDL_Rect screenRect;      // place in the window
    char drawn[MESSAGE_SIZE]; // the text the texture shows
    MessageKind drawnKind;    // and its kind
    MessageLayout layout;     // how the text was laid out
    GlyphAtlas *large;        // 12-pixel glyphs
    GlyphAtlas *small;        // 8-pixel glyphs
};

// Creates the texture for a w x h strip at (x, y); prints "Failed to create texture: ..." and
// leaves the view without one (it then draws nothing) when that fails.
void init_message_line(MessageLineView *view, SDL_Renderer *renderer, GlyphAtlas *large,
                       GlyphAtlas *small, int x, int y, int w, int h);
// Redraws the texture when text or kind differ from what it shows (true then), drawing into the
// texture and giving the render target in use back; copies nothing.
bool update_message_line(MessageLineView *view, SDL_Renderer *renderer, const char *text,
                         MessageKind kind);
// Redraws the texture when text or kind differ from what it shows, then copies it to the window.
// An empty text shows nothing.
void render_message_line(MessageLineView *view, SDL_Renderer *renderer, const char *text,
                         MessageKind kind);
// Releases the texture.
void destroy_message_line(MessageLineView *view);
