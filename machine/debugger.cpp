// Breakpoints, pause points, watched addresses, line counts and the history of executed
// instructions of the simulated machine, and going back through that history.
//
// Runs with cpu_mutex held by the caller, like step, and includes no SDL header. Nothing here
// allocates after init_debugger but the line counters (when counting is turned on, and afresh
// when they are cleared), the machine copy back_to_writer looks back on (at its first use) and
// slot_count's scratch. With
// no breakpoint set and the history off, debug_step is step behind one test; with breakpoints it
// adds a look-up of one byte per instruction; with the history it writes one 32-bit record word per
// instruction before running it.
//
// What an instruction overwrites is read off its slot before it runs, by the same operand rules
// step uses: a register byte of 64 and up is R0, an address operand is clamped to the last
// address. Whether a CALL pushed a frame and a RET popped one shows afterwards in sp, which moves
// by exactly one frame then and not at all otherwise; the record word keeps it as its byte.
#include "machine/debugger.h"

#include <array>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "devices/soundregisters.h"
#include "machine/core.h"
#include "machine/fastpath.h"
#include "machine/isa.h"
#include "machine/operands.h"

Debugger debugger;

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

void update_armed(Debugger *dbg) {
    dbg->armed = dbg->lineSlots > 0 || dbg->onceSlot != NO_SLOT || dbg->untilArmed;
}

void update_probed(Debugger *dbg) {
    dbg->probed = dbg->watchCount > 0 || dbg->countsOn;
}

// The fast path returns in front of every slot the debugger has to look at: one with a
// breakpoint, and the pause point of a step over.
void sync_hook(const Debugger *dbg, uint32_t slot) {
    if (slot >= SLOT_COUNT) return;
    const bool until = dbg->untilArmed && dbg->untilFetch / 8 == slot;
    set_slot_hook(nullptr, slot, dbg->breakpoints[slot] != 0 || until);
}

// --- The payload ring: words pushed and popped at its top; the oldest are overwritten. -------

uint32_t &word_at(Debugger *dbg, uint64_t position) {
    return dbg->words[payload_index(dbg, position)];
}

uint64_t words_held(const Debugger *dbg) {
    return dbg->wordTop - dbg->wordFloor;
}

// Payload positions below this belong to no instruction the record ring holds.
uint64_t payload_needed_from(const Debugger *dbg) {
    const uint64_t noted =
        dbg->blockWords[(dbg->recordFloor >> HISTORY_BLOCK_SHIFT) % HISTORY_BLOCKS];
    return noted > dbg->wordFloor ? noted : dbg->wordFloor;
}

// Doubles the ring: each word it holds either stays where it is or moves up by the old capacity.
void grow_payload(Debugger *dbg) {
    const uint32_t shift = dbg->wordShift;
    dbg->wordShift = shift + 1;
    for (uint64_t p = dbg->wordFloor; p < dbg->wordTop; p++) {
        const uint32_t from = payload_index_at(shift, p);
        const uint32_t to = payload_index_at(shift + 1, p);
        if (to != from) dbg->words[to] = dbg->words[from];
    }
    dbg->wordIndex = payload_index(dbg, dbg->wordTop);
}

// --- Recording ---------------------------------------------------------------------------

// Pushes count words (at most PAYLOAD_SLACK), overwriting the oldest once the ring is full.
void push_words(Debugger *dbg, const uint32_t *words, uint32_t count) {
    std::memcpy(&dbg->words[dbg->wordIndex], words, count * sizeof *words);
    count_payload(dbg, count);
    raise_word_floor(dbg);
}

void push_word(Debugger *dbg, uint32_t word) {
    push_words(dbg, &word, 1);
}

} // namespace

