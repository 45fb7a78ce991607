// The two-pass assembler: source text to instruction slots, the label table and the line map.
//
// Runs on the UI thread with cpu_mutex held. Includes no SDL header and allocates nothing.
#pragma once

#include <cstdint>

#include "machine/memory.h"

constexpr int MAX_LABELS = 1024;
constexpr int LABEL_NAME_SIZE = 64; // names keep at most 63 characters and their zero
constexpr int SOURCE_LINE_SIZE = 256;
constexpr int MNEMONIC_SIZE = 32;
constexpr int OPERAND_SIZE = 64;

// getOpcode's codes other than opcodes: a mnemonic it does not know, and the families whose
// opcode depends on the kind of an operand (resolveMOV and resolveALU pick it).
constexpr int32_t UNKNOWN_MNEMONIC = -1;
constexpr int32_t FAMILY_MOV = -2;
constexpr int32_t FAMILY_ADD = -3;
constexpr int32_t FAMILY_SUB = -4;
constexpr int32_t FAMILY_MUL = -5;
constexpr int32_t FAMILY_DIV = -6;
constexpr int32_t FAMILY_MOD = -7;
constexpr int32_t FAMILY_AND = -8;
constexpr int32_t FAMILY_OR = -9;
constexpr int32_t FAMILY_XOR = -10;
constexpr int32_t FAMILY_JMP = -11;
constexpr int32_t FAMILY_INC = -12;
constexpr int32_t FAMILY_DEC = -13;
constexpr int32_t FAMILY_JMPBS = -14;
constexpr int32_t FAMILY_JMPBC = -15;
constexpr int32_t FAMILY_BITS = -16;
constexpr int32_t FAMILY_BITC = -17;

// resolveALU's answer for an operand kind that a family has no form for.
constexpr int32_t NO_FORM = -1;
// The byte written in place of the opcode then; the interpreter rejects it as unknown.
constexpr uint8_t NO_FORM_BYTE = 0xFF;

struct Label {
    char name[LABEL_NAME_SIZE]; // zero-terminated, zero-filled
    int32_t address;            // byte address of the named slot
};

extern Label labels[MAX_LABELS]; // written by firstPass only
extern int32_t labelCount;       // entries in use

// One error or warning of the last assembly, for the window, the runner and tests.
struct AsmDiagnostic {
    int32_t line;    // 0-based source line, as in lineMap
    uint8_t isError; // 1 for an error, 0 for a warning
    char text[128];  // the message, without "Line N: " and without a line feed
};

// The diagnostics of the last completePass in line order (the first 64 are kept). The first
// error stopped the assembly: nothing after it was written. The lines after it were still read,
// so their errors and warnings are listed too (each line at most one of them), and a student
// sees every mistake at once. A warning marks a form that cannot mean what was written (a number
// where a register is needed, an opcode written as 0xFF, ignored text, ...); it changes no byte
// and stops nothing. Written by completePass only, on the thread that assembles.
extern AsmDiagnostic asmDiagnostics[64];
extern int32_t asmDiagnosticCount;

// Copies one line (up to a line feed, the end, or size - 1 bytes) into buffer and returns where
// the next line begins.
const char *readLine(const char *source, char *buffer, int size);
// Removes leading and trailing white space in place.
void trim(char *text);
// a..z to A..Z and carriage returns to spaces, in place.
void toUpperCase(char *text);
// A..Z to a..z, in place.
void toLowerCase(char *text);
// A loaded source file made into editor text, in place, the same on every way in (Ctrl+L, a
// file named at start-up, a drop, the page's storage, orlet-run): a UTF-8 byte-order mark at
// the start dropped, every tab a space (as a paste makes it; a tab is not a separator the
// tokenizer knows everywhere, and the editor has no glyph for it), then toUpperCase.
void prepareSource(char *text);

// Appends a label; prints "Too many labels!" when the table is full.
void addLabel(const char *name, int32_t address);
// Address of the first label with exactly this name, or -1.
int32_t lookupLabel(const char *name);

// Register number 0..63 for R<n> or r<n>, else -1.
int32_t parseRegister(const char *text);
// Decimal, signed decimal or 0x hexadecimal (also 0x+n, 0x-n), modulo 2^16; 0 for no number.
uint16_t parseImmediate(const char *text);
// Upper-cases the mnemonic in place; returns the opcode (>= 0), a FAMILY_ code or UNKNOWN_MNEMONIC.
int32_t getOpcode(char *mnemonic);
// The MOV opcode (one of the OP_MOV_ forms) for its operands; the second operand comes first.
int32_t resolveMOV(const char *second, const char *first);
// The opcode of a family for the kind of one operand, or -1 when the family has none.
int32_t resolveALU(int32_t family, const char *operand);

// The opcode a line of mnemonic code (getOpcode's) is written with, for its first two operands.
struct ResolvedForm {
    int32_t opcode; // the opcode, or NO_FORM when the family has no form for the deciding operand
    uint8_t layout; // the opcode whose operands are written: opcode, or the family's other form
    int deciding;   // the operand that picked the form among the family's: 0 first, 1 second
};
ResolvedForm resolveForm(int32_t code, const char *first, const char *second);

// Rebuilds the label table from the whole source.
void firstPass(const char *source);
// Assembles source into machine, clearing it first when reset is non-zero. Returns 1 after an
// error, else the program size (also stored in programSize). Rebuilds asmDiagnostics; the first
// error is also printed on standard error, the rest and the warnings only recorded.
int32_t completePass(const char *source, CpuState *machine, uint8_t reset);
