// The help screen's text and its drawing.
//
// Reads nothing of the machine's state. The tables here describe the keys of app/input and the
// instruction set the assembler and the interpreter agree on: the flags column comes from the
// instruction set (machine/isa.h), and the tests check the forms against it.
//
//   (0,0) +------------------------------------------------------------------+
//         | ORLET HELP                                     any key returns   |  16-pixel title
//         | KEYS ...                       | INSTRUCTION SET                 |  8-pixel rows,
//         | SPEEDS ...                     | mnemonic forms effect flags     |  12 pixels apart
//         | THE LANGUAGE ...               | ...                             |
//         +------------------------------------------------------------------+ (w, h)
#include "ui/helpscreen.h"

#include <cstdio>
#include <cstring>

#include "machine/isa.h"

// Builds one fixed picture of text and keeps it in a texture. init_help_screen must come first,
// since it sets the fields the others read. While shown is set, render_help_screen copies the
// texture over the frame, and its first such call creates the texture and has draw_picture fill
// it. draw_picture walks the static row tables and asks helpFlags for each instruction row's
// flags, so that column follows the instruction set and not a second hand-written list.
// destroy_help_screen drops the texture, after which showing the screen again would build a new
// one.
const char *helpFlags(const char *mnemonic) {
    const MnemonicForms *m = find_mnemonic(mnemonic);
    // An unknown mnemonic is treated as KEPT, so the null pointer is never followed and the column
    // shows "-". For a known one, the entry at its first form speaks for all its forms.
    switch (m == nullptr ? Flags::KEPT : ISA[m->first].flags) {
    case Flags::RESULT:
        return "Z";
    case Flags::COMPARE:
        return "Z N";
    case Flags::RESTORED:
        return "all";
    case Flags::KEPT:
        break;
    }
    return "-";
}

// A row with an empty mnemonic takes its flags from the nearest named row above, so it must stay
// directly below its own mnemonic. Forms longer than 16 characters or effects longer than 29 would
// push the columns after them to the right.
const HelpInstruction helpInstructions[] = {
    {"NOP", "-", "does nothing"},
    {"BRK", "-", "pauses; F7 goes on"},
    {"HLT", "-", "halts; F7 starts over at 0"},
    {"MOV", "5 R1  R1 R2", "copies its 1st into its 2nd"},
    {"", "R1 [A]  [A] R1", "stores / loads the byte at A"},
    {"SWAP", "R1 R2", "exchanges R1 and R2"},
    {"SWAPN", "R1", "exchanges the halves of R1"},
    {"ADD", "R1 R2  R1 5", "R1 = R1 + 2nd"},
    {"SUB", "R1 R2  R1 5", "R1 = R1 - 2nd"},
    {"MUL", "R1 R2  R1 5", "R1 = low byte of R1 * 2nd"},
    {"DIV", "R1 R2  R1 5", "R1 = R1 / 2nd; by 0: error"},
    {"MOD", "R1 R2  R1 5", "R1 = R1 mod 2nd; by 0: error"},
    {"NEG", "R1", "R1 = 256 - R1"},
    {"AND", "R1 R2  R1 5", "R1 = R1 and 2nd, bit by bit"},
    {"OR", "R1 R2  R1 5", "R1 = R1 or 2nd, bit by bit"},
    {"XOR", "R1 R2  R1 5", "R1 = R1 xor 2nd, bit by bit"},
    {"NOT", "R1", "R1 = 255 - R1"},
    {"SHL", "R1 3", "shifts R1 left by 3"},
    {"SHR", "R1 3", "shifts R1 right by 3"},
    {"SAR", "R1 3", "the same as SHR"},
    {"JMP", "L  +8  -8", "jumps to L, or by bytes"},
    {"INC", "R1  [A]", "adds 1"},
    {"DEC", "R1  [A]", "subtracts 1"},
    {"CMP", "R1 R2", "compares R1 with R2"},
    {"JE", "L  0X40", "jumps if equal"},
    {"JNE", "L  0X40", "jumps if not equal"},
    {"JG", "L  0X40", "jumps if greater"},
    {"JL", "L  0X40", "jumps if less"},
    {"JGE", "L  0X40", "jumps if greater or equal"},
    {"JLE", "L  0X40", "jumps if less or equal"},
    {"JMPBS", "R1 3 L  [A] 3 L", "jumps to L if bit 3 is 1"},
    {"JMPBC", "R1 3 L  [A] 3 L", "jumps to L if bit 3 is 0"},
    {"BITS", "R1 3  [A] 3", "sets bit 3"},
    {"BITC", "R1 3  [A] 3", "clears bit 3"},
    {"CALL", "L  0X40", "saves pc, registers, flags"},
    {"RET", "-", "restores them, goes back"},
};
// The header declares the array without a bound, so other units cannot take its size and need this
// count.
const size_t helpInstructionCount = sizeof helpInstructions / sizeof helpInstructions[0];

