// The colours of the code editor's words: mnemonics, registers, numbers, labels, comments and
// brackets each in a colour of their own, and what the assembler would not take in white.
//
// Reads the assembler's table of mnemonics; includes no SDL drawing. The classification is
// plain text work: the editor's pane asks for the kinds of its visible lines when it redraws.
#pragma once

#include <SDL.h>
#include <cstddef>
#include <cstdint>

enum CodeColour : uint8_t {
    CODE_PLAIN,    // white: spaces, commas, and words the assembler would not take
    CODE_MNEMONIC, // ADD, JMP, ...
    CODE_REGISTER, // R0 .. R63
    CODE_NUMBER,   // 10, -1, 0X1F
    CODE_LABEL,    // LOOP: where it is defined, and LOOP where the text names a defined label
    CODE_COMMENT,  // from ; (or a # at the start of the line) to the end
    CODE_BRACKET,  // [ and ] round an address
    CODE_COLOUR_COUNT,
};

// The colour of each kind, legible on the pane's black, under the bar of pc and in a selection
// (both are added to the picture).
extern const SDL_Color CODE_PALETTE[CODE_COLOUR_COUNT];

// The label names a text defines (the words before a colon), for telling a label from a word
// nothing defines. Fixed room: at most CODE_LABEL_ROOM names, each cut to 35 characters.
constexpr int CODE_LABEL_ROOM = 1024;
struct CodeLabels {
    char names[CODE_LABEL_ROOM][36];
    int count;
};

// Collects the labels of lines lines[0 .. count - 1] (each zero-terminated), sorted.
void collect_code_labels(const char *const *lines, int32_t count, CodeLabels *labels);
// The kind of every character of a source line: kinds[i] for text[i], up to its zero.
void colour_code_line(const char *text, const CodeLabels *labels, uint8_t *kinds);
