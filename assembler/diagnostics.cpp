// The assembler's diagnostics: the list the window, the runner and the tests read, and the
// warnings about operands the encoding cannot hold as they were written.
//
// The warnings look at the same operand texts the code generator encodes and reason about
// what those bytes will do; they never take part in the encoding. Each line gets at most one
// warning, the first of these that applies: an opcode that comes out as 0xFF, the forms of MOV
// that read differently than written, the operands in order, ignored text. Allocates nothing.
#include "assembler/diagnostics.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "assembler/assembler.h"
#include "machine/isa.h"
#include "machine/operands.h"

AsmDiagnostic asmDiagnostics[64];
int32_t asmDiagnosticCount = 0;

namespace {

constexpr int32_t DIAGNOSTIC_CAPACITY = sizeof asmDiagnostics / sizeof asmDiagnostics[0];

constexpr uint32_t SLOT_BYTES = 8;

// The source line being judged; set by the two public entry points.
uint32_t currentLine = 0;

[[gnu::format(printf, 1, 2)]] bool warn(const char *format, ...) {
    if (asmDiagnosticCount >= DIAGNOSTIC_CAPACITY) return true;
    AsmDiagnostic &d = asmDiagnostics[asmDiagnosticCount++];
    d.line = static_cast<int32_t>(currentLine);
    d.isError = 0;
    va_list args;
    va_start(args, format);
    vsnprintf(d.text, sizeof d.text, format, args);
    va_end(args);
    return true;
}

bool isRegisterStart(char c) {
    return c == 'R' || c == 'r';
}
bool isSignStart(char c) {
    return c == '+' || c == '-';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

int digitIn(char c, unsigned base) {
    int v = 99;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    return v < static_cast<int>(base) ? v : -1;
}

// A number as written: whether the whole text is one (a trailing comma allowed, as it separates
// operands for the eye), its sign and its magnitude (saturated far above any byte or address).
struct Written {
    bool clean;
    bool negative;
    uint64_t magnitude;
};

// Reads digits of base from p on; *end is left after them.
uint64_t readDigits(const char *p, unsigned base, const char **end, int *count) {
    uint64_t value = 0;
    *count = 0;
    for (int d; (d = digitIn(*p, base)) >= 0; ++p, ++*count)
        if (value < (uint64_t{1} << 40)) value = value * base + static_cast<uint64_t>(d);
    *end = p;
    return value;
}

bool endsClean(const char *p) {
    return *p == '\0' || (p[0] == ',' && p[1] == '\0');
}

// An immediate in the forms parseImmediate reads: decimal, signed decimal, 0x hex, 0x+/0x- hex.
Written writtenImmediate(const char *text) {
    Written w{false, false, 0};
    const char *p = text;
    unsigned base = 10;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && p[2] != '\0') {
        base = 16;
        p += 2;
    }
    if (isSignStart(*p)) {
        w.negative = *p == '-';
        ++p;
    }
    int count = 0;
    w.magnitude = readDigits(p, base, &p, &count);
    w.clean = count > 0 && endsClean(p);
    return w;
}

// An address in the forms strtoul reads with base 0: 0x hex, a leading 0 octal, else decimal.
Written writtenAddress(const char *text, bool *octal) {
    Written w{false, false, 0};
    const char *p = text;
    unsigned base = 10;
    *octal = false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digitIn(p[2], 16) >= 0) {
        base = 16;
        p += 2;
    } else if (p[0] == '0' && isDigit(p[1])) {
        base = 8;
        *octal = true;
    }
    int count = 0;
    w.magnitude = readDigits(p, base, &p, &count);
    w.clean = count > 0 && endsClean(p);
    return w;
}

// R followed by decimal digits (and perhaps the separating comma): a register name as meant.
bool cleanRegisterName(const char *text) {
    if (!isRegisterStart(text[0]) || !isDigit(text[1])) return false;
    const char *p = text + 1;
    while (isDigit(*p))
        ++p;
    return endsClean(p);
}

unsigned lowByte(const char *text) {
    return parseImmediate(text) & 0xFFu;
}

