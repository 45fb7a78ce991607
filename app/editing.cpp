// Editing of the code editor beyond its line-by-line keys: undo and redo, the selection made
// with Shift and the movement keys, and the clipboard (Ctrl+C, Ctrl+X, Ctrl+V, Ctrl+A).
//
// UI thread only, inside the event drain. The memory view is read-only: none of this acts on
// it. Every change to the code editor's text, whatever made it, is recorded for undo after the
// event that made it (noteCodeEditorChange), so the history also holds loads and pastes.
#include <SDL.h>
#include <algorithm>
#include <cstring>
#include <string>

#include "app/main.h"
#include "ui/textedits.h"
#include "ui/undo.h"

namespace {

constexpr uint16_t MOD_CTRL = 0x00C0;
constexpr uint16_t MOD_SHIFT = 0x0003;

EditHistory history;

// The selection runs from its anchor to the caret; none while the anchor is unset or on the
// caret.
bool anchored = false;
EditorPlace anchor{0, 0};

Editor *code() {
    return &editors[0];
}

EditorPlace caretOf(const Editor *editor) {
    return {editor->cursorLine, editor->cursorColumn};
}

bool codeEditorActive() {
    return activeEditorIndex == 0 && code()->lines != nullptr;
}

bool isMovementKey(SDL_Keycode key) {
    switch (key) {
    case SDLK_HOME:
    case SDLK_END:
    case SDLK_PAGEUP:
    case SDLK_PAGEDOWN:
    case SDLK_UP:
    case SDLK_DOWN:
    case SDLK_LEFT:
    case SDLK_RIGHT:
        return true;
    default:
        return false;
    }
}

// The selected range, ordered; false when nothing is selected.
bool selected(EditorPlace *from, EditorPlace *to) {
    if (!anchored || code()->lines == nullptr) return false;
    EditorPlace a = editor_clamp_place(code(), anchor);
    EditorPlace b = editor_clamp_place(code(), caretOf(code()));
    if (a == b) return false;
    if (editor_place_before(b, a)) std::swap(a, b);
    *from = a;
    *to = b;
    return true;
}

} // namespace

bool selectionRange(EditorPlace *from, EditorPlace *to) {
    return selected(from, to);
}