void payload_check(Debugger *dbg) {
    const uint32_t capacity = payload_capacity(dbg);
    if (dbg->wordIndex >= capacity) { // the words stored past the end belong at the start
        const uint32_t past = dbg->wordIndex - capacity;
        std::memcpy(dbg->words, dbg->words + capacity, past * sizeof *dbg->words);
        dbg->wordIndex = past;
    }
    raise_word_floor(dbg); // what the ring lost to the words stored
    // Until the next check the ring writes on over the positions a capacity below those it
    // writes (with the slack above them): they must be no held instruction's, or it grows first.
    for (;;) {
        const uint32_t size = payload_capacity(dbg);
        const uint32_t chunkEnd = (dbg->wordIndex / PAYLOAD_CHUNK + 1) * PAYLOAD_CHUNK;
        const uint32_t next = chunkEnd < size ? chunkEnd : size;
        const uint64_t reach = dbg->wordTop + (next - dbg->wordIndex) + PAYLOAD_SLACK;
        if (dbg->wordShift == PAYLOAD_LAST_SHIFT || reach <= payload_needed_from(dbg) + size) {
            dbg->wordCheck = next;
            return;
        }
        grow_payload(dbg);
    }
}

// A CALL that pushed a frame: the entries it overwrote, their low part (return address, register
// entries 0-3, flags), or all of them when it changed one from entry 4 on.
uint8_t history_call_frame(Debugger *dbg, const uint32_t *frame, bool always) {
    const uint32_t *const before = dbg->frameBefore;
    const bool high = always || std::memcmp(&before[5], &frame[5], 12 * sizeof *frame) != 0;
    uint32_t words[FRAME_ENTRIES];
    std::memcpy(words, before, 5 * sizeof *words);
    words[5] = before[FRAME_ENTRIES - 1];
    std::memcpy(&words[6], &before[5], 12 * sizeof *words);
    push_words(dbg, words, high ? FRAME_ENTRIES : CALL_LOW_WORDS);
    return high ? RECORD_KEPT_ALL : RECORD_KEPT_LOW;
}

// A RET that popped a frame: the registers as they were, R0-R15 when it changed one of those
// only, all when it changed one from R16 on.
uint8_t history_restored_registers(Debugger *dbg, const CpuState *cpu, bool always) {
    const uint8_t *const before = dbg->regsBefore;
    const bool high = always || std::memcmp(&before[16], &cpu->regs[16], 48) != 0;
    const bool low = high || std::memcmp(before, cpu->regs, 16) != 0;
    if (!low) return 0;
    uint32_t words[16];
    for (uint32_t i = 0; i < 16; i++)
        words[i] = uint32_t(before[4 * i]) | uint32_t(before[4 * i + 1]) << 8 |
                   uint32_t(before[4 * i + 2]) << 16 | uint32_t(before[4 * i + 3]) << 24;
    push_words(dbg, words, high ? 16 : RET_LOW_WORDS);
    return high ? RECORD_KEPT_ALL : RECORD_KEPT_LOW;
}

void history_note_store(Debugger *dbg, uint32_t address) {
    // A committed tone frequency is not its high byte alone: the voice's whole value goes
    // along, so stepping back sets it exactly.
    const int voice = committing_voice(address);
    if (voice >= 0) push_word(dbg, audioData.tones[voice].frequency.load());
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
        const uint8_t r = slot_byte(slot, effect.regA);
        record.regA = register_number(r);
        record.oldA = cpu->regs[record.regA];
    }
    if (effect.regB != 0) {
        const uint8_t r = slot_byte(slot, effect.regB);
        record.regB = register_number(r);
        record.oldB = cpu->regs[record.regB];
    }
    if (effect.store != 0) {
        record.address = address_operand(slot >> (8 * effect.store));
        record.oldByte = cpu->memory[record.address];
    }
    return record;
}

void push_record(Debugger *dbg, uint32_t word) {
    dbg->records[dbg->recordTop & (HISTORY_RECORDS - 1)] = word;
    dbg->recordTop += 1;
    if (dbg->recordTop - dbg->recordFloor > HISTORY_RECORDS)
        dbg->recordFloor = dbg->recordTop - HISTORY_RECORDS;
    note_block(dbg);
}

