// The line editor over fixed-width line buffers, and its pane.
//
// An editor is a fixed array of line buffers allocated once at set-up; editing copies text
// between them and never allocates. Every operation that changes the lines or the caret ends
// by redrawing the pane texture. This unit reads the machine record only to place the
// execution highlight; it never changes it.
//
// Pane geometry, S = atlas size, cells of (S + 1) pixels:
//
//   (x, y) screenRect ------------------------------------------+
//   | glyph cell (column, row) at (4, 3) + (S + 1) * (column, row) |
//   |   in the texture, copied from (2, 2) over the whole pane     |
//   | caret at (x + 3, y + 2) + (S + 1) * (column, row), S x S     |
//   | highlight bar at pane y = 2 + (S + 1) * row, S high          |
//   +--------------------------------------------------------------+
#include "ui/texteditor.h"

#include "text/editorlayout.h"
#include "ui/codecolours.h"
#include "ui/layout.h"

#include "machine/core.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr SDL_Color opaque(LayoutColour c) {
    return {c.r, c.g, c.b, 255};
}
// The bar over the line of the last error, drawn where the execution bar goes.
constexpr SDL_Color ERROR_LINE = opaque(ERROR_BAR);
constexpr SDL_Color WARNING_LINE = opaque(WARNING_BAR);
constexpr SDL_Color MARK = opaque(BREAKPOINT_MARK);
constexpr int BREAKPOINT_MARK_OUTSIDE = PANE_FRAME; // pixels of the mark left of the pane

void set_colour(SDL_Renderer *renderer, LayoutColour c) {
    SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, 255);
}

// Tells why a set-up failed; false for the caller to return.
bool fail_setup(const char *message) {
    std::fputs(message, stderr);
    return false;
}

SDL_Rect *new_rect() {
    return static_cast<SDL_Rect *>(std::calloc(1, sizeof(SDL_Rect)));
}

int32_t line_length(const Editor *editor, int32_t line) {
    return static_cast<int32_t>(std::strlen(editor->lines[line].text));
}

void clear_line(EditorLine *line) {
    line->text[0] = '\0';
    line->inUse = 0;
}

// Copies the text and the in-use mark of one line buffer into another.
void copy_line(Editor *editor, int32_t to, int32_t from) {
    std::memcpy(editor->lines[to].text, editor->lines[from].text,
                static_cast<size_t>(editor->lineWidth) + 1);
    editor->lines[to].inUse = editor->lines[from].inUse;
}

// Removes line k: the lines below move up one, the old last line is emptied and unmarked.
void remove_line(Editor *editor, int32_t k) {
    for (int32_t j = k; j < editor->lineCount - 1; ++j) {
        copy_line(editor, j, j + 1);
    }
    clear_line(&editor->lines[editor->lineCount - 1]);
    editor->lineCount -= 1;
}

// The highest first visible line: the last page stays full.
int32_t scroll_limit(const Editor *editor) {
    int32_t limit = editor->lineCount - editor->visibleLines;
    return limit > 0 ? limit : 0;
}

// After a load the caret and scroll keep to the content; values already inside it stay.
void clamp_caret(Editor *editor) {
    if (editor->cursorLine >= editor->lineCount) {
        editor->cursorLine = editor->lineCount - 1;
    }
    if (editor->cursorLine < 0) {
        editor->cursorLine = 0;
    }
    if (editor->scrollTop > scroll_limit(editor)) {
        editor->scrollTop = scroll_limit(editor);
    }
    if (editor->scrollTop < 0) {
        editor->scrollTop = 0;
    }
    int32_t length = line_length(editor, editor->cursorLine);
    if (editor->cursorColumn > length) {
        editor->cursorColumn = length;
    }
    if (editor->cursorColumn < 0) {
        editor->cursorColumn = 0;
    }
}

bool caret_line_valid(const Editor *editor) {
    return editor->cursorLine >= 0 && editor->cursorLine < editor->lineCount;
}

// A pane's picture is composed in this surface from the atlas's glyph surfaces and uploaded to
// the pane texture in one piece. Copying thousands of glyphs one texture at a time costs a
// software rasterizer tens of milliseconds for the memory view; blitting them costs a fraction
// of a microsecond each. Every editor draws on the UI thread, so one surface serves them all: it
// grows to the largest pane and is released with an editor.
SDL_Surface *paneSurface = nullptr;

// The shared surface, at least w x h pixels of the pane texture's RGBA8888 layout, or nullptr.
SDL_Surface *pane_surface(int w, int h) {
    if (paneSurface != nullptr && (paneSurface->w < w || paneSurface->h < h)) {
        w = paneSurface->w > w ? paneSurface->w : w;
        h = paneSurface->h > h ? paneSurface->h : h;
        SDL_FreeSurface(paneSurface);
        paneSurface = nullptr;
    }
    if (paneSurface == nullptr) {
        paneSurface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA8888);
    }
    return paneSurface;
}