namespace {

void copySelection() {
    EditorPlace from;
    EditorPlace to;
    if (!selected(&from, &to)) return;
    const std::string text = editor_text_between(code(), from, to);
    if (SDL_SetClipboardText(text.c_str()) != 0)
        tellUser(MessageKind::Error, stderr, "Could not copy to the clipboard: %s", SDL_GetError());
}

// Pasted text as typed text would arrive: printable ASCII upper-cased, a tab as a space, every
// line end (LF, CR LF or CR) one line feed; every other byte dropped.
std::string pasteFilter(const char *text) {
    std::string out;
    for (const char *p = text; *p != '\0'; p++) {
        const auto byte = static_cast<unsigned char>(*p);
        if (byte == '\r') {
            out += '\n';
            if (p[1] == '\n') p++;
        } else if (byte == '\n') {
            out += '\n';
        } else if (byte == '\t') {
            out += ' ';
        } else if (byte >= 0x20 && byte < 0x7F) {
            out += static_cast<char>(byte >= 'a' && byte <= 'z' ? byte - 32 : byte);
        }
    }
    return out;
}

// The editor lines (1-based, as the message line counts) where a paste of text at the caret
// starts a line longer than the editor's width, which goes on on the next line: "4, 9", or "".
std::string wrappedByPaste(const Editor *editor, const std::string &text) {
    const auto width = static_cast<size_t>(editor->lineWidth);
    const EditorPlace caret =
        editor_clamp_place(editor, {editor->cursorLine, editor->cursorColumn});
    const std::string caretText = editor->lines[caret.line].text;
    std::string out;
    int32_t line = caret.line;
    size_t start = 0;
    for (bool first = true;; first = false) {
        const size_t end = std::min(text.find('\n', start), text.size());
        size_t length = end - start;
        if (first) length += static_cast<size_t>(caret.column);
        const bool last = end == text.size();
        if (last) length += caretText.size() - static_cast<size_t>(caret.column);
        if (length > width) out += (out.empty() ? "" : ", ") + std::to_string(line + 1);
        line += length == 0 ? 1 : static_cast<int32_t>((length + width - 1) / width);
        if (last) return out;
        start = end + 1;
    }
}

void paste() {
    // SDL gives an empty text both for an empty clipboard and for one it cannot read (a text of
    // many megabytes, which X hands over in pieces): either way the paste says why it did nothing.
    char *clip = SDL_HasClipboardText() ? SDL_GetClipboardText() : nullptr;
    if (clip == nullptr || clip[0] == '\0') {
        SDL_free(clip);
        showMessage(MessageKind::Warning, "Nothing pasted: the clipboard holds no text that can be "
                                          "read (a text of many megabytes cannot be)");
        return;
    }
    const std::string text = pasteFilter(clip);
    SDL_free(clip);
    if (text.empty()) {
        showMessage(MessageKind::Warning,
                    "Nothing pasted: the clipboard's text holds no character the editor takes");
        return;
    }
    // A paste that does not fit leaves the text as it was, selection included.
    const bool wasAnchored = anchored;
    noteCodeEditorChange(false);
    clearMessage();
    removeSelection();
    const std::string wrapped = wrappedByPaste(code(), text);
    if (!editor_insert_text(code(), text.c_str(), renderer)) {
        history_revert(&history, code(), renderer);
        anchored = wasAnchored;
        showMessage(MessageKind::Warning, "Not pasted: the editor holds at most %d lines",
                    code()->maxLines);
    } else if (!wrapped.empty()) {
        showMessage(MessageKind::Warning,
                    "Pasted; longer than %d characters, wrapped onto the next line: line%s %s",
                    code()->lineWidth, wrapped.find(',') == std::string::npos ? "" : "s",
                    wrapped.c_str());
    }
}

// Undo and redo of the code editor; false when there is nothing to undo or redo.
bool undoCodeEditor() {
    anchored = false;
    if (!history_undo(&history, code(), renderer)) return false;
    clearMessage();
    return true;
}

bool redoCodeEditor() {
    anchored = false;
    if (!history_redo(&history, code(), renderer)) return false;
    clearMessage();
    return true;
}

} // namespace

bool editingKey(SDL_Keycode key, uint16_t modifiers) {
    const bool ctrl = (modifiers & MOD_CTRL) != 0;
    const bool shift = (modifiers & MOD_SHIFT) != 0;
    if (isMovementKey(key)) {
        // With Shift the caret's move stretches the selection from where the caret was.
        if (shift && codeEditorActive()) {
            if (!anchored) anchor = caretOf(code());
            anchored = true;
        } else if (activeEditorIndex == 0) {
            anchored = false;
        }
        return false;
    }
    if (!codeEditorActive()) return false;
    if (!ctrl) {
        if ((key == SDLK_DELETE || key == SDLK_BACKSPACE) && hasSelection()) {
            removeSelection();
            return true;
        }
        if (key == SDLK_RETURN || key == 0x4000009E) removeSelection(); // typed over, then split
        return false;
    }
    switch (key) {
    case SDLK_z:
        if (shift)
            redoCodeEditor();
        else
            undoCodeEditor();
        return true;
    case SDLK_y:
        redoCodeEditor();
        return true;
    case SDLK_a:
        move_cursor(code(), 0, 0, false, renderer);
        anchor = caretOf(code());
        anchored = true;
        move_cursor(code(), code()->lineCount - 1, code()->lineWidth, false, renderer);
        return true;
    case SDLK_c:
        copySelection();
        return true;
    case SDLK_x:
        copySelection();
        removeSelection();
        return true;
    case SDLK_v:
        paste();
        return true;
    case SDLK_d:
        anchored = false; // the line is repeated, not the selection
        return false;
    case SDLK_BACKSPACE:
    case SDLK_DELETE:
        // To the edge of the word: the one before the caret, or the one after it.
        if (!hasSelection()) {
            const EditorPlace caret = caretOf(code());
            const EditorPlace edge = key == SDLK_BACKSPACE ? editor_word_left(code(), caret)
                                                           : editor_word_right(code(), caret);
            if (edge == caret) return true;
            clearMessage();
            editor_remove_between(code(), caret, edge, renderer);
        }
        removeSelection();
        return true;
    default:
        return false;
    }
}