// Records the instruction at fetch and runs it. The record word is the one the fast path writes
// for the same instruction; the payload words go first (a tone's frequency, a frame, restored
// registers), a whole record last.
void record_and_step(Debugger *dbg, CpuState *cpu, uint32_t fetch) {
    const uint64_t slot = slot_bytes(cpu, fetch);
    const uint8_t opcode = slot_byte(slot, 0);
    const Effect effect = EFFECTS[opcode];
    const HistoryRecord record = whole_record(cpu, slot, effect);
    if (record.address != NO_STORE) history_note_store(dbg, record.address);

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
        const bool fits = sp <= STACK_TOP - FRAME_ENTRIES;
        if (fits) std::memcpy(dbg->frameBefore, &cpu->stack[sp + 1], sizeof dbg->frameBefore);
        step(cpu);
        if (fits && cpu->sp == sp + FRAME_ENTRIES) {
            // A whole record always keeps the whole frame; a record word says what it keeps.
            old = RECORD_FRAME_MOVED | history_call_frame(dbg, &cpu->stack[sp + 1], !fitsWord());
        }
    } else if (opcode == OP_RET) [[unlikely]] {
        std::memcpy(dbg->regsBefore, cpu->regs, sizeof dbg->regsBefore);
        step(cpu);
        if (cpu->sp + FRAME_ENTRIES == sp) {
            old = RECORD_FRAME_MOVED | history_restored_registers(dbg, cpu, !fitsWord());
        }
    } else {
        step(cpu);
        if (opcode != OP_SWAP) old = record.regA != NO_REGISTER ? record.oldA : record.oldByte;
    }

    const bool word = fitsWord();
    if (word) {
        const uint32_t flagsAndByte = uint32_t(record.flags) << RECORD_FLAGS_SHIFT | old;
        if (!transfers_control(opcode) && cpu->pc == record.pc + 8)
            push_record(dbg, RECORD_SEQUENTIAL | flagsAndByte);
        else
            push_record(dbg, record.pc << RECORD_PC_SHIFT | flagsAndByte);
        return;
    }
    uint32_t words[4];
    std::memcpy(words, &record, sizeof words);
    push_words(dbg, words, 4);
    push_record(dbg, RECORD_WHOLE);
}

// Whether the instruction at fetch is one to stop before; sets the pause when it is.
bool pause_before(Debugger *dbg, CpuState *cpu, uint32_t fetch) {
    if (dbg->resumeValid && fetch == dbg->resumeFetch && cpu->cycles == dbg->resumeCycles)
        return false; // the instruction the machine was stopped at runs on a run request
    const uint32_t slot = fetch >> 3;
    const uint8_t marks = slot < SLOT_COUNT ? dbg->breakpoints[slot] : 0;
    const bool until = dbg->untilArmed && fetch == dbg->untilFetch && cpu->sp == dbg->untilSp;
    if (marks == 0 && !until) return false;
    cpu->mode |= MODE_PAUSE;
    if (marks & BREAK_LINE) dbg->stopSlot = slot;
    cancel_run_to(dbg);
    return true;
}

} // namespace

bool init_debugger(Debugger *dbg) {
    std::memset(dbg->breakpoints, 0, sizeof dbg->breakpoints);
    clear_slot_hooks();
    dbg->lineSlots = 0;
    dbg->onceSlot = NO_SLOT;
    dbg->untilArmed = false;
    dbg->resumeValid = false;
    dbg->stopSlot = NO_SLOT;
    update_armed(dbg);
    clear_watches(dbg);
    dbg->countsOn = false;
    clear_line_counts(dbg);
    update_probed(dbg);
    if (dbg->records == nullptr)
        dbg->records = static_cast<uint32_t *>(std::calloc(HISTORY_RECORDS, sizeof(uint32_t)));
    if (dbg->words == nullptr)
        dbg->words =
            static_cast<uint32_t *>(std::calloc(HISTORY_WORDS + PAYLOAD_SLACK, sizeof(uint32_t)));
    clear_history(dbg);
    dbg->historyOn = dbg->records != nullptr && dbg->words != nullptr;
    if (!dbg->historyOn) {
        std::fputs("Failed to allocate memory for the instruction history.\n", stderr);
        return false;
    }
    return true;
}

void destroy_debugger(Debugger *dbg) {
    dbg->historyOn = false;
    std::free(dbg->records);
    std::free(dbg->words);
    std::free(dbg->lineCounts);
    dbg->records = nullptr;
    dbg->words = nullptr;
    dbg->lineCounts = nullptr;
    dbg->countsOn = false;
    update_probed(dbg);
    clear_history(dbg);
}

