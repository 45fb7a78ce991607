// Arbitrary file contents through the load action (Ctrl+L) into the code editor.
//
// The caret line names the file; whatever bytes it holds, the load must leave the editor within
// its content rules and never read or write outside a buffer, and a text that fits the editor
// must come back from a join with every byte it had (up to its first zero byte, upper-cased,
// carriage returns as spaces).
#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/main.h"

namespace {

SDL_Surface *surface;
GlyphAtlas atlas; // no glyphs: the pane draws empty cells

void check(Editor *editor) {
    if (editor->lineCount < 1 || editor->lineCount > editor->maxLines) __builtin_trap();
    if (editor->cursorLine < 0 || editor->cursorLine >= editor->lineCount) __builtin_trap();
    size_t length = strlen(editor->lines[editor->cursorLine].text);
    if (editor->cursorColumn < 0 || static_cast<size_t>(editor->cursorColumn) > length)
        __builtin_trap();
    if (editor->scrollTop < 0 || editor->scrollTop >= editor->lineCount) __builtin_trap();
    for (int i = 0; i < editor->lineCount; i++) {
        if (strlen(editor->lines[i].text) > static_cast<size_t>(editor->lineWidth))
            __builtin_trap();
    }
}

// The text as the load lays it out: the file up to its first zero byte, a .. z upper-cased and
// carriage returns turned into spaces.
std::string loadedText(const uint8_t *data, size_t size) {
    std::string text;
    for (size_t i = 0; i < size && data[i] != 0; i++) {
        char c = static_cast<char>(data[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '\r') c = ' ';
        text += c;
    }
    return text;
}

// Editor lines the text needs: one per text line, a long line continuing on further lines.
size_t linesNeeded(const std::string &text, size_t width) {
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

std::string withoutLineFeeds(const std::string &text) {
    std::string out;
    for (char c : text)
        if (c != '\n') out += c;
    return out;
}

char directory[] = "/tmp/orlet-fuzz-load-XXXXXX";

// The working directory goes with the process: the one file in it, then the directory.
void removeDirectory() {
    if (chdir("/") != 0) return;
    std::string file = std::string(directory) + "/fuzzed.qsm";
    unlink(file.c_str());
    rmdir(directory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) abort();
    atexit(removeDirectory);
    surface = SDL_CreateRGBSurfaceWithFormat(0, 1280, 720, 32, SDL_PIXELFORMAT_RGBA8888);
    renderer = SDL_CreateSoftwareRenderer(surface);
    memset(&atlas, 0, sizeof atlas);
    atlas.size = 12;
    init_editor(&editors[0], &atlas, 10, 80, renderer, 35, 1000, 48, 0);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FILE *file = fopen("fuzzed.qsm", "wb");
    if (file == nullptr) abort();
    if (size > 0 && fwrite(data, 1, size, file) != size) abort();
    fclose(file);
    // Name the file on the caret line, as a student would type it.
    fill_editor_from_string(&editors[0], "FUZZED\n", 0, true, renderer);
    move_cursor(&editors[0], 0, 0, false, renderer);
    load_source_file();
    check(&editors[0]);
    generate_string(&editors[0]);
    std::string text = loadedText(data, size);
    // The last editor line stays free for the empty line marked after the text.
    if (linesNeeded(text, 35) < 999 &&
        withoutLineFeeds(editors[0].joinedText) != withoutLineFeeds(text))
        __builtin_trap();
    return 0;
}
