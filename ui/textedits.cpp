// Range edits of the line editor: the text between two places, removing it, inserting text of
// several lines, and the selection highlight over the pane.
//
// Lines are moved between the fixed buffers the way the line editor's own insertions and
// removals move them: an insertion shifts the lines below the caret line down over the buffers
// past the content, a removal shifts them up and empties the buffers it leaves.
#include "ui/textedits.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr SDL_Color SELECTION = {110, 90, 0, 255}; // added to the pane: black becomes this

int32_t length_of(const Editor *editor, int32_t line) {
    return static_cast<int32_t>(std::strlen(editor->lines[line].text));
}

void set_line(Editor *editor, int32_t line, const std::string &text) {
    const size_t width = static_cast<size_t>(editor->lineWidth);
    const size_t n = std::min(text.size(), width);
    std::memset(editor->lines[line].text, 0, width + 1);
    std::memcpy(editor->lines[line].text, text.data(), n);
    editor->lines[line].inUse = 1;
}

void copy_line(Editor *editor, int32_t to, int32_t from) {
    std::memcpy(editor->lines[to].text, editor->lines[from].text,
                static_cast<size_t>(editor->lineWidth) + 1);
    editor->lines[to].inUse = editor->lines[from].inUse;
}

// Orders two places and clamps both into the content.
void ordered(const Editor *editor, EditorPlace *a, EditorPlace *b) {
    *a = editor_clamp_place(editor, *a);
    *b = editor_clamp_place(editor, *b);
    if (editor_place_before(*b, *a)) std::swap(*a, *b);
}

} // namespace

EditorPlace editor_clamp_place(const Editor *editor, EditorPlace place) {
    place.line = std::clamp(place.line, 0, std::max(editor->lineCount - 1, 0));
    place.column = std::clamp(place.column, 0, length_of(editor, place.line));
    return place;
}

bool editor_place_before(EditorPlace a, EditorPlace b) {
    return a.line < b.line || (a.line == b.line && a.column < b.column);
}

std::string editor_text_between(const Editor *editor, EditorPlace a, EditorPlace b) {
    ordered(editor, &a, &b);
    std::string text;
    for (int32_t line = a.line; line <= b.line; line++) {
        const char *chars = editor->lines[line].text;
        const int32_t from = line == a.line ? a.column : 0;
        const int32_t to = line == b.line ? b.column : length_of(editor, line);
        text.append(chars + from, static_cast<size_t>(to - from));
        if (line < b.line) text += '\n';
    }
    return text;
}

void editor_remove_between(Editor *editor, EditorPlace a, EditorPlace b, SDL_Renderer *renderer) {
    ordered(editor, &a, &b);
    if (a == b) return;
    const std::string head(editor->lines[a.line].text, static_cast<size_t>(a.column));
    const std::string tail(editor->lines[b.line].text + b.column);
    // The range's lines become one line, or two when head and tail do not fit together.
    const bool fits = head.size() + tail.size() <= static_cast<size_t>(editor->lineWidth);
    const int32_t kept = fits ? 1 : 2;
    const int32_t removed = (b.line - a.line + 1) - kept;
    set_line(editor, a.line, fits ? head + tail : head);
    if (!fits) set_line(editor, a.line + 1, tail);
    if (removed > 0) {
        for (int32_t i = b.line + 1; i < editor->lineCount; i++)
            copy_line(editor, i - removed, i);
        for (int32_t i = editor->lineCount - removed; i < editor->lineCount; i++) {
            editor->lines[i].text[0] = '\0';
            editor->lines[i].inUse = 0;
        }
        editor->lineCount -= removed;
    }
    move_cursor(editor, a.line, a.column, false, renderer);
}

bool editor_insert_text(Editor *editor, const char *text, SDL_Renderer *renderer) {
    if (editor->lineCount < 1) return false;
    const EditorPlace caret =
        editor_clamp_place(editor, {editor->cursorLine, editor->cursorColumn});
    const char *caretText = editor->lines[caret.line].text;
    // The text's lines, the caret line's head before the first and its tail after the last.
    std::vector<std::string> pieces(1, std::string(caretText, static_cast<size_t>(caret.column)));
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n')
            pieces.emplace_back();
        else
            pieces.back() += *p;
    }
    const size_t caretAt = pieces.back().size(); // the caret's place in the last text line
    pieces.back() += caretText + caret.column;

    // Laid out as a load lays text out: a long line continues on the next editor lines.
    const size_t width = static_cast<size_t>(editor->lineWidth);
    std::vector<std::string> lines;
    EditorPlace end{0, 0};
    for (size_t k = 0; k < pieces.size(); k++) {
        const std::string &piece = pieces[k];
        const size_t first = lines.size();
        size_t at = 0;
        do {
            lines.push_back(piece.substr(at, width));
            at += width;
        } while (at < piece.size());
        if (k + 1 == pieces.size()) {
            // At a wrap the caret stays at the end of the line it filled.
            size_t row = caretAt / width;
            size_t column = caretAt % width;
            if (caretAt > 0 && column == 0) {
                row--;
                column = width;
            }
            end = {static_cast<int32_t>(first + row), static_cast<int32_t>(column)};
        }
    }
    const int32_t added = static_cast<int32_t>(lines.size()) - 1;
    if (editor->lineCount + added > editor->maxLines) {
        std::printf("Text too long: the editor holds at most %d lines.\n", editor->maxLines);
        return false;
    }
    if (added > 0) {
        for (int32_t i = editor->lineCount - 1; i > caret.line; i--)
            copy_line(editor, i + added, i);
    }
    for (size_t k = 0; k < lines.size(); k++)
        set_line(editor, caret.line + static_cast<int32_t>(k), lines[k]);
    editor->lineCount += added;
    move_cursor(editor, caret.line + end.line, end.column, false, renderer);
    return true;
}