// --- operand judgements; each returns true when it recorded a warning ---------------------------

bool registerOperand(const char *text) {
    const int32_t r = parseRegister(text);
    if (r < 0) {
        if (isRegisterStart(text[0]))
            return warn("%s is not a register: there are R0 to R63, and R0 is used instead", text);
        if (text[0] == '[')
            return warn("%s is memory, but this form needs a register; R0 is used instead", text);
        if (writtenImmediate(text).clean)
            return warn("%s is a number, but this form needs a register; R0 is used instead", text);
        return warn("%s is not a register; R0 is used instead", text);
    }
    if (!cleanRegisterName(text))
        return warn("%s is not a register name; it is read as R%d", text, static_cast<int>(r));
    return false;
}

// Whether a number fits a byte: 0 to 255, or -128 to -1 as its two's complement.
bool fitsByte(const Written &w) {
    return w.negative ? w.magnitude <= 128 : w.magnitude <= 255;
}

bool immediateOperand(const char *text) {
    const Written w = writtenImmediate(text);
    if (!w.clean) return warn("%s is not a number; %u is used instead", text, lowByte(text));
    if (!fitsByte(w))
        return warn("%s does not fit in a byte (0 to 255, or -128 to -1); %u is used instead", text,
                    lowByte(text));
    return false;
}

// The address the machine will use for a written number: the low 24 bits, clamped to memory.
uint32_t usedAddress(unsigned long value) {
    return address_operand(value);
}

// A number written as an address (in brackets or as a branch target).
bool addressNumber(const char *shown, const char *number, bool slotStart) {
    bool octal = false;
    const Written w = writtenAddress(number, &octal);
    const uint32_t used = usedAddress(std::strtoul(number, nullptr, 0));
    if (!w.clean) {
        if (isRegisterStart(number[0]))
            return warn("%s: there is no register-indirect form, an address is a number; address "
                        "0X%X is used",
                        shown, used);
        return warn("%s is not an address number (labels do not work here); address 0X%X is used",
                    shown, used);
    }
    if (octal)
        return warn("%s is read as octal, address 0X%X; write it without the leading 0", shown,
                    used);
    if (w.magnitude > MEMORY_SIZE - 1)
        return warn("%s lies beyond memory (the last address is 0X1FFFDF); 0X%X is used", shown,
                    used);
    if (slotStart && used % SLOT_BYTES != 0)
        return warn("%s is not the start of a slot (slots start at multiples of 8)", shown);
    return false;
}

// The number the code generator reads for a memory operand: the text between its first and
// last character, whatever those are.
uint32_t generatedAddress(const char *text) {
    const size_t length = strnlen(text, OPERAND_SIZE - 1);
    char inner[OPERAND_SIZE] = {};
    if (length >= 2) std::memcpy(inner, text + 1, length - 2);
    return usedAddress(std::strtoul(inner, nullptr, 0));
}

// A memory operand, meant as [number]. A separating comma after the bracket changes nothing:
// the number inside ends at the bracket either way.
bool bracketedOperand(const char *text) {
    size_t length = strnlen(text, OPERAND_SIZE - 1);
    if (length >= 3 && text[length - 1] == ',' && text[length - 2] == ']') length--;
    if (text[0] != '[' || length < 2 || text[length - 1] != ']')
        return warn("%s: memory is written in brackets, like [0X100]; as written, address 0X%X "
                    "is used",
                    text, generatedAddress(text));
    char inner[OPERAND_SIZE] = {};
    std::memcpy(inner, text + 1, length - 2);
    if (inner[0] == '\0') return warn("%s holds no address; address 0 is used", text);
    return addressNumber(text, inner, false);
}

// A branch or call target: a number when it starts with a digit, else a label (which the code
// generator checks).
bool targetOperand(const char *text) {
    return isDigit(text[0]) && addressNumber(text, text, true);
}

