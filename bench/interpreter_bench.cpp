// Interpreter speed: instructions per second on the mixed loop and the count loop, of step (the
// one-instruction interpreter, the baseline) and of the fast path (run_steps in batches, as the
// worker runs it), bare and inside the CPU worker's own iteration (cpu_mutex taken and released
// around each batch, with the worker's hand-off check after the release).
//
// Needs no window: the worker's iteration at full speed touches only the machine and the lock.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "app/main.h"
#include "app/testhooks.h"
#include "assembler/assembler.h"
#include "bench/programs.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/fastpath.h"
#include "machine/memory.h"

namespace {

// Steps per benchmark iteration: large enough that the benchmark's own loop costs nothing.
constexpr int STEPS_PER_ITERATION = 10000;
// Iterations per repetition, a fixed amount of work in every run: about half a second each, so
// that a repetition outlasts the short bursts of other work a shared machine has.
constexpr int STEP_ITERATIONS = 10000; // 100 million steps

// Assembles a program into a cleared machine and sets it running at full speed from 0.
void loadProgram(const char *source) {
    init_cpu(&cpu);
    if (completePass(source, &cpu, 1) <= 1) {
        fprintf(stderr, "a benchmark program did not assemble\n");
        std::abort();
    }
    cpu.mode = 0;
    cpu.pc = 0;
}

void loadMixedProgram() {
    loadProgram(orlet_bench::mixedProgram());
}

// The count loop halts after COUNT_LOOP_INSTRUCTIONS; the benchmarks start it over from 0 with
// R1..R3 cleared each time it does, which costs nothing next to 33 million instructions.
void restartCountLoopIfHalted() {
    if ((cpu.mode & MODE_HALT) == 0) return;
    cpu.mode = 0;
    cpu.pc = 0;
    cpu.regs[1] = cpu.regs[2] = cpu.regs[3] = 0;
}

// Instructions per second, counted by the machine itself.
void reportInstructions(benchmark::State &state, uint32_t cyclesBefore) {
    state.SetItemsProcessed(static_cast<int64_t>(cpu.cycles - cyclesBefore));
    if (cpu.mode & MODE_STOPPED) state.SkipWithError("the machine stopped");
}

// The mixed loop with the history off and breakpoints on the three MOVs before the loop, which
// the loop never comes back to, so every instruction is checked against them; pc at LOOP.
void withThreeBreakpoints() {
    loadMixedProgram();
    init_debugger(&debugger);
    debugger.historyOn = false;
    const uint8_t marked[4] = {0, 1, 1, 1};
    map_breakpoints(&debugger, &cpu, marked, 4);
    cpu.pc = 24;
}

// The breakpoints cleared again (init_debugger clears the fast path's slot hooks too), so the
// benchmarks after run without them.
void withoutBreakpoints() {
    destroy_debugger(&debugger);
    init_debugger(&debugger);
    destroy_debugger(&debugger);
}

void BM_Step(benchmark::State &state) {
    loadMixedProgram();
    const uint32_t before = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < STEPS_PER_ITERATION; i++)
            step(&cpu);
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
}
BENCHMARK(BM_Step)->Iterations(STEP_ITERATIONS)->Unit(benchmark::kMillisecond);

// step through the debugger with the instruction history on, as the program runs it.
void BM_DebugStepHistory(benchmark::State &state) {
    loadMixedProgram();
    if (!init_debugger(&debugger)) state.SkipWithError("no history");
    const uint32_t before = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < STEPS_PER_ITERATION; i++)
            debug_step(&debugger, &cpu);
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
    destroy_debugger(&debugger);
}
BENCHMARK(BM_DebugStepHistory)->Iterations(STEP_ITERATIONS)->Unit(benchmark::kMillisecond);

// step through the debugger, the history off, with breakpoints on the three MOVs before the loop,
// which the loop never comes back to: every instruction is checked against them.
void BM_DebugStepBreakpoints(benchmark::State &state) {
    withThreeBreakpoints();
    const uint32_t before = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < STEPS_PER_ITERATION; i++)
            debug_step(&debugger, &cpu);
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
    withoutBreakpoints();
}
BENCHMARK(BM_DebugStepBreakpoints)->Iterations(STEP_ITERATIONS)->Unit(benchmark::kMillisecond);

void BM_RunSteps(benchmark::State &state) {
    loadMixedProgram();
    const uint32_t before = cpu.cycles;
    for (auto _ : state)
        run_steps(&cpu, STEPS_PER_ITERATION);
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
}
BENCHMARK(BM_RunSteps)->Iterations(STEP_ITERATIONS * 2)->Unit(benchmark::kMillisecond);

// The fast path recording the instruction history, as the worker runs at full speed by default.
void BM_RunStepsHistory(benchmark::State &state) {
    loadMixedProgram();
    if (!init_debugger(&debugger)) state.SkipWithError("no history");
    const uint32_t before = cpu.cycles;
    for (auto _ : state)
        run_steps_recorded(&cpu, &debugger, STEPS_PER_ITERATION);
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
    destroy_debugger(&debugger);
}
BENCHMARK(BM_RunStepsHistory)->Iterations(STEP_ITERATIONS * 2)->Unit(benchmark::kMillisecond);

