// The instruction history: the record ring, the payload ring, the recording step and taking an
// instruction back.
//
// Runs with cpu_mutex held by the caller, like step, and includes no SDL header. Nothing here
// allocates after history_allocate. What an instruction overwrites is read off its slot before
// it runs, by the same operand rules step uses: a register byte of 64 and up is R0, an address
// operand is clamped to the last address. Whether a CALL pushed a frame and a RET popped one
// shows afterwards in sp, which moves by exactly one frame then and not at all otherwise; the
// record word keeps it as its byte.
#include "machine/history.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "devices/soundregisters.h"
#include "machine/callframe.h"
#include "machine/core.h"
#include "machine/isa.h"
#include "machine/operands.h"

static_assert(std::has_single_bit(HISTORY_RECORDS), "the record ring is indexed by masking");

namespace {

// Where an instruction's overwritten state sits in its slot: the byte positions of up to two
// register operands it writes and of the address operand of the byte it stores (0: none).
struct Effect {
    uint8_t regA;
    uint8_t regB;
    uint8_t store;
};

constexpr std::array<Effect, 256> EFFECTS = [] {
    std::array<Effect, 256> effects{};
    for (const Instruction &row : ISA)
        effects[row.opcode] = {row.writes[0], row.writes[1], row.stores};
    return effects;
}();

// --- The payload ring: words pushed and popped at its top; the oldest are overwritten. -------

uint32_t &word_at(History *h, uint64_t position) {
    return h->words[payload_index(h, position)];
}

uint64_t words_held(const History *h) {
    return h->wordTop - h->wordFloor;
}

// Payload positions below this belong to no instruction the record ring holds.
uint64_t payload_needed_from(const History *h) {
    const uint64_t noted = h->blockWords[(h->recordFloor >> HISTORY_BLOCK_SHIFT) % HISTORY_BLOCKS];
    return noted > h->wordFloor ? noted : h->wordFloor;
}

// Doubles the ring: each word it holds either stays where it is or moves up by the old capacity.
void grow_payload(History *h) {
    const uint32_t shift = h->wordShift;
    h->wordShift = shift + 1;
    for (uint64_t p = h->wordFloor; p < h->wordTop; p++) {
        const uint32_t from = payload_index_at(shift, p);
        const uint32_t to = payload_index_at(shift + 1, p);
        if (to != from) h->words[to] = h->words[from];
    }
    h->wordIndex = payload_index(h, h->wordTop);
}

// --- Recording ---------------------------------------------------------------------------

// Pushes count words (at most PAYLOAD_SLACK), overwriting the oldest once the ring is full.
void push_words(History *h, const uint32_t *words, uint32_t count) {
    std::memcpy(&h->words[h->wordIndex], words, count * sizeof *words);
    count_payload(h, count);
    raise_word_floor(h);
}

void push_word(History *h, uint32_t word) {
    push_words(h, &word, 1);
}

} // namespace

void payload_check(History *h) {
    const uint32_t capacity = payload_capacity(h);
    if (h->wordIndex >= capacity) { // the words stored past the end belong at the start
        const uint32_t past = h->wordIndex - capacity;
        std::memcpy(h->words, h->words + capacity, past * sizeof *h->words);
        h->wordIndex = past;
    }
    raise_word_floor(h); // what the ring lost to the words stored
    // Until the next check the ring writes on over the positions a capacity below those it
    // writes (with the slack above them): they must be no held instruction's, or it grows first.
    for (;;) {
        const uint32_t size = payload_capacity(h);
        const uint32_t chunkEnd = (h->wordIndex / PAYLOAD_CHUNK + 1) * PAYLOAD_CHUNK;
        const uint32_t next = chunkEnd < size ? chunkEnd : size;
        const uint64_t reach = h->wordTop + (next - h->wordIndex) + PAYLOAD_SLACK;
        if (h->wordShift == PAYLOAD_LAST_SHIFT || reach <= payload_needed_from(h) + size) {
            h->wordCheck = next;
            return;
        }
        grow_payload(h);
    }
}

// A CALL that pushed a frame: the entries it overwrote, their low part (return address, register
// entries 0-3, flags), or all of them when it changed one from entry 4 on.
uint8_t history_call_frame(History *h, const uint32_t *frame, bool always) {
    const uint32_t *const before = h->frameBefore;
    const bool high = always || std::memcmp(&before[5], &frame[5], 12 * sizeof *frame) != 0;
    uint32_t words[FRAME_ENTRIES];
    std::memcpy(words, before, 5 * sizeof *words);
    words[5] = before[FRAME_ENTRIES - 1];
    std::memcpy(&words[6], &before[5], 12 * sizeof *words);
    push_words(h, words, high ? FRAME_ENTRIES : CALL_LOW_WORDS);
    return high ? RECORD_KEPT_ALL : RECORD_KEPT_LOW;
}