// The shared surface for a picture of the pane when it is composed on the CPU (composeOnSurface
// decides), with w and h set to the pane texture's size; nullptr when the renderer draws it. A
// composed picture is opaque: white glyphs on black.
SDL_Surface *pane_picture(const Editor *editor, int *w, int *h) {
    if (!composeOnSurface(editor->texture, editor->atlas, nullptr)) {
        return nullptr;
    }
    if (SDL_QueryTexture(editor->texture, nullptr, nullptr, w, h) != 0) {
        return nullptr;
    }
    return pane_surface(*w, *h);
}

// The breakpoint marks of the visible lines: a red tab over the pane's left edge, from the
// outer edge of the focus frame to the first glyph column, S high like the highlight bar. It
// covers neither text (glyphs start 2 pixels into the pane) nor the highlight bar (which starts
// there too), so the bar of pc still shows on a marked line.
void draw_breakpoint_marks(const Editor *editor, SDL_Renderer *renderer) {
    const SDL_Rect &screen = *editor->screenRect;
    const int s = editor->atlas->size;
    int32_t end = editor->scrollTop + editor->visibleLines;
    if (end > editor->lineCount) end = editor->lineCount;
    SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
    SDL_GetRenderDrawBlendMode(renderer, &blending);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    SDL_SetRenderDrawColor(renderer, MARK.r, MARK.g, MARK.b, MARK.a);
    for (int32_t line = editor->scrollTop; line < end; ++line) {
        if (!(editor->lines[line].inUse & LINE_BREAKPOINT)) continue;
        const int32_t row = line - editor->scrollTop;
        const SDL_Rect tab{screen.x - BREAKPOINT_MARK_OUTSIDE, editor_row_y(editor, row),
                           BREAKPOINT_MARK_OUTSIDE + 2, s};
        SDL_RenderFillRect(renderer, &tab);
    }
    SDL_SetRenderDrawBlendMode(renderer, blending);
}

// A copy of a glyph surface in colour: its ink pixels (those not of its colour key) opaque in
// colour, the rest the RGBA8888 pixel 0, which is the copy's colour key. nullptr when the
// glyph has no surface or the copy cannot be made.
SDL_Surface *tinted_glyph(SDL_Surface *glyph, SDL_Color colour) {
    if (glyph == nullptr) return nullptr;
    SDL_Surface *copy =
        SDL_CreateRGBSurfaceWithFormat(0, glyph->w, glyph->h, 32, SDL_PIXELFORMAT_RGBA8888);
    if (copy == nullptr) return nullptr;
    Uint32 key = 0;
    const bool keyed = SDL_GetColorKey(glyph, &key) == 0;
    const Uint32 ink = SDL_MapRGBA(copy->format, colour.r, colour.g, colour.b, 255);
    SDL_LockSurface(glyph);
    const int bytes = glyph->format->BytesPerPixel;
    for (int y = 0; y < glyph->h; y++) {
        const auto *from = static_cast<const Uint8 *>(glyph->pixels) + y * glyph->pitch;
        auto *to = reinterpret_cast<Uint32 *>(static_cast<Uint8 *>(copy->pixels) + y * copy->pitch);
        for (int x = 0; x < glyph->w; x++) {
            Uint32 pixel = 0;
            std::memcpy(&pixel, from + x * bytes, static_cast<size_t>(bytes)); // little end first
            if (bytes == 1) pixel &= 0xFF;
            const bool isInk = keyed ? pixel != key : pixel != 0;
            to[x] = isInk ? ink : 0;
        }
    }
    SDL_UnlockSurface(glyph);
    SDL_SetSurfaceBlendMode(copy, SDL_BLENDMODE_NONE);
    SDL_SetColorKey(copy, SDL_TRUE, 0);
    return copy;
}

void release_code_colours(Editor *editor) {
    if (editor->tinted != nullptr) {
        for (int i = 0; i < CODE_COLOUR_COUNT * 256; i++)
            SDL_FreeSurface(editor->tinted[i]);
        std::free(editor->tinted);
    }
    std::free(editor->kinds);
    std::free(editor->labels);
    editor->tinted = nullptr;
    editor->kinds = nullptr;
    editor->labels = nullptr;
}

// The labels of the editor's text, for telling label names from other words.
void collect_labels(Editor *editor) {
    static const char *lines[CODE_MAX_LINES];
    int32_t count = 0;
    for (int32_t i = 0; i < editor->lineCount && count < CODE_MAX_LINES; i++)
        if (editor->lines[i].inUse) lines[count++] = editor->lines[i].text;
    collect_code_labels(lines, count, editor->labels);
}

} // namespace

