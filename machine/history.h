// The instruction history of the simulated machine: a ring of compact records, one 32-bit word
// per executed instruction, and a ring of payload words for what a record word cannot hold, with
// the recording step, the pieces the fast path records with, and taking an instruction back.
//
// A record word keeps pc (unless the instruction only moved it on by 8) and flags as they were
// and the one byte the instruction overwrote (a register or a memory byte; for CALL and RET
// whether a frame moved and how much of what it overwrote is in the payload). Which register or
// byte that was is read off the instruction's slot again when it is stepped back over: stepping
// back goes in the reverse order, so the slot holds the bytes it held when the instruction ran.
// An instruction for which that does not hold (its slot over the switch window or at the end of
// memory, a store into its own slot, pc beyond 21 bits, a failed division) keeps its whole record
// in the payload, which also keeps what a CALL's frame and a RET's restored registers overwrote,
// when they changed it, and a committed tone frequency.
//
// Runs with cpu_mutex held by the caller, like step, and includes no SDL header. Knows nothing of
// breakpoints, watches or the fast path: the debugger and the fast path record through it.
#pragma once

#include <cstdint>

#include "devices/soundregisters.h"
#include "machine/callframe.h"
#include "machine/memory.h"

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

// The two rings and the counts that place them.
struct History {
    uint32_t *records;    // HISTORY_RECORDS record words, allocated by history_allocate
    uint64_t recordTop;   // records ever written less those stepped back over
    uint64_t recordFloor; // the oldest record still held
    uint32_t *words;      // HISTORY_WORDS + PAYLOAD_SLACK payload words
    uint64_t wordTop;     // the same counts for the payload ring
    uint64_t wordFloor;
    uint32_t wordShift; // the payload ring holds 3 << wordShift words now
    uint32_t wordIndex; // where wordTop lies in the ring: payload_index(h, wordTop)
    uint32_t wordCheck; // the index from which the ring checks again whether it must grow
    uint64_t blockWords[HISTORY_BLOCKS];
    uint32_t frameBefore[FRAME_ENTRIES]; // a CALL's stack entries before it ran
    uint8_t regsBefore[64];              // a RET's registers before it ran
};

// Allocates the rings (once; they stay allocated) and empties the history. false when they
// cannot be allocated.
bool history_allocate(History *h);
// Releases the rings; the history is empty.
void history_release(History *h);
// Whether the rings are allocated, so that there is a history to record into.
inline bool history_ready(const History *h) {
    return h->records != nullptr && h->words != nullptr;
}
// Forgets every recorded instruction.
void history_clear(History *h);
// Instructions that can be stepped back over.
inline uint64_t history_length(const History *h) {
    return h->recordTop - h->recordFloor;
}

// --- Recording ---------------------------------------------------------------------------------

// Records the next instruction of cpu and runs it with step (nothing while a stop bit is set).
void history_step(History *h, CpuState *cpu);
// One record word onto the record ring, the oldest overwritten once it is full.
void history_record(History *h, uint32_t word);
// count payload words (at most PAYLOAD_SLACK) onto the payload ring.
void history_push(History *h, const uint32_t *words, uint32_t count);
// Where the next payload words go: up to PAYLOAD_SLACK of them may be stored there before
// count_payload counts how many of them join the payload.
inline uint32_t *payload_top(History *h) {
    return &h->words[h->wordIndex];
}
// What a store into address overwrites besides its byte (a committed tone frequency).
void history_note_store(History *h, uint32_t address);
// What a CALL's frame changed (all of it when always is set), given frameBefore holding the 18
// stack entries as they were and frame pointing at the entries now; and the same for a RET,
// given regsBefore holding the registers as they were and regs the registers now. Both return
// the RECORD_KEPT_* bits of what they kept.
uint8_t history_call_frame(History *h, const uint32_t *frame, bool always);
uint8_t history_restored_registers(History *h, const uint8_t *regs, bool always);
// pc was moved from pcBefore by something other than an instruction (a run from the start): the
// last record then says where its instruction was, rather than count back from pc.
void history_pc_moved(History *h, uint32_t pcBefore);

// --- Taking back ---------------------------------------------------------------------------

// What taking back an instruction changed in memory: the byte it stored (NO_STORE: none), its
// value after the instruction and the value it got back.
struct Undone {
    uint32_t address;
    uint8_t after;
    uint8_t before;
};
// Takes back the last recorded instruction: pc, sp, flags, cycles, the registers, the stack and
// the memory byte it stored (through the bus, so a display, a pixel or a tone register changes
// back; a queued sample stays queued), and leaves the machine paused. dry: on a copy of the
// machine, looking back without going there: the memory byte is set without its device effect.
// false, changing nothing, when the history is empty or its oldest record was reached.
bool history_undo(History *h, CpuState *cpu, bool dry, Undone *undone);

