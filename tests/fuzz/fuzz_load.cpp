// Arbitrary file contents through the load action (Ctrl+L) into the code editor.
//
// The caret line names the file; whatever bytes it holds, the load must leave the editor within
// its content rules and never read or write outside a buffer, and a text that fits the editor
// must come back from a join with every byte it had (up to its first zero byte, a byte-order
// mark at the start dropped, upper-cased, carriage returns and tabs as spaces).
#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "app/main.h"
#include "tests/support/editor_invariants.h"
#include "tests/support/headless_shell.h"
#include "tests/support/tempdir.h"

namespace {

orlet_test::HeadlessShell shell; // no glyphs: the panes draw empty cells

void check(Editor *editor) {
    if (orlet_test::brokenEditorRule(editor) != nullptr) __builtin_trap();
}

// The text as the load lays it out: the file up to its first zero byte, a UTF-8 byte-order mark
// at its start dropped, a .. z upper-cased, carriage returns and tabs turned into spaces.
std::string loadedText(const uint8_t *data, size_t size) {
    std::string text;
    size_t i = 0;
    if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) i = 3;
    for (; i < size && data[i] != 0; i++) {
        char c = static_cast<char>(data[i]);
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c == '\r' || c == '\t') c = ' ';
        text += c;
    }
    return text;
}

// The working directory of the process, removed with it.
orlet_test::TempDir *directory;

void removeDirectory() {
    if (chdir("/") != 0) return;
    delete directory;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    directory = new orlet_test::TempDir("fuzz-load");
    if (directory->path.empty() || chdir(directory->path.c_str()) != 0) abort();
    atexit(removeDirectory);
    if (!shell.open() || !shell.makeEditors()) abort();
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
    if (orlet_test::linesNeeded(text, 35) < 999 &&
        orlet_test::withoutLineFeeds(editors[0].joinedText) != orlet_test::withoutLineFeeds(text))
        __builtin_trap();
    return 0;
}