// The fast path through the debugger (debug_run), the history off, with breakpoints on the three
// MOVs before the loop, which the loop never comes back to (as BM_DebugStepBreakpoints).
void BM_RunStepsBreakpoints(benchmark::State &state) {
    withThreeBreakpoints();
    const uint32_t before = cpu.cycles;
    for (auto _ : state)
        debug_run(&debugger, &cpu, STEPS_PER_ITERATION);
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
    withoutBreakpoints();
}
BENCHMARK(BM_RunStepsBreakpoints)->Iterations(STEP_ITERATIONS * 2)->Unit(benchmark::kMillisecond);

void BM_StepCountLoop(benchmark::State &state) {
    loadProgram(orlet_bench::countLoopProgram());
    uint64_t done = 0;
    for (auto _ : state) {
        for (int i = 0; i < STEPS_PER_ITERATION; i++)
            step(&cpu);
        done += STEPS_PER_ITERATION;
        restartCountLoopIfHalted();
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    state.SetItemsProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_StepCountLoop)->Iterations(STEP_ITERATIONS)->Unit(benchmark::kMillisecond);

void BM_RunStepsCountLoop(benchmark::State &state) {
    loadProgram(orlet_bench::countLoopProgram());
    uint64_t done = 0;
    for (auto _ : state) {
        done += run_steps(&cpu, STEPS_PER_ITERATION).steps;
        restartCountLoopIfHalted();
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    state.SetItemsProcessed(static_cast<int64_t>(done));
}
BENCHMARK(BM_RunStepsCountLoop)->Iterations(STEP_ITERATIONS * 3)->Unit(benchmark::kMillisecond);

// The count loop on the fast path recording the history: the cost of the record itself, with no
// CALL or RET frames to keep.
void BM_RunStepsHistoryCountLoop(benchmark::State &state) {
    loadProgram(orlet_bench::countLoopProgram());
    if (!init_debugger(&debugger)) state.SkipWithError("no history");
    uint64_t done = 0;
    for (auto _ : state) {
        done += run_steps_recorded(&cpu, &debugger, STEPS_PER_ITERATION).steps;
        restartCountLoopIfHalted();
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    state.SetItemsProcessed(static_cast<int64_t>(done));
    destroy_debugger(&debugger);
}
BENCHMARK(BM_RunStepsHistoryCountLoop)
    ->Iterations(STEP_ITERATIONS * 3)
    ->Unit(benchmark::kMillisecond);

// The history's cost measured in the same minutes: each iteration runs a batch on the bare fast
// path on one machine and a batch recording the history on a second machine running the same
// program, timing each, so that what a shared machine does from one minute to the next falls on
// both alike. Reports the recording rate as a share of the bare one (counter "share", %), and
// each one's rate in its turns.
CpuState recordedMachine;

void historyShare(benchmark::State &state, const char *program) {
    constexpr uint32_t BATCH = 100000;
    loadProgram(program);
    recordedMachine = cpu;
    if (!init_debugger(&debugger)) state.SkipWithError("no history");
    double bareSeconds = 0;
    double recordedSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        run_steps(&cpu, BATCH);
        const auto middle = std::chrono::steady_clock::now();
        run_steps_recorded(&recordedMachine, &debugger, BATCH);
        const auto end = std::chrono::steady_clock::now();
        bareSeconds += std::chrono::duration<double>(middle - start).count();
        recordedSeconds += std::chrono::duration<double>(end - middle).count();
        restartCountLoopIfHalted();
        if (recordedMachine.mode & MODE_HALT) {
            recordedMachine.mode = 0;
            recordedMachine.pc = 0;
            recordedMachine.regs[1] = recordedMachine.regs[2] = recordedMachine.regs[3] = 0;
        }
    }
    if ((cpu.mode | recordedMachine.mode) & MODE_STOPPED) state.SkipWithError("a machine stopped");
    state.counters["share"] = bareSeconds / recordedSeconds * 100;
    // Each machine's own rate in its turns, M instructions/s.
    const double instructions = static_cast<double>(state.iterations()) * BATCH / 1e6;
    state.counters["bare_M/s"] = instructions / bareSeconds;
    state.counters["recorded_M/s"] = instructions / recordedSeconds;
    destroy_debugger(&debugger);
}

void BM_HistoryShare(benchmark::State &state) {
    historyShare(state, orlet_bench::mixedProgram());
}
BENCHMARK(BM_HistoryShare)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_HistoryShareCountLoop(benchmark::State &state) {
    historyShare(state, orlet_bench::countLoopProgram());
}
BENCHMARK(BM_HistoryShareCountLoop)->Iterations(2000)->Unit(benchmark::kMillisecond);

// A watch and the line counts measured as the history is: alternating batches of the debugger's
// run (debug_run, as the worker runs it) on two machines running the same program, both
// recording the history as the window program does; the second with one watch (on an address
// the loop never stores to, so it never pauses but every store is looked at) or with the line
// counts on. Counter "share": the rate with them as a share of the rate without (%).
CpuState probedMachine;
Debugger probedDebugger;

void restartIfHalted(CpuState *machine) {
    if ((machine->mode & MODE_HALT) == 0) return;
    machine->mode = 0;
    machine->pc = 0;
    machine->regs[1] = machine->regs[2] = machine->regs[3] = 0;
}

void probeShare(benchmark::State &state, const char *program, bool watch) {
    constexpr uint32_t BATCH = 100000;
    loadProgram(program);
    probedMachine = cpu;
    if (!init_debugger(&debugger) || !init_debugger(&probedDebugger))
        state.SkipWithError("no history");
    if (watch)
        toggle_watch(&probedDebugger, 0x7000);
    else
        set_line_counts(&probedDebugger, true);
    double plainSeconds = 0;
    double probedSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        debug_run(&debugger, &cpu, BATCH);
        const auto middle = std::chrono::steady_clock::now();
        debug_run(&probedDebugger, &probedMachine, BATCH);
        const auto end = std::chrono::steady_clock::now();
        plainSeconds += std::chrono::duration<double>(middle - start).count();
        probedSeconds += std::chrono::duration<double>(end - middle).count();
        restartIfHalted(&cpu);
        restartIfHalted(&probedMachine);
    }
    if ((cpu.mode | probedMachine.mode) & MODE_STOPPED) state.SkipWithError("a machine stopped");
    state.counters["share"] = plainSeconds / probedSeconds * 100;
    // Each machine's own rate in its turns, M instructions/s.
    const double instructions = static_cast<double>(state.iterations()) * BATCH / 1e6;
    state.counters["plain_M/s"] = instructions / plainSeconds;
    state.counters["probed_M/s"] = instructions / probedSeconds;
    destroy_debugger(&debugger);
    destroy_debugger(&probedDebugger);
}

void BM_WatchShare(benchmark::State &state) {
    probeShare(state, orlet_bench::mixedProgram(), true);
}
BENCHMARK(BM_WatchShare)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_WatchShareCountLoop(benchmark::State &state) {
    probeShare(state, orlet_bench::countLoopProgram(), true);
}
BENCHMARK(BM_WatchShareCountLoop)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_LineCountsShare(benchmark::State &state) {
    probeShare(state, orlet_bench::mixedProgram(), false);
}
BENCHMARK(BM_LineCountsShare)->Iterations(2000)->Unit(benchmark::kMillisecond);

void BM_LineCountsShareCountLoop(benchmark::State &state) {
    probeShare(state, orlet_bench::countLoopProgram(), false);
}
BENCHMARK(BM_LineCountsShareCountLoop)->Iterations(2000)->Unit(benchmark::kMillisecond);

// Running back (Shift+F6) over a whole history of the mixed loop: 1,048,576 instructions taken
// back per iteration, the history recorded again between iterations (not timed).
void BM_RunBack(benchmark::State &state) {
    loadMixedProgram();
    if (!init_debugger(&debugger)) state.SkipWithError("no history");
    uint64_t back = 0;
    for (auto _ : state) {
        state.PauseTiming();
        debug_run(&debugger, &cpu, HISTORY_RECORDS);
        state.ResumeTiming();
        back += run_back(&debugger, &cpu).steps;
        cpu.mode = 0;
    }
    state.SetItemsProcessed(static_cast<int64_t>(back));
    destroy_debugger(&debugger);
}
BENCHMARK(BM_RunBack)->Iterations(20)->Unit(benchmark::kMillisecond);

// The worker's iteration as cpu_loop runs it at full speed: lock, read the mode, a batch of the
// fast path, unlock, let a waiting frame in. No frame waits here, so every batch is whole. With
// history, the instruction history is on, as the window program starts: the batches run on the
// recording fast path.
void workerBatches(benchmark::State &state, bool history) {
    loadMixedProgram();
    if (history && !init_debugger(&debugger)) state.SkipWithError("no history");
    running = 1;
    uint64_t mark = 0;
    const uint32_t before = cpu.cycles;
    for (auto _ : state) {
        for (int i = 0; i < 10; i++)
            cpu_loop_iteration(&mark);
    }
    benchmark::DoNotOptimize(cpu.regs[1]);
    reportInstructions(state, before);
    if (history) destroy_debugger(&debugger);
}

void BM_WorkerBatches(benchmark::State &state) {
    workerBatches(state, false);
}
BENCHMARK(BM_WorkerBatches)->Iterations(STEP_ITERATIONS * 2)->Unit(benchmark::kMillisecond);

void BM_WorkerBatchesHistory(benchmark::State &state) {
    workerBatches(state, true);
}
BENCHMARK(BM_WorkerBatchesHistory)->Iterations(STEP_ITERATIONS * 2)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