// A RET that popped a frame: the registers as they were, R0-R15 when it changed one of those
// only, all when it changed one from R16 on.
uint8_t history_restored_registers(History *h, const uint8_t *regs, bool always) {
    const uint8_t *const before = h->regsBefore;
    const bool high = always || std::memcmp(&before[16], &regs[16], 48) != 0;
    const bool low = high || std::memcmp(before, regs, 16) != 0;
    if (!low) return 0;
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; i++)
        words[i] = uint32_t(before[4 * i]) | uint32_t(before[4 * i + 1]) << 8 |
                   uint32_t(before[4 * i + 2]) << 16 | uint32_t(before[4 * i + 3]) << 24;
    push_words(h, words, high ? 16 : RET_LOW_WORDS);
    return high ? RECORD_KEPT_ALL : RECORD_KEPT_LOW;
}

void history_note_store(History *h, uint32_t address) {
    // A committed tone frequency is not its high byte alone: the voice's whole value goes
    // along, so stepping back sets it exactly.
    const int voice = committing_voice(address);
    if (voice >= 0) push_word(h, audioData.tones[voice].frequency.load());
}

namespace {

// The whole record of the instruction of slot at fetch, as the machine stands before it runs.
HistoryRecord whole_record(const CpuState *cpu, uint64_t slot, const Effect &effect) {
    HistoryRecord record{};
    record.pc = cpu->pc;
    record.flags = cpu->flags;
    record.sp = static_cast<uint8_t>(cpu->sp);
    record.cycles = static_cast<uint8_t>(cpu->cycles);
    record.regA = NO_REGISTER;
    record.regB = NO_REGISTER;
    record.address = NO_STORE;
    if (effect.regA != 0) {
        record.regA = register_number(slot_byte(slot, effect.regA));
        record.oldA = cpu->regs[record.regA];
    }
    if (effect.regB != 0) {
        record.regB = register_number(slot_byte(slot, effect.regB));
        record.oldB = cpu->regs[record.regB];
    }
    if (effect.store != 0) {
        record.address = address_operand(slot >> (8 * effect.store));
        record.oldByte = cpu->memory[record.address];
    }
    return record;
}

} // namespace

void history_record(History *h, uint32_t word) {
    h->records[h->recordTop & (HISTORY_RECORDS - 1)] = word;
    h->recordTop += 1;
    if (h->recordTop - h->recordFloor > HISTORY_RECORDS)
        h->recordFloor = h->recordTop - HISTORY_RECORDS;
    note_block(h);
}

namespace {

// Records the instruction at fetch and runs it. The record word is the one the fast path writes
// for the same instruction; the payload words go first (a tone's frequency, a frame, restored
// registers), a whole record last.
void record_and_step(History *h, CpuState *cpu, uint32_t fetch) {
    const uint64_t slot = slot_bytes(cpu, fetch);
    const uint8_t opcode = slot_byte(slot, 0);
    const Effect effect = EFFECTS[opcode];
    const HistoryRecord record = whole_record(cpu, slot, effect);
    if (record.address != NO_STORE) history_note_store(h, record.address);

    const uint32_t sp = cpu->sp;
    const uint32_t cycles = cpu->cycles;
    // Whether a record word can say it all, once the instruction ran.
    auto fitsWord = [&] {
        return record.pc < RECORD_PC_LIMIT && record.flags <= (FLAG_ZERO | FLAG_NEGATIVE) &&
               slot_in_plain_memory(fetch) && record.address - fetch >= 8 &&
               cpu->cycles == cycles + 1;
    };
    uint8_t old = 0; // the byte of the record word
    if (opcode == OP_CALL) [[unlikely]] {
        const bool fits = frame_fits(sp);
        if (fits) std::memcpy(h->frameBefore, &cpu->stack[sp + 1], sizeof h->frameBefore);
        step(cpu);
        if (fits && cpu->sp == sp + FRAME_ENTRIES) {
            // A whole record always keeps the whole frame; a record word says what it keeps.
            old = RECORD_FRAME_MOVED | history_call_frame(h, &cpu->stack[sp + 1], !fitsWord());
        }
    } else if (opcode == OP_RET) [[unlikely]] {
        std::memcpy(h->regsBefore, cpu->regs, sizeof h->regsBefore);
        step(cpu);
        if (cpu->sp + FRAME_ENTRIES == sp) {
            old = RECORD_FRAME_MOVED | history_restored_registers(h, cpu->regs, !fitsWord());
        }
    } else {
        step(cpu);
        if (opcode != OP_SWAP) old = record.regA != NO_REGISTER ? record.oldA : record.oldByte;
    }

    const bool word = fitsWord();
    if (word) {
        const uint32_t flagsAndByte = uint32_t(record.flags) << RECORD_FLAGS_SHIFT | old;
        if (!transfers_control(opcode) && cpu->pc == record.pc + 8)
            history_record(h, RECORD_SEQUENTIAL | flagsAndByte);
        else
            history_record(h, record.pc << RECORD_PC_SHIFT | flagsAndByte);
        return;
    }
    uint32_t words[4];
    std::memcpy(words, &record, sizeof words);
    push_words(h, words, 4);
    history_record(h, RECORD_WHOLE);
}

} // namespace