void editor_use_code_colours(Editor *editor, bool on, SDL_Renderer *renderer) {
    release_code_colours(editor);
    if (on) {
        editor->tinted = static_cast<SDL_Surface **>(
            std::calloc(size_t{CODE_COLOUR_COUNT} * 256, sizeof(SDL_Surface *)));
        editor->kinds = static_cast<uint8_t *>(std::calloc(size_t(editor->lineWidth) + 1, 1));
        editor->labels = static_cast<CodeLabels *>(std::calloc(1, sizeof(CodeLabels)));
        if (editor->tinted == nullptr || editor->kinds == nullptr || editor->labels == nullptr) {
            std::fputs("Failed to allocate memory for the code colours.\n", stderr);
            release_code_colours(editor);
        } else {
            for (int kind = CODE_PLAIN + 1; kind < CODE_COLOUR_COUNT; kind++)
                for (int v = 1; v < 256; v++)
                    editor->tinted[kind * 256 + v] =
                        tinted_glyph(editor->atlas->surfaces[v], CODE_PALETTE[kind]);
        }
    }
    if (editor->lines != nullptr && editor->lineCount > 0)
        generate_string_display(editor, renderer);
}

bool init_editor(Editor *editor, GlyphAtlas *atlas, int x, int y, SDL_Renderer *renderer,
                 int lineWidth, int maxLines, int visibleLines, uint8_t readOnly) {
    editor->lineWidth = lineWidth;
    editor->maxLines = maxLines;
    editor->visibleLines = visibleLines;
    editor->readOnly = readOnly;
    editor->atlas = atlas;
    editor->lineCount = 0;
    editor->cursorLine = 0;
    editor->scrollTop = 0;
    editor->cursorColumn = 0;
    editor->errorMarked = false;
    editor->errorLine = 0;
    editor->tinted = nullptr;
    editor->kinds = nullptr;
    editor->labels = nullptr;
    // What a failure below leaves unmade is null, so that destroy_editor can release the rest.
    editor->lines = nullptr;
    editor->diagnosticMarks = nullptr;
    editor->joinedText = nullptr;
    editor->displayText = nullptr;
    editor->texture = nullptr;

    editor->textureRect = new_rect();
    editor->screenRect = new_rect();
    editor->caretRect = new_rect();
    editor->highlightRect = new_rect();
    if (editor->textureRect == nullptr || editor->screenRect == nullptr ||
        editor->caretRect == nullptr || editor->highlightRect == nullptr)
        return fail_setup("Failed to allocate memory for rectangles.\n");

    // Only an editable editor shows an assembly's errors and warnings on its lines.
    editor->diagnosticMarks =
        readOnly == 0 ? static_cast<uint8_t *>(std::calloc(static_cast<size_t>(maxLines), 1))
                      : nullptr;
    if (readOnly == 0 && editor->diagnosticMarks == nullptr)
        return fail_setup("Failed to allocate memory for lines.\n");
    editor->lines =
        static_cast<EditorLine *>(std::calloc(static_cast<size_t>(maxLines), sizeof(EditorLine)));
    if (editor->lines == nullptr) return fail_setup("Failed to allocate memory for lines.\n");
    for (int32_t i = 0; i < maxLines; ++i) {
        editor->lines[i].text =
            static_cast<char *>(std::calloc(static_cast<size_t>(lineWidth) + 1, 1));
        if (editor->lines[i].text == nullptr) {
            std::fprintf(stderr, "Failed to allocate memory for line %d.\n", i);
            return false;
        }
        editor->lines[i].inUse = 0;
    }

    size_t joinedSize = (static_cast<size_t>(lineWidth) + 1) * static_cast<size_t>(maxLines) + 2;
    size_t displaySize =
        (static_cast<size_t>(lineWidth) + 1) * static_cast<size_t>(visibleLines) + 2;
    editor->joinedText = static_cast<char *>(std::malloc(joinedSize));
    editor->displayText = static_cast<char *>(std::malloc(displaySize));
    if (editor->joinedText == nullptr || editor->displayText == nullptr)
        return fail_setup("Failed to allocate memory for output/display strings.\n");
    editor->joinedText[0] = '\0';
    editor->displayText[0] = '\0';

    // A new editor holds two empty lines.
    editor->lineCount = maxLines < 2 ? maxLines : 2;
    for (int32_t i = 0; i < editor->lineCount; ++i) {
        editor->lines[i].inUse = 1;
    }

    int s = atlas->size;
    int w = lineWidth * (s + 1) + (s + 1) / 2;
    int h = visibleLines * (s + 1) + 2;
    *editor->textureRect = SDL_Rect{2, 2, w, h};
    *editor->screenRect = SDL_Rect{x, y, w, h};
    *editor->highlightRect = SDL_Rect{2, 2, w - 4, s};
    *editor->caretRect = SDL_Rect{x + 3, y + 2, s, s};

    editor->texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (editor->texture == nullptr) {
        std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
        return false;
    }
    // A pane whose picture is composed opaque shows black until its first drawing, as one laid
    // over a black background does.
    SDL_Surface *picture = pane_picture(editor, &w, &h);
    if (picture != nullptr) {
        const SDL_Rect whole{0, 0, w, h};
        SDL_FillRect(picture, &whole, SDL_MapRGBA(picture->format, 0, 0, 0, 255));
        SDL_UpdateTexture(editor->texture, &whole, picture->pixels, picture->pitch);
    }
    return true;
}

