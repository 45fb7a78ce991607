// Debugging the simulated program: breakpoints on instruction slots, a pause at a chosen return
// point (step over, run to a line), watched addresses, how often each slot ran, and the history
// of executed instructions for stepping back, running back and finding who wrote a byte.
//
// Everything here runs with cpu_mutex held by the caller, as step does; the worker and the UI
// thread both execute through debug_step. Includes no SDL header. The history itself, its rings
// and how an instruction is recorded and taken back, is machine/history's; the debugger turns it
// on and off and goes back through it to a breakpoint, a watched byte or a byte's writer.
#pragma once

#include <cstdint>

#include "machine/core.h"
#include "machine/fastpath.h"
#include "machine/history.h"
#include "machine/memory.h"

// Bits of Debugger::breakpoints, one byte per slot.
constexpr uint8_t BREAK_LINE = 0x01; // a breakpoint the user set on a source line
constexpr uint8_t BREAK_ONCE = 0x02; // the one-time breakpoint of a run to the caret line

constexpr uint32_t NO_SLOT = 0xFFFFFFFF; // no one-time breakpoint, no stop to report

// The instruction that changed a watched byte (or, going back, the one that wrote a byte).
struct WatchHit {
    uint32_t fetch;   // the address of its slot
    uint32_t address; // the byte
    uint8_t before;   // its value before the instruction
    uint8_t after;    // and after it
};

struct Debugger {
    uint8_t breakpoints[SLOT_COUNT]; // BREAK_* bits of every slot
    uint32_t lineSlots;              // slots with BREAK_LINE set
    uint32_t onceSlot;               // the slot with BREAK_ONCE, or NO_SLOT
    bool untilArmed;                 // step over: pause at untilFetch with sp == untilSp
    uint32_t untilFetch;
    uint32_t untilSp;
    bool armed;           // any breakpoint or pause point is set: debug_step checks them
    bool resumeValid;     // the instruction at resumeFetch runs even on a breakpoint...
    uint32_t resumeFetch; // ...while no instruction ran since the resume (cycles unchanged)
    uint32_t resumeCycles;
    uint32_t stopSlot; // the slot of the last breakpoint stop not yet reported, or NO_SLOT

    bool historyOn;  // debug_step records every instruction it runs
    History history; // recorded by debug_step and the fast path while historyOn

    uint32_t watchCount;                    // watches set, the first of watches
    uint32_t watches[WATCH_LIMIT];          // watched addresses, in the order they were set
    uint8_t watchFilter[WATCH_FILTER_SIZE]; // watches per address % WATCH_FILTER_SIZE
    bool watchHitPending;                   // watchHit is not reported yet
    WatchHit watchHit;                      // the last change of a watched byte
    bool countsOn;                          // every instruction run counts in lineCounts
    uint64_t *lineCounts; // LINE_COUNT_ALLOCATION words, laid out as LINE_COUNT_STRIDE says
    bool probed; // watches or counts: every instruction goes through debug_step's slow part
};

// The debugger of the program's machine cpu. Written by the UI thread and the worker under
// cpu_mutex.
extern Debugger debugger;

// No breakpoints, an empty history; allocates the history rings (once) and turns recording on.
// false, after a message on standard error, when the rings cannot be allocated (then the
// debugger works without a history).
bool init_debugger(Debugger *dbg);
// Releases the history rings; recording stops.
void destroy_debugger(Debugger *dbg);

// Executes the next instruction of cpu as step does, unless the machine is stopped or the
// instruction is a breakpoint's (then MODE_PAUSE is set and nothing runs) or the pause point of
// a step over is reached. Records the instruction in the history when it is on. True when an
// instruction ran.
inline bool debug_step(Debugger *dbg, CpuState *cpu);
// The part of debug_step behind its inline tests: the history, a step over, a resume.
bool debug_step_slow(Debugger *dbg, CpuState *cpu);

