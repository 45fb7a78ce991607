// Find in the code editor (Ctrl+F), go to a line of it (Ctrl+G) and go to an address of the
// memory view (Ctrl+G there): each asks for its text in the message line's prompt.
//
// UI thread only, inside the event drain with cpu_mutex held (the prompt's handlers run from
// processEvent). The code editor's text is searched as it stands; nothing here changes it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "app/prompt.h"
#include "machine/memory.h"
#include "ui/textedits.h"

namespace {

std::string lastFound; // what the last find looked for, offered by the next one

std::string upper(const char *text) {
    std::string out(text);
    for (char &c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// The column of the first match of needle in the line at or after from (-1: none); with
// backwards, the last match starting before from.
int32_t matchIn(const char *line, const std::string &needle, int32_t from, bool backwards) {
    const std::string text = upper(line);
    if (backwards) {
        if (from <= 0) return -1;
        const size_t at = text.rfind(needle, static_cast<size_t>(from - 1));
        return at == std::string::npos ? -1 : static_cast<int32_t>(at);
    }
    if (from > static_cast<int32_t>(text.size())) return -1;
    const size_t at = text.find(needle, static_cast<size_t>(from));
    return at == std::string::npos ? -1 : static_cast<int32_t>(at);
}

// One press of Enter (or Shift+Enter) in the find prompt: the next match after the caret (or
// the previous one before the selection), wrapping round the text, selected.
void findNext(const char *typed, bool backwards) {
    const std::string needle = upper(typed);
    if (needle.empty()) return;
    lastFound = typed;
    Editor *code = &editors[0];
    EditorPlace from{code->cursorLine, code->cursorColumn};
    EditorPlace selectionStart;
    EditorPlace selectionEnd;
    if (backwards && selectionRange(&selectionStart, &selectionEnd)) from = selectionStart;
    const int32_t count = code->lineCount;
    // Every line once, starting on the caret's, then the caret's line again for a match on the
    // far side of the caret (the wrap).
    for (int32_t step = 0; step <= count; step++) {
        const int32_t line =
            backwards ? ((from.line - step) % count + count) % count : (from.line + step) % count;
        const char *text = code->lines[line].text;
        const auto length = static_cast<int32_t>(std::strlen(text));
        int32_t start = 0;
        if (step == 0)
            start = from.column;
        else if (backwards)
            start = length + 1;
        if (step == count) start = backwards ? length + 1 : 0; // the caret's line, wrapped
        const int32_t column = matchIn(text, needle, start, backwards);
        if (column < 0) continue;
        anchorSelection({line, column});
        move_cursor(code, line, column + static_cast<int32_t>(needle.size()), false, renderer);
        const bool wrapped = step == count || (backwards ? line > from.line : line < from.line);
        if (wrapped)
            setPromptNote(MessageKind::Info, "Line %d (from the %s)", line + 1,
                          backwards ? "bottom" : "top");
        else
            setPromptNote(MessageKind::Info, "Line %d", line + 1);
        return;
    }
    setPromptNote(MessageKind::Warning, "Not found: %s", typed);
}

// The text a find starts with: the selection when it lies on one line, else the last search.
std::string findStart() {
    EditorPlace from;
    EditorPlace to;
    if (activeEditorIndex == 0 && selectionRange(&from, &to) && from.line == to.line)
        return editor_text_between(&editors[0], from, to);
    return lastFound;
}

// A number typed in the prompt in the given base (an optional 0x before a hexadecimal one);
// false for anything else.
bool parseNumber(const char *typed, int base, unsigned long *value) {
    while (*typed == ' ')
        typed++;
    if (base == 16 && typed[0] == '0' && (typed[1] == 'x' || typed[1] == 'X')) typed += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*typed))) return false;
    char *end = nullptr;
    errno = 0;
    *value = std::strtoul(typed, &end, base);
    while (*end == ' ')
        end++;
    return errno == 0 && *end == '\0';
}

bool goToLine(const char *typed) {
    Editor *code = &editors[0];
    unsigned long number = 0;
    if (!parseNumber(typed, 10, &number) || number < 1 ||
        number > static_cast<unsigned long>(code->lineCount)) {
        setPromptNote(MessageKind::Warning, "No line %s: the lines are 1 to %d", typed,
                      code->lineCount);
        return false;
    }
    const auto line = static_cast<int32_t>(number - 1);
    move_cursor(code, line, 0, false, renderer);
    scroll_to_show(code, line, 3, renderer);
    return true;
}

// The dump line of an address and the column of its byte (two digits and a space each, one
// more space after the eighth).
bool goToAddress(const char *typed) {
    Editor *view = &editors[1];
    unsigned long address = 0;
    if (!parseNumber(typed, 16, &address) || address >= MEMORY_SIZE) {
        setPromptNote(MessageKind::Warning, "Not an address: %s (0 to %X)", typed, MEMORY_SIZE - 1);
        return false;
    }
    const auto line = static_cast<int32_t>(address / 16);
    const auto byte = static_cast<int32_t>(address % 16);
    move_cursor(view, line, 10 + 3 * byte + (byte >= 8 ? 1 : 0), true, renderer);
    updateState(false);
    return true;
}

} // namespace

void openFind() {
    if (activeEditorIndex != 0) return;
    const std::string start = findStart();
    openPrompt("Find:", start.c_str(), [](PromptAction action, const char *text) {
        if (action == PromptAction::Accept || action == PromptAction::AcceptBackwards)
            findNext(text, action == PromptAction::AcceptBackwards);
        return action == PromptAction::Cancel;
    });
}

void openGoTo() {
    if (activeEditorIndex == 0) {
        openPrompt("Go to line:", nullptr, [](PromptAction action, const char *text) {
            if (action == PromptAction::Accept || action == PromptAction::AcceptBackwards)
                return goToLine(text);
            return action == PromptAction::Cancel;
        });
    } else {
        openPrompt("Go to address (hex):", nullptr, [](PromptAction action, const char *text) {
            if (action == PromptAction::Accept || action == PromptAction::AcceptBackwards)
                return goToAddress(text);
            return action == PromptAction::Cancel;
        });
    }
}
