// Debugging the simulated program: breakpoints on instruction slots, a pause at a chosen return
// point (step over, run to a line), and the history of executed instructions for stepping back.
//
// Everything here runs with cpu_mutex held by the caller, as step does; the worker and the UI
// thread both execute through debug_step. Includes no SDL header. The history is a ring of
// compact records, one 32-bit word per instruction: pc (unless the instruction only moved it on
// by 8) and flags as they were and the one byte the instruction overwrote (a register or a
// memory byte; for CALL and RET whether a frame moved and how much of what it overwrote is in
// the payload). Which register or byte that was is read off the instruction's slot again when it
// is stepped back over: stepping back goes in the reverse order, so the slot holds the bytes it
// held when the instruction ran. An instruction for which that does not hold (its slot over the
// switch window or at the end of memory, a store into its own slot, pc beyond 21 bits, a failed
// division) keeps its whole record in the payload: a second ring of words that also keeps what a
// CALL's frame and a RET's restored registers overwrote, when they changed it, and a committed
// tone frequency.
#pragma once

#include <cstdint>

#include "machine/core.h"
#include "machine/memory.h"

// Bits of Debugger::breakpoints, one byte per slot.
constexpr uint8_t BREAK_LINE = 0x01; // a breakpoint the user set on a source line
constexpr uint8_t BREAK_ONCE = 0x02; // the one-time breakpoint of a run to the caret line

constexpr uint32_t HISTORY_RECORDS = 1u << 20; // instructions the record ring holds (4 MiB)
// Words the payload ring holds at most (48 MiB): enough for the most a million instructions can
// keep, about 11.3 words an instruction: a CALL keeps at most 18 and a RET 16, and a RET keeps
// anything only when a register changed after its frame was pushed, which takes an instruction
// of its own. A new history's ring holds 3 << PAYLOAD_FIRST_SHIFT words (768 KiB) and doubles
// whenever it would otherwise overwrite the payload of an instruction the record ring holds:
// most programs keep far less than the most, and a ring that stays small stays in the caches.
constexpr uint32_t HISTORY_WORDS = 12u << 20;
constexpr uint32_t PAYLOAD_FIRST_SHIFT = 16;
constexpr uint32_t PAYLOAD_LAST_SHIFT = 22;
static_assert(3u << PAYLOAD_LAST_SHIFT == HISTORY_WORDS);
// The ring checks whether it must grow every PAYLOAD_CHUNK words, before it writes on over them.
constexpr uint32_t PAYLOAD_CHUNK = 1u << 14;
// The payload top is noted each time the record top reaches a multiple of 1 << HISTORY_BLOCK_SHIFT,
// in blockWords (HISTORY_BLOCKS of them, by block number modulo HISTORY_BLOCKS): the payload of
// an instruction recorded after such a point starts at or above the note.
constexpr uint32_t HISTORY_BLOCK_SHIFT = 14;
constexpr uint32_t HISTORY_BLOCKS = 128; // more than the record ring's 64 blocks
// Words above the payload ring's top that are free to be written: the fast path stores the whole
// part of a frame it may keep there before it knows how much of it counts. The ring's array has
// as many words past its end (of the ring at its largest, and so at every size), so that such a
// store never wraps.
constexpr uint32_t PAYLOAD_SLACK = FRAME_ENTRIES;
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
// The byte of a CALL's and a RET's record word: whether the frame moved, and what of the state it
// overwrote the payload keeps:
//   CALL, RECORD_KEPT_LOW: the frame's entries as they were, its return address, register
//         entries 0-3 and flags (6 words, in that order); RECORD_KEPT_ALL: those 6 and then
//         register entries 4-15 (18 words), when the CALL changed an entry from 4 on;
//   RET,  only when it changed a register: RECORD_KEPT_LOW, the registers R0-R15 as they were,
//         four to a word in register order (the lowest register in the low byte; 4 words);
//         RECORD_KEPT_ALL, all 64 (16 words), when it changed one from R16 on.
// Most programs keep to the low registers, whose part is small.
constexpr uint8_t RECORD_FRAME_MOVED = 0x01;
constexpr uint8_t RECORD_KEPT_LOW = 0x02;
constexpr uint8_t RECORD_KEPT_ALL = 0x04;
constexpr uint32_t CALL_LOW_WORDS = 6;
constexpr uint32_t RET_LOW_WORDS = 4;
inline uint32_t call_payload_words(uint8_t kept) {
    return kept & RECORD_KEPT_ALL ? FRAME_ENTRIES : kept & RECORD_KEPT_LOW ? CALL_LOW_WORDS : 0;
}
inline uint32_t ret_payload_words(uint8_t kept) {
    return kept & RECORD_KEPT_ALL ? 16 : kept & RECORD_KEPT_LOW ? RET_LOW_WORDS : 0;
}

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
    uint32_t *words;      // HISTORY_WORDS + PAYLOAD_SLACK payload words
    uint64_t wordTop;     // the same counts for the payload ring
    uint64_t wordFloor;
    uint32_t wordShift; // the payload ring holds 3 << wordShift words now
    uint32_t wordIndex; // where wordTop lies in the ring: payload_index(dbg, wordTop)
    uint32_t wordCheck; // the index from which the ring checks again whether it must grow
    uint64_t blockWords[HISTORY_BLOCKS];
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
// tone frequency); history_call_frame keeps what a CALL's frame changed (all of it when always is
// set), given frameBefore holding the 18 stack entries as they were and frame pointing at the
// entries now; history_restored_registers does the same for a RET, given regsBefore holding the
// registers as they were. Both return the RECORD_KEPT_* bits of what they kept.
void history_step(Debugger *dbg, CpuState *cpu);
void history_note_store(Debugger *dbg, uint32_t address);
uint8_t history_call_frame(Debugger *dbg, const uint32_t *frame, bool always);
uint8_t history_restored_registers(Debugger *dbg, const CpuState *cpu, bool always);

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

