// The fast path against step on machines made from the fuzzer's bytes: the first bytes seed the
// random machine (program, registers, pc, stack, switches), the rest choose the batch sizes.
// Any difference of record or devices after a batch, or a wrong reason for returning, traps.
// A seed with its top bit set runs both machines through the debugger instead (the fast path
// recording the history and stopping at breakpoints, against debug_step), and steps both back
// at the end: a difference of history or of the machines stepped back traps too.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "tests/support/differential.h"

namespace {

CpuState *slowMachine;
CpuState *fastMachine;
Debugger *slowDebugger;
Debugger *fastDebugger;

void fail(const std::string &difference) {
    fprintf(stderr, "fast path differs from step: %s\n", difference.c_str());
    __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    slowMachine = new CpuState();
    fastMachine = new CpuState();
    slowDebugger = new Debugger();
    fastDebugger = new Debugger();
    if (!init_debugger(slowDebugger) || !init_debugger(fastDebugger)) return 1;
    differential::devicesAtRest();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint64_t seed = 0;
    size_t used = 0;
    for (; used < 8 && used < size; used++)
        seed |= static_cast<uint64_t>(data[used]) << (8 * used);
    differential::Random rng{seed};
    differential::devicesAtRest();
    differential::randomMachine(rng, slowMachine, fastMachine);
    // Bytes after the seed overwrite the program's first bytes, so the fuzzer can shape code.
    const size_t codeBytes = size > used + 16 ? 16 : size - used;
    for (size_t i = 0; i < codeBytes; i++)
        slowMachine->memory[i] = fastMachine->memory[i] = data[used + i];
    forget_decoded_slots(fastMachine);
    used += codeBytes;
    if (seed >> 63) {
        init_debugger(slowDebugger);
        init_debugger(fastDebugger);
        slowDebugger->historyOn = fastDebugger->historyOn = (seed >> 62 & 1) == 0;
        differential::randomBreakpoints(rng, slowDebugger, slowMachine, fastDebugger, fastMachine);
        for (int round = 0; round < 16; round++) {
            uint32_t budget = 1 + rng.below(3000);
            if (used < size) budget = 1 + data[used++] * 7u;
            const std::string difference = differential::debuggedBatch(
                slowDebugger, slowMachine, fastDebugger, fastMachine, budget);
            if (!difference.empty()) fail(difference);
            if (slowMachine->mode & MODE_STOPPED)
                differential::goOn(slowDebugger, slowMachine, fastDebugger, fastMachine);
        }
        std::string difference =
            differential::stepBackBoth(slowDebugger, slowMachine, fastDebugger, fastMachine, 8);
        if (difference.empty())
            difference = differential::stepBackToTheStart(slowDebugger, slowMachine, fastDebugger,
                                                          fastMachine);
        if (!difference.empty()) fail(difference);
        clear_slot_hooks();
        return 0;
    }
    for (int round = 0; round < 16; round++) {
        uint32_t budget = 1 + rng.below(3000);
        if (used < size) budget = 1 + data[used++] * 7u;
        const std::string difference = differential::batch(slowMachine, fastMachine, budget);
        if (!difference.empty()) fail(difference);
        if (slowMachine->mode & MODE_STOPPED) {
            slowMachine->mode &= static_cast<uint8_t>(~MODE_STOPPED);
            fastMachine->mode = slowMachine->mode;
        }
    }
    return 0;
}