// --- The rings' placement, inline for the fast path -------------------------------------------

// The words the payload ring holds now.
inline uint32_t payload_capacity(const History *h) {
    return 3u << h->wordShift;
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
inline uint32_t payload_index(const History *h, uint64_t position) {
    return payload_index_at(h->wordShift, position);
}
// Drops the oldest payload words where the ring, its slack above the top included, is full.
inline void raise_word_floor(History *h) {
    if (h->wordTop + PAYLOAD_SLACK - h->wordFloor > payload_capacity(h))
        h->wordFloor = h->wordTop + PAYLOAD_SLACK - payload_capacity(h);
}
// n words stored at the ring's top (&words[wordIndex], into the slack past the end of the ring if
// need be) join the payload. At a check, the words past the end go to the start, and the ring
// grows first if what it writes on over until the next check is still needed.
void payload_check(History *h);
inline void count_payload(History *h, uint32_t n) {
    h->wordTop += n;
    h->wordIndex += n;
    if (h->wordIndex >= h->wordCheck) [[unlikely]]
        payload_check(h);
}
// The record top reached a multiple of 1 << HISTORY_BLOCK_SHIFT: notes the payload top there.
inline void note_block(History *h) {
    if ((h->recordTop & ((1u << HISTORY_BLOCK_SHIFT) - 1)) == 0)
        h->blockWords[(h->recordTop >> HISTORY_BLOCK_SHIFT) % HISTORY_BLOCKS] = h->wordTop;
}

// An instruction ran with the history off: what the history holds is no longer the machine's
// past, so none of it can be stepped back over.
inline void history_drop(History *h) {
    h->recordFloor = h->recordTop;
    h->wordFloor = h->wordTop;
}

// --- CALL and RET on the fast path, recorded ---------------------------------------------------
//
// The payload of a CALL and a RET, kept while the frame moves rather than after it, for the
// fast path's registers (one word each, machine/callframe.h): the same words the recording step
// keeps (history_call_frame, history_restored_registers), found by comparing whole vectors of
// entries and registers instead of one at a time. The ring's floor is brought up at
// the end of the run: the top only grows while it goes on.

// The payload of a CALL or a RET is stored at the ring's top (its slack past the end of the ring
// included) and then counted (count_payload): n words of it join the ring, the rest is left to
// be overwritten.

// A CALL whose frame fits: pushes the frame of the registers w and keeps the entries it
// overwrites, their low part or, when it changes an entry from 4 on, all of them. Returns the
// RECORD_KEPT_* bits.
//
// All of them are stored either way, and counted only when they changed: nothing here should
// wait for the comparison but the count. And the count is chosen by a branch on the comparison
// rather than computed from it, so that nothing after the CALL waits for it either: the fresh
// entries are loaded from registers written just before, and a count computed from them held up
// the ring's top, and with it the next CALL's payload, for 7 % of the mixed loop's rate.
[[gnu::always_inline]] inline uint8_t history_push_frame(History *h, CpuState *cpu,
                                                         const uint32_t *w, uint32_t returnAddress,
                                                         uint8_t flags) {
    uint32_t *const frame = &cpu->stack[cpu->sp + 1];
#if defined(__SSE2__)
    uint32_t *const to = payload_top(h);
    auto entries = [&](int q) { return reinterpret_cast<__m128i *>(frame + 1 + 4 * q); };
    auto load = [](const void *at) { return _mm_loadu_si128(static_cast<const __m128i *>(at)); };
    const __m128i fresh0 = register_entries(w, 0);
    const __m128i fresh1 = register_entries(w, 1);
    const __m128i fresh2 = register_entries(w, 2);
    const __m128i fresh3 = register_entries(w, 3);
    const __m128i old0 = load(entries(0));
    const __m128i old1 = load(entries(1));
    const __m128i old2 = load(entries(2));
    const __m128i old3 = load(entries(3));
    const uint32_t oldReturn = frame[0];
    const uint32_t oldFlags = frame[FRAME_ENTRIES - 1];
    // The payload's layout: return address, entries 0-3, flags, entries 4-15.
    to[0] = oldReturn;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 1), old0);
    to[5] = oldFlags;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 6), old1);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 10), old2);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 14), old3);
    const __m128i highSame =
        _mm_and_si128(_mm_cmpeq_epi32(fresh1, old1),
                      _mm_and_si128(_mm_cmpeq_epi32(fresh2, old2), _mm_cmpeq_epi32(fresh3, old3)));
    const uint32_t high = _mm_movemask_epi8(highSame) != 0xFFFF;
    _mm_storeu_si128(entries(0), fresh0);
    _mm_storeu_si128(entries(1), fresh1);
    _mm_storeu_si128(entries(2), fresh2);
    _mm_storeu_si128(entries(3), fresh3);
    frame[0] = returnAddress;
    frame[FRAME_ENTRIES - 1] = flags;
    cpu->sp += FRAME_ENTRIES;
    if (high) [[unlikely]] {
        count_payload(h, FRAME_ENTRIES);
        return RECORD_KEPT_ALL;
    }
    count_payload(h, CALL_LOW_WORDS);
    return RECORD_KEPT_LOW;
