// The interpreter's fast path for long runs: many instructions per call, each program slot
// decoded once into an entry (its handler, clamped register numbers, resolved addresses and
// branch targets) and executed from that entry until the slot's bytes change.
//
// run_steps gives exactly the machine that the same number of calls of step would give, record
// and devices alike: it is step, instruction by instruction, only without fetching and decoding
// the same bytes again and again. The rare cases (a slot over the switch window, a fetch that is
// not on a slot boundary, the byte at the end of the program, a machine error) are handed to
// step itself. Runs with cpu_mutex held by the caller, allocates nothing, includes no SDL header.
//
// The decoded entries are kept for one machine record at a time. A bus store (write_mem, by step
// or by the fast path) that lands in a decoded slot forgets that slot; every writer of memory
// that goes past the bus (the assembler, the reset, a debugger that patches bytes, a test that
// pokes memory) must call forget_decoded_slots afterwards.
#pragma once

#include <cstdint>

#include "machine/memory.h"

// Why run_steps returned.
enum RunStop : uint8_t {
    RUN_BUDGET,  // maxSteps instructions were executed
    RUN_STOPPED, // a stop bit is set (BRK, HLT, a machine error, or it was set on entry)
    RUN_HOOKED,  // the next instruction is in a hooked slot and was not executed
    RUN_WATCHED, // the last instruction changed a watched byte: the machine is paused after it
};

struct RunResult {
    uint32_t steps; // calls of step the run stood for (an instruction that failed counts)
    RunStop stop;
    uint32_t stopPc; // on RUN_STOPPED after steps > 0: pc as the stopping instruction found it
};

// Executes up to maxSteps instructions, as that many calls of step would, and returns how many
// it executed and why it stopped. Returns at once (0 steps, RUN_STOPPED) while a stop bit is set.
// On RUN_HOOKED, pc is where step would fetch the hooked slot: the caller decides (a breakpoint,
// a history record) and executes that one instruction with step before calling again.
RunResult run_steps(CpuState *cpu, uint32_t maxSteps);

struct Debugger;
// run_steps keeping dbg's instruction history: every instruction it runs is recorded exactly as
// debug_step records it (the same records, the same payload words), so stepping back takes a
// fast run back as it takes debug_step's. Without the history rings, run_steps.
RunResult run_steps_recorded(CpuState *cpu, Debugger *dbg, uint32_t maxSteps);

// The debugger's run: run_steps_recorded while dbg's history is on, run_steps otherwise, and
// besides, while dbg has watches, a pause (MODE_PAUSE, RUN_WATCHED, the hit noted in dbg) right
// after an instruction that changes a watched byte, and while its line counts are on, a count
// of every instruction run in its slot's counter. Each combination is an interpreter of its own,
// so what is off costs nothing.
RunResult run_steps_debugged(CpuState *cpu, Debugger *dbg, uint32_t maxSteps);

// Memory of cpu was changed by something other than the interpreter's own stores: every decoded
// slot is forgotten and decoded again from the bytes when it is next executed.
void forget_decoded_slots(CpuState *cpu);

// Per-slot hooks, the place of the debugger's breakpoints and pause points: run_steps does not
// execute an instruction whose slot is hooked (also when it is fetched off the slot boundary),
// it returns RUN_HOOKED in front of it. The mark is read when a slot is decoded, so it costs the
// fast path nothing while it runs; setting or clearing one forgets that slot's entry. slot is an
// address / 8, below SLOT_COUNT. The hooks are one set for every machine (cpu may be null).
void set_slot_hook(CpuState *cpu, uint32_t slot, bool hooked);
bool slot_hooked(uint32_t slot);
// Clears every hook.
void clear_slot_hooks();