bool debug_step_slow(Debugger *dbg, CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return false;
    const uint32_t fetch = next_fetch(cpu);
    if (dbg->armed && pause_before(dbg, cpu, fetch)) return false;
    uint8_t watched[WATCH_LIMIT];
    if (dbg->watchCount > 0) watched_bytes(dbg, cpu, watched);
    if (dbg->countsOn) count_slot(dbg, fetch / 8);
    if (dbg->historyOn) {
        record_and_step(dbg, cpu, fetch);
    } else {
        step(cpu);
        drop_history(dbg);
    }
    if (dbg->watchCount > 0 && watched_bytes_changed(dbg, cpu, watched, fetch))
        cpu->mode |= MODE_PAUSE;
    // A run to a line that ended in HLT, BRK or an error is over: the next run is a plain one.
    if (dbg->armed && (cpu->mode & MODE_STOPPED)) cancel_run_to(dbg);
    return true;
}

void history_step(Debugger *dbg, CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return;
    record_and_step(dbg, cpu, next_fetch(cpu));
}

uint32_t debug_run(Debugger *dbg, CpuState *cpu, uint32_t maxSteps) {
    uint32_t done = 0;
    while (done < maxSteps && !(cpu->mode & MODE_STOPPED)) {
        const RunResult run = run_steps_debugged(cpu, dbg, maxSteps - done);
        done += run.steps;
        if (run.stop == RUN_STOPPED || run.stop == RUN_WATCHED) break;
        // In front of a slot the debugger looks at: a breakpoint pauses there, anything else
        // (a resume, a step over at another depth) runs that one instruction.
        if (run.stop == RUN_HOOKED) {
            if (!debug_step(dbg, cpu)) break;
            done++;
        }
    }
    if (!dbg->historyOn && done > 0) drop_history(dbg);
    // A run to a line that ended in HLT, BRK or an error is over, as after debug_step.
    if (dbg->armed && (cpu->mode & MODE_STOPPED)) cancel_run_to(dbg);
    return done;
}

void map_breakpoints(Debugger *dbg, const CpuState *cpu, const uint8_t *marked, int32_t lineCount) {
    for (uint32_t s = 0; s < SLOT_COUNT; s++) {
        if (!(dbg->breakpoints[s] & BREAK_LINE)) continue;
        dbg->breakpoints[s] &= static_cast<uint8_t>(~BREAK_LINE);
        sync_hook(dbg, s);
    }
    dbg->lineSlots = 0;
    uint32_t slots = cpu->programSize / 8;
    if (slots > SLOT_COUNT) slots = SLOT_COUNT;
    // Lines before the first slot's line, and between two slots' lines, belong to the slot
    // below them.
    int64_t previous = -1;
    for (uint32_t s = 0; s < slots; s++) {
        const int64_t line = cpu->lineMap[s];
        bool hit = false;
        for (int64_t l = previous + 1; l <= line && l < lineCount; l++)
            hit = hit || marked[l] != 0;
        if (line > previous) previous = line;
        if (hit) {
            dbg->breakpoints[s] |= BREAK_LINE;
            dbg->lineSlots += 1;
            sync_hook(dbg, s);
        }
    }
    update_armed(dbg);
}

uint32_t slot_of_line(const CpuState *cpu, int32_t line) {
    uint32_t slots = cpu->programSize / 8;
    if (slots > SLOT_COUNT) slots = SLOT_COUNT;
    for (uint32_t s = 0; s < slots; s++)
        if (static_cast<int64_t>(cpu->lineMap[s]) >= line) return s;
    return NO_SLOT;
}

void set_once_breakpoint(Debugger *dbg, uint32_t slot) {
    if (dbg->onceSlot != NO_SLOT) {
        dbg->breakpoints[dbg->onceSlot] &= ~BREAK_ONCE;
        sync_hook(dbg, dbg->onceSlot);
    }
    dbg->onceSlot = slot < SLOT_COUNT ? slot : NO_SLOT;
    if (dbg->onceSlot != NO_SLOT) {
        dbg->breakpoints[dbg->onceSlot] |= BREAK_ONCE;
        sync_hook(dbg, dbg->onceSlot);
    }
    update_armed(dbg);
}

void set_step_over(Debugger *dbg, uint32_t fetch, uint32_t sp) {
    if (dbg->untilArmed) {
        dbg->untilArmed = false;
        sync_hook(dbg, dbg->untilFetch / 8);
    }
    dbg->untilArmed = true;
    dbg->untilFetch = fetch + 8;
    dbg->untilSp = sp;
    sync_hook(dbg, dbg->untilFetch / 8);
    update_armed(dbg);
}

