// The instruction interpreter: one 8-byte slot per call of step.
//
// Runs with cpu_mutex held by the caller; allocates nothing; prints only on machine errors.
#pragma once

#include "machine/memory.h"

// Executes at most one instruction (none while a stop bit is set).
void step(CpuState *cpu);

// flags = FLAG_ZERO when value is 0, FLAG_NEGATIVE when value is negative; other bits cleared.
void set_flags(CpuState *cpu, int value);
