// Edits of a line editor over a range of its text: the text between two places, removing it,
// inserting a text of several lines at the caret, and drawing a selected range over the pane.
//
// UI thread only. These work on the content lines (0 .. lineCount - 1) of the fixed line
// buffers, as the line editor's own operations do, and end by placing the caret with
// move_cursor, which redraws the pane. They allocate only the temporary texts they build.
#pragma once

#include <SDL.h>
#include <cstdint>
#include <string>

#include "ui/texteditor.h"

// A place in the text: a content line and a column within it.
struct EditorPlace {
    int32_t line;
    int32_t column;
    bool operator==(const EditorPlace &) const = default;
};

// The place clamped into the content: a line in use, a column within its length.
EditorPlace editor_clamp_place(const Editor *editor, EditorPlace place);
// True when a comes before b.
bool editor_place_before(EditorPlace a, EditorPlace b);
// The text from one place to the other (in either order), its lines joined by line feeds.
std::string editor_text_between(const Editor *editor, EditorPlace a, EditorPlace b);
// Removes the text between two places (in either order) and puts the caret where it began.
// The rest of the last line joins the first line; when the two parts do not fit in one line
// together, the rest stays on a line of its own, so nothing is lost.
void editor_remove_between(Editor *editor, EditorPlace a, EditorPlace b, SDL_Renderer *renderer);
// Inserts text at the caret: its line feeds split lines, and a line longer than lineWidth
// continues on the next editor lines, as a load lays text out. The caret ends after the
// inserted text. The text must hold no zero byte inside it and no other control byte the
// editor should not keep (the caller filters it). Refused with "Text too long: the editor holds
// at most %d lines." and nothing changed when the result would not fit; false then.
bool editor_insert_text(Editor *editor, const char *text, SDL_Renderer *renderer);
// Draws the range between two places as a highlight over the pane's cells (glyphs stay white,
// their black background takes the highlight colour); lines outside the pane are skipped.
void editor_render_selection(const Editor *editor, SDL_Renderer *renderer, EditorPlace a,
                             EditorPlace b);

// Words, for Ctrl+Left and Ctrl+Right, Ctrl+Backspace and Ctrl+Delete and a double click: a
// word is a run of letters, digits and underscores (a label, a mnemonic, a number); any other
// character stands between words.
//
// The place Ctrl+Left goes to from place: the start of the word before it (skipping what
// stands between); from the start of a line, the end of the line above.
EditorPlace editor_word_left(const Editor *editor, EditorPlace place);
// The place Ctrl+Right goes to: the end of the word after it; from the end of a line, the start
// of the line below.
EditorPlace editor_word_right(const Editor *editor, EditorPlace place);
// The word at place (or just before it, when place ends one), from its start to its end; the
// run of other characters there when no word is. Both are place itself on an empty line.
void editor_word_at(const Editor *editor, EditorPlace place, EditorPlace *from, EditorPlace *to);

// Where a pane's cells lie in the window: the place under window point (x, y), the column
// rounded to the nearer edge of a character, clamped into the content (a point above or below
// the pane's rows stands for the lines there, out of view). *row gets the pane row, which may
// lie outside 0 .. visibleLines - 1.
EditorPlace editor_place_at(const Editor *editor, int x, int y, int32_t *row);
