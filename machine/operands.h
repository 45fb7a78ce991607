// The operand rules of the machine, once: how the bytes of an instruction's slot are read as
// registers, addresses and bit numbers, where the slot's bytes come from, and the stack's limits.
//
// step, the fast path's decoding and the history's recording all read operands through these, so
// that the three agree byte for byte. Runs with cpu_mutex held like the rest of the machine.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "machine/memory.h"

// A register operand byte: 64 and up select R0.
constexpr uint8_t register_number(uint8_t byte) {
    return byte < 64 ? byte : 0;
}

// A three-byte little-endian address operand (the low 24 bits of bytes), clamped to the last
// address of memory.
constexpr uint32_t address_operand(uint64_t bytes) {
    const uint32_t address = static_cast<uint32_t>(bytes & 0xFFFFFF);
    return address > MAX_ADDRESS ? MAX_ADDRESS : address;
}

// A bit-number byte as a mask: numbers above 7 name the top bit rather than reach outside the
// byte.
constexpr uint8_t bit_mask(uint8_t byte) {
    return static_cast<uint8_t>(1u << (byte > 7 ? 7 : byte));
}

// An instruction's slot is read as one copy of its eight bytes, byte i in bits 8i .. 8i+7.
constexpr uint8_t slot_byte(uint64_t slot, int i) {
    return static_cast<uint8_t>(slot >> (8 * i));
}

// Whether one of the eight bytes of the slot at fetch lies in the switch window, whose loads
// read the switches rather than memory.
constexpr bool slot_over_switches(uint32_t fetch) {
    return fetch - (SWITCH_WINDOW_BEGIN - 7) < SWITCH_WINDOW_SIZE + 7;
}

// Whether the slot at fetch lies in plain memory: inside memory and not over the switch window,
// so that its bytes can be read in place, as read_mem would give them one by one. (Both tests
// are made before they are combined: GCC then keeps step's common way straight, which it does
// not for the same test written with a short-circuit, at a seventh of step's rate.)
constexpr bool slot_in_plain_memory(uint32_t fetch) {
    const bool pastEnd = fetch > MEMORY_SIZE - 8;
    const bool overSwitches = slot_over_switches(fetch);
    return !pastEnd && !overSwitches;
}

// The slot at fetch read in place (fetch must be a slot in plain memory).
inline uint64_t slot_in_place(const CpuState *cpu, uint32_t fetch) {
    uint64_t slot;
    std::memcpy(&slot, &cpu->memory[fetch], sizeof slot);
    if constexpr (std::endian::native == std::endian::big) slot = __builtin_bswap64(slot);
    return slot;
}

// The slot at fetch read byte by byte through the bus (over the switch window, past the end of
// memory).
inline uint64_t slot_through_bus(CpuState *cpu, uint32_t fetch) {
    uint64_t slot = 0;
    for (uint32_t i = 0; i < 8; i++)
        slot |= static_cast<uint64_t>(read_mem(cpu, fetch + i)) << (8 * i);
    return slot;
}

// The slot at fetch as the interpreter reads it, wherever it lies.
inline uint64_t slot_bytes(CpuState *cpu, uint32_t fetch) {
    return slot_in_plain_memory(fetch) ? slot_in_place(cpu, fetch) : slot_through_bus(cpu, fetch);
}

// Operand readers at pc, each advancing pc: a register byte and a three-byte address, by the
// rules above.
inline uint8_t read_reg_number(CpuState *cpu) {
    const uint8_t number = read_mem(cpu, cpu->pc);
    cpu->pc += 1;
    return register_number(number);
}

inline uint32_t read_address_argument(CpuState *cpu) {
    const uint32_t address = read_mem24(cpu, cpu->pc);
    cpu->pc += 3;
    return address_operand(address);
}

// The call stack: a frame is FRAME_ENTRIES entries (machine/memory.h) and fills stack[sp + 1] ..
// stack[sp + FRAME_ENTRIES]. Entry 0 is never written, so the highest sp a frame may end at is
// STACK_TOP, and at most 14 frames fit (252 entries).
constexpr uint32_t STACK_TOP = STACK_SIZE - 1;
// Register entry k of a frame holds R(4k) | R(4k+1) << 8 | R(4k+2) << 16: the four registers
// 4k .. 4k+3 read as one little-endian word with R(4k+3) masked off, which is also why R3, R7,
// ..., R63 are not part of a frame.
constexpr uint32_t FRAME_ENTRY_MASK = 0x00FFFFFF;
// The registers a frame holds, a bit for each: R(4k), R(4k+1) and R(4k+2).
constexpr uint64_t FRAME_REGISTERS = 0x7777777777777777;