void insert_line(Editor *editor, int32_t index, const char *text, SDL_Renderer *renderer) {
    if (editor->lineCount >= editor->maxLines || index < 0 || index > editor->lineCount) {
        std::puts("Invalid position or max lines reached!");
        return;
    }
    for (int32_t i = editor->lineCount; i > index; --i) {
        copy_line(editor, i, i - 1);
    }
    EditorLine *line = &editor->lines[index];
    size_t length = strnlen(text, static_cast<size_t>(editor->lineWidth));
    std::memcpy(line->text, text, length);
    std::memset(line->text + length, 0, static_cast<size_t>(editor->lineWidth) + 1 - length);
    line->inUse = 1;
    editor->lineCount += 1;
    // move_cursor redraws the pane.
    move_cursor(editor, editor->cursorLine + 1, 0, false, renderer);
}

void insert_line_rel(Editor *editor, SDL_Renderer *renderer) {
    if (editor->lineCount >= editor->maxLines) {
        std::puts("Invalid position or max lines reached!");
        return;
    }
    if (!caret_line_valid(editor)) {
        std::puts("Invalid cursor position!");
        return;
    }
    int32_t caretLine = editor->cursorLine;
    char *caretText = editor->lines[caretLine].text;
    int32_t length = static_cast<int32_t>(std::strlen(caretText));
    int32_t column = editor->cursorColumn;
    if (column > length) {
        column = length;
    }
    if (column < 0) {
        column = 0;
    }
    // The tail is copied into the new line straight from the caret line, which the insertion
    // does not move (only the lines below it move down); then the caret line is cut. So the
    // split needs no buffer of its own and allocates nothing.
    const int32_t countBefore = editor->lineCount;
    insert_line(editor, caretLine + 1, caretText + column, renderer);
    caretText[column] = '\0';
    // Split at its start, the whole line moves down and its breakpoint goes with it.
    if (column == 0 && editor->lineCount > countBefore && line_has_breakpoint(editor, caretLine)) {
        set_line_breakpoint(editor, caretLine, false);
        set_line_breakpoint(editor, caretLine + 1, true);
    }
    editor->cursorColumn = 0;
    generate_string_display(editor, renderer);
}

void insert_character(Editor *editor, char character, SDL_Renderer *renderer) {
    if (!caret_line_valid(editor)) {
        std::puts("Invalid cursor position!");
        return;
    }
    if (character == '\0') {
        return; // a zero byte would end the line's text there: it is not a character to type
    }
    char *text = editor->lines[editor->cursorLine].text;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    int32_t column = editor->cursorColumn;
    if (length >= editor->lineWidth || length < column || column < 0) {
        std::puts("Position out of bounds or line is full!");
        return;
    }
    std::memmove(text + column + 1, text + column, static_cast<size_t>(length - column) + 1);
    text[column] = character;
    editor->cursorColumn += 1;
    generate_string_display(editor, renderer);
}

void remove_character(Editor *editor, bool forward, SDL_Renderer *renderer) {
    if (!caret_line_valid(editor)) {
        std::puts("Invalid cursor position!");
        return;
    }
    int32_t line = editor->cursorLine;
    char *text = editor->lines[line].text;
    int32_t length = static_cast<int32_t>(std::strlen(text));
    int32_t column = editor->cursorColumn;
    if (column < 0 || column > length) {
        std::puts("Invalid cursor position!");
        return;
    }
    if (forward) {
        if (column < length) {
            std::memmove(text + column, text + column + 1, static_cast<size_t>(length - column));
        } else if (line < editor->lineCount - 1) {
            // A join that would not fit is refused, so no typed text is lost.
            char *next = editor->lines[line + 1].text;
            int32_t nextLength = static_cast<int32_t>(std::strlen(next));
            if (length + nextLength > editor->lineWidth) {
                std::puts("Position out of bounds or line is full!");
            } else {
                std::memcpy(text + length, next, static_cast<size_t>(nextLength) + 1);
                // The joined line keeps a breakpoint either part had.
                const bool marked = line_has_breakpoint(editor, line + 1);
                remove_line(editor, line + 1);
                if (marked) set_line_breakpoint(editor, line, true);
            }
        }
    } else {
        if (column == 0 && line > 0) {
            char *above = editor->lines[line - 1].text;
            int32_t aboveLength = static_cast<int32_t>(std::strlen(above));
            if (aboveLength + length > editor->lineWidth) {
                std::puts("Position out of bounds or line is full!");
            } else {
                std::memcpy(above + aboveLength, text, static_cast<size_t>(length) + 1);
                const bool marked = line_has_breakpoint(editor, line);
                remove_line(editor, line);
                if (marked) set_line_breakpoint(editor, line - 1, true);
                editor->cursorLine = line - 1;
                editor->cursorColumn = aboveLength;
                // The pane stays where it is unless the caret left it upwards: then it
                // scrolls one line, so the caret stays visible and the pane on the content.
                if (editor->scrollTop > editor->cursorLine) {
                    editor->scrollTop = editor->cursorLine;
                }
            }
        } else if (column > 0) {
            std::memmove(text + column - 1, text + column,
                         static_cast<size_t>(length - column) + 1);
            editor->cursorColumn -= 1;
        }
    }
    generate_string_display(editor, renderer);
}

