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

#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

Label labels[MAX_LABELS];
int32_t labelCount = 0;

namespace {

// The 0-based source line the second pass is writing, for the diagnostics of its errors.
uint32_t errorLine = 0;

// Prints an error of the second pass on standard error, exactly as formatted, and records it
// (without its line feed) as the error of this assembly.
[[gnu::format(printf, 1, 2)]] void reportError(const char *format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    std::vfprintf(stderr, format, args);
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

// --- the mnemonic and family tables ---------------------------------------------------------

struct Mnemonic {
    const char *name;
    int32_t code;
};

constexpr std::array<Mnemonic, 35> MNEMONICS{{
    {"NOP", 0},  {"BRK", 1},     {"HLT", 2},     {"MOV", -2},   {"SWAP", 7},   {"SWAPN", 8},
    {"ADD", -3}, {"SUB", -4},    {"MUL", -5},    {"DIV", -6},   {"MOD", -7},   {"NEG", 19},
    {"AND", -8}, {"OR", -9},     {"XOR", -10},   {"NOT", 26},   {"SHL", 27},   {"SHR", 28},
    {"SAR", 29}, {"JMP", -11},   {"INC", -12},   {"DEC", -13},  {"CMP", 36},   {"JE", 37},
    {"JNE", 38}, {"JMPBS", -14}, {"JMPBC", -15}, {"BITS", -16}, {"BITC", -17}, {"JG", 47},
    {"JL", 48},  {"JGE", 49},    {"JLE", 50},    {"CALL", 51},  {"RET", 52},
}};

constexpr int32_t FAMILY_MOV = -2;
constexpr int32_t FAMILY_ADD = -3;
constexpr int32_t FAMILY_XOR = -10;
constexpr int32_t FAMILY_JMP = -11;
constexpr int32_t FAMILY_INC = -12;
constexpr int32_t FAMILY_DEC = -13;
constexpr int32_t FAMILY_JMPBS = -14;
constexpr int32_t FAMILY_JMPBC = -15;
constexpr int32_t FAMILY_BITC = -17;

struct FamilyForms {
    int32_t reg;   // operand begins with R or r
    int32_t sign;  // operand begins with + or -
    int32_t other; // an immediate, a bracketed address or a label
};

// Indexed by -3 - family, for the families ADD (-3) down to BITC (-17).
constexpr std::array<FamilyForms, 15> FAMILY_FORMS{{
    {9, -1, 10},
    {11, -1, 12},
    {13, -1, 14},
    {15, -1, 16},
    {17, -1, 18},
    {20, -1, 21},
    {22, -1, 23},
    {24, -1, 25},
    {-1, 31, 30},
    {32, -1, 33},
    {34, -1, 35},
    {39, -1, 40},
    {41, -1, 42},
    {43, -1, 44},
    {45, -1, 46},
}};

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

// Where the second pass writes: the machine and the write position.
struct Writer {
    CpuState *machine;
    uint32_t position;
    void byte(uint8_t value) { machine->memory[position++] = value; }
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
    return opcode < 0 ? 0xFF : static_cast<uint8_t>(opcode);
}

// How many operands each mnemonic code needs before anything of its line is written.
int operandsNeeded(int32_t code) {
    switch (code) {
    case 0:
    case 1:
    case 2:
    case 52:
        return 0;
    case 8:
    case 19:
    case 26:
    case FAMILY_INC:
    case FAMILY_DEC:
    case FAMILY_JMP:
    case 37:
    case 38:
    case 47:
    case 48:
    case 49:
    case 50:
    case 51:
        return 1;
    case FAMILY_JMPBS:
    case FAMILY_JMPBC:
        return 3;
    default:
        return 2;
    }
}

// Prints the message for a line with too few operands; false when an operand is missing.
bool checkOperands(int32_t code, const Tokens &t) {
    int needed = operandsNeeded(code);
    int present = t.first[0] == '\0' ? 0 : t.second[0] == '\0' ? 1 : t.third[0] == '\0' ? 2 : 3;
    if (present >= needed) return true;
    if (code == FAMILY_MOV)
        reportError("Error: MOV requires two operands.\n");
    else if (code == FAMILY_JMP)
        reportError("Error: JMP requires one operand.\n");
    else if (needed == 1)
        reportError("Error: %s requires one operand.\n", t.mnemonic);
    else if (needed == 2)
        reportError("Error: %s requires two operands.\n", t.mnemonic);
    else
        reportError("Error: %s requires three operands.\n", t.mnemonic);
    return false;
}

// Writes the opcode and operand bytes of one instruction at out.position; false after an
// undefined label (the bytes written before the lookup stay).
bool emitInstruction(Writer &out, int32_t code, const Tokens &t) {
    const char *first = t.first;
    const char *second = t.second;
    const char *third = t.third;
    if (code >= 0) {
        out.byte(static_cast<uint8_t>(code));
        switch (code) {
        case 7:  // SWAP
        case 36: // CMP
            out.byte(registerByte(first));
            out.byte(registerByte(second));
            return true;
        case 8:  // SWAPN
        case 19: // NEG
        case 26: // NOT
            out.byte(registerByte(first));
            return true;
        case 27: // SHL
        case 28: // SHR
        case 29: // SAR
            out.byte(registerByte(first));
            out.byte(immediateByte(second));
            return true;
        case 37:
        case 38:
        case 47:
        case 48:
        case 49:
        case 50:
        case 51: // JE .. JLE, CALL
            return targetAddress(out, first);
        default: // NOP, BRK, HLT, RET
            return true;
        }
    }
    if (code == FAMILY_MOV) {
        int32_t opcode = resolveMOV(second, first);
        out.byte(static_cast<uint8_t>(opcode));
        switch (opcode) {
        case 3:
            out.byte(immediateByte(first));
            out.byte(registerByte(second));
            break;
        case 4:
            out.byte(registerByte(first));
            out.byte(registerByte(second));
            break;
        case 5:
            out.byte(registerByte(first));
            out.address(bracketedAddress(second));
            break;
        default: // 6
            out.address(bracketedAddress(first));
            out.byte(registerByte(second));
            break;
        }
        return true;
    }
    if (code <= FAMILY_ADD && code >= FAMILY_XOR) {
        out.byte(opcodeByte(resolveALU(code, second)));
        out.byte(registerByte(first));
        out.byte(registerOrImmediateByte(second));
        return true;
    }
    if (code == FAMILY_JMP) {
        if (isSignStart(first[0])) {
            out.byte(31);
            out.byte(immediateByte(first));
            return true;
        }
        // JMP has no register form, so an operand starting with R or r can only be a label.
        out.byte(30);
        return labelAddress(out, first);
    }
    int32_t opcode = resolveALU(code, first);
    out.byte(opcodeByte(opcode));
    bool registerForm = isRegisterStart(first[0]);
    switch (code) {
    case FAMILY_INC:
    case FAMILY_DEC:
        if (registerForm)
            out.byte(registerByte(first));
        else
            out.address(bracketedAddress(first));
        return true;
    case FAMILY_JMPBS:
    case FAMILY_JMPBC:
        if (registerForm)
            out.byte(registerByte(first));
        else
            out.address(bracketedAddress(first));
        out.byte(immediateByte(second));
        return labelAddress(out, third);
    default: // BITS, BITC: the memory form is laid out as the interpreter reads it
        if (registerForm)
            out.byte(registerByte(first));
        else
            out.address(bracketedAddress(first));
        out.byte(registerOrImmediateByte(second));
        return true;
    }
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
    for (const Mnemonic &m : MNEMONICS)
        if (std::strcmp(m.name, mnemonic) == 0) return m.code;
    return -1;
}

int32_t resolveMOV(const char *second, const char *first) {
    if (second[0] == '[') return 5;
    if (isRegisterStart(first[0]) && isRegisterStart(second[0])) return 4;
    if (first[0] == '[') return 6;
    return 3;
}

int32_t resolveALU(int32_t family, const char *operand) {
    if (family > FAMILY_ADD || family < FAMILY_BITC) return -1;
    const FamilyForms &forms = FAMILY_FORMS[static_cast<size_t>(FAMILY_ADD - family)];
    if (isRegisterStart(operand[0])) return forms.reg;
    if (isSignStart(operand[0])) return forms.sign;
    return forms.other;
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
        if (getOpcode(t.mnemonic) == -1) {
            std::printf("Unknown instruction: %s\n", t.mnemonic);
            continue;
        }
        counter += 8;
    }
}

int32_t completePass(const char *source, CpuState *machine, uint8_t reset) {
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

    Writer out{machine, 0};
    uint32_t lineNumber = 0;
    int32_t labelIndex = 0;
    char line[SOURCE_LINE_SIZE];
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
        int32_t code = getOpcode(t.mnemonic);
        if (code == -1) {
            reportError("Unknown instruction: %s\n", t.mnemonic);
            return 1;
        }
        if (!checkOperands(code, t)) return 1;
        // Memory ends on a slot boundary, so a slot that starts inside it fits whole.
        if (slot >= MEMORY_SIZE) {
            reportError("Error: program too large\n");
            return 1;
        }
        if (!emitInstruction(out, code, t)) return 1;
        warnAboutInstruction(lineNumber, code, operandsNeeded(code),
                             {t.mnemonic, t.first, t.second, t.third, t.rest});
        machine->lineMap[slot / 8] = lineNumber;
        out.position = slot + 8;
        ++lineNumber;
    }
    machine->programSize = out.position;
    return static_cast<int32_t>(out.position);
}