// The bit operand of BITS, BITC, JMPBS and JMPBC.
bool bitOperand(const char *text, bool registerAllowed) {
    if (registerAllowed && isRegisterStart(text[0])) {
        const int32_t r = parseRegister(text);
        if (r < 0) return warn("%s is not a register; as a bit number it stands for bit 7", text);
        if (r > 7)
            return warn(
                "%s as a bit number means bit %d, which a byte does not have; bit 7 is used", text,
                static_cast<int>(r));
        return warn("%s as a bit number means bit %d, the register's number, not its value", text,
                    static_cast<int>(r));
    }
    if (immediateOperand(text)) return true;
    const unsigned bit = lowByte(text);
    if (bit > 7) return warn("bit %s does not exist: a byte has bits 0 to 7; bit 7 is used", text);
    return false;
}

bool opcodeFF(const InstructionText &t, const char *sign, bool suggestByte) {
    if (suggestByte)
        return warn("%s has no form for a signed number like %s: opcode 0xFF is written, an error "
                    "when run; write %u instead",
                    t.mnemonic, sign, lowByte(sign));
    return warn("%s has no form for a signed number like %s: opcode 0xFF is written, an error "
                "when run",
                t.mnemonic, sign);
}

// MOV written the wrong way round, memory to memory or a number into memory: what the form MOV
// picks by its operands does then is not what was meant.
bool movMixUp(int32_t opcode, const InstructionText &t) {
    const char *first = t.first;
    const char *second = t.second;
    if (opcode == OP_MOV_IMM_REG) { // also chosen when the two are the wrong way round
        if (isRegisterStart(first[0]) && writtenImmediate(second).clean)
            return warn("MOV takes the source first: MOV %s %s puts %s in %s; as written, 0 goes "
                        "into R0",
                        second, first, second, first);
    } else if (opcode == OP_MOV_REG_MEM) { // register to memory
        if (first[0] == '[')
            return warn("MOV cannot copy memory to memory; this stores R0 at %s. Go through a "
                        "register: MOV %s R1, MOV R1 %s",
                        second, first, second);
        if (!isRegisterStart(first[0]) && writtenImmediate(first).clean)
            return warn("MOV cannot store a number in memory; this stores R0 at %s. Use a "
                        "register: MOV %s R1, MOV R1 %s",
                        second, first, second);
    }
    return false;
}

// CMP with a number: it reads R0 in its place.
bool cmpNumber(const InstructionText &t) {
    for (const char *operand : {t.first, t.second}) {
        if (parseRegister(operand) < 0 && writtenImmediate(operand).clean)
            return warn("CMP compares two registers: put %s in one first (MOV %s R2, CMP R1 R2); "
                        "as written R0 is used",
                        operand, operand);
    }
    return false;
}

// A jump by a signed number of bytes.
bool offsetOperand(const char *text) {
    const Written w = writtenImmediate(text);
    if (!w.clean) return immediateOperand(text);
    if (w.negative ? w.magnitude > 128 : w.magnitude > 127)
        return warn("JMP %s: an offset reaches -128 to +127 bytes; jump to a label instead", text);
    if (w.magnitude % SLOT_BYTES != 0)
        return warn("JMP %s lands inside a slot: the offset counts bytes, 8 to an instruction",
                    text);
    return false;
}

// The judgement of one operand by its kind.
bool operandOfKind(Operand kind, const char *text) {
    switch (kind) {
    case Operand::REG:
        return registerOperand(text);
    case Operand::IMM:
    case Operand::SHIFT:
        return immediateOperand(text);
    case Operand::BIT:
        return bitOperand(text, false);
    case Operand::BIT_OR_REG:
        return bitOperand(text, true);
    case Operand::MEM:
        return bracketedOperand(text);
    case Operand::TARGET:
        return targetOperand(text);
    case Operand::OFFSET:
        return offsetOperand(text);
    case Operand::LABEL: // checked by the code generator
    case Operand::NONE:
        break;
    }
    return false;
}