void move_cursor(Editor *editor, int32_t line, int32_t column, bool scrollToLine,
                 SDL_Renderer *renderer) {
    if (line >= editor->lineCount) {
        line = editor->lineCount - 1;
    }
    if (line < 0) {
        line = 0;
    }
    if (scrollToLine) {
        editor->scrollTop = line;
    }
    if (line < editor->scrollTop) {
        editor->scrollTop = line;
    }
    if (line >= editor->scrollTop + editor->visibleLines) {
        editor->scrollTop = line - editor->visibleLines + 1;
    }
    if (editor->scrollTop > editor->lineCount - editor->visibleLines) {
        editor->scrollTop = editor->lineCount - editor->visibleLines;
    }
    if (editor->scrollTop < 0) {
        editor->scrollTop = 0;
    }
    if (column < 0) {
        column = 0;
    }
    int32_t length = line_length(editor, line);
    if (column > length) {
        column = length;
    }
    editor->cursorLine = line;
    editor->cursorColumn = column;
    generate_string_display(editor, renderer);
}

void move_cursor_relative(Editor *editor, int32_t lineDelta, int32_t columnDelta, bool scrollToLine,
                          SDL_Renderer *renderer) {
    move_cursor(editor, editor->cursorLine + lineDelta, editor->cursorColumn + columnDelta,
                scrollToLine, renderer);
}

void scroll_to_show(Editor *editor, int32_t line, int32_t margin, SDL_Renderer *renderer) {
    if (margin > (editor->visibleLines - 1) / 2) margin = (editor->visibleLines - 1) / 2;
    if (margin < 0) margin = 0;
    int32_t top = editor->scrollTop;
    if (line - margin < top) top = line - margin;
    if (line + margin >= top + editor->visibleLines) top = line + margin - editor->visibleLines + 1;
    // The same bounds as a caret move: the last page stays full.
    if (top > editor->lineCount - editor->visibleLines)
        top = editor->lineCount - editor->visibleLines;
    if (top < 0) top = 0;
    if (top == editor->scrollTop) return;
    editor->scrollTop = top;
    generate_string_display(editor, renderer);
}

void mark_error_line(Editor *editor, int32_t line) {
    editor->errorMarked = line >= 0;
    editor->errorLine = line < 0 ? 0 : line;
}

void mark_diagnostic_line(Editor *editor, int32_t line, uint8_t kind) {
    if (editor->diagnosticMarks == nullptr || line < 0 || line >= editor->maxLines) return;
    uint8_t &mark = editor->diagnosticMarks[line];
    if (mark != DIAGNOSTIC_ERROR) mark = kind;
}

void clear_diagnostic_marks(Editor *editor) {
    if (editor->diagnosticMarks != nullptr)
        std::memset(editor->diagnosticMarks, 0, static_cast<size_t>(editor->maxLines));
}

uint8_t diagnostic_mark(const Editor *editor, int32_t line) {
    if (editor->diagnosticMarks == nullptr || line < 0 || line >= editor->lineCount) return 0;
    return editor->diagnosticMarks[line];
}

int32_t next_diagnostic_line(const Editor *editor, int32_t from, int32_t direction) {
    const int32_t count = editor->lineCount;
    if (count <= 0) return -1;
    const int32_t step = direction < 0 ? count - 1 : 1;
    int32_t line = ((from % count) + count) % count;
    for (int32_t i = 0; i < count; i++) {
        line = (line + step) % count;
        if (diagnostic_mark(editor, line) != 0) return line;
    }
    return -1;
}

void generate_string(Editor *editor) {
    char *out = editor->joinedText;
    for (int32_t i = 0; i < editor->maxLines; ++i) {
        const EditorLine &line = editor->lines[i];
        if (line.inUse) {
            size_t length = strnlen(line.text, static_cast<size_t>(editor->lineWidth));
            std::memcpy(out, line.text, length);
            out += length;
            *out++ = '\n';
        }
    }
    *out = '\0';
}

