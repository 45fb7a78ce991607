// The help screen: the keys and the instruction set over the whole window, drawn with the
// program's own glyphs, shown by F1 until any key.
//
// UI thread only. The picture is drawn into the screen's own texture the first time it is shown
// and copied over the frame while it is shown.
#pragma once

#include <SDL.h>
#include <cstddef>

#include "ui/font.h"

// One row of the instruction table: a mnemonic (empty for a second row of the one above), its
// operand forms, separated by two spaces, and what it does. The flags it sets are shown beside
// them, from the instruction set (machine/isa.h).
struct HelpInstruction {
    const char *mnemonic;
    const char *forms;
    const char *effect;
};

extern const HelpInstruction helpInstructions[];
extern const size_t helpInstructionCount;
// The flags column of a mnemonic's rows ("Z", "Z N", "all" or "-"), from the instruction set.
const char *helpFlags(const char *mnemonic);

// The rows of the screen's left column as shown: the keys first, under "#KEYS" (a row that
// starts with '#' is a heading), then the speeds, the language, the messages and the devices.
// The manual page and the README name every key of the KEYS rows.
extern const char *const *const helpRows;
extern const size_t helpRowCount;

struct HelpScreen {
    SDL_Texture *texture; // the picture, w x h of the window's canvas; made on first show
    SDL_Rect screenRect;  // where it covers the window
    bool shown;           // drawn over the frame while set
};

// Places the screen over (0, 0, w, h); draws nothing yet.
void init_help_screen(HelpScreen *help, int w, int h);
// While shown, copies the picture over the window, drawing it first if it is not there yet
// (title in the large atlas, the rest in the small one). Draws nothing when the texture cannot
// be made (after "Failed to create texture: ..." on standard error).
void render_help_screen(HelpScreen *help, SDL_Renderer *renderer, GlyphAtlas *large,
                        GlyphAtlas *small);
// Releases the picture.
void destroy_help_screen(HelpScreen *help);