// Runs up to maxSteps instructions on the fast path exactly as that many calls of debug_step
// would: the history recorded alike, a breakpoint or a step over pausing in front of the same
// instruction. Returns the instructions run; fewer than maxSteps when the machine stopped or
// paused.
uint32_t debug_run(Debugger *dbg, CpuState *cpu, uint32_t maxSteps);

// The fast path (machine/fastpath.h) as the debugger runs it: run_steps keeping dbg's history,
// every instruction recorded exactly as debug_step records it (the same records, the same payload
// words), so stepping back takes a fast run back as it takes debug_step's; without the history
// rings, run_steps.
RunResult run_steps_recorded(CpuState *cpu, Debugger *dbg, uint32_t maxSteps);
// run_steps_recorded while dbg's history is on, run_steps otherwise, and besides, while dbg has
// watches, a pause (MODE_PAUSE, RUN_WATCHED, the hit noted in dbg) right after an instruction
// that changes a watched byte, and while its line counts are on, a count of every instruction
// run in its slot's counter.
RunResult run_steps_debugged(CpuState *cpu, Debugger *dbg, uint32_t maxSteps);

// Lays the line breakpoints onto the slots: a slot gets BREAK_LINE when a marked source line
// lies after the previous slot's line and at or before its own, so a breakpoint on a line that
// assembled to nothing stops at the next instruction below it. marked[i] != 0 for line i, lines
// 0 .. lineCount - 1; the slots are those of cpu's assembled program (lineMap, programSize).
void map_breakpoints(Debugger *dbg, const CpuState *cpu, const uint8_t *marked, int32_t lineCount);
// The slot the instruction of source line `line` (or the next one below it) was assembled
// into, or NO_SLOT when no instruction lies at or below the line.
uint32_t slot_of_line(const CpuState *cpu, int32_t line);
// The one-time breakpoint on slot (NO_SLOT: none); the previous one goes.
void set_once_breakpoint(Debugger *dbg, uint32_t slot);
// Step over from the CALL at fetch: pause when the slot after it is reached at stack depth sp.
void set_step_over(Debugger *dbg, uint32_t fetch, uint32_t sp);
// Drops the one-time breakpoint and the step over pause point.
void cancel_run_to(Debugger *dbg);
// True while a one-time breakpoint or a step over pause point waits to be reached.
bool running_to(const Debugger *dbg);
// A run request: the instruction the machine is stopped at runs even when it is a breakpoint's.
void resume_debugger(Debugger *dbg, const CpuState *cpu);
// The slot of a breakpoint stop not yet reported, or NO_SLOT; the report is taken once.
uint32_t take_breakpoint_stop(Debugger *dbg);

// pc was moved from pcBefore by something other than an instruction (a run from the start): the
// last record then says where its instruction was, rather than count back from pc.
void history_pc_moved(Debugger *dbg, uint32_t pcBefore);
// Forgets every recorded instruction (assembling, a reset, loading a source).
void clear_history(Debugger *dbg);
// Instructions that can be stepped back over.
uint64_t history_length(const Debugger *dbg);
// Takes back the last recorded instruction: pc, sp, flags, cycles, the registers, the stack and
// the memory byte it stored (through the bus, so a display, a pixel or a tone register changes
// back; a queued sample stays queued), and leaves the machine paused. false, changing nothing,
// when the history is empty.
bool step_back(Debugger *dbg, CpuState *cpu);

// --- Watches ---------------------------------------------------------------------------------

