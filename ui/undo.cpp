// Undo and redo over a line editor's text, by comparing the editor with a copy of its last
// observed state.
//
// A step holds only the lines that differ: lines equal at the top and, aligned from the bottom of
// the used lines, equal at the bottom are left out, so a line inserted near the top of a long
// text costs one line, not all the lines that moved down. Lines past the last line in use or
// holding text are empty on both sides and never stored.
#include "ui/undo.h"

#include <algorithm>
#include <cstring>

namespace {

// Read access to the lines of an editor or of the observed copy.
struct Lines {
    const Editor *editor;
    const EditorCopy *copy;
    const char *text(int32_t i) const {
        return editor != nullptr ? editor->lines[i].text
                                 : copy->texts.data() + size_t(i) * size_t(copy->lineWidth + 1);
    }
    // The line's mark: in use, and the breakpoint flag beside it.
    int32_t mark(int32_t i) const {
        return editor != nullptr ? editor->lines[i].inUse : copy->inUse[size_t(i)];
    }
    bool inUse(int32_t i) const { return mark(i) != 0; }
    int32_t maxLines() const { return editor != nullptr ? editor->maxLines : copy->maxLines; }
};

// One past the last line that is in use or holds text.
int32_t extent(const Lines &lines) {
    int32_t end = lines.maxLines();
    while (end > 0 && !lines.inUse(end - 1) && lines.text(end - 1)[0] == '\0')
        end--;
    return end;
}

// Lines are the same text when both are in use or both not, with the same characters; a
// breakpoint set or cleared is no change of the text.
bool sameLine(const Lines &a, int32_t i, const Lines &b, int32_t j) {
    return a.inUse(i) == b.inUse(j) && std::strcmp(a.text(i), b.text(j)) == 0;
}

// Per line: its mark (4 bytes), its text, a zero byte.
std::string encode(const Lines &lines, int32_t from, int32_t to) {
    std::string out;
    for (int32_t i = from; i < to; i++) {
        const int32_t mark = lines.mark(i);
        out.append(reinterpret_cast<const char *>(&mark), sizeof mark);
        out += lines.text(i);
        out += '\0';
    }
    return out;
}

// Copies lines from .. to - 1 and the counters of the editor into the observed copy.
void take(EditorCopy *seen, const Editor *editor, int32_t from, int32_t to) {
    const size_t width = size_t(editor->lineWidth) + 1;
    for (int32_t i = from; i < to; i++) {
        std::memcpy(seen->texts.data() + size_t(i) * width, editor->lines[i].text, width);
        seen->inUse[size_t(i)] = editor->lines[i].inUse;
    }
    seen->lineCount = editor->lineCount;
    seen->cursorLine = editor->cursorLine;
    seen->cursorColumn = editor->cursorColumn;
    seen->scrollTop = editor->scrollTop;
}

size_t stepBytes(const EditStep &step) {
    return step.before.size() + step.after.size() + sizeof(EditStep);
}

void dropRedo(EditHistory *history) {
    while (history->steps.size() > history->done) {
        history->bytes -= stepBytes(history->steps.back());
        history->steps.pop_back();
    }
}

// Keeps the history within its bounds, dropping the oldest steps; the newest always stays.
void bound(EditHistory *history) {
    while (history->steps.size() > 1 &&
           (history->steps.size() > HISTORY_MAX_STEPS || history->bytes > HISTORY_MAX_BYTES)) {
        history->bytes -= stepBytes(history->steps.front());
        history->steps.pop_front();
        if (history->done > 0) history->done--;
    }
}

// Replaces, in the editor, the oldLines lines from step.first with the lines encoded in text,
// moving the lines below; then sets the counters of one side of the step. False (and nothing
// changed) when the editor's lines do not match the step's other side in size.
bool apply(Editor *editor, const EditStep &step, bool forward) {
    const std::string &text = forward ? step.after : step.before;
    const int32_t oldLines = forward ? step.beforeLines : step.afterLines;
    const int32_t newLines = forward ? step.afterLines : step.beforeLines;
    const int32_t end = extent(Lines{editor, nullptr});
    const int32_t newEnd = end - oldLines + newLines;
    if (step.first + oldLines > end || newEnd > editor->maxLines || newEnd < step.first)
        return false;
    const size_t width = size_t(editor->lineWidth) + 1;
    auto move = [&](int32_t to, int32_t from) {
        std::memcpy(editor->lines[to].text, editor->lines[from].text, width);
        editor->lines[to].inUse = editor->lines[from].inUse;
    };
    const int32_t shift = newLines - oldLines;
    if (shift > 0) {
        for (int32_t i = end - 1; i >= step.first + oldLines; i--)
            move(i + shift, i);
    } else if (shift < 0) {
        for (int32_t i = step.first + oldLines; i < end; i++)
            move(i + shift, i);
        for (int32_t i = newEnd; i < end; i++) {
            std::memset(editor->lines[i].text, 0, width);
            editor->lines[i].inUse = 0;
        }
    }
    size_t at = 0;
    for (int32_t i = step.first; i < step.first + newLines; i++) {
        EditorLine &line = editor->lines[i];
        std::memcpy(&line.inUse, text.data() + at, sizeof line.inUse);
        at += sizeof line.inUse;
        const size_t length = std::strlen(text.c_str() + at);
        std::memset(line.text, 0, width);
        std::memcpy(line.text, text.c_str() + at, std::min(length, width - 1));
        at += length + 1;
    }
    const int side = forward ? 1 : 0;
    editor->lineCount = step.lineCount[side];
    editor->cursorLine = step.caretLine[side];
    editor->cursorColumn = step.caretColumn[side];
    editor->scrollTop = step.scrollTop[side];
    return true;
}

// After an undo or redo the observed copy is the editor again.
void retake(EditHistory *history, const Editor *editor) {
    take(&history->seen, editor, 0, editor->maxLines);
    history->typingOpen = false;
}

} // namespace