void cancel_run_to(Debugger *dbg) {
    set_once_breakpoint(dbg, NO_SLOT);
    if (dbg->untilArmed) {
        dbg->untilArmed = false;
        sync_hook(dbg, dbg->untilFetch / 8);
    }
    update_armed(dbg);
}

bool running_to(const Debugger *dbg) {
    return dbg->onceSlot != NO_SLOT || dbg->untilArmed;
}

void resume_debugger(Debugger *dbg, const CpuState *cpu) {
    dbg->resumeValid = true;
    dbg->resumeFetch = next_fetch(cpu);
    dbg->resumeCycles = cpu->cycles;
}

uint32_t take_breakpoint_stop(Debugger *dbg) {
    const uint32_t slot = dbg->stopSlot;
    dbg->stopSlot = NO_SLOT;
    return slot;
}

void history_pc_moved(Debugger *dbg, uint32_t pcBefore) {
    if (dbg->records == nullptr || dbg->recordTop == dbg->recordFloor) return;
    uint32_t &word = dbg->records[(dbg->recordTop - 1) & (HISTORY_RECORDS - 1)];
    if ((word & RECORD_SEQUENTIAL) == RECORD_SEQUENTIAL)
        word = (pcBefore - 8) << RECORD_PC_SHIFT | (word & ((1u << RECORD_PC_SHIFT) - 1));
}

void clear_history(Debugger *dbg) {
    dbg->recordTop = 0;
    dbg->recordFloor = 0;
    dbg->wordTop = 0;
    dbg->wordFloor = 0;
    dbg->wordShift = PAYLOAD_FIRST_SHIFT;
    dbg->wordIndex = 0;
    dbg->wordCheck = 0;
    dbg->blockWords[0] = 0;
    dbg->resumeValid = false;
}

uint64_t history_length(const Debugger *dbg) {
    return dbg->recordTop - dbg->recordFloor;
}