enum class WatchChange : uint8_t {
    SET,     // the address is watched now
    CLEARED, // it was, and is no longer
    FULL,    // WATCH_LIMIT watches are set already: nothing changed
    OUTSIDE, // the address lies beyond memory: nothing changed
};
// Sets a watch on address, or clears the one it has.
WatchChange toggle_watch(Debugger *dbg, uint32_t address);
bool is_watched(const Debugger *dbg, uint32_t address);
void clear_watches(Debugger *dbg);
// The change of a watched byte that paused the machine and is not reported yet; taken once.
bool take_watch_hit(Debugger *dbg, WatchHit *hit);
// A store of the instruction at fetch into address (whose filter entry is set) left the byte at
// after, from before: true, noting the hit, when the address is watched and the byte changed.
bool watch_store(Debugger *dbg, uint32_t address, uint8_t before, uint8_t after, uint32_t fetch);
// The watched bytes as they are (into before, WATCH_LIMIT bytes), and after an instruction at
// fetch ran whether it changed one of them (noting the hit).
void watched_bytes(const Debugger *dbg, const CpuState *cpu, uint8_t *before);
bool watched_bytes_changed(Debugger *dbg, const CpuState *cpu, const uint8_t *before,
                           uint32_t fetch);

// --- Line counts: how often the instruction of each slot ran while counting was on -----------

// Turns counting on or off (the counts stay). false, counting off, when the counters cannot be
// allocated.
bool set_line_counts(Debugger *dbg, bool on);
// Every count back to 0.
void clear_line_counts(Debugger *dbg);
// The runs of the instructions of slots 0 .. slots - 1 counted so far, into counts; cpu is the
// machine they ran on (its program's end bounds the slots the fast path ran).
void slot_counts(const Debugger *dbg, const CpuState *cpu, uint64_t *counts, uint32_t slots);
// The same for one slot.
uint64_t slot_count(const Debugger *dbg, const CpuState *cpu, uint32_t slot);
// One more run of the instruction in slot, counted one by one, while counting is on.
inline void count_slot(Debugger *dbg, uint32_t slot) {
    if (slot < SLOT_COUNT) dbg->lineCounts[LINE_COUNT_WORDS + slot]++;
}

// --- Going back through the history ----------------------------------------------------------

enum class BackStop : uint8_t {
    BREAKPOINT, // in front of an instruction of a breakpoint line
    WATCH,      // in front of an instruction that changed a watched byte (hit says which)
    START,      // at the start of the history
};
struct BackResult {
    BackStop stop;
    uint64_t steps; // instructions taken back
    WatchHit hit;   // for WATCH
};
// Runs back through the history, at least one instruction, until the machine stands in front of
// an instruction of a breakpoint line or one that changed a watched byte (which then holds its
// old value again), or at the start of the history; each instruction taken back as step_back
// takes it. The machine is left paused.
BackResult run_back(Debugger *dbg, CpuState *cpu);
// Goes back to stand in front of the last instruction in the history that stored into address
// (which then holds its old value; hit says what the instruction wrote). false, changing
// nothing, when no instruction in the history did. *steps: the instructions taken back.
bool back_to_writer(Debugger *dbg, CpuState *cpu, uint32_t address, WatchHit *hit, uint64_t *steps);

// An instruction ran with the history off: what the history holds is no longer the machine's
// past, so none of it can be stepped back over.
inline void drop_history(Debugger *dbg) {
    history_drop(&dbg->history);
}

// With nothing set and the history off this is step behind one test; with breakpoints only, the
// interpreter itself looks the slot up before it runs it. Everything else takes the slow part.
inline bool debug_step(Debugger *dbg, CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return false;
    if (!dbg->armed && !dbg->historyOn && !dbg->probed) [[likely]] {
        step(cpu);
        drop_history(dbg);
        return true;
    }
    const bool resuming = dbg->resumeValid && cpu->cycles == dbg->resumeCycles;
    if (!dbg->historyOn && !dbg->untilArmed && !resuming && !dbg->probed) {
        if (step_unless_flagged(cpu, dbg->breakpoints)) {
            drop_history(dbg);
            // A run to a line that ended otherwise (HLT, BRK, an error) is over.
            if ((cpu->mode & MODE_STOPPED) && dbg->onceSlot != NO_SLOT) [[unlikely]]
                cancel_run_to(dbg);
            return true;
        }
    }
    return debug_step_slow(dbg, cpu);
}
