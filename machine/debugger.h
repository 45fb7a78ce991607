// Debugging the simulated program: breakpoints on instruction slots, a pause at a chosen return
// point (step over, run to a line), and the history of executed instructions for stepping back.
//
// Everything here runs with cpu_mutex held by the caller, as step does; the worker and the UI
// thread both execute through debug_step. Includes no SDL header. The history is a ring of
// compact records, one 32-bit word per instruction: pc (unless the instruction only moved it on
// by 8) and flags as they were and the one byte the instruction overwrote (a register or a
// memory byte; for CALL and RET whether a frame moved). Which register or byte that was is read off
// the instruction's slot again when it is stepped back over: stepping back goes in the reverse
// order, so the slot holds the bytes it held when the instruction ran. An instruction for which
// that does not hold (its slot over the switch window or at the end of memory, a store into its own
// slot, pc beyond 21 bits, a failed division) keeps its whole record in the payload: a second ring
// of words that also keeps a CALL's overwritten stack entries, the registers a RET restored and a
// committed tone frequency, packed to what actually changed.
#pragma once

#include <cstdint>

#include "machine/core.h"
#include "machine/memory.h"

// Bits of Debugger::breakpoints, one byte per slot.
constexpr uint8_t BREAK_LINE = 0x01; // a breakpoint the user set on a source line
constexpr uint8_t BREAK_ONCE = 0x02; // the one-time breakpoint of a run to the caret line

constexpr uint32_t HISTORY_RECORDS = 1u << 20; // instructions the record ring holds (4 MiB)
// Words of the payload ring (48 MiB): enough for the most a million instructions can keep (a CALL
// and a RET every two instructions, 18 + 2 words). Not a power of two: positions wrap by modulo.
constexpr uint32_t HISTORY_WORDS = 12u << 20;
// The index in the payload ring of the word at a position counted from the start: the position
// modulo HISTORY_WORDS (3 << 22), worked out without a division.
inline uint32_t payload_index(uint64_t position) {
    static_assert(HISTORY_WORDS == 3u << 22);
    return static_cast<uint32_t>(((position >> 22) % 3) << 22 | (position & ((1u << 22) - 1)));
}
constexpr uint32_t NO_SLOT = 0xFFFFFFFF;  // no one-time breakpoint, no stop to report
constexpr uint32_t NO_STORE = 0xFFFFFFFF; // a record whose instruction stored no byte
constexpr uint8_t NO_REGISTER = 0xFF;     // a record's unused register entry

// A record word: bits 0-7 the overwritten byte, 8-9 flags, 10-30 pc (all before the instruction
// ran). With bit 31 set instead of a pc: RECORD_SEQUENTIAL, an instruction other than a jump,
// branch, CALL or RET that left pc 8 further on (so pc was the present pc - 8); RECORD_WHOLE
// alone, the whole record is the top four words of the payload ring.
constexpr uint32_t RECORD_FLAGS_SHIFT = 8;
constexpr uint32_t RECORD_PC_SHIFT = 10;
constexpr uint32_t RECORD_PC_LIMIT = 1u << 21; // pc of a record word stays below this
constexpr uint32_t RECORD_WHOLE = 0x80000000;
constexpr uint32_t RECORD_SEQUENTIAL = 0x80000400;
// The byte of a CALL's and a RET's record word: whether the frame moved, and for a RET whether
// the registers it changed are in the payload (none changed: no payload).
constexpr uint8_t RECORD_FRAME_MOVED = 0x01;
constexpr uint8_t RECORD_REGISTERS_KEPT = 0x02;

// One executed instruction in full, as the machine was before it ran (16 bytes, four payload
// words), for an instruction whose record word cannot say it.
struct HistoryRecord {
    uint32_t pc;      // pc before the instruction
    uint32_t address; // the memory byte it stored, or NO_STORE
    uint8_t oldByte;  // that byte's value before the store
    uint8_t flags;    // flags before
    uint8_t sp;       // sp before (never above 254)
    uint8_t cycles;   // low byte of cycles before: the instruction counted 0 or 1
    uint8_t regA;     // first register it wrote, or NO_REGISTER
    uint8_t oldA;     // its value before
    uint8_t regB;     // second register (SWAP), or NO_REGISTER
    uint8_t oldB;
};
static_assert(sizeof(HistoryRecord) == 16);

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

    bool historyOn;       // debug_step records every instruction it runs
    uint32_t *records;    // HISTORY_RECORDS record words, allocated by init_debugger
    uint64_t recordTop;   // records ever written less those stepped back over
    uint64_t recordFloor; // the oldest record still held
    uint32_t *words;      // HISTORY_WORDS payload words
    uint64_t wordTop;     // the same counts for the payload ring
    uint64_t wordFloor;
    uint32_t frameBefore[FRAME_ENTRIES]; // a CALL's stack entries before it ran
    uint8_t regsBefore[64];              // a RET's registers before it ran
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

// The pieces of the history for the fast path's own recording, which writes the records itself:
// history_step records and runs the next instruction as debug_step does with the history on;
// history_note_store keeps what a store into address overwrites besides its byte (a committed
// tone frequency); history_call_frame keeps the 18 stack entries a CALL's frame overwrote, given
// frameBefore holding them; history_restored_registers keeps the registers a RET changed, given
// regsBefore holding them all, when some did or always is set, and says whether it kept them.
void history_step(Debugger *dbg, CpuState *cpu);
void history_note_store(Debugger *dbg, uint32_t address);
void history_call_frame(Debugger *dbg);
bool history_restored_registers(Debugger *dbg, const CpuState *cpu, bool always);
// The payload of a RET that changed the registers in changed (bit i: register i), before[i]
// their old values: the old values four to a word in register order, then the 64-bit mask (low
// word last).
void history_push_registers(Debugger *dbg, const uint8_t *before, uint64_t changed);

// The address step fetches the next instruction from (the program's wrap to 0 and the offset a
// not-taken branch leaves applied).
uint32_t next_fetch(const CpuState *cpu);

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

// An instruction ran with the history off: what the history holds is no longer the machine's
// past, so none of it can be stepped back over.
inline void drop_history(Debugger *dbg) {
    dbg->recordFloor = dbg->recordTop;
    dbg->wordFloor = dbg->wordTop;
}

// With nothing set and the history off this is step behind one test; with breakpoints only, the
// interpreter itself looks the slot up before it runs it. Everything else takes the slow part.
inline bool debug_step(Debugger *dbg, CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return false;
    if (!dbg->armed && !dbg->historyOn) [[likely]] {
        step(cpu);
        drop_history(dbg);
        return true;
    }
    const bool resuming = dbg->resumeValid && cpu->cycles == dbg->resumeCycles;
    if (!dbg->historyOn && !dbg->untilArmed && !resuming) {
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
