// Stepping back against a saved copy of the machine: a random machine runs a while (the record
// ring wrapping past its 2^20 records when asked), the whole record and the devices are saved,
// the machine runs n more instructions through the debugger (the fast path and debug_step by
// turns), steps back n times, and must then be the saved copy again, byte for byte.
//
// The other random tests compare the fast path with debug_step and step both back through the
// same step-back code, so a fault of that code alone shows nowhere else. Used by the machine
// tests (bounded runs from seeds) and by the stepback fuzz target (runs from the fuzzer's bytes).
// Links against the machine core only.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "machine/debugger.h"
#include "machine/isa.h"
#include "tests/support/differential.h"

namespace stepback {

// What one round does.
struct Plan {
    uint64_t warmUp;  // instructions run before the copy is saved
    uint64_t count;   // instructions run after it, then stepped back over
    bool callChains;  // a program thick with CALL and RET
    uint32_t batches; // the longest batch of one run, in instructions
};

// Turns about a third of the program's slots into CALLs and RETs (their operands aimed as the
// random slots aim them), so that calls nest, return and overflow the stack.
inline void thickenWithCalls(differential::Random &rng, CpuState *m) {
    const uint32_t slots = std::min<uint32_t>(m->programSize / 8, 48);
    const uint32_t base = m->programSize - slots * 8;
    for (uint32_t s = 0; s < slots; s++) {
        if (!rng.chance(35)) continue;
        uint8_t *slot = &m->memory[base + s * 8];
        do
            differential::randomSlot(rng, slot, m->programSize);
        while (slot[0] != OP_CALL && slot[0] != OP_RET);
    }
}

// Runs about n instructions of m through dbg, in batches of up to longest chosen by rng, by
// debug_run (the fast path, recording itself) or by debug_step; a machine that stops (HLT, BRK,
// an error) is let go on as F7 does. The instructions run.
inline uint64_t run(differential::Random &rng, Debugger *dbg, CpuState *m, uint64_t n,
                    uint32_t longest) {
    uint64_t ran = 0;
    for (int idle = 0; ran < n && idle < 100;) {
        const uint32_t budget =
            static_cast<uint32_t>(std::min<uint64_t>(n - ran, 1 + rng.below(longest)));
        uint32_t done = 0;
        if (rng.chance(25)) {
            while (done < budget && debug_step(dbg, m))
                done++;
        } else {
            done = debug_run(dbg, m, budget);
        }
        ran += done;
        idle = done == 0 ? idle + 1 : 0;
        if (m->mode & MODE_STOPPED) {
            m->mode &= static_cast<uint8_t>(~MODE_STOPPED);
            resume_debugger(dbg, m);
        }
    }
    return ran;
}

// The devices as a step back must leave them: every field but those it does not take back by
// design (the samples already queued for the sound card, the framebuffer's redraw flag, the
// noted stop) is compared.
inline std::string restoredDeviceDifference(const differential::Devices &saved,
                                            differential::Devices now) {
    std::memcpy(now.samples, saved.samples, sizeof now.samples);
    now.readIndex = saved.readIndex;
    now.writeIndex = saved.writeIndex;
    now.surfaceDirty = saved.surfaceDirty;
    now.stop = saved.stop;
    return differential::deviceDifference(saved, now);
}

// Bytes laid over the start of the program (the fuzzer's).
struct Code {
    const uint8_t *bytes;
    size_t size;
};

// One round on a random machine from rng (its first bytes replaced by code when given): the first
// difference between the saved copy and the machine stepped back, or "" (also when the history, by
// its limits, cannot hold all n instructions: then *compared is false). m and saved are machine
// records, dbg a debugger with its rings allocated.
inline std::string round(differential::Random &rng, const Plan &plan, CpuState *m, CpuState *saved,
                         Debugger *dbg, bool *compared = nullptr, const Code *code = nullptr) {
    if (compared != nullptr) *compared = false;
    differential::devicesAtRest();
    differential::randomMachine(rng, m, saved);
    if (plan.callChains) thickenWithCalls(rng, m);
    if (code != nullptr)
        std::memcpy(m->memory, code->bytes, std::min<size_t>(code->size, m->programSize));
    // The devices as the bytes of their window say (a program laid over the displays, a black
    // framebuffer rather than the surface's transparent zero), as a step back puts them.
    for (uint32_t address = DEVICE_WINDOW_BEGIN; address < DEVICE_WINDOW_END; address++)
        write_mem(m, address, m->memory[address]);
    forget_decoded_slots(m);
    init_debugger(dbg);
    run(rng, dbg, m, plan.warmUp, plan.batches);
    std::memcpy(saved, m, sizeof *m);
    const differential::Devices devices = differential::capture();
    const uint64_t recordsBefore = dbg->history.recordTop;
    const uint64_t ran = run(rng, dbg, m, plan.count, plan.batches);
    if (dbg->history.recordTop - recordsBefore != ran)
        return "the history recorded " + std::to_string(dbg->history.recordTop - recordsBefore) +
               " of " + std::to_string(ran) + " instructions";
    if (history_length(dbg) < ran) return ""; // the payload ring's limit, not a fault
    for (uint64_t i = 0; i < ran; i++)
        if (!step_back(dbg, m))
            return "step back " + std::to_string(i + 1) + " of " + std::to_string(ran) + " refused";
    if (compared != nullptr) *compared = true;
    // A step back leaves the machine paused; nothing else may differ.
    if (ran > 0) saved->mode |= MODE_PAUSE;
    std::string difference = differential::recordDifference(*saved, *m);
    if (difference.empty()) difference = restoredDeviceDifference(devices, differential::capture());
    if (difference.empty()) return "";
    return difference +
           " (\"step\" the saved copy, \"fast path\" the machine stepped back) after " +
           std::to_string(ran) + " instructions, " + std::to_string(plan.warmUp) +
           " run before the copy";
}

} // namespace stepback