namespace {

// A row starting with '#' is a heading, drawn in the heading colour without the '#'.
const char *const LEFT_COLUMN[] = {
    "#KEYS",
    "F5            assemble into a cleared machine, run from 0",
    "Ctrl+F5       assemble over memory and run on",
    "Ctrl+Enter    assemble only (with Shift: over memory)",
    "F7            run or go on (Shift+F7: from address 0)",
    "Escape        pause        Ctrl+Escape  reset the machine",
    "F8  next speed: STP SEC FRM BRR    F9  the LOOP / ONCE mark",
    "F2  breakpoint on the caret line   F4  run to the caret line",
    "F10 step over a CALL               F6  step back",
    "F3 watch  Shift+F6 run back  Ctrl+F6 who wrote  F12 counts",
    "F1            this help; any key closes it",
    "Tab           code editor / memory view",
    "Arrows Home End PageUp PageDown     move the caret",
    "Ctrl+Home Ctrl+End                  first / last line",
    "Enter Backspace Delete  edit        Ctrl+D  copy the line",
    "Shift+moves   select   Ctrl+A all   Ctrl+C Ctrl+X Ctrl+V",
    "Ctrl+Z        undo     Ctrl+Y or Ctrl+Shift+Z  redo",
    "Ctrl+S        save the code as orlet<time>.qsm",
    "Ctrl+Shift+S  save the code and memory (orlet<time>.mem)",
    "Ctrl+L        load NAME.qsm: type NAME on a line first",
    "Ctrl+O        open from a list    Ctrl+K  save under a name",
    "Ctrl+E        next error or warning line (Shift: previous)",
    "Mouse  switch, caret, drag 2x 3x select, margin F2, wheel",
    "Ctrl+Left Ctrl+Right  by word  Ctrl+Backspace Ctrl+Delete  erase",
    "Ctrl+F  find (Enter, Shift+Enter)   Ctrl+G  go to line/address",
    "",
    "#SPEEDS",
    "STP  one instruction for each F7",
    "SEC  two instructions a second: the frame and the worker",
    "     each run one",
    "FRM  about 120 a second: one a frame, one each 16 ms",
    "BRR  as fast as the computer goes",
    "",
    "#THE LANGUAGE",
    "One instruction a line, at most 35 characters.",
    "LOOP: names the slot of its line.    ; starts a comment.",
    "Operands are separated by spaces. MOV copies its 1st into",
    "its 2nd; the others change their 1st: ADD R1 5 is R1 = R1 + 5.",
    "R0..R63 hold one byte each, 0..255. Numbers: 10  -1  0X1F.",
    "[0X100] is the byte at address 0X100; brackets hold a number.",
    "Each instruction fills an 8-byte slot from address 0. After",
    "the last one the machine starts over at 0: end with HLT.",
    "CALL saves pc, the flags and every register but R3 R7 .. R63",
    "(numbers 4k+3); RET restores them, so return results in",
    "those registers or in memory. Calls nest 14 deep.",
    "",
    "#MESSAGES (top right)",
    "red    an error; its line is marked red and the caret put",
    "       there. F5 runs nothing that failed to assemble.",
    "amber  a warning: the line assembles, but not to what it says",
    "       Every error and warning line is marked at once.",
    "white  news: assembled, halted, saved, loaded",
    "",
    "#DEVICES",
    "0XDF12-0XDF19   displays A-H, a bit a segment, bit 7 backlight",
    "0XDF20-0XDF27   switches A-D, two bytes a bank, read only",
    "0XEF00-0X152FF  screen 160 x 160, a byte a pixel, RRRGGGBB",
    "0XDF02-0XDF10   voices 0-2: volume, wave, phase, freq hi, lo",
};

// The empty first row leaves a 10-pixel gap between the instruction table and the notes.
const char *const RIGHT_NOTES[] = {
    "",
    "Z: the result was 0 (after CMP: equal).",
    "N: CMP found R1 < R2, both read as 0..255.",
    "Arithmetic clears N: compare with CMP before JL, JG ...",
    "L is a label, A an address number, 5 any byte.",
};

constexpr SDL_Color BACKGROUND = {18, 22, 34, 255};
constexpr SDL_Color TEXT = {230, 230, 230, 255};
constexpr SDL_Color HEADING = {90, 200, 255, 255};
constexpr SDL_Color TITLE = {255, 190, 40, 255};
constexpr int MARGIN = 12;
// Row n of a column starts at 36 + 10 * n, so on a 720-pixel canvas row 67, at 706..713, is the
// last that fits whole.
constexpr int ROW = 10;    // pixels from one 8-pixel row to the next
constexpr int TOP = 36;    // the first row under the title
// With 8-pixel glyphs 9 pixels apart, a left-column row starting at 12 has space for 70 characters
// before it reaches this edge.
constexpr int RIGHT = 650; // the instruction table's left edge

void draw_text(SDL_Renderer *renderer, GlyphAtlas *atlas, const char *text, int x, int y,
               SDL_Color colour) {
    drawGlyphs(renderer, atlas, text, x, y, colour);
}

// Only the first character decides the colour. An empty row is not a heading and just leaves its
// line blank.
void draw_row(SDL_Renderer *renderer, GlyphAtlas *atlas, const char *row, int x, int y) {
    if (row[0] == '#')
        draw_text(renderer, atlas, row + 1, x, y, HEADING);
    else
        draw_text(renderer, atlas, row, x, y, TEXT);
}

// Needs help->texture to exist already as a render target. It leaves the renderer aimed at the
// window, not at whatever target was set before, and does not restore the draw colour.
void draw_picture(HelpScreen *help, SDL_Renderer *renderer, GlyphAtlas *large, GlyphAtlas *small) {
    SDL_SetRenderTarget(renderer, help->texture);
    SDL_SetRenderDrawColor(renderer, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b, BACKGROUND.a);
    SDL_RenderClear(renderer);
    draw_text(renderer, large, "ORLET HELP", MARGIN, MARGIN, TITLE);
    // Right-aligned by hand: 30 is the length of this text, and each glyph takes size + 1 pixels.
    // With w = 1280 and 8-pixel glyphs, x is 1280 - 12 - 270 = 998. A change of wording must
    // change the 30 too.
    draw_text(renderer, small, "any key returns to the program",
              help->screenRect.w - MARGIN - 30 * (small->size + 1), MARGIN + 4, TEXT);
    int y = TOP;
    for (const char *row : LEFT_COLUMN) {
        draw_row(renderer, small, row, MARGIN, y);
        y += ROW;
    }
    // Back to the top, so that both columns start on the same pixel row.
    y = TOP;
    draw_row(renderer, small, "#INSTRUCTION SET", RIGHT, y);
    y += ROW;
    // The padded columns and the longest flags text, "all", come to 57 characters; snprintf would
    // cut a longer row instead of overrunning the buffer.
    char line[96];
    // The same format as the table rows below, so the headings stand over their columns; change
    // both together.
    std::snprintf(line, sizeof line, "%-6s %-16s %-29s %s", "", "forms", "effect", "flags");
    draw_text(renderer, small, line, RIGHT, y, HEADING);
    y += ROW;
    const char *mnemonic = "";
    for (size_t i = 0; i < helpInstructionCount; i++, y += ROW) {
        const HelpInstruction &h = helpInstructions[i];
        // For MOV's second row the first column prints as blanks, while helpFlags is still asked
        // about "MOV".
        if (h.mnemonic[0] != '\0') mnemonic = h.mnemonic; // a second row is its mnemonic's
        std::snprintf(line, sizeof line, "%-6s %-16s %-29s %s", h.mnemonic, h.forms, h.effect,
                      helpFlags(mnemonic));
        draw_text(renderer, small, line, RIGHT, y, TEXT);
    }
    // y carries on from the table: the headings take 36 and 46, the 36 instruction rows start at
    // 56, and the notes begin at 416.
    for (const char *row : RIGHT_NOTES) {
        draw_row(renderer, small, row, RIGHT, y);
        y += ROW;
    }
    SDL_SetRenderTarget(renderer, nullptr);
}

} // namespace

