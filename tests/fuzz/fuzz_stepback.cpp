// Stepping back against a saved copy of the machine (tests/support/stepback.h) on machines made
// from the fuzzer's bytes: the first eight seed the random machine and its runs, the next ones
// choose the instructions run before the copy is saved (past the record ring's 2^20 now and then),
// the instructions run and stepped back over after it, a program thick with calls, and the
// longest batch; the bytes after them overwrite the program's first slots, so the fuzzer can
// shape code. Any difference between the copy and the machine stepped back traps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "tests/support/stepback.h"

namespace {

CpuState *machine;
CpuState *saved;
Debugger *dbg;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    machine = new CpuState();
    saved = new CpuState();
    dbg = new Debugger();
    return init_debugger(dbg) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t head[12] = {};
    std::memcpy(head, data, size < sizeof head ? size : sizeof head);
    uint64_t seed = 0;
    for (int i = 0; i < 8; i++)
        seed |= static_cast<uint64_t>(head[i]) << (8 * i);
    stepback::Plan plan;
    // One input in sixteen runs the record ring round first; the others a few thousand at most.
    plan.warmUp = (head[8] & 0x0F) == 0x0F ? HISTORY_RECORDS + head[8] * 97u : head[8] * 23u;
    plan.count = 1 + ((static_cast<uint64_t>(head[9]) << 8 | head[10]) & 0x3FFF);
    plan.callChains = (head[11] & 1) != 0;
    plan.batches = 1 + (head[11] >> 1) * 300u;
    differential::Random rng{seed};
    const stepback::Code code{data + sizeof head,
                              size > sizeof head ? std::min<size_t>(size - sizeof head, 64) : 0};
    const std::string difference = stepback::round(rng, plan, machine, saved, dbg, nullptr, &code);
    if (!difference.empty()) {
        fprintf(stderr, "stepping back missed the saved copy: %s\n", difference.c_str());
        __builtin_trap();
    }
    return 0;
}
