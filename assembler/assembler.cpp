// The two-pass assembler: source text to instruction slots, the label table and the line map.
//
// The first pass collects labels with the slot address of the instruction they name; the second
// writes one 8-byte slot per instruction from address 0 and the source line of each slot. Both
// passes read the text line by line through the same preparation (trim, comments, labels).
//
// This unit must not depend on SDL or on the memory bus: it writes `memory` directly, without
// device effects. It allocates nothing; every buffer has a fixed size and every copy into one is
// bounded, whatever the source text holds.

#include "assembler/assembler.h"

#include "assembler/diagnostics.h"
#include "machine/isa.h"

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "machine/fastpath.h"

Label labels[MAX_LABELS];
int32_t labelCount = 0;

namespace {

// The 0-based source line the second pass is writing, for the diagnostics of its errors.
uint32_t errorLine = 0;
// Whether an error is printed as well as recorded: only the one that stops the assembly is, as
// the terminal always had it; those found by reading on are recorded only.
bool printErrors = true;

// Prints an error of the second pass on standard error, exactly as formatted, and records it
// (without its line feed) as the error of this assembly.
[[gnu::format(printf, 1, 2)]] void reportError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    if (printErrors) std::vfprintf(stderr, format, args);
    va_end(args);
    char text[sizeof asmDiagnostics[0].text];
    std::vsnprintf(text, sizeof text, format, again);
    va_end(again);
    noteDiagnostic(errorLine, true, "%s", text);
}

