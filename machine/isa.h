// The instruction set in one table: a row per opcode with its mnemonic, how the assembler picks it
// among its mnemonic's forms, its operands (kind and byte position in the slot), its length, how
// it moves pc on, what it writes and how it leaves the flags.
//
// The one place opcode numbers and operand layouts are written. The assembler encodes and counts
// operands from it, the diagnostics judge operands by their kinds, the fast path decodes slots
// from it, the history knows from it what an instruction overwrites, the help screen shows its
// flags; a test checks the README's instruction table against it, and raw bytes in the tests stay
// an independent check. Includes nothing of the window or the bus.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

// Opcode bytes. _REG and _IMM name the form whose last operand is a register or an immediate,
// _MEM the form with a memory operand; MOV's forms name the source, then the destination.
enum Opcode : uint8_t {
    OP_NOP = 0x00,
    OP_BRK = 0x01,
    OP_HLT = 0x02,
    OP_MOV_IMM_REG = 0x03, // MOV imm, r
    OP_MOV_REG_REG = 0x04, // MOV r1, r2
    OP_MOV_REG_MEM = 0x05, // MOV r, [a]
    OP_MOV_MEM_REG = 0x06, // MOV [a], r
    OP_SWAP = 0x07,
    OP_SWAPN = 0x08,
    OP_ADD_REG = 0x09,
    OP_ADD_IMM = 0x0A,
    OP_SUB_REG = 0x0B,
    OP_SUB_IMM = 0x0C,
    OP_MUL_REG = 0x0D,
    OP_MUL_IMM = 0x0E,
    OP_DIV_REG = 0x0F,
    OP_DIV_IMM = 0x10,
    OP_MOD_REG = 0x11,
    OP_MOD_IMM = 0x12,
    OP_NEG = 0x13,
    OP_AND_REG = 0x14,
    OP_AND_IMM = 0x15,
    OP_OR_REG = 0x16,
    OP_OR_IMM = 0x17,
    OP_XOR_REG = 0x18,
    OP_XOR_IMM = 0x19,
    OP_NOT = 0x1A,
    OP_SHL = 0x1B,
    OP_SHR = 0x1C,
    OP_SAR = 0x1D,
    OP_JMP = 0x1E,     // JMP a
    OP_JMP_REL = 0x1F, // JMP +n / -n
    OP_INC_REG = 0x20,
    OP_INC_MEM = 0x21,
    OP_DEC_REG = 0x22,
    OP_DEC_MEM = 0x23,
    OP_CMP = 0x24,
    OP_JE = 0x25,
    OP_JNE = 0x26,
    OP_JMPBS_REG = 0x27,
    OP_JMPBS_MEM = 0x28,
    OP_JMPBC_REG = 0x29,
    OP_JMPBC_MEM = 0x2A,
    OP_BITS_REG = 0x2B,
    OP_BITS_MEM = 0x2C,
    OP_BITC_REG = 0x2D,
    OP_BITC_MEM = 0x2E,
    OP_JG = 0x2F,
    OP_JL = 0x30,
    OP_JGE = 0x31,
    OP_JLE = 0x32,
    OP_CALL = 0x33,
    OP_RET = 0x34,
};

// Opcodes 0 .. OPCODE_COUNT - 1 are defined; every byte from OPCODE_COUNT up is unknown.
constexpr int OPCODE_COUNT = 53;

// What an operand is as written and how its bytes are read (machine/operands.h has the rules).
enum class Operand : uint8_t {
    NONE,
    REG,        // R0 .. R63: one byte, the register's number (64 and up read as R0)
    IMM,        // a number: one byte
    SHIFT,      // a shift count: one byte, taken modulo 32
    BIT,        // a bit number: one byte, above 7 meaning bit 7
    BIT_OR_REG, // a bit number, or a register name standing for its own number
    MEM,        // [A]: three bytes, the address of a byte, clamped to memory
    TARGET,     // a label or an address number: three bytes, where control goes
    LABEL,      // a label only: three bytes, where control goes
    OFFSET,     // +n or -n: one signed byte, a distance from the instruction's own slot
};