void history_reset(EditHistory *history, const Editor *editor) {
    history->steps.clear();
    history->done = 0;
    history->bytes = 0;
    history->typingOpen = false;
    EditorCopy &seen = history->seen;
    seen.maxLines = editor->maxLines;
    seen.lineWidth = editor->lineWidth;
    seen.texts.assign(size_t(editor->maxLines) * size_t(editor->lineWidth + 1), '\0');
    seen.inUse.assign(size_t(editor->maxLines), 0);
    take(&seen, editor, 0, editor->maxLines);
}

bool history_observe(EditHistory *history, const Editor *editor, bool typing) {
    EditorCopy &seen = history->seen;
    if (editor->lines == nullptr) return false;
    if (seen.maxLines != editor->maxLines || seen.lineWidth != editor->lineWidth) {
        history_reset(history, editor);
        return false;
    }
    const Lines before{nullptr, &seen};
    const Lines after{editor, nullptr};
    const int32_t endBefore = extent(before);
    const int32_t endAfter = extent(after);
    int32_t first = 0;
    while (first < endBefore && first < endAfter && sameLine(before, first, after, first))
        first++;
    if (first == endBefore && first == endAfter && seen.lineCount == editor->lineCount) {
        if (seen.cursorLine != editor->cursorLine || seen.cursorColumn != editor->cursorColumn)
            history->typingOpen = false;  // typed text elsewhere starts a new step
        take(&seen, editor, 0, endAfter); // breakpoints may have moved on
        return false;
    }
    int32_t same = 0;
    while (same < endBefore - first && same < endAfter - first &&
           sameLine(before, endBefore - 1 - same, after, endAfter - 1 - same))
        same++;

    EditStep step;
    step.first = first;
    step.beforeLines = endBefore - same - first;
    step.afterLines = endAfter - same - first;
    step.before = encode(before, first, endBefore - same);
    step.after = encode(after, first, endAfter - same);
    step.lineCount[0] = seen.lineCount;
    step.caretLine[0] = seen.cursorLine;
    step.caretColumn[0] = seen.cursorColumn;
    step.scrollTop[0] = seen.scrollTop;
    step.lineCount[1] = editor->lineCount;
    step.caretLine[1] = editor->cursorLine;
    step.caretColumn[1] = editor->cursorColumn;
    step.scrollTop[1] = editor->scrollTop;
    step.typing = typing;

    const bool extends =
        typing && history->typingOpen && history->done == history->steps.size() &&
        !history->steps.empty() && history->steps.back().typing &&
        history->steps.back().first == first && history->steps.back().beforeLines == 1 &&
        history->steps.back().afterLines == 1 && step.beforeLines == 1 && step.afterLines == 1;
    if (extends) {
        EditStep &last = history->steps.back();
        history->bytes -= stepBytes(last);
        last.after = std::move(step.after);
        last.lineCount[1] = step.lineCount[1];
        last.caretLine[1] = step.caretLine[1];
        last.caretColumn[1] = step.caretColumn[1];
        last.scrollTop[1] = step.scrollTop[1];
        history->bytes += stepBytes(last);
    } else {
        dropRedo(history);
        history->bytes += stepBytes(step);
        history->steps.push_back(std::move(step));
        history->done = history->steps.size();
        bound(history);
    }
    history->typingOpen = typing;
    take(&seen, editor, 0, std::max(endBefore, endAfter));
    return true;
}

void history_end_typing(EditHistory *history) {
    history->typingOpen = false;
}

void history_revert(EditHistory *history, Editor *editor, SDL_Renderer *renderer) {
    const EditorCopy &seen = history->seen;
    if (seen.maxLines != editor->maxLines || seen.lineWidth != editor->lineWidth) return;
    const size_t width = size_t(editor->lineWidth) + 1;
    for (int32_t i = 0; i < editor->maxLines; i++) {
        std::memcpy(editor->lines[i].text, seen.texts.data() + size_t(i) * width, width);
        editor->lines[i].inUse = seen.inUse[size_t(i)];
    }
    editor->lineCount = seen.lineCount;
    editor->cursorLine = seen.cursorLine;
    editor->cursorColumn = seen.cursorColumn;
    editor->scrollTop = seen.scrollTop;
    generate_string_display(editor, renderer);
}

bool history_undo(EditHistory *history, Editor *editor, SDL_Renderer *renderer) {
    history_observe(history, editor, false);
    if (history->done == 0) return false;
    if (!apply(editor, history->steps[history->done - 1], false)) return false;
    history->done--;
    retake(history, editor);
    generate_string_display(editor, renderer);
    return true;
}

bool history_redo(EditHistory *history, Editor *editor, SDL_Renderer *renderer) {
    history_observe(history, editor, false);
    if (history->done >= history->steps.size()) return false;
    if (!apply(editor, history->steps[history->done], true)) return false;
    history->done++;
    retake(history, editor);
    generate_string_display(editor, renderer);
    return true;
}

size_t history_undo_count(const EditHistory *history) {
    return history->done;
}

size_t history_redo_count(const EditHistory *history) {
    return history->steps.size() - history->done;
}
