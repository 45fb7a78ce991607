// The instruction set by name: the 53 opcodes and the length of each instruction in its slot.
//
// The one place opcode numbers are written. The interpreter dispatches on these names, the
// assembler writes them and the benchmarks build their slots from them; a test keeps raw bytes
// as an independent check. Includes nothing of the window or the bus.
#pragma once

#include <array>
#include <cstdint>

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

// Whether an instruction may leave pc anywhere but 8 further on: the jumps, the branches, CALL
// and RET.
constexpr bool transfers_control(uint8_t opcode) {
    return opcode == OP_JMP || opcode == OP_JMP_REL ||
           (opcode >= OP_JE && opcode <= OP_JMPBC_MEM) || (opcode >= OP_JG && opcode <= OP_RET);
}

// Opcodes 0 .. OPCODE_COUNT - 1 are defined; every byte from OPCODE_COUNT up is unknown.
constexpr int OPCODE_COUNT = 53;

// Bytes of each instruction in its 8-byte slot, opcode included, in opcode order.
constexpr std::array<uint8_t, OPCODE_COUNT> INSTRUCTION_LENGTH = [] {
    struct Entry {
        Opcode opcode;
        uint8_t length;
    };
    constexpr Entry entries[] = {
        {OP_NOP, 1},         {OP_BRK, 1},         {OP_HLT, 1},         {OP_MOV_IMM_REG, 3},
        {OP_MOV_REG_REG, 3}, {OP_MOV_REG_MEM, 5}, {OP_MOV_MEM_REG, 5}, {OP_SWAP, 3},
        {OP_SWAPN, 2},       {OP_ADD_REG, 3},     {OP_ADD_IMM, 3},     {OP_SUB_REG, 3},
        {OP_SUB_IMM, 3},     {OP_MUL_REG, 3},     {OP_MUL_IMM, 3},     {OP_DIV_REG, 3},
        {OP_DIV_IMM, 3},     {OP_MOD_REG, 3},     {OP_MOD_IMM, 3},     {OP_NEG, 2},
        {OP_AND_REG, 3},     {OP_AND_IMM, 3},     {OP_OR_REG, 3},      {OP_OR_IMM, 3},
        {OP_XOR_REG, 3},     {OP_XOR_IMM, 3},     {OP_NOT, 2},         {OP_SHL, 3},
        {OP_SHR, 3},         {OP_SAR, 3},         {OP_JMP, 4},         {OP_JMP_REL, 2},
        {OP_INC_REG, 2},     {OP_INC_MEM, 4},     {OP_DEC_REG, 2},     {OP_DEC_MEM, 4},
        {OP_CMP, 3},         {OP_JE, 4},          {OP_JNE, 4},         {OP_JMPBS_REG, 6},
        {OP_JMPBS_MEM, 8},   {OP_JMPBC_REG, 6},   {OP_JMPBC_MEM, 8},   {OP_BITS_REG, 3},
        {OP_BITS_MEM, 5},    {OP_BITC_REG, 3},    {OP_BITC_MEM, 5},    {OP_JG, 4},
        {OP_JL, 4},          {OP_JGE, 4},         {OP_JLE, 4},         {OP_CALL, 4},
        {OP_RET, 1},
    };
    static_assert(std::size(entries) == OPCODE_COUNT, "one length for every opcode");
    std::array<uint8_t, OPCODE_COUNT> length{};
    for (const Entry &entry : entries)
        length[entry.opcode] = entry.length;
    return length;
}();
static_assert(
    [] {
        for (uint8_t n : INSTRUCTION_LENGTH)
            if (n == 0) return false;
        return true;
    }(),
    "no opcode listed twice, none left out");
