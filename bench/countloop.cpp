// The headless counting loop of the side-by-side run with spim: assembles the count loop with
// completePass and runs it on the fast path (as the worker does at full speed) until HLT, the
// whole process being timed from outside.
//
// Prints the instructions executed and the loop rounds; exits 1 when the machine did not run the
// loop exactly as written (a wrong count would make the comparison meaningless).
#include <cstdint>
#include <cstdio>

#include "assembler/assembler.h"
#include "bench/programs.h"
#include "machine/core.h"
#include "machine/fastpath.h"
#include "machine/memory.h"

int main() {
    init_cpu(&cpu);
    if (completePass(orlet_bench::countLoopProgram(), &cpu, 1) <= 1) {
        fprintf(stderr, "countloop: the loop did not assemble\n");
        return 1;
    }
    cpu.mode = 0;
    cpu.pc = 0;
    while ((cpu.mode & MODE_STOPPED) == 0)
        run_steps(&cpu, 1u << 20);
    if (cpu.mode & MODE_ERROR || cpu.cycles != orlet_bench::COUNT_LOOP_INSTRUCTIONS) {
        fprintf(stderr, "countloop: stopped after %u instructions with mode 0x%02x\n", cpu.cycles,
                cpu.mode);
        return 1;
    }
    printf("%llu iterations, %u instructions\n",
           static_cast<unsigned long long>(orlet_bench::COUNT_LOOP_ITERATIONS), cpu.cycles);
    return 0;
}
