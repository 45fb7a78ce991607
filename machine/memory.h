// The machine record, the memory bus with its device window, registers and call frames.
//
// Everything here runs with cpu_mutex held by the caller (the frame loop or the CPU worker);
// the bus itself takes no lock. This unit includes no SDL header: where a store reaches a
// device it calls the small functions of devices/peripheraldata.h.
#pragma once

#include <cstdint>

#include "devices/peripheraldata.h"

constexpr uint32_t MEMORY_SIZE = 0x1FFFE0;        // bytes of memory, addresses 0 .. 0x1FFFDF
constexpr uint32_t MAX_ADDRESS = MEMORY_SIZE - 1; // highest valid address
constexpr uint32_t SLOT_COUNT = MEMORY_SIZE / 8;  // 262140 instruction slots
constexpr uint32_t STACK_SIZE = 255;              // stack entries; entry 0 is never written
constexpr uint32_t FRAME_ENTRIES = 18;            // return address, 16 register words, flags

// Run-state bits of CpuState::mode. The machine is stopped while any of the first three is set.
constexpr uint8_t MODE_PAUSE = 0x01;  // stopped by the user, BRK, or after a single step
constexpr uint8_t MODE_HALT = 0x02;   // stopped by HLT or by a reset
constexpr uint8_t MODE_ERROR = 0x04;  // stopped by a machine error
constexpr uint8_t MODE_LOOP = 0x08;   // a shown user setting; execution never reads it
constexpr uint8_t MODE_STEP = 0x10;   // speed: one instruction per run request
constexpr uint8_t MODE_SECOND = 0x20; // speed: paced by the second
constexpr uint8_t MODE_FRAME = 0x40;  // speed: paced by the 16 ms frame
constexpr uint8_t MODE_STOPPED = MODE_PAUSE | MODE_HALT | MODE_ERROR;

// The speed that decides the pace of mode: MODE_STEP, MODE_SECOND or MODE_FRAME, the first of
// them that is set, or 0 (full speed) when none is. The worker's pacing, the UI-side step, the
// status line and the F8 cycle all read the speed through it.
constexpr uint8_t speedOf(uint8_t mode) {
    if (mode & MODE_STEP) return MODE_STEP;
    if (mode & MODE_SECOND) return MODE_SECOND;
    if (mode & MODE_FRAME) return MODE_FRAME;
    return 0;
}

// Bits of CpuState::flags.
constexpr uint8_t FLAG_ZERO = 0x01;
constexpr uint8_t FLAG_NEGATIVE = 0x02;

// The whole simulated computer.
struct CpuState {
    uint8_t regs[64];             // R0 .. R63
    uint8_t memory[MEMORY_SIZE];  // code, data and the device window share it
    uint32_t stack[STACK_SIZE];   // call stack, stack[sp] is the top entry
    uint32_t lineMap[SLOT_COUNT]; // source line of the instruction in each slot
    uint32_t pc;                  // byte address of the next fetch
    uint32_t sp;                  // stack entries in use, a multiple of 18
    uint8_t flags;                // FLAG_ZERO | FLAG_NEGATIVE
    uint32_t programSize;         // bytes of the last assembled program
    uint8_t mode;                 // MODE_* bits
    uint32_t cycles;              // instructions completed since the last reset
};

// The machine. Written by the worker and the UI thread, always under cpu_mutex.
extern CpuState cpu;

// Reset: every field zero, then mode = MODE_HALT | MODE_SECOND.
void init_cpu(CpuState *cpu);

// Stores value at address with the device effect of the address; 1 (and nothing changes) when
// the address lies beyond memory, else 0.
uint8_t write_mem(CpuState *cpu, uint32_t address, uint8_t value);
// The byte at address: the switch state in 0xDF20..0xDF27, 0 beyond memory.
uint8_t read_mem(CpuState *cpu, uint32_t address);
// Little-endian 16- and 24-bit reads through read_mem.
uint16_t read_mem16(CpuState *cpu, uint32_t address);
uint32_t read_mem24(CpuState *cpu, uint32_t address);

// Register access; an index of 64 or more reads 0 and refuses the write with status 1.
uint8_t read_reg(CpuState *cpu, uint8_t index);
uint8_t write_reg(CpuState *cpu, uint8_t index, uint8_t value);

