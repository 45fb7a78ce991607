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
// or by the fast path) that lands in a decoded slot forgets that slot (and the slot before it,
// which may run as a pair with it); every writer of memory that goes past the bus (the assembler,
// the reset, a debugger that patches bytes, a test that pokes memory) must call
// forget_decoded_slots afterwards.
#pragma once

#include <cstddef>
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

// Watched addresses: the machine pauses right after an instruction that changes one of their
// bytes. A filter of WATCH_FILTER_SIZE bytes, indexed by the address modulo its size, counts the
// watches of each residue, so that a store to an unwatched address costs one test of a byte that
// stays in the cache.
constexpr uint32_t WATCH_LIMIT = 16;
// The line counters. The fast path counts by the way control moves rather than instruction by
// instruction: for each slot the times it was entered other than from the slot before it
// (LINE_ENTERED), left by a taken transfer (LINE_LEFT) and reached without being run by the fast
// path (LINE_UNRUN: the run ended in front of it, or handed it to step or to the debugger); every
// other instruction it runs went on into the next slot. So a slot ran, on the fast path,
// entered - unrun + (what ran of the slot before it - that slot's left), and the three counters
// of a slot lie LINE_COUNT_STRIDE words apart, the size of one of the fast path's decoded
// entries, at a fixed distance from the slot's entry. The runs of instructions counted one by
// one (by debug_step, and by step for the fast path) follow them, from LINE_COUNT_WORDS on. The
// counters (8 MiB, of which only the pages of the slots that ran are ever touched) are allocated
// when counting is first turned on.
constexpr uint32_t LINE_COUNT_STRIDE = (16 + 2 * sizeof(void *)) / 8;
constexpr uint32_t LINE_ENTERED = 0;
constexpr uint32_t LINE_LEFT = 1;
constexpr uint32_t LINE_UNRUN = 2;
static_assert(LINE_UNRUN < LINE_COUNT_STRIDE);
constexpr size_t LINE_COUNT_WORDS = size_t{SLOT_COUNT + 1} * LINE_COUNT_STRIDE;
constexpr size_t LINE_COUNT_ALLOCATION = LINE_COUNT_WORDS + SLOT_COUNT + 1;
constexpr uint32_t WATCH_FILTER_SIZE = 1024;

struct History;
// What a run looks at besides the machine, each null when it is off: the history every
// instruction is recorded into (exactly as history_step records it, so stepping back takes a fast
// run back as it takes a recorded step), the watches (watchFilter counts the watches of each
// address residue; on a store whose residue is watched, watchStore says whether the watched byte
// changed, noting the hit, and the run pauses after it), the line counters (lineCounts, laid out
// as LINE_COUNT_STRIDE says). owner is what the watch calls are given.
struct RunProbes {
    History *history;
    const uint8_t *watchFilter;
    uint64_t *lineCounts;
    void *owner;
    // A store of the instruction at fetch into address left the byte at after, from before.
    bool (*watchStore)(void *owner, uint32_t address, uint8_t before, uint8_t after,
                       uint32_t fetch);
    // The watched bytes as they are (into before, WATCH_LIMIT bytes), and after an instruction at
    // fetch ran whether it changed one of them (noting the hit).
    void (*watchedBytes)(void *owner, const CpuState *cpu, uint8_t *before);
    bool (*watchedBytesChanged)(void *owner, const CpuState *cpu, const uint8_t *before,
                                uint32_t fetch);
};

// run_steps with probes: a pause (MODE_PAUSE, RUN_WATCHED) right after an instruction that
// changes a watched byte, every instruction recorded and counted. Each combination is an
// interpreter of its own, so what is off costs nothing.
RunResult run_steps_probed(CpuState *cpu, const RunProbes &probes, uint32_t maxSteps);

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
