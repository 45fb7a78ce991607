// Arbitrary sequences of editing and caret operations, and arbitrary text loaded and joined.
//
// After every operation the editor must keep its content rules: the caret on a line in use and
// within that line, the scroll position on a line of the content, no line longer than the line
// width, a line count between 1 and the capacity, and past the content no line in use but one
// empty one. A text that fits must survive a load
// followed by a join with every byte it had.
#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/support/editor_invariants.h"
#include "ui/texteditor.h"

namespace {

SDL_Surface *surface;
SDL_Renderer *softwareRenderer;
GlyphAtlas atlas; // all glyphs absent except a few, so drawing stays cheap
constexpr int LINE_WIDTH = 12;
constexpr int MAX_LINES = 24;
constexpr int VISIBLE_LINES = 6;

void check(Editor *editor) {
    if (orlet_test::brokenEditorRule(editor) != nullptr) __builtin_trap();
}

// Text loaded from line 0 and joined again keeps every byte: only line breaks may be added (where
// a long line continues on the next editor line) and one empty line at the end.
void checkRoundTrip(Editor *editor, const std::string &text) {
    if (orlet_test::linesNeeded(text, LINE_WIDTH) + 1 >= MAX_LINES)
        return; // cut texts are reported, not kept
    fill_editor_from_string(editor, text.c_str(), 0, true, softwareRenderer);
    check(editor);
    generate_string(editor);
    if (orlet_test::withoutLineFeeds(editor->joinedText) != orlet_test::withoutLineFeeds(text))
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    surface = SDL_CreateRGBSurfaceWithFormat(0, 640, 480, 32, SDL_PIXELFORMAT_RGBA8888);
    softwareRenderer = SDL_CreateSoftwareRenderer(surface);
    memset(&atlas, 0, sizeof atlas);
    atlas.size = 8;
    for (int v : {'A', 'Z', '0', ' '}) {
        atlas.surfaces[v] = SDL_CreateRGBSurfaceWithFormat(0, 8, 8, 32, SDL_PIXELFORMAT_RGBA8888);
        SDL_FillRect(atlas.surfaces[v], nullptr, 0xFFFFFFFF);
        atlas.textures[v] = SDL_CreateTextureFromSurface(softwareRenderer, atlas.surfaces[v]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Editor editor;
    memset(&editor, 0, sizeof editor);
    init_editor(&editor, &atlas, 10, 10, softwareRenderer, LINE_WIDTH, MAX_LINES, VISIBLE_LINES, 0);
    check(&editor);
    size_t i = 0;
    auto next = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    while (i < size) {
        uint8_t op = next();
        switch (op % 9) {
        case 0:
            insert_character(&editor, static_cast<char>(next()), softwareRenderer);
            break;
        case 1:
            insert_line_rel(&editor, softwareRenderer);
            break;
        case 2:
            remove_character(&editor, next() & 1, softwareRenderer);
            break;
        case 3: {
            int8_t line = static_cast<int8_t>(next());
            int8_t column = static_cast<int8_t>(next());
            move_cursor(&editor, line, column, next() & 1, softwareRenderer);
            break;
        }
        case 4: {
            int8_t line = static_cast<int8_t>(next());
            int8_t column = static_cast<int8_t>(next());
            move_cursor_relative(&editor, line, column, next() & 1, softwareRenderer);
            break;
        }
        case 5: {
            // Load the next length-prefixed piece of the input as a whole text.
            size_t length = next();
            std::string text;
            while (length-- > 0 && i < size) {
                char c = static_cast<char>(next());
                if (c != '\0') text += c;
            }
            checkRoundTrip(&editor, text);
            break;
        }
        case 6:
            generate_string(&editor);
            if (strlen(editor.joinedText) > static_cast<size_t>((LINE_WIDTH + 1) * MAX_LINES + 1))
                __builtin_trap();
            break;
        case 7:
            insert_line(&editor, static_cast<int8_t>(next()), "HELLO THERE WORLD",
                        softwareRenderer);
            break;
        case 8: {
            // Partial refresh of lines inside the content, as the memory view gets it.
            int32_t first = next() % editor.lineCount;
            if (first + 2 < editor.lineCount) {
                fill_editor_from_string(&editor, "0123456789ABCDEFG\n", first, false,
                                        softwareRenderer);
            }
            break;
        }
        }
        check(&editor);
    }
    destroy_editor(&editor);
    return 0;
}