void history_step(History *h, CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return;
    record_and_step(h, cpu, next_fetch(cpu));
}

void history_pc_moved(History *h, uint32_t pcBefore) {
    if (h->records == nullptr || h->recordTop == h->recordFloor) return;
    uint32_t &word = h->records[(h->recordTop - 1) & (HISTORY_RECORDS - 1)];
    if ((word & RECORD_SEQUENTIAL) == RECORD_SEQUENTIAL)
        word = (pcBefore - 8) << RECORD_PC_SHIFT | (word & ((1u << RECORD_PC_SHIFT) - 1));
}

void history_clear(History *h) {
    h->recordTop = 0;
    h->recordFloor = 0;
    h->wordTop = 0;
    h->wordFloor = 0;
    h->wordShift = PAYLOAD_FIRST_SHIFT;
    h->wordIndex = 0;
    h->wordCheck = 0;
    h->blockWords[0] = 0;
}

namespace {

// The whole record of the last recorded instruction and how many payload words it keeps on top
// of the ring (four when the record is there); false when those words were overwritten.
// framePart: the RECORD_KEPT_* bits of a CALL's or a RET's payload (all of it for a whole
// record).
bool last_record(History *h, CpuState *cpu, HistoryRecord *record, uint64_t *kept,
                 uint8_t *framePart) {
    const uint32_t word = h->records[(h->recordTop - 1) & (HISTORY_RECORDS - 1)];
    if (word == RECORD_WHOLE) {
        if (words_held(h) < 4) return false;
        uint32_t words[4];
        for (uint32_t i = 0; i < 4; i++)
            words[i] = word_at(h, h->wordTop - 4 + i);
        std::memcpy(record, words, sizeof words);
        *kept = 4;
        *framePart = RECORD_KEPT_ALL;
        return true;
    }
    // The instruction's slot holds what it held when the instruction ran (it stored nothing
    // into itself), so what it overwrote is read off it as when it was recorded.
    *kept = 0;
    *framePart = 0;
    const uint32_t pc =
        (word & RECORD_SEQUENTIAL) == RECORD_SEQUENTIAL ? cpu->pc - 8 : word >> RECORD_PC_SHIFT;
    uint32_t start = pc;
    if (start > MAX_ADDRESS || start >= cpu->programSize) start = 0;
    const uint32_t fetch = start + start % 8;
    const uint64_t slot = slot_bytes(cpu, fetch);
    const uint8_t opcode = slot_byte(slot, 0);
    const uint8_t old = static_cast<uint8_t>(word);
    *record = whole_record(cpu, slot, EFFECTS[opcode]);
    record->pc = pc;
    record->flags = static_cast<uint8_t>((word >> RECORD_FLAGS_SHIFT) & 3);
    record->cycles = static_cast<uint8_t>(cpu->cycles - 1);
    if (opcode == OP_SWAP) {
        // Undone by itself: each register gets the other's value back.
        std::swap(record->oldA, record->oldB);
    } else if (record->regA != NO_REGISTER) {
        record->oldA = old;
    } else if (record->address != NO_STORE) {
        record->oldByte = old;
    } else if (opcode == OP_CALL && (old & RECORD_FRAME_MOVED)) {
        record->sp = static_cast<uint8_t>(cpu->sp - FRAME_ENTRIES);
        *framePart = old & (RECORD_KEPT_LOW | RECORD_KEPT_ALL);
    } else if (opcode == OP_RET && (old & RECORD_FRAME_MOVED)) {
        record->sp = static_cast<uint8_t>(cpu->sp + FRAME_ENTRIES);
        *framePart = old & (RECORD_KEPT_LOW | RECORD_KEPT_ALL);
    }
    return true;
}

} // namespace