// How an instruction leaves pc.
enum class Control : uint8_t {
    NEXT,   // on to the next slot
    STOP,   // stops the machine, with pc on the next slot (BRK, HLT)
    JUMP,   // always to its target
    BRANCH, // to its target when its condition holds, else to its slot + 4
    CALL,   // pushes a frame (when one fits) and goes to its target
    RET,    // pops a frame and goes back to its pc, or on to the next slot on an empty stack
};

// What an instruction does to the flags.
enum class Flags : uint8_t {
    KEPT,     // leaves them alone
    RESULT,   // Z from the 8-bit result, N cleared
    COMPARE,  // Z when the two are equal, N when the first is the smaller
    RESTORED, // the popped frame's
};

// How the assembler picks an opcode among its mnemonic's: by the first character of the deciding
// operand (the first operand in which the mnemonic's forms differ), or for MOV by both operands.
enum class Form : uint8_t {
    ONLY,  // the mnemonic's only opcode
    REG,   // the deciding operand begins with R
    SIGN,  // it begins with + or -
    OTHER, // it begins with anything else
    MOV,   // picked by both operands (resolveMOV)
};

struct OperandAt {
    Operand kind;
    uint8_t at; // byte position in the slot
};

struct Instruction {
    Opcode opcode;
    const char *mnemonic;
    Form form;
    uint8_t length;                    // bytes in the slot, opcode included
    std::array<OperandAt, 3> operands; // in the order they are written (and lie in the slot)
    Control control;
    Flags flags;
    std::array<uint8_t, 2> writes; // byte positions of the register operands it writes (0: none)
    uint8_t stores;                // byte position of the address it stores a byte at (0: none)
    bool divides;                  // stops with an error when its second operand is 0
};

