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
