// The line editor over fixed-width line buffers, and its pane.
//
// UI thread only. Every operation that changes the lines or the caret ends by redrawing the
// pane texture with generate_string_display. An atlas whose textures are absent draws nothing.
#pragma once

#include <SDL.h>
#include <cstdint>

#include "machine/memory.h"
#include "ui/font.h"

struct EditorLine {
    char *text;    // lineWidth + 1 bytes, zero-terminated
    int32_t inUse; // non-zero when the line belongs to the content; LINE_BREAKPOINT marks it
};

// The breakpoint mark of a code editor line. It rides in the line's inUse word beside the in-use
// bit, so every copy of a line from one buffer to another (lines inserted or removed above it,
// however the edit came) moves the mark with the line's text; a line taken out of use loses it.
constexpr int32_t LINE_BREAKPOINT = 0x100;

struct Editor {
    EditorLine *lines;        // maxLines line buffers; a buffer never moves
    int32_t lineCount;        // lines 0 .. lineCount - 1 are the content
    int32_t maxLines;         // capacity in lines
    int32_t lineWidth;        // characters per line
    int32_t visibleLines;     // lines shown in the pane
    int32_t cursorLine;       // caret line
    int32_t scrollTop;        // first line shown
    int32_t cursorColumn;     // where the next typed character goes
    char *joinedText;         // all in-use lines joined by generate_string
    char *displayText;        // the visible in-use lines, joined by generate_string_display
    SDL_Rect *textureRect;    // (2, 2, w, h); also the source rectangle of the pane copy
    SDL_Rect *screenRect;     // (x, y, w, h) in the window
    SDL_Texture *texture;     // w x h RGBA8888 render target with the drawn lines
    uint8_t readOnly;         // 1 for the memory view
    GlyphAtlas *atlas;        // glyphs of the pane; its size sets the geometry
    SDL_Rect *caretRect;      // caret in window coordinates
    SDL_Rect *highlightRect;  // execution highlight in pane coordinates
    bool errorMarked;         // a red bar marks errorLine (a zeroed record marks nothing)
    int32_t errorLine;        // the line of the last error, where errorMarked says so
    uint8_t *diagnosticMarks; // maxLines DIAGNOSTIC_* bytes of an editable editor, else null
    // The words in colour (editor_use_code_colours), for the code editor; all null: white.
    SDL_Surface **tinted;      // CODE_COLOUR_COUNT x 256 glyph surfaces in the kinds' colours
    uint8_t *kinds;            // lineWidth + 1 kinds of the line being drawn
    struct CodeLabels *labels; // the labels of the text, collected at each redraw
};

// The bars the last assembly's diagnostics leave on the code editor's lines.
constexpr uint8_t DIAGNOSTIC_ERROR = 1;   // red, as the error bar
constexpr uint8_t DIAGNOSTIC_WARNING = 2; // amber

// Allocates maxLines line buffers and lays out the pane at (x, y) from the atlas size; a new
// editor holds two empty lines. Does not draw. False after a failed allocation or texture, told
// on standard error (destroy_editor releases what was made).
bool init_editor(Editor *editor, GlyphAtlas *atlas, int x, int y, SDL_Renderer *renderer,
                 int lineWidth, int maxLines, int visibleLines, uint8_t readOnly);
// Draws the editor's words in the colours of their kinds (ui/codecolours): with on, from glyph
// copies tinted once from the editor's atlas; off draws every glyph white as the atlas has it.
// Redraws the pane. A copy that cannot be made is drawn white.
void editor_use_code_colours(Editor *editor, bool on, SDL_Renderer *renderer);
// Inserts text (cut to lineWidth) as a new line before line index and moves the caret to the
// start of the line below the caret's; refused when full or index lies outside 0 .. lineCount.
void insert_line(Editor *editor, int32_t index, const char *text, SDL_Renderer *renderer);
// Enter: the caret line's tail becomes a new line below, caret at its start; refused when full.
void insert_line_rel(Editor *editor, SDL_Renderer *renderer);
// Types one character at the caret; refused at a full line. A zero byte is not typed.
void insert_character(Editor *editor, char character, SDL_Renderer *renderer);
// Delete (forward) or Backspace; at a line's end or start it joins two lines, and refuses a
// join whose result would not fit in lineWidth.
void remove_character(Editor *editor, bool forward, SDL_Renderer *renderer);
// Places the caret clamped to the content and scrolls so that it is visible (with scrollToLine
// the line becomes the first visible one where the last page allows).
void move_cursor(Editor *editor, int32_t line, int32_t column, bool scrollToLine,
                 SDL_Renderer *renderer);