void fill_editor_from_string(Editor *editor, const char *text, int32_t startLine, bool resetCount,
                             SDL_Renderer *renderer) {
    if (editor == nullptr || text == nullptr) {
        std::puts("Invalid editor or content pointer!");
        return;
    }
    if (startLine < 0 || startLine >= editor->maxLines) {
        std::puts("Invalid start line!");
        return;
    }
    // Every buffer can hold text: a text of exactly maxLines lines (a full editor saved) comes
    // back whole. The empty line marked after the text needs a buffer to spare, so a full
    // editor gets none.
    const int32_t limit = editor->maxLines;
    struct Fill {
        Editor *editor;
        int32_t startLine;
    } fill{editor, startLine};
    TextLayout layout = lay_out_text(
        text, editor->lineWidth, limit - startLine,
        [](void *context, int32_t index, const char *piece, size_t length, int32_t) {
            auto *f = static_cast<Fill *>(context);
            EditorLine &line = f->editor->lines[f->startLine + index];
            std::memcpy(line.text, piece, length);
            line.text[length] = '\0';
            line.inUse = 1;
        },
        &fill);
    const int32_t i = startLine + layout.lines;
    if (layout.cut != nullptr) {
        std::printf("Text cut: the editor holds at most %d lines.\n", limit - startLine);
    }
    // The line after the text is emptied and marked: a joined text then ends with an empty
    // line.
    if (i < editor->maxLines) {
        clear_line(&editor->lines[i]);
        editor->lines[i].inUse = 1;
    }
    if (resetCount) clear_diagnostic_marks(editor); // a new text: no old assembly's bars
    if (resetCount) {
        // Lines left over from a longer earlier content would otherwise be joined into the
        // assembled source although they are no longer shown.
        for (int32_t j = i + 1; j < editor->maxLines; ++j) {
            if (editor->lines[j].inUse) {
                clear_line(&editor->lines[j]);
            }
        }
        // An empty text still leaves one (empty) line to hold the caret.
        editor->lineCount = i > 0 ? i : 1;
    }
    clamp_caret(editor);
    generate_string_display(editor, renderer);
}

void replace_editor_lines(Editor *editor, const char *text, int32_t startLine,
                          SDL_Renderer *renderer) {
    if (text == nullptr || startLine < 0) return;
    for (int32_t line = startLine; *text != '\0' && line < editor->lineCount; ++line) {
        const char *newline = std::strchr(text, '\n');
        const size_t length = newline != nullptr ? size_t(newline - text) : std::strlen(text);
        const size_t kept = std::min(length, static_cast<size_t>(editor->lineWidth));
        std::memcpy(editor->lines[line].text, text, kept);
        editor->lines[line].text[kept] = '\0';
        editor->lines[line].inUse |= 1;
        text += length;
        if (*text == '\n') text++;
    }
    clamp_caret(editor);
    generate_string_display(editor, renderer);
}

bool line_has_breakpoint(const Editor *editor, int32_t line) {
    if (line < 0 || line >= editor->lineCount) return false;
    return (editor->lines[line].inUse & LINE_BREAKPOINT) != 0;
}

void set_line_breakpoint(Editor *editor, int32_t line, bool marked) {
    if (line < 0 || line >= editor->lineCount || !editor->lines[line].inUse) return;
    if (marked) {
        editor->lines[line].inUse |= LINE_BREAKPOINT;
    } else {
        editor->lines[line].inUse &= ~LINE_BREAKPOINT;
    }
}

void destroy_editor(Editor *editor) {
    if (editor->lines != nullptr) {
        for (int32_t i = 0; i < editor->maxLines; ++i) {
            std::free(editor->lines[i].text);
        }
        std::free(editor->lines);
        editor->lines = nullptr;
    }
    std::free(editor->diagnosticMarks);
    editor->diagnosticMarks = nullptr;
    std::free(editor->textureRect);
    std::free(editor->screenRect);
    std::free(editor->caretRect);
    std::free(editor->highlightRect);
    editor->textureRect = nullptr;
    editor->screenRect = nullptr;
    editor->caretRect = nullptr;
    editor->highlightRect = nullptr;
    release_code_colours(editor);
    std::free(editor->joinedText);
    std::free(editor->displayText);
    SDL_FreeSurface(paneSurface); // made again by the next pane drawn
    paneSurface = nullptr;
    editor->joinedText = nullptr;
    editor->displayText = nullptr;
    if (editor->texture != nullptr) {
        SDL_DestroyTexture(editor->texture);
        editor->texture = nullptr;
    }
}