// Call frames: push pc, R(4k)|R(4k+1)<<8|R(4k+2)<<16 for k = 0..15, flags. A frame that does not
// fit is not pushed. read_stack returns false (and changes nothing) on an empty stack.
void write_stack(CpuState *cpu);
bool read_stack(CpuState *cpu);

// ---------------------------------------------------------------------------------------------
// The hot paths of the bus, inline so that the interpreter's fetches and stores cost one bounds
// test, one range test and one array access.
//
//   0x000000 .. 0x00DEFF   memory
//   0x00DF00 .. 0x0152FF   device window: sound, displays, switches, framebuffer (and the plain
//                          bytes between them); stores here go through device_window_store
//   0x00DF20 .. 0x00DF27   switch banks, the only addresses whose loads are not memory
//   0x015300 .. 0x1FFFDF   memory
//   0x1FFFE0 and above     refused: stores do nothing, loads give 0
// ---------------------------------------------------------------------------------------------

constexpr uint32_t DEVICE_WINDOW_BEGIN = SOUND_BASE; // first address with a store effect
constexpr uint32_t DEVICE_WINDOW_END = 0x15300;      // one past the last (the framebuffer's end)
constexpr uint32_t SWITCH_WINDOW_BEGIN = 0xDF20;     // loads of these 8 addresses read the switches
constexpr uint32_t SWITCH_WINDOW_SIZE = 8;

// The interpreter's fast path (machine/fastpath) keeps decoded copies of the slots below
// decodedCodeEnd; a bus store below it makes the fast path decode that slot again, so a program
// that changes its own code runs the new bytes whichever interpreter runs it. 0 while nothing is
// decoded. Written by the fast path, under cpu_mutex like the rest of the machine.
extern uint32_t decodedCodeEnd;
void forget_decoded_slot(uint32_t address);

// The device effect of a store into the device window (address already known to lie in it).
void device_window_store(CpuState *cpu, uint32_t address, uint8_t value);

// A load from the switch window: bits 15..8 of a bank at its even address, 7..0 at its odd one.
inline uint8_t switch_window_read(uint32_t address) {
    uint32_t offset = address - SWITCH_WINDOW_BEGIN;
    uint16_t state = *switchStates[offset / 2 % 4];
    return static_cast<uint8_t>(offset % 2 == 0 ? state >> 8 : state);
}

// The byte goes into memory before the device sees it. No device effect reads the byte of its
// own address (a high-byte register combines with the low byte at the next address), so the
// order cannot be observed, and the device call is the store's last act.
inline uint8_t write_mem(CpuState *cpu, uint32_t address, uint8_t value) {
    if (address > MAX_ADDRESS) return 1;
    cpu->memory[address] = value;
    if (address < decodedCodeEnd) [[unlikely]]
        forget_decoded_slot(address);
    if (address - DEVICE_WINDOW_BEGIN < DEVICE_WINDOW_END - DEVICE_WINDOW_BEGIN) [[unlikely]]
        device_window_store(cpu, address, value);
    return 0;
}

inline uint8_t read_mem(CpuState *cpu, uint32_t address) {
    if (address > MAX_ADDRESS) return 0;
    if (address - SWITCH_WINDOW_BEGIN < SWITCH_WINDOW_SIZE) [[unlikely]]
        return switch_window_read(address);
    return cpu->memory[address];
}

// The bytes after an address never wrap round to address 0: past the end of memory they read 0.
inline uint16_t read_mem16(CpuState *cpu, uint32_t address) {
    uint32_t next = address < MAX_ADDRESS ? address + 1 : MEMORY_SIZE;
    return static_cast<uint16_t>(read_mem(cpu, address) | read_mem(cpu, next) << 8);
}

inline uint32_t read_mem24(CpuState *cpu, uint32_t address) {
    uint32_t third = address < MAX_ADDRESS - 1 ? address + 2 : MEMORY_SIZE;
    return read_mem16(cpu, address) | static_cast<uint32_t>(read_mem(cpu, third)) << 16;
}

inline uint8_t read_reg(CpuState *cpu, uint8_t index) {
    return index < 64 ? cpu->regs[index] : 0;
}

inline uint8_t write_reg(CpuState *cpu, uint8_t index, uint8_t value) {
    if (index >= 64) return 1;
    cpu->regs[index] = value;
    return 0;
}