namespace {

// The whole record of the last recorded instruction and how many payload words it keeps on top
// of the ring (four when the record is there); false when those words were overwritten.
// framePart: the RECORD_KEPT_* bits of a CALL's or a RET's payload (all of it for a whole
// record).
bool last_record(Debugger *dbg, CpuState *cpu, HistoryRecord *record, uint64_t *kept,
                 uint8_t *framePart) {
    const uint32_t word = dbg->records[(dbg->recordTop - 1) & (HISTORY_RECORDS - 1)];
    if (word == RECORD_WHOLE) {
        if (words_held(dbg) < 4) return false;
        uint32_t words[4];
        for (uint32_t i = 0; i < 4; i++)
            words[i] = word_at(dbg, dbg->wordTop - 4 + i);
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

namespace {

// What taking back an instruction changed in memory: the byte it stored (NO_STORE: none), its
// value after the instruction and the value it got back.
struct Undone {
    uint32_t address;
    uint8_t after;
    uint8_t before;
};

// Takes back the last recorded instruction (step_back). dry: on a copy of the machine, looking
// back without going there: the memory byte is set without its device effect, and the
// debugger's pause points stay.
bool undo_last(Debugger *dbg, CpuState *cpu, bool dry, Undone *undone) {
    undone->address = NO_STORE;
    if (dbg->records == nullptr || dbg->recordTop == dbg->recordFloor) return false;
    HistoryRecord record;
    uint64_t kept = 0;
    uint8_t framePart = 0;
    if (!last_record(dbg, cpu, &record, &kept, &framePart)) return false;
    const uint64_t wordTop = dbg->wordTop - kept; // the top of the record's other payload words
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
    const uint64_t held = words_held(dbg) - kept;
    uint64_t used = 0;
    if (pushedFrame) {
        if (record.sp + FRAME_ENTRIES > STACK_TOP) return false;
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
            frame[i] = word_at(dbg, first + i);
        frame[FRAME_ENTRIES - 1] = word_at(dbg, first + 5);
        for (uint32_t i = CALL_LOW_WORDS; i < used; i++)
            frame[i - 1] = word_at(dbg, first + i);
    } else if (poppedFrame) {
        for (uint32_t i = 0; i < 4 * used; i++)
            cpu->regs[i] = static_cast<uint8_t>(word_at(dbg, first + i / 4) >> (8 * (i % 4)));
    }
    if (record.address != NO_STORE) {
        *undone = {record.address, cpu->memory[record.address], record.oldByte};
    }
    if (record.address != NO_STORE && dry) {
        cpu->memory[record.address] = record.oldByte;
    } else if (record.address != NO_STORE) {
        if (voice >= 0) {
            cpu->memory[record.address] = record.oldByte;
            audioData.tones[voice].frequency.store(static_cast<uint16_t>(word_at(dbg, first)));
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

    dbg->recordTop -= 1;
    dbg->wordTop -= used + kept;
    dbg->wordIndex = payload_index(dbg, dbg->wordTop);
    dbg->wordCheck = dbg->wordIndex; // the next words counted check again
    if (dry) return true;
    dbg->resumeValid = false;
    cancel_run_to(dbg);
    return true;
}

// The machine copy back_to_writer looks back on, allocated at its first use.
CpuState *lookBack = nullptr;

} // namespace

bool step_back(Debugger *dbg, CpuState *cpu) {
    Undone undone;
    return undo_last(dbg, cpu, false, &undone);
}

BackResult run_back(Debugger *dbg, CpuState *cpu) {
    BackResult result{BackStop::START, 0, {}};
    Undone undone;
    while (undo_last(dbg, cpu, false, &undone)) {
        result.steps++;
        const uint32_t fetch = next_fetch(cpu);
        if (undone.address != NO_STORE && undone.after != undone.before &&
            dbg->watchFilter[undone.address % WATCH_FILTER_SIZE] != 0 &&
            is_watched(dbg, undone.address)) {
            result.stop = BackStop::WATCH;
            result.hit = {fetch, undone.address, undone.before, undone.after};
            return result;
        }
        if (fetch / 8 < SLOT_COUNT && (dbg->breakpoints[fetch / 8] & BREAK_LINE)) {
            result.stop = BackStop::BREAKPOINT;
            result.hit.fetch = fetch;
            return result;
        }
    }
    result.hit.fetch = next_fetch(cpu);
    return result;
}

bool back_to_writer(Debugger *dbg, CpuState *cpu, uint32_t address, WatchHit *hit,
                    uint64_t *steps) {
    *steps = 0;
    if (dbg->records == nullptr || dbg->recordTop == dbg->recordFloor) return false;
    if (lookBack == nullptr) lookBack = static_cast<CpuState *>(std::malloc(sizeof(CpuState)));
    if (lookBack == nullptr) return false;
    // Looks back on a copy first, so that nothing changes when no instruction wrote the byte;
    // taking back an instruction moves only these counts of the debugger's.
    std::memcpy(lookBack, cpu, sizeof *cpu);
    const uint64_t recordTop = dbg->recordTop;
    const uint64_t wordTop = dbg->wordTop;
    const uint32_t wordIndex = dbg->wordIndex;
    const uint32_t wordCheck = dbg->wordCheck;
    Undone undone{};
    uint64_t back = 0;
    bool found = false;
    while (!found && undo_last(dbg, lookBack, true, &undone)) {
        back++;
        found = undone.address == address;
    }
    dbg->recordTop = recordTop;
    dbg->wordTop = wordTop;
    dbg->wordIndex = wordIndex;
    dbg->wordCheck = wordCheck;
    if (!found) return false;
    for (uint64_t i = 0; i < back; i++)
        undo_last(dbg, cpu, false, &undone);
    *hit = {next_fetch(cpu), address, undone.before, undone.after};
    *steps = back;
    return true;
}

// --- Watches -------------------------------------------------------------------------------

WatchChange toggle_watch(Debugger *dbg, uint32_t address) {
    if (address > MAX_ADDRESS) return WatchChange::OUTSIDE;
    for (uint32_t i = 0; i < dbg->watchCount; i++) {
        if (dbg->watches[i] != address) continue;
        for (uint32_t k = i + 1; k < dbg->watchCount; k++)
            dbg->watches[k - 1] = dbg->watches[k];
        dbg->watchCount--;
        dbg->watchFilter[address % WATCH_FILTER_SIZE]--;
        update_probed(dbg);
        return WatchChange::CLEARED;
    }
    if (dbg->watchCount == WATCH_LIMIT) return WatchChange::FULL;
    dbg->watches[dbg->watchCount++] = address;
    dbg->watchFilter[address % WATCH_FILTER_SIZE]++;
    update_probed(dbg);
    return WatchChange::SET;
}

bool is_watched(const Debugger *dbg, uint32_t address) {
    for (uint32_t i = 0; i < dbg->watchCount; i++)
        if (dbg->watches[i] == address) return true;
    return false;
}

void clear_watches(Debugger *dbg) {
    dbg->watchCount = 0;
    std::memset(dbg->watchFilter, 0, sizeof dbg->watchFilter);
    dbg->watchHitPending = false;
    update_probed(dbg);
}

bool take_watch_hit(Debugger *dbg, WatchHit *hit) {
    if (!dbg->watchHitPending) return false;
    dbg->watchHitPending = false;
    *hit = dbg->watchHit;
    return true;
}

bool watch_store(Debugger *dbg, uint32_t address, uint8_t before, uint8_t after, uint32_t fetch) {
    if (before == after || !is_watched(dbg, address)) return false;
    dbg->watchHit = {fetch, address, before, after};
    dbg->watchHitPending = true;
    return true;
}

void watched_bytes(const Debugger *dbg, const CpuState *cpu, uint8_t *before) {
    for (uint32_t i = 0; i < dbg->watchCount; i++)
        before[i] = cpu->memory[dbg->watches[i]];
}

bool watched_bytes_changed(Debugger *dbg, const CpuState *cpu, const uint8_t *before,
                           uint32_t fetch) {
    for (uint32_t i = 0; i < dbg->watchCount; i++) {
        const uint32_t address = dbg->watches[i];
        if (cpu->memory[address] == before[i]) continue;
        dbg->watchHit = {fetch, address, before[i], cpu->memory[address]};
        dbg->watchHitPending = true;
        return true;
    }
    return false;
}

// --- Line counts ---------------------------------------------------------------------------

bool set_line_counts(Debugger *dbg, bool on) {
    if (on && dbg->lineCounts == nullptr)
        dbg->lineCounts =
            static_cast<uint64_t *>(std::calloc(LINE_COUNT_ALLOCATION, sizeof(uint64_t)));
    dbg->countsOn = on && dbg->lineCounts != nullptr;
    update_probed(dbg);
    return dbg->countsOn == on;
}

void slot_counts(const Debugger *dbg, const CpuState *cpu, uint64_t *counts, uint32_t slots) {
    const uint64_t *const c = dbg->lineCounts;
    const uint32_t limit = cpu->programSize < MEMORY_SIZE ? cpu->programSize : MEMORY_SIZE;
    const uint32_t fastSlots = (limit + 7) / 8; // the slots the fast path has entries for
    uint64_t fast = 0; // what ran of the slot before on the fast path (modulo 2^64, exactly)
    uint64_t left = 0; // and left it by a transfer
    for (uint32_t s = 0; s < slots; s++) {
        if (c == nullptr || s >= SLOT_COUNT) {
            counts[s] = 0;
            continue;
        }
        const uint64_t *const at = &c[size_t{s} * LINE_COUNT_STRIDE];
        fast = s < fastSlots ? at[LINE_ENTERED] - at[LINE_UNRUN] + (fast - left) : 0;
        left = s < fastSlots ? at[LINE_LEFT] : 0;
        counts[s] = fast + c[LINE_COUNT_WORDS + s];
    }
}

uint64_t slot_count(const Debugger *dbg, const CpuState *cpu, uint32_t slot) {
    if (dbg->lineCounts == nullptr || slot >= SLOT_COUNT) return 0;
    std::vector<uint64_t> counts(size_t{slot} + 1);
    slot_counts(dbg, cpu, counts.data(), slot + 1);
    return counts[slot];
}

void clear_line_counts(Debugger *dbg) {
    // Allocated afresh rather than cleared: the system's fresh pages are zero, and only those of
    // slots that run again are touched.
    if (dbg->lineCounts == nullptr) return;
    std::free(dbg->lineCounts);
    dbg->lineCounts = static_cast<uint64_t *>(std::calloc(LINE_COUNT_ALLOCATION, sizeof(uint64_t)));
    if (dbg->lineCounts == nullptr) dbg->countsOn = false;
    update_probed(dbg);
}
