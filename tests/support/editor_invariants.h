// The line editor's content rules, checked from outside: the fuzz targets hold every editor they
// drive to them after every operation, and a failure names the rule.
//
// Depends on ui/texteditor.h only.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>

#include "ui/texteditor.h"

namespace orlet_test {

// The first content rule the editor breaks, or nullptr when it keeps them all: the line count
// between 1 and the capacity, the caret on a line of the content and within that line, the
// scroll position on a line of the content, every line ending within the line width, the lines of
// the content in use, and past the content no line in use but one empty one (the line a load
// marks after its text).
inline const char *brokenEditorRule(const Editor *editor) {
    if (editor->lineCount < 1 || editor->lineCount > editor->maxLines)
        return "the line count is outside 1 .. capacity";
    if (editor->cursorLine < 0 || editor->cursorLine >= editor->lineCount)
        return "the caret is on a line outside the content";
    const size_t width = static_cast<size_t>(editor->lineWidth);
    const size_t length = strnlen(editor->lines[editor->cursorLine].text, width + 1);
    if (editor->cursorColumn < 0 || static_cast<size_t>(editor->cursorColumn) > length)
        return "the caret is past the end of its line";
    if (editor->scrollTop < 0 || editor->scrollTop >= editor->lineCount)
        return "the scroll position is outside the content";
    int marked = 0;
    for (int i = 0; i < editor->maxLines; i++) {
        const EditorLine &line = editor->lines[i];
        if (memchr(line.text, 0, width + 1) == nullptr) return "a line runs past the line width";
        if (i < editor->lineCount && !line.inUse) return "a line of the content is not in use";
        if (i >= editor->lineCount && line.inUse && (line.text[0] != '\0' || ++marked > 1))
            return "a line past the content is in use";
    }
    return nullptr;
}

// Editor lines a text needs when it is laid out width characters a line: one per text line, a
// long line continuing on further lines.
inline size_t linesNeeded(const std::string &text, size_t width) {
    size_t lines = 1;
    size_t run = 0;
    for (char c : text) {
        if (c == '\n') {
            lines++;
            run = 0;
        } else if (++run > width) {
            lines++;
            run = 1;
        }
    }
    return lines;
}

// The text with its line feeds taken out: what a load followed by a join must keep, as the join
// may break a long line in two.
inline std::string withoutLineFeeds(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

} // namespace orlet_test
