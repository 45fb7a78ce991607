// The assembler's diagnostics list and the warnings about forms that cannot mean what was written.
//
// Internal to the assembler: completePass clears the list, records its error and asks for the
// warnings of each line it has written. Nothing here writes a byte of the machine or prints:
// the bytes come from the code generator alone, so a warning can never change them.
#pragma once

#include <cstdint>

// Empties asmDiagnostics.
void clearDiagnostics();
// Appends one diagnostic (text formatted, cut to the field, without a line feed); beyond the
// 64th nothing is kept.
[[gnu::format(printf, 3, 4)]] void noteDiagnostic(uint32_t line, bool isError, const char *format,
                                                  ...);

// Appends text to the last diagnostic (cut to the field): a hint that the terminal's line
// leaves out.
void addToLastDiagnostic(const char *text);

// The operand texts of one instruction line as the tokenizer split them; rest is what followed
// the third operand (empty when nothing did).
struct InstructionText {
    const char *mnemonic; // upper case
    const char *first;
    const char *second;
    const char *third;
    const char *rest;
};

// Records the first warning the line deserves, if any: code is the mnemonic code of getOpcode,
// operandsUsed the number of operands its form reads.
void warnAboutInstruction(uint32_t line, int32_t code, int operandsUsed,
                          const InstructionText &text);
// Records a warning for the label of a line: index is its position among the source's labels
// (the order the first pass recorded them in). Names a label defined twice and one that did not
// fit in the table. Call for every label line in order, starting each assembly at index 0.
void warnAboutLabel(uint32_t line, int32_t index, const char *name);
