// Arbitrary sequences of edits over ranges (pasted text of several lines, removed selections,
// cut and paste), the line editor's own operations and loads, each recorded for undo; undo and
// redo at any point between them.
//
// After every operation the editor keeps its content rules. A cut followed by a paste of the
// same text at the same place keeps every character in order. At the end, undoing every step
// gives back the first editor exactly (lines, marks, count), and redoing every step the newest
// text.
#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/editor_invariants.h"
#include "ui/texteditor.h"
#include "ui/textedits.h"
#include "ui/undo.h"

namespace {

SDL_Surface *surface;
SDL_Renderer *softwareRenderer;
GlyphAtlas atlas; // no glyphs: drawing stays cheap
constexpr int LINE_WIDTH = 10;
constexpr int MAX_LINES = 20;
constexpr int VISIBLE_LINES = 5;

void check(const Editor *editor) {
    if (orlet_test::brokenEditorRule(editor) != nullptr) __builtin_trap();
}

// The text as undo restores it. (The caret comes back to where it stood before each edit, which
// caret moves between edits may have put anywhere.)
struct State {
    std::vector<std::string> texts;
    std::vector<int32_t> inUse;
    int32_t lineCount;
    bool operator==(const State &) const = default;
};

State stateOf(const Editor *editor) {
    State state{{}, {}, editor->lineCount};
    for (int i = 0; i < editor->maxLines; i++) {
        state.texts.emplace_back(editor->lines[i].text);
        state.inUse.push_back(editor->lines[i].inUse);
    }
    return state;
}

std::string withoutLineFeeds(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

std::string joined(Editor *editor) {
    generate_string(editor);
    return editor->joinedText;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 320, 240, 32, SDL_PIXELFORMAT_RGBA8888);
    softwareRenderer = SDL_CreateSoftwareRenderer(surface);
    memset(&atlas, 0, sizeof atlas);
    atlas.size = 8;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Editor editor;
    memset(&editor, 0, sizeof editor);
    init_editor(&editor, &atlas, 10, 10, softwareRenderer, LINE_WIDTH, MAX_LINES, VISIBLE_LINES, 0);
    EditHistory history;
    history_reset(&history, &editor);
    const State first = stateOf(&editor);
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto place = [&]() -> EditorPlace {
        return {static_cast<int8_t>(next()) % (MAX_LINES + 2),
                static_cast<int8_t>(next()) % (LINE_WIDTH + 2)};
    };
    // A piece of the input as text to paste: printable bytes and line feeds only, as the paste
    // filter leaves it.
    auto piece = [&]() {
        std::string text;
        for (size_t length = next() % 48; length > 0 && i < size; length--) {
            const uint8_t c = next();
            text += c % 7 == 0 ? '\n' : static_cast<char>(0x20 + c % 0x5F);
        }
        return text;
    };
    while (i < size) {
        const uint8_t op = next();
        bool typing = false;
        switch (op % 11) {
        case 0:
            insert_character(&editor, static_cast<char>(0x20 + next() % 0x5F), softwareRenderer);
            typing = true;
            break;
        case 1:
            insert_line_rel(&editor, softwareRenderer);
            break;
        case 2:
            remove_character(&editor, next() & 1, softwareRenderer);
            break;
        case 3: {
            const EditorPlace to = place();
            move_cursor(&editor, to.line, to.column, next() & 1, softwareRenderer);
            break;
        }
        case 4:
            editor_insert_text(&editor, piece().c_str(), softwareRenderer);
            break;
        case 5: {
            const EditorPlace a = place();
            const EditorPlace b = place();
            editor_remove_between(&editor, a, b, softwareRenderer);
            break;
        }
        case 6: {
            // Cut and paste back: the characters stay, in order (a join too long for one line
            // may leave a line break where there was none).
            const EditorPlace a = place();
            const EditorPlace b = place();
            const std::string before = withoutLineFeeds(joined(&editor));
            const std::string cut = editor_text_between(&editor, a, b);
            editor_remove_between(&editor, a, b, softwareRenderer);
            check(&editor);
            if (editor_insert_text(&editor, cut.c_str(), softwareRenderer) &&
                withoutLineFeeds(joined(&editor)) != before)
                __builtin_trap();
            break;
        }
        case 7:
            fill_editor_from_string(&editor, piece().c_str(), 0, true, softwareRenderer);
            break;
        case 8:
            history_undo(&history, &editor, softwareRenderer);
            break;
        case 9:
            history_redo(&history, &editor, softwareRenderer);
            break;
        case 10:
            // A change that could not be finished is taken back.
            editor_insert_text(&editor, piece().c_str(), softwareRenderer);
            history_revert(&history, &editor, softwareRenderer);
            break;
        }
        check(&editor);
        history_observe(&history, &editor, typing);
        if (!typing) history_end_typing(&history);
    }

    // The newest text: every step done.
    while (history_redo(&history, &editor, softwareRenderer))
        check(&editor);
    const State last = stateOf(&editor);
    while (history_undo(&history, &editor, softwareRenderer))
        check(&editor);
    if (!(stateOf(&editor) == first)) __builtin_trap();
    while (history_redo(&history, &editor, softwareRenderer))
        check(&editor);
    if (!(stateOf(&editor) == last)) __builtin_trap();
    destroy_editor(&editor);
    return 0;
}