bool history_undo(History *h, CpuState *cpu, bool dry, Undone *undone) {
    undone->address = NO_STORE;
    if (h->records == nullptr || h->recordTop == h->recordFloor) return false;
    HistoryRecord record;
    uint64_t kept = 0;
    uint8_t framePart = 0;
    if (!last_record(h, cpu, &record, &kept, &framePart)) return false;
    const uint64_t wordTop = h->wordTop - kept; // the top of the record's other payload words
    // A whole record names what it restores; one that names a register, a byte or a frame that
    // cannot be is not this history's, and the history ends there.
    const bool registerOk = (record.regA < 64 || record.regA == NO_REGISTER) &&
                            (record.regB < 64 || record.regB == NO_REGISTER);
    const bool storeOk = record.address <= MAX_ADDRESS || record.address == NO_STORE;
    if (!registerOk || !storeOk) return false;

    // The payload words this record owns, at the top of their ring; a record whose words were
    // overwritten is past the start of what the history holds.
    const bool pushedFrame = cpu->sp == record.sp + FRAME_ENTRIES;
    const bool poppedFrame = cpu->sp + FRAME_ENTRIES == record.sp;
    const int voice = record.address != NO_STORE ? committing_voice(record.address) : -1;
    const uint64_t held = words_held(h) - kept;
    uint64_t used = 0;
    if (pushedFrame) {
        if (!frame_fits(record.sp)) return false;
        used = call_payload_words(framePart);
    } else if (poppedFrame) {
        used = ret_payload_words(framePart);
    } else if (voice >= 0) {
        used = 1;
    }
    if (held < used) return false;
    const uint64_t first = wordTop - used; // the record's first payload word

    if (pushedFrame && used > 0) {
        // Entries not kept are as the CALL left them, which is as they were.
        uint32_t *const frame = &cpu->stack[record.sp + 1];
        for (uint32_t i = 0; i < 5; i++)
            frame[i] = word_at(h, first + i);
        frame[FRAME_ENTRIES - 1] = word_at(h, first + 5);
        for (uint32_t i = CALL_LOW_WORDS; i < used; i++)
            frame[i - 1] = word_at(h, first + i);
    } else if (poppedFrame) {
        for (uint32_t i = 0; i < 4 * used; i++)
            cpu->regs[i] = static_cast<uint8_t>(word_at(h, first + i / 4) >> (8 * (i % 4)));
    }
    if (record.address != NO_STORE) {
        *undone = {record.address, cpu->memory[record.address], record.oldByte};
    }
    if (record.address != NO_STORE && dry) {
        cpu->memory[record.address] = record.oldByte;
    } else if (record.address != NO_STORE) {
        if (voice >= 0) {
            cpu->memory[record.address] = record.oldByte;
            audioData.tones[voice].frequency.store(static_cast<uint16_t>(word_at(h, first)));
        } else if (record.address == SAMPLE_HIGH_ADDRESS) {
            cpu->memory[record.address] = record.oldByte; // a queued sample stays queued
        } else {
            write_mem(cpu, record.address, record.oldByte); // a display, a pixel, a voice
        }
    }
    if (record.regB != NO_REGISTER) cpu->regs[record.regB] = record.oldB;
    if (record.regA != NO_REGISTER) cpu->regs[record.regA] = record.oldA;
    cpu->pc = record.pc;
    cpu->sp = record.sp;
    cpu->flags = record.flags;
    cpu->cycles -= static_cast<uint8_t>(static_cast<uint8_t>(cpu->cycles) - record.cycles);
    cpu->mode = static_cast<uint8_t>((cpu->mode & ~MODE_STOPPED) | MODE_PAUSE);

    h->recordTop -= 1;
    h->wordTop -= used + kept;
    h->wordIndex = payload_index(h, h->wordTop);
    h->wordCheck = h->wordIndex; // the next words counted check again
    return true;
}

// The machine copy back_to_writer looks back on, allocated at its first use.

bool history_allocate(History *h) {
    if (h->records == nullptr)
        h->records = static_cast<uint32_t *>(std::calloc(HISTORY_RECORDS, sizeof(uint32_t)));
    if (h->words == nullptr)
        h->words =
            static_cast<uint32_t *>(std::calloc(HISTORY_WORDS + PAYLOAD_SLACK, sizeof(uint32_t)));
    history_clear(h);
    return history_ready(h);
}

void history_release(History *h) {
    std::free(h->records);
    std::free(h->words);
    h->records = nullptr;
    h->words = nullptr;
    history_clear(h);
}

void history_push(History *h, const uint32_t *words, uint32_t count) {
    push_words(h, words, count);
}