void generate_string_display(Editor *editor, SDL_Renderer *renderer) {
    if (editor->scrollTop < 0 || editor->scrollTop >= editor->lineCount) {
        std::puts("Invalid start line!");
        return;
    }
    int32_t end = editor->scrollTop + editor->visibleLines;
    if (end > editor->lineCount) {
        end = editor->lineCount;
    }
    const int s = editor->atlas->size;
    char *out = editor->displayText;

    // A composed picture starts opaque black, the background the pane shows, and the glyphs
    // land on it as blended copies would (their pixels where they have them). Drawn by the
    // renderer instead, the texture starts transparent and is laid over a black background.
    int w = 0;
    int h = 0;
    SDL_Surface *picture = pane_picture(editor, &w, &h);
    const SDL_Rect whole{0, 0, w, h};
    if (picture != nullptr) {
        SDL_SetClipRect(picture, &whole);
        SDL_FillRect(picture, &whole, SDL_MapRGBA(picture->format, 0, 0, 0, 255));
    } else {
        SDL_SetRenderTarget(renderer, editor->texture);
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 0);
        SDL_RenderClear(renderer);
    }

    const SDL_Rect source{0, 0, s, s};
    SDL_Rect cell{4, 3, s, s};
    editor->caretRect->x = editor->screenRect->x + editor->cursorColumn * (s + 1) + 3;
    editor->caretRect->y = editor_row_y(editor, editor->cursorLine - editor->scrollTop);
    const bool coloured = editor->tinted != nullptr;
    if (coloured) collect_labels(editor);
    for (int32_t i = editor->scrollTop; i < end; ++i) {
        const EditorLine &line = editor->lines[i];
        if (!line.inUse) {
            continue; // a line out of use takes no row
        }
        if (coloured) colour_code_line(line.text, editor->labels, editor->kinds);
        for (int32_t k = 0; k < editor->lineWidth && line.text[k] != '\0'; ++k) {
            unsigned char byte = static_cast<unsigned char>(line.text[k]);
            SDL_Texture *glyph = editor->atlas->textures[byte];
            const uint8_t kind = coloured ? editor->kinds[k] : uint8_t{CODE_PLAIN};
            if (glyph != nullptr) {
                if (picture != nullptr) {
                    SDL_Surface *tinted =
                        kind != CODE_PLAIN ? editor->tinted[kind * 256 + byte] : nullptr;
                    SDL_Rect at = cell; // the blit clips it
                    SDL_BlitSurface(tinted != nullptr ? tinted : editor->atlas->surfaces[byte],
                                    &source, picture, &at);
                } else if (kind != CODE_PLAIN) {
                    const SDL_Color &colour = CODE_PALETTE[kind];
                    SDL_SetTextureColorMod(glyph, colour.r, colour.g, colour.b);
                    SDL_RenderCopy(renderer, glyph, &source, &cell);
                    SDL_SetTextureColorMod(glyph, 255, 255, 255);
                } else {
                    SDL_RenderCopy(renderer, glyph, &source, &cell);
                }
            }
            *out++ = line.text[k];
            cell.x += s + 1;
        }
        *out++ = '\n';
        cell.x = 4;
        cell.y += s + 1;
    }
    *out = '\0';
    if (picture != nullptr) {
        SDL_UpdateTexture(editor->texture, &whole, picture->pixels, picture->pitch);
    } else {
        SDL_SetRenderTarget(renderer, nullptr);
    }
}

SDL_Rect editor_pane_bounds(const Editor *editor) {
    const SDL_Rect &screen = *editor->screenRect;
    return {screen.x - PANE_FRAME, screen.y - PANE_FRAME, screen.w + 2 * PANE_FRAME,
            screen.h + 2 * PANE_FRAME};
}

int editor_row_y(const Editor *editor, int32_t row) {
    return editor->screenRect->y + (editor->atlas->size + 1) * row + 2;
}

SDL_Rect editor_row_strip(const Editor *editor, int32_t row) {
    const SDL_Rect bounds = editor_pane_bounds(editor);
    return {bounds.x, editor_row_y(editor, row) - 1, bounds.w, editor->atlas->size + 2};
}

int32_t editor_row_of(const Editor *editor, int64_t line) {
    const int64_t row = line - editor->scrollTop;
    return row >= 0 && row < editor->visibleLines ? static_cast<int32_t>(row) : -1;
}

ExecutionPlace editor_execution_place(const CpuState *cpu, int paneIndex) {
    const uint32_t slot = next_slot(cpu);
    if (paneIndex != 0) return {slot / 2, slot % 2};
    return {next_line(cpu), 0};
}

