// How a loaded text is laid out into editor lines: one editor line per text line, a line longer
// than the editor's width continuing on the next editor lines. The code editor's load (Ctrl+L)
// fills its lines this way, and the headless runner lays a source file out the same way so that
// a file assembles there as it does in the window.
//
// Depends on the C library only: no SDL, no editor record, no machine.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int32_t CODE_LINE_WIDTH = 35;  // characters per line of the code editor
constexpr int32_t CODE_MAX_LINES = 1000; // line buffers of the code editor

// Receives one editor line of a layout: its index from 0, its text (not zero-terminated, at
// most width bytes, no line feed) and the 0-based line of the loaded text it comes from.
using LaidOutLine = void (*)(void *context, int32_t index, const char *text, size_t length,
                             int32_t textLine);

struct TextLayout {
    int32_t lines;   // editor lines filled
    const char *cut; // where the text stops fitting (the rest is dropped), or nullptr
};

// Splits text (zero-terminated) at its line feeds into at most lines editor lines of at most
// width characters and hands each to put in order. A final line without a line feed counts; an
// empty text fills nothing.
TextLayout lay_out_text(const char *text, int32_t width, int32_t lines, LaidOutLine put,
                        void *context);
