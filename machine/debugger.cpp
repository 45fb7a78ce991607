// Breakpoints, pause points, watched addresses, line counts and the history of executed
// instructions of the simulated machine, and going back through that history.
//
// Runs with cpu_mutex held by the caller, like step, and includes no SDL header. Nothing here
// allocates after init_debugger but the line counters (when counting is turned on, and afresh
// when they are cleared), the machine copy back_to_writer looks back on (at its first use) and
// slot_count's scratch. With no breakpoint set and the history off, debug_step is step behind
// one test; with breakpoints it adds a look-up of one byte per instruction; with the history it
// records every instruction through machine/history before running it.
#include "machine/debugger.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "machine/core.h"
#include "machine/fastpath.h"
#include "machine/history.h"

Debugger debugger;

namespace {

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
    dbg->historyOn = history_allocate(&dbg->history);
    dbg->resumeValid = false;
    if (!dbg->historyOn) {
        std::fputs("Failed to allocate memory for the instruction history.\n", stderr);
        return false;
    }
    return true;
}

void destroy_debugger(Debugger *dbg) {
    dbg->historyOn = false;
    history_release(&dbg->history);
    std::free(dbg->lineCounts);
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
        history_step(&dbg->history, cpu);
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

namespace {

// The watch calls of a debugged run (RunProbes), for the debugger passed as owner.
bool store_watched(void *owner, uint32_t address, uint8_t before, uint8_t after, uint32_t fetch) {
    return watch_store(static_cast<Debugger *>(owner), address, before, after, fetch);
}

void bytes_watched(void *owner, const CpuState *cpu, uint8_t *before) {
    watched_bytes(static_cast<const Debugger *>(owner), cpu, before);
}

bool bytes_changed(void *owner, const CpuState *cpu, const uint8_t *before, uint32_t fetch) {
    return watched_bytes_changed(static_cast<Debugger *>(owner), cpu, before, fetch);
}

} // namespace

RunResult run_steps_recorded(CpuState *cpu, Debugger *dbg, uint32_t maxSteps) {
    RunProbes probes{};
    if (history_ready(&dbg->history)) probes.history = &dbg->history;
    return run_steps_probed(cpu, probes, maxSteps);
}

RunResult run_steps_debugged(CpuState *cpu, Debugger *dbg, uint32_t maxSteps) {
    RunProbes probes{};
    if (dbg->historyOn && history_ready(&dbg->history)) probes.history = &dbg->history;
    if (dbg->watchCount > 0) probes.watchFilter = dbg->watchFilter;
    if (dbg->countsOn) probes.lineCounts = dbg->lineCounts;
    probes.owner = dbg;
    probes.watchStore = store_watched;
    probes.watchedBytes = bytes_watched;
    probes.watchedBytesChanged = bytes_changed;
    return run_steps_probed(cpu, probes, maxSteps);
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
    history_pc_moved(&dbg->history, pcBefore);
}

void clear_history(Debugger *dbg) {
    history_clear(&dbg->history);
    dbg->resumeValid = false;
}

uint64_t history_length(const Debugger *dbg) {
    return history_length(&dbg->history);
}

namespace {

// Takes back the last recorded instruction as step_back does. dry: on a copy of the machine,
// looking back without going there (history_undo), and the debugger's pause points stay.
bool undo_last(Debugger *dbg, CpuState *cpu, bool dry, Undone *undone) {
    if (!history_undo(&dbg->history, cpu, dry, undone)) return false;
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
    History *const h = &dbg->history;
    if (h->records == nullptr || h->recordTop == h->recordFloor) return false;
    if (lookBack == nullptr) lookBack = static_cast<CpuState *>(std::malloc(sizeof(CpuState)));
    if (lookBack == nullptr) return false;
    // Looks back on a copy first, so that nothing changes when no instruction wrote the byte;
    // taking back an instruction moves only these counts of the debugger's.
    std::memcpy(lookBack, cpu, sizeof *cpu);
    const uint64_t recordTop = h->recordTop;
    const uint64_t wordTop = h->wordTop;
    const uint32_t wordIndex = h->wordIndex;
    const uint32_t wordCheck = h->wordCheck;
    Undone undone{};
    uint64_t back = 0;
    bool found = false;
    while (!found && undo_last(dbg, lookBack, true, &undone)) {
        back++;
        found = undone.address == address;
    }
    h->recordTop = recordTop;
    h->wordTop = wordTop;
    h->wordIndex = wordIndex;
    h->wordCheck = wordCheck;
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