#else
    std::memcpy(h->frameBefore, frame, sizeof h->frameBefore);
    push_frame_words(frame, w, returnAddress, flags);
    cpu->sp += FRAME_ENTRIES;
    return history_call_frame(h, frame, false);
#endif
}

// A RET that pops a frame into the registers w: keeps the registers as they were when it changes
// them. Mostly it changes none, and then it stores nothing either. Returns the frame's flags;
// pc is its return address, *kept the RECORD_KEPT_* bits. unchanged: the caller knows that the
// registers are what the frame holds (none of them was written since the frame's CALL), and they
// are not compared.
[[gnu::always_inline]] inline uint8_t history_pop_frame(History *h, CpuState *cpu, uint32_t *w,
                                                        uint32_t *pc, uint8_t *kept,
                                                        bool unchanged) {
    cpu->sp -= FRAME_ENTRIES;
    const uint32_t *const frame = &cpu->stack[cpu->sp + 1];
    *pc = frame[0];
    *kept = 0;
    if (unchanged) return static_cast<uint8_t>(frame[FRAME_ENTRIES - 1]);
#if defined(__SSE2__)
    auto load = [](const void *from) {
        return _mm_loadu_si128(static_cast<const __m128i *>(from));
    };
    // The entries the frame brings back where they differ from the registers' (R(4k+3) stays,
    // whatever the top byte of a frame entry holds).
    const __m128i keep = _mm_set1_epi32(static_cast<int>(FRAME_ENTRY_MASK));
    auto change = [&](int q) __attribute__((always_inline)) {
        return _mm_and_si128(_mm_xor_si128(register_entries_apart(w, q), load(frame + 1 + 4 * q)),
                             keep);
    };
    const __m128i change0 = change(0);
    const __m128i change1 = change(1);
    const __m128i change2 = change(2);
    const __m128i change3 = change(3);
    const __m128i zero = _mm_setzero_si128();
    auto none = [&](__m128i x) { return _mm_movemask_epi8(_mm_cmpeq_epi8(x, zero)) == 0xFFFF; };
    const __m128i high = _mm_or_si128(change1, _mm_or_si128(change2, change3));
    if (!none(_mm_or_si128(change0, high))) [[unlikely]] {
        const __m128i before0 = register_bytes(w, 0);
        const __m128i before1 = register_bytes(w, 1);
        const __m128i before2 = register_bytes(w, 2);
        const __m128i before3 = register_bytes(w, 3);
        uint32_t *const to = payload_top(h);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to), before0);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 4), before1);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 8), before2);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + 12), before3);
        store_register_words(w, 0, _mm_xor_si128(before0, change0));
        store_register_words(w, 1, _mm_xor_si128(before1, change1));
        store_register_words(w, 2, _mm_xor_si128(before2, change2));
        store_register_words(w, 3, _mm_xor_si128(before3, change3));
        const bool whole = !none(high);
        *kept = whole ? RECORD_KEPT_ALL : RECORD_KEPT_LOW;
        count_payload(h, whole ? 16 : RET_LOW_WORDS);
    }
#else
    for (uint32_t i = 0; i < 64; i++)
        h->regsBefore[i] = static_cast<uint8_t>(w[i]);
    pop_frame_words(frame, w);
    uint8_t regs[64];
    for (uint32_t i = 0; i < 64; i++)
        regs[i] = static_cast<uint8_t>(w[i]);
    *kept = history_restored_registers(h, regs, false);
#endif
    return static_cast<uint8_t>(frame[FRAME_ENTRIES - 1]);
}