void editor_render_selection(const Editor *editor, SDL_Renderer *renderer, EditorPlace a,
                             EditorPlace b) {
    ordered(editor, &a, &b);
    if (a == b) return;
    const int cell = editor->atlas->size + 1;
    const SDL_Rect &screen = *editor->screenRect;
    SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
    SDL_GetRenderDrawBlendMode(renderer, &blending);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_ADD);
    SDL_SetRenderDrawColor(renderer, SELECTION.r, SELECTION.g, SELECTION.b, SELECTION.a);
    const int32_t top = std::max(a.line, editor->scrollTop);
    const int32_t bottom = std::min(b.line, editor->scrollTop + editor->visibleLines - 1);
    for (int32_t line = top; line <= bottom; line++) {
        const int32_t from = line == a.line ? a.column : 0;
        const int32_t to = line == b.line ? b.column : length_of(editor, line);
        // A selected line break shows as half a cell after the line's last character.
        const int breakWidth = line < b.line ? cell / 2 : 0;
        SDL_Rect rect{screen.x + 3 + from * cell, screen.y + 2 + (line - editor->scrollTop) * cell,
                      (to - from) * cell + breakWidth, cell};
        SDL_Rect inside;
        if (SDL_IntersectRect(&rect, &screen, &inside)) SDL_RenderFillRect(renderer, &inside);
    }
    SDL_SetRenderDrawBlendMode(renderer, blending);
}

namespace {

bool word_character(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Whether the character at column of the line is a word character; false past its end.
bool word_at(const Editor *editor, int32_t line, int32_t column) {
    return column >= 0 && column < length_of(editor, line) &&
           word_character(editor->lines[line].text[column]);
}

} // namespace

EditorPlace editor_word_left(const Editor *editor, EditorPlace place) {
    place = editor_clamp_place(editor, place);
    if (place.column == 0) {
        if (place.line == 0) return place;
        return {place.line - 1, length_of(editor, place.line - 1)};
    }
    int32_t column = place.column;
    while (column > 0 && !word_at(editor, place.line, column - 1))
        column--;
    while (column > 0 && word_at(editor, place.line, column - 1))
        column--;
    return {place.line, column};
}

EditorPlace editor_word_right(const Editor *editor, EditorPlace place) {
    place = editor_clamp_place(editor, place);
    const int32_t length = length_of(editor, place.line);
    if (place.column == length) {
        if (place.line + 1 >= editor->lineCount) return place;
        return {place.line + 1, 0};
    }
    int32_t column = place.column;
    while (column < length && !word_at(editor, place.line, column))
        column++;
    while (column < length && word_at(editor, place.line, column))
        column++;
    return {place.line, column};
}

void editor_word_at(const Editor *editor, EditorPlace place, EditorPlace *from, EditorPlace *to) {
    place = editor_clamp_place(editor, place);
    const int32_t line = place.line;
    const int32_t length = length_of(editor, line);
    *from = *to = place;
    if (length == 0) return;
    // The character under the place, or the one before it at the end of the line or of a word.
    int32_t at = place.column < length ? place.column : length - 1;
    if (!word_at(editor, line, at) && at > 0 && word_at(editor, line, at - 1)) at--;
    const bool word = word_at(editor, line, at);
    int32_t start = at;
    int32_t end = at + 1;
    while (start > 0 && word_at(editor, line, start - 1) == word)
        start--;
    while (end < length && word_at(editor, line, end) == word)
        end++;
    *from = {line, start};
    *to = {line, end};
}

EditorPlace editor_place_at(const Editor *editor, int x, int y, int32_t *row) {
    const SDL_Rect &screen = *editor->screenRect;
    const int cell = editor->atlas->size + 1;
    // Glyph cells start 2 pixels into the pane across and 1 down (the pane texture draws its
    // first cell at (4, 3) and is copied from (2, 2)).
    const int across = x - screen.x - 2;
    const int down = y - screen.y - 1;
    const int32_t r = down >= 0 ? down / cell : -((cell - 1 - down) / cell);
    const int32_t column = across <= 0 ? 0 : (across + cell / 2) / cell;
    if (row != nullptr) *row = r;
    return editor_clamp_place(editor, {editor->scrollTop + r, column});
}