void anchorSelection(EditorPlace at) {
    anchor = at;
    anchored = true;
}

bool selectionAnchor(EditorPlace *at) {
    if (anchored) *at = anchor;
    return anchored;
}

bool hasSelection() {
    EditorPlace from;
    EditorPlace to;
    return selected(&from, &to);
}

void removeSelection() {
    EditorPlace from;
    EditorPlace to;
    if (selected(&from, &to)) {
        clearMessage(); // the news was about the code as it was
        editor_remove_between(code(), from, to, renderer);
    }
    anchored = false;
}

void noteCodeEditorChange(bool typing) {
    if (code()->lines == nullptr) return;
    if (history_observe(&history, code(), typing)) anchored = false;
    // Any other event (a key, a save, a load) ends a run of typed text, so that undo can stop
    // between the two.
    if (!typing) history_end_typing(&history);
}

namespace {

// A pause in typing of this long or longer starts a new undo step.
constexpr uint32_t TYPING_PAUSE_MS = 1000;
bool typedBefore = false;
uint32_t lastTypedAt = 0; // the timestamp of the last typed text

// Keys whose key-down leaves a run of typed text going: the modifier keys, and the keys that
// type (their key-down comes before the text of the same key). A key that acts (a binding, a
// movement, an edit) ends the run; one that changes the text or moves the caret ends it anyway.
bool keepsTypedRun(SDL_Keycode key, uint16_t modifiers) {
    switch (key) {
    case SDLK_LSHIFT:
    case SDLK_RSHIFT:
    case SDLK_LCTRL:
    case SDLK_RCTRL:
    case SDLK_LALT:
    case SDLK_RALT:
    case SDLK_LGUI:
    case SDLK_RGUI:
    case SDLK_CAPSLOCK:
    case SDLK_NUMLOCKCLEAR:
    case SDLK_MODE:
        return true;
    default:
        break;
    }
    const bool printable = key >= 0x20 && key <= 0x7E;
    return printable && (modifiers & (KMOD_CTRL | KMOD_ALT | KMOD_GUI)) == 0;
}

} // namespace

void noteKeyDown(SDL_Keycode key, uint16_t modifiers) {
    if (code()->lines == nullptr) return;
    if (history_observe(&history, code(), false)) anchored = false;
    if (!keepsTypedRun(key, modifiers)) history_end_typing(&history);
}

void noteTypedText(uint32_t timestamp) {
    if (code()->lines == nullptr) return;
    // SDL's millisecond stamps wrap after 49 days; the difference does not care.
    if (typedBefore && timestamp - lastTypedAt >= TYPING_PAUSE_MS) history_end_typing(&history);
    const bool changed = history_observe(&history, code(), true);
    if (changed) {
        anchored = false;
        typedBefore = true;
        lastTypedAt = timestamp;
    }
}

void noteOutsideChanges() {
    if (code()->lines != nullptr && history_observe(&history, code(), false)) anchored = false;
}

void resetEditHistory() {
    anchored = false;
    typedBefore = false;
    if (code()->lines != nullptr) history_reset(&history, code());
}

void drawSelection() {
    EditorPlace from;
    EditorPlace to;
    if (selected(&from, &to)) editor_render_selection(code(), renderer, from, to);
}
