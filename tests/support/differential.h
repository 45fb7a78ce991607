// The fast path against step, instruction by instruction: two copies of one machine, one run by
// run_steps and one by as many calls of step, compared field by field and device by device
// after every batch. Used by the machine tests (random machines from a seed) and by the fast
// path's fuzz target (machines from the fuzzer's bytes).
//
// Links against the machine core only. The devices behind the bus are globals shared by both
// copies, so each batch starts both runs from the same saved device state and compares what
// each left.
#pragma once

#include <SDL.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/fastpath.h"
#include "machine/isa.h"

namespace differential {

// Everything a store into the device window can change.
struct Devices {
    uint8_t displays[8];
    uint8_t toneVolume[3];
    uint16_t toneFrequency[3];
    uint8_t tonePhase[3];
    uint32_t toneWaveform[3];
    uint8_t pcmVolume;
    uint16_t samples[PCM_RING_SIZE];
    size_t readIndex;
    size_t writeIndex;
    std::vector<uint32_t> pixels;
    uint8_t surfaceDirty;
    MachineStop stop; // not a device, but like them one global that both machines share
};

inline Devices capture() {
    Devices d{};
    for (int i = 0; i < 8; i++)
        d.displays[i] = allDisplays[i]->value;
    for (int i = 0; i < 3; i++) {
        d.toneVolume[i] = audioData.tones[i].volume;
        d.toneFrequency[i] = audioData.tones[i].frequency;
        d.tonePhase[i] = audioData.tones[i].phase;
        d.toneWaveform[i] = audioData.tones[i].waveform;
    }
    d.pcmVolume = audioData.pcm.volume;
    std::memcpy(d.samples, audioData.pcm.samples, sizeof d.samples);
    d.readIndex = audioData.pcm.readIndex;
    d.writeIndex = audioData.pcm.writeIndex;
    if (gpuSurf != nullptr) {
        const auto *pixels = static_cast<const uint32_t *>(gpuSurf->pixels);
        d.pixels.assign(pixels, pixels + gpuSurf->pitch / 4 * gpuSurf->h);
    }
    d.surfaceDirty = gpuSurfDirty;
    d.stop = machineStop;
    return d;
}

inline void restore(const Devices &d) {
    for (int i = 0; i < 8; i++)
        allDisplays[i]->value = d.displays[i];
    for (int i = 0; i < 3; i++) {
        audioData.tones[i].volume = d.toneVolume[i];
        audioData.tones[i].frequency = d.toneFrequency[i];
        audioData.tones[i].phase = d.tonePhase[i];
        audioData.tones[i].waveform = d.toneWaveform[i];
    }
    audioData.pcm.volume = d.pcmVolume;
    std::memcpy(audioData.pcm.samples, d.samples, sizeof d.samples);
    audioData.pcm.readIndex = d.readIndex;
    audioData.pcm.writeIndex = d.writeIndex;
    if (gpuSurf != nullptr) std::memcpy(gpuSurf->pixels, d.pixels.data(), d.pixels.size() * 4);
    gpuSurfDirty = d.surfaceDirty;
    machineStop = d.stop;
}

// The first difference between two device states, or "".
inline std::string deviceDifference(const Devices &slow, const Devices &fast) {
    char text[160];
    for (int i = 0; i < 8; i++)
        if (slow.displays[i] != fast.displays[i]) {
            snprintf(text, sizeof text, "display %c: step %u, fast path %u", 'A' + i,
                     slow.displays[i], fast.displays[i]);
            return text;
        }
    for (int i = 0; i < 3; i++)
        if (slow.toneVolume[i] != fast.toneVolume[i] ||
            slow.toneFrequency[i] != fast.toneFrequency[i] ||
            slow.tonePhase[i] != fast.tonePhase[i] || slow.toneWaveform[i] != fast.toneWaveform[i])
            return "tone voice " + std::to_string(i);
    if (slow.pcmVolume != fast.pcmVolume || slow.readIndex != fast.readIndex ||
        slow.writeIndex != fast.writeIndex ||
        std::memcmp(slow.samples, fast.samples, sizeof slow.samples) != 0)
        return "sample queue";
    if (slow.pixels != fast.pixels) return "framebuffer pixels";
    if (slow.surfaceDirty != fast.surfaceDirty) return "framebuffer dirty flag";
    if (slow.stop.count != fast.stop.count || slow.stop.cause != fast.stop.cause ||
        slow.stop.slot != fast.stop.slot || std::strcmp(slow.stop.text, fast.stop.text) != 0)
        return "the noted stop (machineStop)";
    return "";
}

// The first difference between two machine records, field by field, or "".
inline std::string recordDifference(const CpuState &slow, const CpuState &fast) {
    char text[160];
    auto scalar = [&](const char *name, uint32_t a, uint32_t b) {
        snprintf(text, sizeof text, "%s: step 0x%X, fast path 0x%X", name, a, b);
        return std::string(text);
    };
    if (slow.pc != fast.pc) return scalar("pc", slow.pc, fast.pc);
    if (slow.cycles != fast.cycles) return scalar("cycles", slow.cycles, fast.cycles);
    if (slow.mode != fast.mode) return scalar("mode", slow.mode, fast.mode);
    if (slow.flags != fast.flags) return scalar("flags", slow.flags, fast.flags);
    if (slow.sp != fast.sp) return scalar("sp", slow.sp, fast.sp);
    if (slow.programSize != fast.programSize)
        return scalar("programSize", slow.programSize, fast.programSize);
    for (int i = 0; i < 64; i++)
        if (slow.regs[i] != fast.regs[i]) {
            snprintf(text, sizeof text, "R%d: step %u, fast path %u", i, slow.regs[i],
                     fast.regs[i]);
            return text;
        }
    for (uint32_t i = 0; i < STACK_SIZE; i++)
        if (slow.stack[i] != fast.stack[i]) {
            snprintf(text, sizeof text, "stack[%u]: step 0x%X, fast path 0x%X", i, slow.stack[i],
                     fast.stack[i]);
            return text;
        }
    if (std::memcmp(slow.memory, fast.memory, sizeof slow.memory) != 0)
        for (uint32_t i = 0; i < MEMORY_SIZE; i++)
            if (slow.memory[i] != fast.memory[i]) {
                snprintf(text, sizeof text, "memory[0x%X]: step 0x%02X, fast path 0x%02X", i,
                         slow.memory[i], fast.memory[i]);
                return text;
            }
    if (std::memcmp(slow.lineMap, fast.lineMap, sizeof slow.lineMap) != 0) return "lineMap";
    return "";
}

// Where step fetches the next slot of m (its wrap and offset rules); a slot address only when
// the fetch lies on a slot boundary, else MEMORY_SIZE.
inline uint32_t nextFetch(const CpuState &m) {
    uint32_t start = m.pc;
    if (start > MAX_ADDRESS || start >= m.programSize) start = 0;
    const uint32_t fetch = start + start % 8;
    return fetch % 8 == 0 && fetch < MEMORY_SIZE ? fetch : MEMORY_SIZE;
}

// The slot step fetches the next instruction of m from, on a slot boundary or not.
inline uint32_t fetchedSlot(const CpuState &m) {
    uint32_t start = m.pc;
    if (start > MAX_ADDRESS || start >= m.programSize) start = 0;
    return (start + start % 8) / 8;
}

// One batch: fast runs run_steps(budget); slow, from the same record and devices, takes as many
// calls of step as the run reports. Returns the first difference (or a broken promise of
// run_steps about why it returned), or "". After a hooked return both take the hooked slot
// with step, as a caller of run_steps does.
inline std::string batch(CpuState *slow, CpuState *fast, uint32_t budget) {
    const Devices before = capture();
    const RunResult run = run_steps(fast, budget);
    const Devices afterFast = capture();
    restore(before);
    uint32_t lastPc = slow->pc;
    for (uint32_t i = 0; i < run.steps; i++) {
        lastPc = slow->pc;
        step(slow);
    }
    const Devices afterSlow = capture();

    std::string difference = recordDifference(*slow, *fast);
    if (difference.empty()) difference = deviceDifference(afterSlow, afterFast);
    if (!difference.empty())
        return difference + " after " + std::to_string(run.steps) + " steps of a batch of " +
               std::to_string(budget);
    const bool stopped = (slow->mode & MODE_STOPPED) != 0;
    switch (run.stop) {
    case RUN_BUDGET:
        if (run.steps != budget) return "the budget ended the run early";
        break;
    case RUN_STOPPED:
        if (!stopped) return "run_steps reported a stop while the machine runs";
        if (run.steps > 0 && run.stopPc != lastPc)
            return "stopPc " + std::to_string(run.stopPc) + " is not the stopping step's pc " +
                   std::to_string(lastPc);
        break;
    case RUN_WATCHED:
        return "run_steps reported a watch, which only the debugger's run has";
    case RUN_HOOKED: {
        if (!slot_hooked(fetchedSlot(*slow)))
            return "run_steps returned in front of a slot that is not hooked";
        // A store of the hooked instruction into a decoded slot must be seen by the next run.
        step(slow);
        step(fast);
        difference = recordDifference(*slow, *fast);
        if (!difference.empty()) return difference + " after the hooked slot";
        break;
    }
    }
    if (run.stop != RUN_STOPPED && stopped && run.stop != RUN_HOOKED)
        return "the machine stopped but run_steps did not say so";
    return "";
}

// A small deterministic generator, so a failing seed can be run again.
struct Random {
    uint64_t state;
    uint32_t next() {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<uint32_t>(state >> 33);
    }
    uint32_t below(uint32_t n) { return n == 0 ? 0 : next() % n; }
    bool chance(uint32_t percent) { return below(100) < percent; }
};

// The first difference between the histories two debuggers hold, record by record and payload
// word by payload word from the records and words numbered since on, or "".
inline std::string historyDifference(const Debugger &slowDbg, const Debugger &fastDbg,
                                     uint64_t sinceRecord = 0, uint64_t sinceWord = 0) {
    const History &slow = slowDbg.history;
    const History &fast = fastDbg.history;
    if (history_length(&slow) != history_length(&fast) || slow.recordTop != fast.recordTop)
        return "history length: debug_step " + std::to_string(history_length(&slow)) +
               ", fast path " + std::to_string(history_length(&fast));
    for (uint64_t at = std::max(slow.recordFloor, sinceRecord); at < slow.recordTop; at++) {
        const uint32_t a = slow.records[at % HISTORY_RECORDS];
        const uint32_t b = fast.records[at % HISTORY_RECORDS];
        if (a != b)
            return "history record " + std::to_string(at) + " (word " + std::to_string(a) + " / " +
                   std::to_string(b) + ")";
    }
    // The payload rings may have grown at different times (the fast path learns the oldest
    // record held at the end of a run), and so have dropped different amounts of their oldest
    // words; both hold the words of every record held, which stepping back shows.
    if (slow.wordTop != fast.wordTop)
        return "history payload length: debug_step " + std::to_string(slow.wordTop) +
               ", fast path " + std::to_string(fast.wordTop);
    for (uint64_t at = std::max({slow.wordFloor, fast.wordFloor, sinceWord}); at < slow.wordTop;
         at++)
        if (slow.words[payload_index(&slow, at)] != fast.words[payload_index(&fast, at)])
            return "history payload word " + std::to_string(at);
    return "";
}

// One batch through the debuggers: fast runs debug_run(budget) (the fast path, recording when
// the history is on); slow, from the same record and devices, calls debug_step until the same
// budget is spent or it refuses. Returns the first difference of record, devices, breakpoint
// stop or history, or "".
inline std::string debuggedBatch(Debugger *slowDbg, CpuState *slow, Debugger *fastDbg,
                                 CpuState *fast, uint32_t budget) {
    const uint64_t recordsBefore = slowDbg->history.recordTop;
    const uint64_t wordsBefore = slowDbg->history.wordTop;
    const Devices before = capture();
    const uint32_t fastRan = debug_run(fastDbg, fast, budget);
    const Devices afterFast = capture();
    restore(before);
    uint32_t slowRan = 0;
    while (slowRan < budget && debug_step(slowDbg, slow))
        slowRan++;
    const Devices afterSlow = capture();
    std::string difference = recordDifference(*slow, *fast);
    if (difference.empty()) difference = deviceDifference(afterSlow, afterFast);
    if (difference.empty() && slowRan != fastRan)
        difference = "instructions run: debug_step " + std::to_string(slowRan) + ", fast path " +
                     std::to_string(fastRan);
    if (difference.empty() && take_breakpoint_stop(slowDbg) != take_breakpoint_stop(fastDbg))
        difference = "the breakpoint stop reported";
    if (difference.empty() &&
        (slowDbg->armed != fastDbg->armed || running_to(slowDbg) != running_to(fastDbg)))
        difference = "what the debugger still waits for";
    WatchHit slowHit{}, fastHit{};
    const bool slowWatched = take_watch_hit(slowDbg, &slowHit);
    const bool fastWatched = take_watch_hit(fastDbg, &fastHit);
    if (difference.empty() &&
        (slowWatched != fastWatched ||
         (slowWatched && (slowHit.fetch != fastHit.fetch || slowHit.address != fastHit.address ||
                          slowHit.before != fastHit.before || slowHit.after != fastHit.after))))
        difference = "the watch hit reported";
    if (difference.empty() && slowDbg->countsOn) {
        static std::vector<uint64_t> slowCounts(SLOT_COUNT), fastCounts(SLOT_COUNT);
        slot_counts(slowDbg, slow, slowCounts.data(), SLOT_COUNT);
        slot_counts(fastDbg, fast, fastCounts.data(), SLOT_COUNT);
        for (uint32_t s = 0; s < SLOT_COUNT && difference.empty(); s++)
            if (slowCounts[s] != fastCounts[s])
                difference = "the count of slot " + std::to_string(s) + ": debug_step " +
                             std::to_string(slowCounts[s]) + ", fast path " +
                             std::to_string(fastCounts[s]);
    }
    if (difference.empty())
        difference = historyDifference(*slowDbg, *fastDbg, recordsBefore, wordsBefore);
    if (!difference.empty())
        return difference + " in a batch of " + std::to_string(budget) + " (" +
               std::to_string(slowRan) + " run by debug_step)";
    return "";
}

// Steps both machines back `count` times through their debuggers (or until the histories end),
// comparing the machines and devices after every step back; the first difference, or "".
inline std::string stepBackBoth(Debugger *slowDbg, CpuState *slow, Debugger *fastDbg,
                                CpuState *fast, uint32_t count) {
    for (uint32_t i = 0; i < count; i++) {
        const Devices before = capture();
        const bool fastBack = step_back(fastDbg, fast);
        const Devices afterFast = capture();
        restore(before);
        const bool slowBack = step_back(slowDbg, slow);
        const Devices afterSlow = capture();
        if (slowBack != fastBack) return "one history ended early, step back " + std::to_string(i);
        std::string difference = recordDifference(*slow, *fast);
        if (difference.empty()) difference = deviceDifference(afterSlow, afterFast);
        if (!difference.empty()) return difference + " after step back " + std::to_string(i);
        if (!slowBack) break;
    }
    return "";
}

// Steps both machines back through their whole histories and compares them at the start.
inline std::string stepBackToTheStart(Debugger *slowDbg, CpuState *slow, Debugger *fastDbg,
                                      CpuState *fast) {
    const Devices before = capture();
    uint64_t fastBack = 0;
    while (step_back(fastDbg, fast))
        fastBack++;
    const Devices afterFast = capture();
    restore(before);
    uint64_t slowBack = 0;
    while (step_back(slowDbg, slow))
        slowBack++;
    const Devices afterSlow = capture();
    if (slowBack != fastBack)
        return "steps back to the start: debug_step " + std::to_string(slowBack) + ", fast path " +
               std::to_string(fastBack);
    std::string difference = recordDifference(*slow, *fast);
    if (difference.empty()) difference = deviceDifference(afterSlow, afterFast);
    return difference.empty() ? "" : difference + " at the start of the history";
}

// The same breakpoints in both debuggers, chosen by rng among the program's slots (each slot its
// own source line), sometimes a one-time breakpoint and a step over pause point too.
inline uint32_t randomAddress(Random &rng, uint32_t programSize);

inline void randomBreakpoints(Random &rng, Debugger *slowDbg, CpuState *slow, Debugger *fastDbg,
                              CpuState *fast) {
    uint32_t slots = slow->programSize / 8;
    if (slots > SLOT_COUNT) slots = SLOT_COUNT;
    if (slots == 0) return;
    std::vector<uint8_t> marked(slots, 0);
    const uint32_t count = rng.below(4);
    for (uint32_t i = 0; i < count; i++)
        marked[rng.below(slots)] = 1;
    for (uint32_t s = 0; s < slots; s++)
        slow->lineMap[s] = fast->lineMap[s] = s;
    map_breakpoints(slowDbg, slow, marked.data(), static_cast<int32_t>(slots));
    map_breakpoints(fastDbg, fast, marked.data(), static_cast<int32_t>(slots));
    if (rng.chance(30)) {
        const uint32_t once = rng.below(slots);
        set_once_breakpoint(slowDbg, once);
        set_once_breakpoint(fastDbg, once);
    }
    // Watches on the addresses the program stores to, now and then; the line counts sometimes.
    if (rng.chance(40)) {
        const uint32_t watches = 1 + rng.below(4);
        for (uint32_t i = 0; i < watches; i++) {
            const uint32_t address = randomAddress(rng, slow->programSize);
            toggle_watch(slowDbg, address);
            toggle_watch(fastDbg, address);
        }
    }
    if (rng.chance(30)) {
        set_line_counts(slowDbg, true);
        set_line_counts(fastDbg, true);
        clear_line_counts(slowDbg);
        clear_line_counts(fastDbg);
    }
    if (rng.chance(30)) {
        const uint32_t fetch = rng.below(slots) * 8;
        const uint32_t sp = rng.below(4) * FRAME_ENTRIES;
        set_step_over(slowDbg, fetch, sp);
        set_step_over(fastDbg, fetch, sp);
    }
}

// A machine stopped by a breakpoint, BRK, HLT or an error is let go on, as F7 or F5 does after
// the stop.
inline void goOn(Debugger *slowDbg, CpuState *slow, Debugger *fastDbg, CpuState *fast) {
    slow->mode &= static_cast<uint8_t>(~MODE_STOPPED);
    fast->mode = slow->mode;
    resume_debugger(slowDbg, slow);
    resume_debugger(fastDbg, fast);
}

// A random address an operand names: code of the program (so programs change themselves), data,
// the device registers, the framebuffer, the switch window, the end of memory, or a number
// beyond memory (clamped).
inline uint32_t randomAddress(Random &rng, uint32_t programSize) {
    switch (rng.below(9)) {
    case 0:
    case 1:
        return rng.below(programSize + 16);
    case 2:
        return 0x2000 + rng.below(64);
    case 3:
        return SOUND_BASE + rng.below(SOUND_REGISTER_COUNT);
    case 4:
        return DISPLAY_BASE + rng.below(8);
    case 5:
        return FRAMEBUFFER_BASE + rng.below(FRAMEBUFFER_SIZE);
    case 6:
        return SWITCH_BASE - 8 + rng.below(24);
    case 7:
        return MAX_ADDRESS - 16 + rng.below(48); // up to beyond the end
    default:
        return rng.next() & 0xFFFFFF;
    }
}

// A random jump target: a slot of the program mostly, sometimes its +4 or another offset, the
// end of the program, or anywhere.
inline uint32_t randomTarget(Random &rng, uint32_t programSize) {
    const uint32_t slots = programSize / 8 + 1;
    const uint32_t slot = rng.below(slots) * 8;
    switch (rng.below(10)) {
    case 0:
        return slot + 4;
    case 1:
        return slot + 1 + rng.below(7);
    case 2:
        return programSize;
    case 3:
        return rng.next() & 0xFFFFFF;
    default:
        return slot;
    }
}

// One random instruction slot: a defined opcode mostly (BRK, HLT and unknown ones rarely, so runs
// go on), operands aimed at the interesting places, and random bytes after them.
inline void randomSlot(Random &rng, uint8_t *slot, uint32_t programSize) {
    for (int i = 0; i < 8; i++)
        slot[i] = static_cast<uint8_t>(rng.next());
    uint8_t op = static_cast<uint8_t>(rng.below(OPCODE_COUNT));
    if ((op == OP_BRK || op == OP_HLT) && !rng.chance(10)) op = OP_NOP;
    if (rng.chance(1)) op = static_cast<uint8_t>(OPCODE_COUNT + rng.below(256 - OPCODE_COUNT));
    slot[0] = op;
    auto reg = [&](int i) {
        slot[i] = static_cast<uint8_t>(rng.chance(5) ? 64 + rng.below(192) : rng.below(12));
    };
    auto address = [&](int i, uint32_t value) {
        slot[i] = static_cast<uint8_t>(value);
        slot[i + 1] = static_cast<uint8_t>(value >> 8);
        slot[i + 2] = static_cast<uint8_t>(value >> 16);
    };
    auto imm = [&](int i) {
        // Divisions by an immediate 0 happen, but seldom.
        slot[i] = static_cast<uint8_t>(rng.chance(3) ? 0 : rng.next() | (rng.chance(50) ? 1 : 0));
    };
    auto bit = [&](int i) {
        slot[i] = static_cast<uint8_t>(rng.chance(10) ? rng.next() : rng.below(8));
    };
    switch (op) {
    case OP_MOV_IMM_REG:
        imm(1), reg(2);
        break;
    case OP_MOV_REG_MEM:
        reg(1), address(2, randomAddress(rng, programSize));
        break;
    case OP_MOV_MEM_REG:
        address(1, randomAddress(rng, programSize)), reg(4);
        break;
    case OP_MOV_REG_REG:
    case OP_SWAP:
    case OP_ADD_REG:
    case OP_SUB_REG:
    case OP_MUL_REG:
    case OP_DIV_REG:
    case OP_MOD_REG:
    case OP_AND_REG:
    case OP_OR_REG:
    case OP_XOR_REG:
    case OP_CMP:
        reg(1), reg(2);
        break;
    case OP_ADD_IMM:
    case OP_SUB_IMM:
    case OP_MUL_IMM:
    case OP_DIV_IMM:
    case OP_MOD_IMM:
    case OP_AND_IMM:
    case OP_OR_IMM:
    case OP_XOR_IMM:
    case OP_SHL:
    case OP_SHR:
    case OP_SAR:
        reg(1), imm(2);
        break;
    case OP_SWAPN:
    case OP_NEG:
    case OP_NOT:
    case OP_INC_REG:
    case OP_DEC_REG:
        reg(1);
        break;
    case OP_JMP:
    case OP_JE:
    case OP_JNE:
    case OP_JG:
    case OP_JL:
    case OP_JGE:
    case OP_JLE:
    case OP_CALL:
        address(1, randomTarget(rng, programSize));
        break;
    case OP_JMP_REL:
        slot[1] = static_cast<uint8_t>(static_cast<int>(rng.below(7 * 8)) - 24);
        break;
    case OP_INC_MEM:
    case OP_DEC_MEM:
        address(1, randomAddress(rng, programSize));
        break;
    case OP_JMPBS_REG:
    case OP_JMPBC_REG:
        reg(1), bit(2), address(3, randomTarget(rng, programSize));
        break;
    case OP_JMPBS_MEM:
    case OP_JMPBC_MEM:
        address(1, randomAddress(rng, programSize)), bit(4),
            address(5, randomTarget(rng, programSize));
        break;
    case OP_BITS_REG:
    case OP_BITC_REG:
        reg(1), bit(2);
        break;
    case OP_BITS_MEM:
    case OP_BITC_MEM:
        address(1, randomAddress(rng, programSize)), bit(4);
        break;
    default:
        break;
    }
}

// A random machine: a program of 1..48 random slots from address 0 (now and then one laid over
// the switch window or at the end of memory instead), random registers, flags, pc, stack depth
// and switches. Both records get the same machine; the devices start at rest.
inline void randomMachine(Random &rng, CpuState *slow, CpuState *fast) {
    init_cpu(slow);
    const uint32_t slots = 1 + rng.below(48);
    uint32_t base = 0;
    if (rng.chance(5)) base = SWITCH_BASE - 8 * rng.below(4);
    if (rng.chance(5)) base = MEMORY_SIZE - 8 * slots;
    slow->programSize = base + slots * 8;
    for (uint32_t s = 0; s < slots; s++)
        randomSlot(rng, &slow->memory[base + s * 8], slow->programSize);
    // Some memory beside the program, read by loads and as the bytes at the end of the program.
    for (uint32_t i = 0; i < 64; i++)
        slow->memory[0x2000 + i] = static_cast<uint8_t>(rng.next());
    if (rng.chance(20))
        slow->memory[slow->programSize % MEMORY_SIZE] =
            static_cast<uint8_t>(rng.below(OPCODE_COUNT));
    for (uint8_t &r : slow->regs)
        r = static_cast<uint8_t>(rng.chance(70) ? rng.below(8) : rng.next());
    slow->flags = static_cast<uint8_t>(rng.below(4));
    slow->sp = rng.below(15) * FRAME_ENTRIES;
    for (uint32_t i = 1; i <= slow->sp; i++)
        slow->stack[i] = rng.chance(50) ? randomTarget(rng, slow->programSize) : rng.next();
    slow->pc = rng.chance(80) ? base + rng.below(slots) * 8 : randomTarget(rng, slow->programSize);
    slow->mode = static_cast<uint8_t>(rng.next() & ~MODE_STOPPED & 0x7F);
    slow->cycles = rng.chance(10) ? 0xFFFFFF00u + rng.below(256) : rng.below(1000);
    for (SwitchBank *bank : allSwitchBanks)
        bank->state = static_cast<uint16_t>(rng.next());
    std::memcpy(fast, slow, sizeof *slow);
    forget_decoded_slots(fast); // written past the interpreter
}

// The devices at rest and a framebuffer surface to draw into, as at start-up.
inline void devicesAtRest() {
    if (gpuSurf == nullptr)
        gpuSurf = SDL_CreateRGBSurfaceWithFormat(0, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 32,
                                                 SDL_PIXELFORMAT_RGBA8888);
    clear_audio_data(&audioData);
    for (SevenSegment *display : allDisplays)
        display->value = 0;
    if (gpuSurf != nullptr) std::memset(gpuSurf->pixels, 0, gpuSurf->pitch * gpuSurf->h);
    gpuSurfDirty = 0;
}

} // namespace differential