void move_cursor_relative(Editor *editor, int32_t lineDelta, int32_t columnDelta, bool scrollToLine,
                          SDL_Renderer *renderer);
// Scrolls, without moving the caret, so that line and margin lines around it are visible (as
// far as the content reaches); a line already visible that way leaves the pane where it is.
// The caret may then lie outside the pane, where it is not drawn until it moves again.
void scroll_to_show(Editor *editor, int32_t line, int32_t margin, SDL_Renderer *renderer);
// Marks line with the red error bar, or (line < 0) removes the mark.
void mark_error_line(Editor *editor, int32_t line);
// Gives line an error's or a warning's bar (an error's stays where both are); nothing outside
// the buffers or on an editor without marks.
void mark_diagnostic_line(Editor *editor, int32_t line, uint8_t kind);
// Removes every error and warning bar.
void clear_diagnostic_marks(Editor *editor);
// The DIAGNOSTIC_* mark of a line of the content, 0 for none.
uint8_t diagnostic_mark(const Editor *editor, int32_t line);
// The first marked line after from (direction 1) or before it (direction -1), going round the
// content; from itself comes last. -1 when no line is marked.
int32_t next_diagnostic_line(const Editor *editor, int32_t from, int32_t direction);
// Joins every in-use line, each followed by a newline, into joinedText.
void generate_string(Editor *editor);
// Loads text into the lines from startLine on: one editor line per text line (a final line
// without a newline included), a longer line continuing on the next editor lines, then one
// empty marked line when a buffer is left for it. Text past maxLines lines is dropped with a
// message. With resetCount
// the loaded lines become the whole content (at least one line); otherwise lineCount stays.
// The caret and scroll are then clamped into the content. A missing text is refused.
void fill_editor_from_string(Editor *editor, const char *text, int32_t startLine, bool resetCount,
                             SDL_Renderer *renderer);
// Writes text's lines over the content's lines from startLine on, one line each (cut to
// lineWidth), up to the end of the content; the other lines, the line count and the marks stay.
// The caret is clamped to its line and the pane redrawn. The memory view's refresh of its
// visible rows, which leaves the rows around them as they are.
void replace_editor_lines(Editor *editor, const char *text, int32_t startLine,
                          SDL_Renderer *renderer);
// Releases the lines, rectangles, text buffers and texture.
void destroy_editor(Editor *editor);

// Whether line carries a breakpoint mark; false outside the content.
bool line_has_breakpoint(const Editor *editor, int32_t line);
// Sets or clears the breakpoint mark of a line of the content (nothing outside it).
void set_line_breakpoint(Editor *editor, int32_t line, bool marked);

// Redraws the visible lines into the pane texture and places the caret.
void generate_string_display(Editor *editor, SDL_Renderer *renderer);
// ---- The pane's geometry: its drawing and the frame's redraw of what changed both use it --------

// The part of the window the pane draws on: the pane with its focus frame (PANE_FRAME pixels
// round it), over which the breakpoint marks lie too.
SDL_Rect editor_pane_bounds(const Editor *editor);
// The window y of a visible row's bars (execution, error, warning), breakpoint mark and caret,
// each S high; the row's glyphs start a pixel above.
int editor_row_y(const Editor *editor, int32_t row);
// The strip of a visible row across the pane's bounds: its glyphs, bars and breakpoint mark.
SDL_Rect editor_row_strip(const Editor *editor, int32_t row);
// The visible row that shows line, -1 when the line is not among the visible rows.
int32_t editor_row_of(const Editor *editor, int64_t line);
// Where the execution bar stands for the slot the next step fetches (not pc / 8: a not-taken
// branch leaves an offset in pc): in the code editor (pane 0) on its source line, in the memory
// view on its dump line (16 bytes, two slots a line) and the half of it; line -1 when the slot
// has no line (past the end of memory).
struct ExecutionPlace {
    int64_t line;
    uint32_t half;
};
ExecutionPlace editor_execution_place(const CpuState *cpu, int paneIndex);

// Draws the pane: focus frame, background, execution highlight and error bar, text, breakpoint
// marks (a red tab over the left edge of each marked line, outside the text and beside the
// highlight), caret (the caret only while its line is among the visible ones).
void editor_render(Editor *editor, SDL_Renderer *renderer, CpuState *cpu, int paneIndex,
                   bool focused, bool caretOn);
