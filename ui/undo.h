// Undo and redo over a line editor's text.
//
// The history keeps a copy of the editor as it last saw it. Each observation compares the
// editor with that copy and, when any line changed, records one step: the range of lines that
// differs, before and after, with the line count, caret and scroll position on both sides. So
// every change is recorded, whoever made it (keys, paste, a load), without each editing
// operation having to announce itself. UI thread only; steps allocate, bounded by
// HISTORY_MAX_STEPS and HISTORY_MAX_BYTES (the oldest steps go first).
#pragma once

#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "ui/texteditor.h"

constexpr size_t HISTORY_MAX_STEPS = 10000;
constexpr size_t HISTORY_MAX_BYTES = 32u << 20;

// One recorded change: lines first .. first + beforeLines - 1 of the state before were replaced
// by lines first .. first + afterLines - 1 of the state after; the lines below moved with them.
struct EditStep {
    int32_t first;
    int32_t beforeLines;
    int32_t afterLines;
    std::string before; // per line: its mark (inUse, 4 bytes), its text, a zero byte
    std::string after;
    int32_t lineCount[2]; // before, after
    int32_t caretLine[2];
    int32_t caretColumn[2];
    int32_t scrollTop[2];
    bool typing; // a run of typed text, which the next typed text on the line may extend
};

// The editor as last observed: every line's text and mark, and the counters.
struct EditorCopy {
    int32_t maxLines = 0;
    int32_t lineWidth = 0;
    std::vector<char> texts; // maxLines buffers of lineWidth + 1 bytes
    std::vector<int32_t> inUse;
    int32_t lineCount = 0;
    int32_t cursorLine = 0;
    int32_t cursorColumn = 0;
    int32_t scrollTop = 0;
};

struct EditHistory {
    std::deque<EditStep> steps; // steps[0 .. done - 1] are done, the rest can be redone
    size_t done = 0;
    size_t bytes = 0;        // text held by the steps
    bool typingOpen = false; // the last step may still grow by typed text
    EditorCopy seen;
};

// Forgets every step and takes the editor as it is now as the starting point.
void history_reset(EditHistory *history, const Editor *editor);
// Records what changed in the editor since the last observation as one step (typing: the change
// is typed text, which extends a step of typed text on the same line that the caret has not
// left). Returns true when the text changed. A caret that only moved is taken as it is.
bool history_observe(EditHistory *history, const Editor *editor, bool typing);
// Ends a run of typed text: typed text from now on starts a step of its own.
void history_end_typing(EditHistory *history);
// Puts the editor back to its state at the last observation (an edit that could not be
// finished). Redraws the pane.
void history_revert(EditHistory *history, Editor *editor, SDL_Renderer *renderer);
// Undoes the last done step (after recording any change not yet observed); false when there is
// none. Restores the text, the caret and the scroll position as they were, and redraws.
bool history_undo(EditHistory *history, Editor *editor, SDL_Renderer *renderer);
// Redoes the next undone step; false when there is none.
bool history_redo(EditHistory *history, Editor *editor, SDL_Renderer *renderer);
// Steps that can be undone and redone.
size_t history_undo_count(const EditHistory *history);
size_t history_redo_count(const EditHistory *history);