// The six ASCII white-space bytes; bytes 0x80..0xFF and other control bytes are never white.
bool isWhite(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isRegisterStart(char c) {
    return c == 'R' || c == 'r';
}
bool isSignStart(char c) {
    return c == '+' || c == '-';
}

int digitValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// Reads a number the way the formatted scanner does (leading white space, an optional sign, and
// for base 16 an optional 0x prefix), stopping at the first character that does not fit. The value
// wraps modulo 2^32 instead of saturating, so that callers keeping the low 16 or 8 bits get the
// number modulo 2^16 however long the digits run.
uint32_t scanWrapped(const char *text, unsigned base) {
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    while (isWhite(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (base == 16 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitValue(p[2]) < 16) p += 2;
    uint32_t value = 0;
    for (; digitValue(*p) < static_cast<int>(base); ++p)
        value = value * base + static_cast<uint32_t>(digitValue(*p));
    return negative ? 0u - value : value;
}

// --- line preparation -------------------------------------------------------------------------

enum class LineKind { Nothing, LabelOnly, Instruction };

struct PreparedLine {
    LineKind kind;
    const char *label;       // label name (possibly empty), or nullptr when the line has none
    const char *instruction; // instruction text when kind is Instruction
};

// Reads the next line of source into line (SOURCE_LINE_SIZE bytes), trims it, drops a comment and
// splits off a label. The returned texts point into line.
PreparedLine prepareLine(const char **source, char *line) {
    *source = readLine(*source, line, SOURCE_LINE_SIZE);
    trim(line);
    if (line[0] == '\0' || line[0] == ';' || line[0] == '#')
        return {LineKind::Nothing, nullptr, ""};
    if (char *comment = std::strchr(line, ';')) {
        *comment = '\0';
        trim(line);
    }
    char *colon = std::strchr(line, ':');
    if (!colon) return {LineKind::Instruction, nullptr, line};
    *colon = '\0';
    char *instruction = colon + 1;
    trim(line);
    trim(instruction);
    if (instruction[0] == '\0') return {LineKind::LabelOnly, line, instruction};
    return {LineKind::Instruction, line, instruction};
}

// --- the tokenizer ----------------------------------------------------------------------------

struct Tokens {
    char mnemonic[MNEMONIC_SIZE];
    char first[OPERAND_SIZE];
    char second[OPERAND_SIZE];
    char third[OPERAND_SIZE];
    const char *rest; // what follows the third operand, ignored (points into the scanned text)
};

// Copies at most limit characters from *p that are not stopped by the predicate; returns false
// when no character was taken (the end of the text), which ends the scan as a scanner would.
template <typename Stop>
bool takeField(const unsigned char **p, char *field, int limit, Stop stop) {
    int n = 0;
    while (n < limit && **p != '\0' && !stop(**p))
        field[n++] = static_cast<char>(*(*p)++);
    field[n] = '\0';
    return n > 0;
}

void skipWhite(const unsigned char **p) {
    while (isWhite(**p))
        ++*p;
}

// Splits instruction text into a mnemonic and three operands like the scan format
// "%31s %63[^ ] %63[^ ] %63s": the mnemonic and the third operand end at any white space, the
// first and second operand only at a space, and a word longer than its field runs on into the
// next field. Fields the text does not reach stay empty.
Tokens tokenize(const char *text) {
    Tokens t{};
    const unsigned char *p = reinterpret_cast<const unsigned char *>(text);
    t.rest = "";
    auto white = [](unsigned char c) { return isWhite(c); };
    auto space = [](unsigned char c) { return c == ' '; };
    skipWhite(&p);
    if (!takeField(&p, t.mnemonic, MNEMONIC_SIZE - 1, white)) return t;
    skipWhite(&p);
    if (!takeField(&p, t.first, OPERAND_SIZE - 1, space)) return t;
    skipWhite(&p);
    if (!takeField(&p, t.second, OPERAND_SIZE - 1, space)) return t;
    skipWhite(&p);
    takeField(&p, t.third, OPERAND_SIZE - 1, white);
    skipWhite(&p);
    t.rest = reinterpret_cast<const char *>(p);
    return t;
}

// --- the mnemonic and family tables, from the instruction set's -----------------------------

// The code getOpcode gives each mnemonic: its opcode when it has one form, else its family's code,
// FAMILY_MOV, FAMILY_ADD, ... in the order of the families' first opcodes.
constexpr std::array<int32_t, MNEMONIC_COUNT> MNEMONIC_CODES = [] {
    std::array<int32_t, MNEMONIC_COUNT> codes{};
    int32_t family = FAMILY_MOV;
    for (size_t i = 0; i < MNEMONIC_FORMS.size(); i++)
        codes[i] = MNEMONIC_FORMS[i].count == 1 ? MNEMONIC_FORMS[i].first : family--;
    return codes;
}();

constexpr int32_t codeOf(std::string_view name) {
    for (size_t i = 0; i < MNEMONIC_FORMS.size(); i++)
        if (name == MNEMONIC_FORMS[i].name) return MNEMONIC_CODES[i];
    return UNKNOWN_MNEMONIC;
}

static_assert(codeOf("MOV") == FAMILY_MOV && codeOf("ADD") == FAMILY_ADD &&
                  codeOf("SUB") == FAMILY_SUB && codeOf("MUL") == FAMILY_MUL &&
                  codeOf("DIV") == FAMILY_DIV && codeOf("MOD") == FAMILY_MOD &&
                  codeOf("AND") == FAMILY_AND && codeOf("OR") == FAMILY_OR &&
                  codeOf("XOR") == FAMILY_XOR && codeOf("JMP") == FAMILY_JMP &&
                  codeOf("INC") == FAMILY_INC && codeOf("DEC") == FAMILY_DEC &&
                  codeOf("JMPBS") == FAMILY_JMPBS && codeOf("JMPBC") == FAMILY_JMPBC &&
                  codeOf("BITS") == FAMILY_BITS && codeOf("BITC") == FAMILY_BITC,
              "the family codes follow the instruction set's families");

// The forms of a mnemonic code (an opcode or a family code).
constexpr const MnemonicForms &formsOf(int32_t code) {
    for (size_t i = 0; i < MNEMONIC_FORMS.size(); i++)
        if (MNEMONIC_CODES[i] == code || (code >= 0 && MNEMONIC_FORMS[i].first <= code &&
                                          code < MNEMONIC_FORMS[i].first + MNEMONIC_FORMS[i].count))
            return MNEMONIC_FORMS[i];
    return MNEMONIC_FORMS[0];
}

struct FamilyForms {
    int32_t reg;   // operand begins with R or r
    int32_t sign;  // operand begins with + or -
    int32_t other; // an immediate, a bracketed address or a label
    int deciding;  // which operand picks the form: the first in which the forms differ
};

// Indexed by FAMILY_ADD - family, for the families FAMILY_ADD down to FAMILY_BITC.
constexpr int FAMILY_FORM_COUNT = FAMILY_ADD - FAMILY_BITC + 1;
constexpr std::array<FamilyForms, FAMILY_FORM_COUNT> FAMILY_FORMS = [] {
    std::array<FamilyForms, FAMILY_FORM_COUNT> families{};
    for (int i = 0; i < FAMILY_FORM_COUNT; i++) {
        const MnemonicForms &m = formsOf(FAMILY_ADD - i);
        FamilyForms forms{NO_FORM, NO_FORM, NO_FORM, 0};
        for (int op = m.first; op < m.first + m.count; op++) {
            const Form form = ISA[op].form;
            (form == Form::REG ? forms.reg : form == Form::SIGN ? forms.sign : forms.other) = op;
        }
        const Instruction &a = ISA[m.first];
        const Instruction &b = ISA[m.first + 1];
        while (a.operands[forms.deciding].kind == b.operands[forms.deciding].kind)
            forms.deciding++;
        families[i] = forms;
    }
    return families;
}();

// --- operand bytes ----------------------------------------------------------------------------

uint8_t registerByte(const char *text) {
    int32_t r = parseRegister(text);
    return r < 0 ? 0xFF : static_cast<uint8_t>(r);
}

uint8_t immediateByte(const char *text) {
    return static_cast<uint8_t>(parseImmediate(text) & 0xFF);
}

// A register byte when the operand names a register, otherwise an immediate byte.
uint8_t registerOrImmediateByte(const char *text) {
    return isRegisterStart(text[0]) ? registerByte(text) : immediateByte(text);
}

// The number between the first and the last character of the operand, whatever those two are,
// read with the base of its prefix. An operand shorter than two characters holds no number.
uint32_t bracketedAddress(const char *operand) {
    size_t length = strnlen(operand, OPERAND_SIZE - 1);
    if (length < 2) return 0;
    char inner[OPERAND_SIZE];
    std::memcpy(inner, operand + 1, length - 2);
    inner[length - 2] = '\0';
    return static_cast<uint32_t>(std::strtoul(inner, nullptr, 0));
}

// Where the second pass writes: the machine's memory (or a scratch slot once an error stopped
// the writing) and the write position.
struct Writer {
    uint8_t *memory;
    uint32_t position;
    void byte(uint8_t value) { memory[position++] = value; }
    void address(uint32_t value) {
        byte(static_cast<uint8_t>(value));
        byte(static_cast<uint8_t>(value >> 8));
        byte(static_cast<uint8_t>(value >> 16));
    }
};

// Writes the address of a label, or reports it as undefined and returns false.
bool labelAddress(Writer &out, const char *name) {
    int32_t address = lookupLabel(name);
    if (address < 0) {
        reportError("Error: undefined label '%s'\n", name);
        return false;
    }
    out.address(static_cast<uint32_t>(address));
    return true;
}

// A branch or call target: a number when it starts with a digit, else a label.
bool targetAddress(Writer &out, const char *operand) {
    if (operand[0] >= '0' && operand[0] <= '9') {
        out.address(static_cast<uint32_t>(std::strtoul(operand, nullptr, 0)));
        return true;
    }
    return labelAddress(out, operand);
}

uint8_t opcodeByte(int32_t opcode) {
    return opcode == NO_FORM ? NO_FORM_BYTE : static_cast<uint8_t>(opcode);
}

// How many operands each mnemonic code needs before anything of its line is written.
int operandsNeeded(int32_t code) {
    return operand_count(ISA[formsOf(code).first]);
}

// Operands run together with commas (ADD R1,R2) read as one: the missing-operand error then
// also says how operands are separated, with the line written so (the terminal's line stays
// the one it always was).
void commaHint(const Tokens &t) {
    char spaced[MNEMONIC_SIZE + 3 * OPERAND_SIZE + 4];
    snprintf(spaced, sizeof spaced, "%s %s %s %s", t.mnemonic, t.first, t.second, t.third);
    bool joined = false;
    for (char *p = spaced; *p != '\0'; ++p) {
        if (*p != ',') continue;
        if (p[1] != ' ' && p[1] != '\0') joined = true;
        *p = ' ';
    }
    if (!joined) return;
    // The spaces the commas became, and the empty fields, squeezed to single spaces.
    char *out = spaced;
    for (const char *in = spaced; *in != '\0'; ++in)
        if (*in != ' ' || (out > spaced && out[-1] != ' ')) *out++ = *in;
    while (out > spaced && out[-1] == ' ')
        --out;
    *out = '\0';
    char hint[sizeof spaced + 48];
    snprintf(hint, sizeof hint, " Operands are separated by spaces: %s", spaced);
    addToLastDiagnostic(hint);
}

// Prints the message for a line with too few operands; false when an operand is missing.
bool checkOperands(int32_t code, const Tokens &t) {
    static const char *const COUNTS[] = {"", "one operand", "two operands", "three operands"};
    int needed = operandsNeeded(code);
    int present = t.first[0] == '\0' ? 0 : t.second[0] == '\0' ? 1 : t.third[0] == '\0' ? 2 : 3;
    if (present >= needed) return true;
    reportError("Error: %s requires %s.\n", t.mnemonic, COUNTS[needed]);
    commaHint(t);
    return false;
}

// Writes one operand's bytes as its kind reads; false after an undefined label.
bool emitOperand(Writer &out, Operand kind, const char *text) {
    switch (kind) {
    case Operand::REG:
        out.byte(registerByte(text));
        return true;
    case Operand::BIT_OR_REG:
        out.byte(registerOrImmediateByte(text));
        return true;
    case Operand::IMM:
    case Operand::SHIFT:
    case Operand::BIT:
    case Operand::OFFSET:
        out.byte(immediateByte(text));
        return true;
    case Operand::MEM:
        out.address(bracketedAddress(text));
        return true;
    case Operand::TARGET:
        return targetAddress(out, text);
    case Operand::LABEL:
        return labelAddress(out, text);
    case Operand::NONE:
        break;
    }
    return true;
}

// Writes the opcode and operand bytes of one instruction at out.position; false after an
// undefined label (the bytes written before the lookup stay). A form the family does not have
// is written as 0xFF with the operands of the family's other form.
bool emitInstruction(Writer &out, int32_t code, const Tokens &t) {
    const ResolvedForm form = resolveForm(code, t.first, t.second);
    out.byte(opcodeByte(form.opcode));
    const char *const texts[3] = {t.first, t.second, t.third};
    for (int i = 0; i < 3; i++)
        if (!emitOperand(out, ISA[form.layout].operands[i].kind, texts[i])) return false;
    return true;
}

} // namespace

const char *readLine(const char *source, char *buffer, int size) {
    if (size <= 0) return source;
    int n = 0;
    while (n < size - 1 && *source != '\0' && *source != '\n')
        buffer[n++] = *source++;
    buffer[n] = '\0';
    if (*source == '\n') ++source;
    return source;
}

void trim(char *text) {
    size_t start = 0;
    while (isWhite(static_cast<unsigned char>(text[start])))
        ++start;
    size_t end = start + std::strlen(text + start);
    while (end > start && isWhite(static_cast<unsigned char>(text[end - 1])))
        --end;
    std::memmove(text, text + start, end - start);
    text[end - start] = '\0';
}

void toUpperCase(char *text) {
    for (; *text != '\0'; ++text) {
        if (*text >= 'a' && *text <= 'z')
            *text = static_cast<char>(*text - 'a' + 'A');
        else if (*text == '\r')
            *text = ' ';
    }
}

void toLowerCase(char *text) {
    for (; *text != '\0'; ++text)
        if (*text >= 'A' && *text <= 'Z') *text = static_cast<char>(*text - 'A' + 'a');
}

void prepareSource(char *text) {
    if (std::strncmp(text, "\xEF\xBB\xBF", 3) == 0)
        std::memmove(text, text + 3, std::strlen(text + 3) + 1);
    for (char *p = text; *p != '\0'; ++p)
        if (*p == '\t') *p = ' ';
    toUpperCase(text);
}

void addLabel(const char *name, int32_t address) {
    if (labelCount < 0) labelCount = 0;
    if (labelCount >= MAX_LABELS) {
        std::fprintf(stderr, "Too many labels!\n");
        return;
    }
    // A longer name keeps its first 63 characters so that the field always ends in a zero.
    Label &entry = labels[labelCount];
    std::strncpy(entry.name, name, LABEL_NAME_SIZE - 1);
    entry.name[LABEL_NAME_SIZE - 1] = '\0';
    entry.address = address;
    ++labelCount;
}

int32_t lookupLabel(const char *name) {
    int32_t count = labelCount < MAX_LABELS ? labelCount : MAX_LABELS;
    for (int32_t i = 0; i < count; ++i)
        if (std::strncmp(labels[i].name, name, LABEL_NAME_SIZE - 1) == 0) return labels[i].address;
    return -1;
}

int32_t parseRegister(const char *text) {
    if (!isRegisterStart(text[0])) return -1;
    // strtol rather than atoi: the same reading, but defined when the digits overflow.
    long number = std::strtol(text + 1, nullptr, 10);
    return number >= 0 && number <= 63 ? static_cast<int32_t>(number) : -1;
}

uint16_t parseImmediate(const char *text) {
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && text[2] != '\0') {
        if (text[2] == '+' || text[2] == '-') {
            uint32_t magnitude = scanWrapped(text + 3, 16);
            return static_cast<uint16_t>(text[2] == '-' ? 0u - magnitude : magnitude);
        }
        return static_cast<uint16_t>(scanWrapped(text + 2, 16));
    }
    return static_cast<uint16_t>(scanWrapped(text, 10));
}

int32_t getOpcode(char *mnemonic) {
    toUpperCase(mnemonic);
    return codeOf(mnemonic);
}

int32_t resolveMOV(const char *second, const char *first) {
    if (second[0] == '[') return OP_MOV_REG_MEM;
    if (isRegisterStart(first[0]) && isRegisterStart(second[0])) return OP_MOV_REG_REG;
    if (first[0] == '[') return OP_MOV_MEM_REG;
    return OP_MOV_IMM_REG;
}

int32_t resolveALU(int32_t family, const char *operand) {
    if (family > FAMILY_ADD || family < FAMILY_BITC) return NO_FORM;
    const FamilyForms &forms = FAMILY_FORMS[static_cast<size_t>(FAMILY_ADD - family)];
    if (isRegisterStart(operand[0])) return forms.reg;
    if (isSignStart(operand[0])) return forms.sign;
    return forms.other;
}

ResolvedForm resolveForm(int32_t code, const char *first, const char *second) {
    if (code >= 0) return {code, static_cast<uint8_t>(code), 0};
    if (code == FAMILY_MOV) {
        const int32_t opcode = resolveMOV(second, first);
        return {opcode, static_cast<uint8_t>(opcode), 0};
    }
    if (code > FAMILY_ADD || code < FAMILY_BITC) return {NO_FORM, OP_NOP, 0};
    const FamilyForms &forms = FAMILY_FORMS[static_cast<size_t>(FAMILY_ADD - code)];
    const char *decider = forms.deciding == 0 ? first : second;
    int32_t opcode = resolveALU(code, decider);
    // A family without a register form (JMP) reads an operand that begins with R as its other
    // form: a label.
    if (opcode == NO_FORM && forms.reg == NO_FORM && isRegisterStart(decider[0]))
        opcode = forms.other;
    return {opcode, static_cast<uint8_t>(opcode == NO_FORM ? forms.other : opcode), forms.deciding};
}

void firstPass(const char *source) {
    labelCount = 0;
    uint32_t counter = 0;
    char line[SOURCE_LINE_SIZE];
    while (*source != '\0') {
        PreparedLine prepared = prepareLine(&source, line);
        if (prepared.kind == LineKind::Nothing) continue;
        if (prepared.label) addLabel(prepared.label, static_cast<int32_t>(counter));
        if (prepared.kind != LineKind::Instruction) continue;
        Tokens t = tokenize(prepared.instruction);
        if (getOpcode(t.mnemonic) == UNKNOWN_MNEMONIC) {
            std::printf("Unknown instruction: %s\n", t.mnemonic);
            continue;
        }
        counter += 8;
    }
}

int32_t completePass(const char *source, CpuState *machine, uint8_t reset) {
    // The slots are written past the interpreter, so whatever it decoded of the old program goes;
    // nothing runs before this returns (the caller holds cpu_mutex).
    forget_decoded_slots(machine);
    if (reset) {
        std::memset(machine->memory, 0, sizeof machine->memory);
        std::memset(machine->regs, 0, sizeof machine->regs);
        std::memset(machine->stack, 0, sizeof machine->stack);
        std::memset(machine->lineMap, 0, sizeof machine->lineMap);
        machine->pc = 0;
        machine->sp = 0;
        machine->flags = 0;
        machine->cycles = 0;
    }
    clearDiagnostics();
    firstPass(source);

    Writer out{machine->memory, 0};
    uint32_t lineNumber = 0;
    int32_t labelIndex = 0;
    char line[SOURCE_LINE_SIZE];
    // After the first error nothing more is written: the lines after it are read on into a
    // scratch slot only to find their errors and warnings too, so that every mistake of the
    // text is listed at once.
    bool stopped = false;
    uint8_t scratch[16];
    printErrors = true;
    while (*source != '\0') {
        PreparedLine prepared = prepareLine(&source, line);
        errorLine = lineNumber;
        if (prepared.label) warnAboutLabel(lineNumber, labelIndex++, prepared.label);
        if (prepared.kind != LineKind::Instruction) {
            ++lineNumber;
            continue;
        }
        Tokens t = tokenize(prepared.instruction);
        uint32_t slot = out.position;
        Writer reading{scratch, 0};
        Writer &to = stopped ? reading : out;
        bool good = true;
        int32_t code = getOpcode(t.mnemonic);
        if (code == UNKNOWN_MNEMONIC) {
            reportError("Unknown instruction: %s\n", t.mnemonic);
            good = false;
        } else if (!checkOperands(code, t)) {
            good = false;
        } else if (!stopped && slot >= MEMORY_SIZE) {
            // Memory ends on a slot boundary, so a slot that starts inside it fits whole.
            reportError("Error: program too large\n");
            good = false;
        } else if (!emitInstruction(to, code, t)) {
            good = false;
        } else {
            warnAboutInstruction(lineNumber, code, operandsNeeded(code),
                                 {t.mnemonic, t.first, t.second, t.third, t.rest});
        }
        ++lineNumber;
        if (!good) {
            stopped = true;
            printErrors = false;
        }
        if (stopped) continue;
        machine->lineMap[slot / 8] = lineNumber - 1;
        out.position = slot + 8;
    }
    printErrors = true;
    if (stopped) return 1;
    machine->programSize = out.position;
    return static_cast<int32_t>(out.position);
}