void editor_render(Editor *editor, SDL_Renderer *renderer, CpuState *cpu, int paneIndex,
                   bool focused, bool caretOn) {
    const SDL_Rect &screen = *editor->screenRect;
    const int s = editor->atlas->size;
    // The frame, the background and the bar are opaque, so they are drawn without blending,
    // which costs a software rasterizer about half as much per pixel; the caret blends as the
    // renderer's mode says. The frame is the 6-pixel border round the pane: the pane's own
    // background covers the rest of the frame's rectangle anyway.
    const bool opaque = composeOnSurface(editor->texture, editor->atlas, nullptr);
    SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
    SDL_GetRenderDrawBlendMode(renderer, &blending);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    if (focused) {
        const int f = PANE_FRAME;
        const SDL_Rect border[4] = {
            {screen.x - f, screen.y - f, screen.w + 2 * f, f},
            {screen.x - f, screen.y + screen.h, screen.w + 2 * f, f},
            {screen.x - f, screen.y, f, screen.h},
            {screen.x + screen.w, screen.y, f, screen.h},
        };
        set_colour(renderer, editor->readOnly == 0 ? CODE_FOCUS : MEMORY_FOCUS);
        SDL_RenderFillRects(renderer, border, 4);
    }
    // The execution bar: across the code editor's line, over the half of the dump line (the
    // bytes of the slot, after the address) in the memory view.
    const ExecutionPlace place = editor_execution_place(cpu, paneIndex);
    if (paneIndex == 0) {
        editor->highlightRect->x = 2;
        editor->highlightRect->w = editor->textureRect->w - 1;
    } else {
        editor->highlightRect->x = s * 11 + 2 + (place.half == 1 ? s * 28 : 0);
        editor->highlightRect->w = 2 * (editor->textureRect->w / 5) - 2;
    }
    bool barShown = false;
    SDL_Rect bar{};
    const int32_t barRow = place.line >= 0 ? editor_row_of(editor, place.line) : -1;
    if (barRow >= 0) {
        editor->highlightRect->y = editor_row_y(editor, barRow) - screen.y;
        bar = SDL_Rect{editor->highlightRect->x + screen.x, editor->highlightRect->y + screen.y,
                       editor->highlightRect->w, editor->highlightRect->h};
        barShown = true;
    }
    // The bars across whole lines: the red one of the error the message line tells, and the
    // red and amber ones of the last assembly's errors and warnings. A row holds one of them, a
    // red one first, drawn over the execution bar where both meet.
    struct LineBar {
        SDL_Rect rect;
        SDL_Color colour;
    };
    constexpr int32_t MAX_LINE_BARS = 128;
    LineBar lineBars[MAX_LINE_BARS];
    int32_t lineBarCount = 0;
    bool executionBarCovered = false;
    for (int32_t row = 0; row < editor->visibleLines && lineBarCount < MAX_LINE_BARS; row++) {
        const int32_t at = editor->scrollTop + row;
        const uint8_t mark = diagnostic_mark(editor, at);
        const bool error =
            (editor->errorMarked && editor->errorLine == at) || mark == DIAGNOSTIC_ERROR;
        if (!error && mark != DIAGNOSTIC_WARNING) continue;
        const SDL_Rect rect{screen.x + 2, editor_row_y(editor, row), editor->textureRect->w - 1, s};
        lineBars[lineBarCount++] = {rect, error ? ERROR_LINE : WARNING_LINE};
        executionBarCovered = executionBarCovered || (barShown && SDL_HasIntersection(&rect, &bar));
    }

    // Black background, the bar, then the text over them. An opaque picture (white glyphs on
    // black) is its own background: it covers the bar's part inside the pane, which is then
    // added over it, so that black becomes the bar's colour and white glyphs stay white, as if
    // the glyphs had been laid over the bar. (The bar may reach a pixel past the pane; that
    // part stays as first drawn.)
    if (!opaque) {
        set_colour(renderer, PANE_BACKGROUND);
        SDL_RenderFillRect(renderer, &screen);
    }
    if (barShown) {
        set_colour(renderer, EXECUTION_BAR);
        SDL_RenderFillRect(renderer, &bar);
    }
    for (int32_t i = 0; i < lineBarCount; i++) {
        const SDL_Color &c = lineBars[i].colour;
        SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, 255);
        SDL_RenderFillRect(renderer, &lineBars[i].rect);
    }
    if (opaque) {
        SDL_SetTextureBlendMode(editor->texture, SDL_BLENDMODE_NONE);
        SDL_RenderCopy(renderer, editor->texture, editor->textureRect, &screen);
        SDL_Rect inside;
        SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
        // Where a line's bar covers the execution bar, only the line's colour is added there.
        if (barShown && !executionBarCovered && SDL_IntersectRect(&bar, &screen, &inside)) {
            set_colour(renderer, EXECUTION_BAR);
            SDL_RenderFillRect(renderer, &inside);
        }
        for (int32_t i = 0; i < lineBarCount; i++) {
            if (!SDL_IntersectRect(&lineBars[i].rect, &screen, &inside)) continue;
            const SDL_Color &c = lineBars[i].colour;
            SDL_SetRenderDrawColor(renderer, c.r, c.g, c.b, 255);
            SDL_RenderFillRect(renderer, &inside);
        }
        SDL_SetRenderDrawBlendMode(renderer, blending);
    } else {
        SDL_SetRenderDrawBlendMode(renderer, blending);
        SDL_SetTextureBlendMode(editor->texture, SDL_BLENDMODE_BLEND);
        SDL_RenderCopy(renderer, editor->texture, editor->textureRect, &screen);
    }

    draw_breakpoint_marks(editor, renderer);

    // A pane scrolled to follow the machine may leave the caret above or below it.
    const int32_t caretRow = editor->cursorLine - editor->scrollTop;
    if (focused && caretOn && caretRow >= 0 && caretRow < editor->visibleLines) {
        SDL_SetRenderDrawColor(renderer, 0, 255, 255, 128);
        SDL_RenderFillRect(renderer, editor->caretRect);
    }
}
