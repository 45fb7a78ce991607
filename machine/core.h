// The instruction interpreter: one 8-byte slot per call of step.
//
// Runs with cpu_mutex held by the caller; allocates nothing; prints only on machine errors.
#pragma once

#include "machine/memory.h"

// Why step last stopped the machine, so that the window can say so: written by step, with
// cpu_mutex held, each time an instruction sets MODE_PAUSE (BRK), MODE_HALT (HLT) or MODE_ERROR.
struct MachineStop {
    uint32_t count; // stops so far; a reader notices a new stop by this moving on
    uint8_t cause;  // the stop bit the instruction set
    uint32_t slot;  // address of the stopping instruction's slot
    char text[40];  // for an error, the line step printed, without its line feed; else empty
};
extern MachineStop machineStop;

// The address the next step fetches its instruction from, for a machine whose pc is pc and whose
// program is programSize bytes: pc wrapped to 0 at or past the end of the program (or of memory),
// then the offset a not-taken branch leaves (pc mod 8) added once more, which moves the fetch to
// the following slot. This, not pc / 8, is the slot of the instruction that runs next: the line
// the window marks, the dump row, the stop line of a report all go through it.
constexpr uint32_t fetch_address(uint32_t pc, uint32_t programSize) {
    const uint32_t start = pc > MAX_ADDRESS || pc >= programSize ? 0 : pc;
    return start + start % 8;
}
inline uint32_t next_fetch(const CpuState *cpu) {
    return fetch_address(cpu->pc, cpu->programSize);
}
// The slot of the next fetch (may be SLOT_COUNT for a pc at the very end of memory).
inline uint32_t next_slot(const CpuState *cpu) {
    return next_fetch(cpu) / 8;
}
// The source line of the next instruction (lineMap of the next slot), or -1 when that slot lies
// past the end of memory.
inline int32_t next_line(const CpuState *cpu) {
    const uint32_t slot = next_slot(cpu);
    return slot < SLOT_COUNT ? static_cast<int32_t>(cpu->lineMap[slot]) : -1;
}

// The stack's two silent cases, which behave as the machine defines them and are noted so that
// the window and orlet-run can say so: a CALL that found the stack full (it jumps and saves
// nothing) and a RET that found it empty (it restores nothing and goes on with the next slot).
// Written by step and the fast path with cpu_mutex held; cleared when a run starts from 0.
struct StackSlips {
    uint32_t fullCalls;     // CALLs that saved no frame since the clearing
    uint32_t firstFullCall; // the slot address of the first of them
    uint32_t fullDepth;     // the calls deep the stack was then
    uint32_t emptyRets;     // RETs that restored nothing
    uint32_t firstEmptyRet; // the slot address of the first of them
};
extern StackSlips stackSlips;
// Forgets the slips noted so far.
void clear_stack_slips();
// Notes a CALL at fetch that saved nothing, and a RET at fetch that restored nothing.
void note_full_call(const CpuState *cpu, uint32_t fetch);
void note_empty_ret(uint32_t fetch);

// Executes at most one instruction (none while a stop bit is set).
void step(CpuState *cpu);
// step, unless the slot the instruction would be fetched from has a non-zero byte in slotFlags
// (one byte per slot): then nothing runs and the result is false. The debugger's breakpoint test,
// made where step knows the slot anyway.
bool step_unless_flagged(CpuState *cpu, const uint8_t *slotFlags);

// flags = FLAG_ZERO when value is 0, FLAG_NEGATIVE when value is negative; other bits cleared.
void set_flags(CpuState *cpu, int value);

// A run request (F7, and F5 after assembling): clears the stop bits, and a halted or failed
// machine, or any machine when fromStart is set, starts again at address 0. The speed bits stay.
void start_run(CpuState *cpu, bool fromStart);
