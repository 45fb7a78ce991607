// One program of a run: its source read and laid out as the window loads it, assembled with its
// diagnostics, run on the machine, and checked against the expectations.
//
// Works on the globals of the machine core (cpu, the device records), so one process runs one
// program at a time; batch.h runs many in worker processes, one after another in each.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/runner/expectations.h"
#include "tools/runner/options.h"

// How the program's run ended, or why it did not run. NOT_GRADED: the runner itself ran short
// (of file descriptors or memory) and could not grade it. TIMED_OUT: ended by --timeout.
enum class Outcome {
    HALTED,
    PAUSED,
    ERROR,
    LIMIT,
    NOT_ASSEMBLED,
    UNREADABLE,
    CRASHED,
    NOT_GRADED,
    TIMED_OUT
};

struct Diagnostic {
    int32_t line;     // 1-based line of the source file; 0 for the file as a whole
    bool error;       // an error (also a warning under --Werror), else a warning
    bool promoted;    // a warning that --Werror made an error
    std::string text; // the assembler's own text, without a leading "Error: "
};

struct ProgramRun {
    std::string file;         // as named on the command line
    int status = EXIT_HALTED; // the exit status this program earns
    Outcome outcome = Outcome::NOT_ASSEMBLED;
    uint64_t steps = 0;                     // instructions completed (the cycles the run counted)
    int32_t stopLine = 0;                   // 1-based source line of the stopping slot, 0 for none
    std::vector<Diagnostic> diagnostics;    // in line order
    std::vector<std::string> messages;      // the machine's own lines during the run
    std::vector<ExpectationResult> results; // one per expectation, once the program has run
    // With --profile, once it has run: each source line with an instruction (1-based) and how
    // often its instructions ran, in line order.
    std::vector<std::pair<int32_t, uint64_t>> profile;
    double seconds = 0; // wall-clock time of the read, assembly and run
};

// Reads, lays out, assembles and runs the program at path with the options, then checks the
// expectations; the machine and the devices are left as the run left them for the report. The
// inputs among the expectations (set lines, max steps) are applied after the assembly.
ProgramRun run_program(const char *path, const Options &options,
                       const std::vector<Expectation> &expectations);

// True when the program ran (so the machine holds its result).
bool program_ran(const ProgramRun &run);