// The words the payload ring holds now.
inline uint32_t payload_capacity(const Debugger *dbg) {
    return 3u << dbg->wordShift;
}
// The index in a payload ring of 3 << shift words of the word at a position counted from the
// start: the position modulo the ring's capacity.
inline uint32_t payload_index_at(uint32_t shift, uint64_t position) {
    // 2^32 is 1 modulo 3, and x % 3 is spelled as the multiplication a compiler would make of it
    // anyway, so that no division creeps in where the code is laid out for size.
    auto modulo3 = [](uint32_t x) {
        return x - 3 * static_cast<uint32_t>((uint64_t(x) * 0xAAAAAAABu) >> 33);
    };
    const uint64_t block = position >> shift;
    const uint32_t third =
        modulo3(static_cast<uint32_t>(block >> 32) + modulo3(static_cast<uint32_t>(block)));
    return third << shift | static_cast<uint32_t>(position & ((uint64_t(1) << shift) - 1));
}
inline uint32_t payload_index(const Debugger *dbg, uint64_t position) {
    return payload_index_at(dbg->wordShift, position);
}
// Drops the oldest payload words where the ring, its slack above the top included, is full.
inline void raise_word_floor(Debugger *dbg) {
    if (dbg->wordTop + PAYLOAD_SLACK - dbg->wordFloor > payload_capacity(dbg))
        dbg->wordFloor = dbg->wordTop + PAYLOAD_SLACK - payload_capacity(dbg);
}
// n words stored at the ring's top (&words[wordIndex], into the slack past the end of the ring if
// need be) join the payload. At a check, the words past the end go to the start, and the ring
// grows first if what it writes on over until the next check is still needed.
void payload_check(Debugger *dbg);
inline void count_payload(Debugger *dbg, uint32_t n) {
    dbg->wordTop += n;
    dbg->wordIndex += n;
    if (dbg->wordIndex >= dbg->wordCheck) [[unlikely]]
        payload_check(dbg);
}
// The record top reached a multiple of 1 << HISTORY_BLOCK_SHIFT: notes the payload top there.
inline void note_block(Debugger *dbg) {
    if ((dbg->recordTop & ((1u << HISTORY_BLOCK_SHIFT) - 1)) == 0)
        dbg->blockWords[(dbg->recordTop >> HISTORY_BLOCK_SHIFT) % HISTORY_BLOCKS] = dbg->wordTop;
}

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