namespace isa_rows {
constexpr OperandAt NO{Operand::NONE, 0};
constexpr OperandAt R1{Operand::REG, 1}, R2{Operand::REG, 2}, R4{Operand::REG, 4};
constexpr OperandAt N1{Operand::IMM, 1}, N2{Operand::IMM, 2};
constexpr OperandAt S2{Operand::SHIFT, 2};
constexpr OperandAt B2{Operand::BIT, 2}, B4{Operand::BIT, 4};
constexpr OperandAt BR2{Operand::BIT_OR_REG, 2}, BR4{Operand::BIT_OR_REG, 4};
constexpr OperandAt M1{Operand::MEM, 1}, M2{Operand::MEM, 2};
constexpr OperandAt T1{Operand::TARGET, 1};
constexpr OperandAt L1{Operand::LABEL, 1}, L3{Operand::LABEL, 3}, L5{Operand::LABEL, 5};
constexpr OperandAt O1{Operand::OFFSET, 1};

using enum Form;
using C = Control;
using F = Flags;

// clang-format off
constexpr Instruction ROWS[] = {
    // opcode          mnemonic form len  operands     control      flags        writes  stores divides
    {OP_NOP,         "NOP",   ONLY,  1, {NO, NO, NO},  C::NEXT,   F::KEPT,     {0, 0}, 0, false},
    {OP_BRK,         "BRK",   ONLY,  1, {NO, NO, NO},  C::STOP,   F::KEPT,     {0, 0}, 0, false},
    {OP_HLT,         "HLT",   ONLY,  1, {NO, NO, NO},  C::STOP,   F::KEPT,     {0, 0}, 0, false},
    {OP_MOV_IMM_REG, "MOV",   MOV,   3, {N1, R2, NO},  C::NEXT,   F::KEPT,     {2, 0}, 0, false},
    {OP_MOV_REG_REG, "MOV",   MOV,   3, {R1, R2, NO},  C::NEXT,   F::KEPT,     {2, 0}, 0, false},
    {OP_MOV_REG_MEM, "MOV",   MOV,   5, {R1, M2, NO},  C::NEXT,   F::KEPT,     {0, 0}, 2, false},
    {OP_MOV_MEM_REG, "MOV",   MOV,   5, {M1, R4, NO},  C::NEXT,   F::KEPT,     {4, 0}, 0, false},
    {OP_SWAP,        "SWAP",  ONLY,  3, {R1, R2, NO},  C::NEXT,   F::KEPT,     {1, 2}, 0, false},
    {OP_SWAPN,       "SWAPN", ONLY,  2, {R1, NO, NO},  C::NEXT,   F::KEPT,     {1, 0}, 0, false},
    {OP_ADD_REG,     "ADD",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_ADD_IMM,     "ADD",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_SUB_REG,     "SUB",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_SUB_IMM,     "SUB",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_MUL_REG,     "MUL",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_MUL_IMM,     "MUL",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_DIV_REG,     "DIV",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, true},
    {OP_DIV_IMM,     "DIV",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, true},
    {OP_MOD_REG,     "MOD",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, true},
    {OP_MOD_IMM,     "MOD",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, true},
    {OP_NEG,         "NEG",   ONLY,  2, {R1, NO, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_AND_REG,     "AND",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_AND_IMM,     "AND",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_OR_REG,      "OR",    REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_OR_IMM,      "OR",    OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_XOR_REG,     "XOR",   REG,   3, {R1, R2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_XOR_IMM,     "XOR",   OTHER, 3, {R1, N2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_NOT,         "NOT",   ONLY,  2, {R1, NO, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_SHL,         "SHL",   ONLY,  3, {R1, S2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_SHR,         "SHR",   ONLY,  3, {R1, S2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_SAR,         "SAR",   ONLY,  3, {R1, S2, NO},  C::NEXT,   F::RESULT,   {1, 0}, 0, false},
    {OP_JMP,         "JMP",   OTHER, 4, {L1, NO, NO},  C::JUMP,   F::KEPT,     {0, 0}, 0, false},
    {OP_JMP_REL,     "JMP",   SIGN,  2, {O1, NO, NO},  C::JUMP,   F::KEPT,     {0, 0}, 0, false},
    {OP_INC_REG,     "INC",   REG,   2, {R1, NO, NO},  C::NEXT,   F::KEPT,     {1, 0}, 0, false},
    {OP_INC_MEM,     "INC",   OTHER, 4, {M1, NO, NO},  C::NEXT,   F::KEPT,     {0, 0}, 1, false},
    {OP_DEC_REG,     "DEC",   REG,   2, {R1, NO, NO},  C::NEXT,   F::KEPT,     {1, 0}, 0, false},
    {OP_DEC_MEM,     "DEC",   OTHER, 4, {M1, NO, NO},  C::NEXT,   F::KEPT,     {0, 0}, 1, false},
    {OP_CMP,         "CMP",   ONLY,  3, {R1, R2, NO},  C::NEXT,   F::COMPARE,  {0, 0}, 0, false},
    {OP_JE,          "JE",    ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JNE,         "JNE",   ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JMPBS_REG,   "JMPBS", REG,   6, {R1, B2, L3},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JMPBS_MEM,   "JMPBS", OTHER, 8, {M1, B4, L5},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JMPBC_REG,   "JMPBC", REG,   6, {R1, B2, L3},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JMPBC_MEM,   "JMPBC", OTHER, 8, {M1, B4, L5},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_BITS_REG,    "BITS",  REG,   3, {R1, BR2, NO}, C::NEXT,   F::KEPT,     {1, 0}, 0, false},
    {OP_BITS_MEM,    "BITS",  OTHER, 5, {M1, BR4, NO}, C::NEXT,   F::KEPT,     {0, 0}, 1, false},
    {OP_BITC_REG,    "BITC",  REG,   3, {R1, BR2, NO}, C::NEXT,   F::KEPT,     {1, 0}, 0, false},
    {OP_BITC_MEM,    "BITC",  OTHER, 5, {M1, BR4, NO}, C::NEXT,   F::KEPT,     {0, 0}, 1, false},
    {OP_JG,          "JG",    ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JL,          "JL",    ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JGE,         "JGE",   ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_JLE,         "JLE",   ONLY,  4, {T1, NO, NO},  C::BRANCH, F::KEPT,     {0, 0}, 0, false},
    {OP_CALL,        "CALL",  ONLY,  4, {T1, NO, NO},  C::CALL,   F::KEPT,     {0, 0}, 0, false},
    {OP_RET,         "RET",   ONLY,  1, {NO, NO, NO},  C::RET,    F::RESTORED, {0, 0}, 0, false},
};
// clang-format on
} // namespace isa_rows

static_assert(std::size(isa_rows::ROWS) == OPCODE_COUNT, "a row for every opcode");

// The rows indexed by opcode.
constexpr std::array<Instruction, OPCODE_COUNT> ISA = [] {
    std::array<Instruction, OPCODE_COUNT> rows{};
    for (const Instruction &row : isa_rows::ROWS)
        rows[row.opcode] = row;
    return rows;
}();

// The byte width of an operand of each kind.
constexpr uint8_t operand_bytes(Operand kind) {
    switch (kind) {
    case Operand::NONE:
        return 0;
    case Operand::MEM:
    case Operand::TARGET:
    case Operand::LABEL:
        return 3;
    default:
        return 1;
    }
}

// The number of operands an opcode's instruction is written with.
constexpr int operand_count(const Instruction &row) {
    int n = 0;
    for (const OperandAt &operand : row.operands)
        if (operand.kind != Operand::NONE) n++;
    return n;
}

static_assert(
    [] {
        for (int op = 0; op < OPCODE_COUNT; op++) {
            const Instruction &row = ISA[op];
            if (row.opcode != op || row.mnemonic == nullptr) return false; // listed twice or never
            // The operands follow the opcode byte and each other without a gap, and fill the
            // instruction's length, which fits its slot.
            uint8_t next = 1;
            for (const OperandAt &operand : row.operands) {
                if (operand.kind == Operand::NONE) continue;
                if (operand.at != next) return false;
                next = static_cast<uint8_t>(next + operand_bytes(operand.kind));
            }
            if (next != row.length || row.length > 8) return false;
        }
        return true;
    }(),
    "every opcode has one row, its operands laid out one after the other in its length");

// Bytes of each instruction in its 8-byte slot, opcode included, in opcode order.
constexpr std::array<uint8_t, OPCODE_COUNT> INSTRUCTION_LENGTH = [] {
    std::array<uint8_t, OPCODE_COUNT> length{};
    for (const Instruction &row : ISA)
        length[row.opcode] = row.length;
    return length;
}();

// Whether an instruction may leave pc anywhere but 8 further on: the jumps, the branches, CALL
// and RET.
constexpr bool transfers_control(uint8_t opcode) {
    if (opcode >= OPCODE_COUNT) return false;
    const Control control = ISA[opcode].control;
    return control != Control::NEXT && control != Control::STOP;
}

// --- Mnemonics ----------------------------------------------------------------------------------

// The mnemonics in the order of their first opcode, each once.
constexpr int MNEMONIC_COUNT = [] {
    int count = 0;
    for (int op = 0; op < OPCODE_COUNT; op++)
        if (op == 0 || std::string_view(ISA[op].mnemonic) != ISA[op - 1].mnemonic) count++;
    return count;
}();

struct MnemonicForms {
    const char *name;
    uint8_t first; // its first opcode; its forms follow it in opcode order
    uint8_t count; // how many opcodes it has
};

constexpr std::array<MnemonicForms, MNEMONIC_COUNT> MNEMONIC_FORMS = [] {
    std::array<MnemonicForms, MNEMONIC_COUNT> list{};
    int n = -1;
    for (int op = 0; op < OPCODE_COUNT; op++) {
        if (op == 0 || std::string_view(ISA[op].mnemonic) != ISA[op - 1].mnemonic)
            list[++n] = {ISA[op].mnemonic, static_cast<uint8_t>(op), 0};
        list[n].count++;
    }
    return list;
}();

static_assert(
    [] {
        for (size_t i = 0; i < MNEMONIC_FORMS.size(); i++)
            for (size_t j = 0; j < i; j++)
                if (std::string_view(MNEMONIC_FORMS[i].name) == MNEMONIC_FORMS[j].name)
                    return false;
        return true;
    }(),
    "the forms of a mnemonic are neighbours in opcode order");

// The mnemonic of name, or nullptr when there is none.
constexpr const MnemonicForms *find_mnemonic(std::string_view name) {
    for (const MnemonicForms &m : MNEMONIC_FORMS)
        if (name == m.name) return &m;
    return nullptr;
}