// The operand judgements of one instruction; true when one recorded a warning.
bool operandWarning(int32_t code, const InstructionText &t) {
    const ResolvedForm form = resolveForm(code, t.first, t.second);
    const Instruction &row = ISA[form.layout];
    const char *const texts[3] = {t.first, t.second, t.third};
    if (form.opcode == NO_FORM) {
        // A signed number: the family's other form reads a byte there, or an address.
        const bool byte = row.operands[form.deciding].kind == Operand::IMM;
        return opcodeFF(t, texts[form.deciding], byte);
    }
    if (code == FAMILY_MOV && movMixUp(form.opcode, t)) return true;
    if (form.opcode == OP_CMP && cmpNumber(t)) return true;
    for (int i = 0; i < 3; i++)
        if (operandOfKind(row.operands[i].kind, texts[i])) return true;
    if (row.divides && row.operands[1].kind == Operand::IMM && lowByte(t.second) == 0)
        return warn("%s %s %s divides by zero: the machine stops with an error when it gets here",
                    t.mnemonic, t.first, t.second);
    return false;
}

// A label name that begins with a mnemonic and a space, as JMP LOOP: makes of a jump written
// with its target's colon: the line defines a label of that name and holds no such instruction.
bool labelHoldsInstruction(const char *name) {
    char word[MNEMONIC_SIZE] = {};
    size_t n = 0;
    while (name[n] != '\0' && name[n] != ' ' && n + 1 < sizeof word) {
        word[n] = name[n];
        n++;
    }
    if (name[n] != ' ' || getOpcode(word) == UNKNOWN_MNEMONIC) return false;
    const char *target = name + n;
    while (*target == ' ')
        target++;
    return warn("%s: defines a label named '%s' and holds no %s; a jump target has no colon: %s "
                "%s",
                name, name, word, word, target);
}

const char *const OPERAND_WORDS[4] = {"no operands", "one operand", "two operands",
                                      "three operands"};

} // namespace

void addToLastDiagnostic(const char *text) {
    if (asmDiagnosticCount == 0) return;
    AsmDiagnostic &d = asmDiagnostics[asmDiagnosticCount - 1];
    const size_t used = std::strlen(d.text);
    std::snprintf(d.text + used, sizeof d.text - used, "%s", text);
}

void clearDiagnostics() {
    asmDiagnosticCount = 0;
}

void noteDiagnostic(uint32_t line, bool isError, const char *format, ...) {
    if (asmDiagnosticCount >= DIAGNOSTIC_CAPACITY) return;
    AsmDiagnostic &d = asmDiagnostics[asmDiagnosticCount++];
    d.line = static_cast<int32_t>(line);
    d.isError = isError ? 1 : 0;
    va_list args;
    va_start(args, format);
    vsnprintf(d.text, sizeof d.text, format, args);
    va_end(args);
    char *feed = std::strchr(d.text, '\n');
    if (feed != nullptr) *feed = '\0';
}

void warnAboutInstruction(uint32_t line, int32_t code, int operandsUsed,
                          const InstructionText &text) {
    currentLine = line;
    if (operandWarning(code, text)) return;
    const char *fields[3] = {text.first, text.second, text.third};
    for (int i = operandsUsed; i < 3; i++) {
        if (fields[i][0] != '\0') {
            warn("%s takes %s; %s is ignored", text.mnemonic, OPERAND_WORDS[operandsUsed],
                 fields[i]);
            return;
        }
    }
    if (text.rest[0] != '\0') warn("%s is ignored: no instruction takes four operands", text.rest);
}

void warnAboutLabel(uint32_t line, int32_t index, const char *name) {
    // The line of every label so far, by its index; only labels the table holds are kept.
    static uint32_t labelLines[MAX_LABELS];
    currentLine = line;
    if (index < 0) return;
    if (index >= MAX_LABELS || index >= labelCount) {
        warn("too many labels (the table holds %d); %s is not recorded", MAX_LABELS, name);
        return;
    }
    labelLines[index] = line;
    if (name[0] == '\0') return;
    if (labelHoldsInstruction(name)) return;
    for (int32_t j = 0; j < index; j++) {
        if (std::strncmp(labels[j].name, labels[index].name, LABEL_NAME_SIZE - 1) == 0) {
            warn("label %s is defined twice; jumps go to the first, on line %u", name,
                 labelLines[j] + 1);
            return;
        }
    }
}