const char *const *const helpRows = LEFT_COLUMN;
// Must be taken from the array itself: helpRows is a pointer, and its sizeof would say nothing
// about the number of rows.
const size_t helpRowCount = sizeof LEFT_COLUMN / sizeof LEFT_COLUMN[0];

// Overwrites the texture pointer without releasing it, so a screen that already has a picture must
// go through destroy_help_screen first.
void init_help_screen(HelpScreen *help, int w, int h) {
    help->texture = nullptr;
    help->screenRect = SDL_Rect{0, 0, w, h};
    help->shown = false;
}

void render_help_screen(HelpScreen *help, SDL_Renderer *renderer, GlyphAtlas *large,
                        GlyphAtlas *small) {
    // A hidden screen costs nothing, and no texture is made until the help is first asked for.
    if (!help->shown) return;
    if (help->texture == nullptr) {
        help->texture =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET,
                              help->screenRect.w, help->screenRect.h);
        // Clearing shown keeps the message from being printed again every frame. The texture stays
        // null, so the next time the help is shown the creation is tried again.
        if (help->texture == nullptr) {
            std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
            help->shown = false;
            return;
        }
        // The picture replaces the frame's pixels instead of mixing with them.
        SDL_SetTextureBlendMode(help->texture, SDL_BLENDMODE_NONE);
        draw_picture(help, renderer, large, small);
    }
    SDL_RenderCopy(renderer, help->texture, nullptr, &help->screenRect);
}

// May be called twice or on a screen never shown, because the pointer is tested and then cleared.
// Call it before the renderer is destroyed, since SDL frees a renderer's textures along with it.
void destroy_help_screen(HelpScreen *help) {
    if (help->texture != nullptr) SDL_DestroyTexture(help->texture);
    help->texture = nullptr;
    help->shown = false;
}
