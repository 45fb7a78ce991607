// One program of a run; see program.h.
#include "tools/runner/program.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/fastpath.h"
#include "machine/memory.h"
#include "text/editorlayout.h"
#include "text/wholefile.h"

namespace {

// The code editor holds 35 KB of source and memory 262140 instructions; a file beyond this is
// not a program but a wrong argument, and is refused before it is read whole.
constexpr size_t MAX_SOURCE_BYTES = 16u << 20;

// Reads the whole source into text; "" when it is good, else the reason. As the window's load,
// only a regular file is read: a device, a pipe (never waited for) and a /proc file are refused.
// Reading stops at MAX_SOURCE_BYTES + 1, so a huge file is refused without being read whole.
std::string read_source(const char *path, std::string *text, int *error) {
    FileText read = read_whole_file(path, MAX_SOURCE_BYTES, FileEnd::READ_TO_END);
    *error = read.error;
    if (read.error == EFBIG)
        return "too large for a source file (more than " + std::to_string(MAX_SOURCE_BYTES) +
               " bytes)";
    if (read.text == nullptr) return file_error_text(read.error);
    text->assign(read.text, read.length);
    free(read.text);
    return "";
}

// The text the assembler is given and, for each of its lines, the source file's line.
struct LaidOut {
    std::string text;
    std::vector<int32_t> fileLine; // 0-based file line of each assembler line
    int32_t cutLine = -1;          // 0-based file line where a load stops fitting, or -1
    // Each file line longer than an editor line: its 0-based line and the 0-based editor line
    // its first continuation became.
    std::vector<std::pair<int32_t, int32_t>> wrapped;
};

// With wrapping, the text as a load into the code editor leaves it and F5 joins it: the
// editor's lines each with a line feed, then the empty line a load marks after them. Without,
// the text itself, its lines numbered as the assembler reads them (a line past 255 characters
// goes on in the next one).
LaidOut lay_out(const char *prepared, bool wrap) {
    LaidOut out;
    struct Put {
        static void line(void *context, int32_t, const char *text, size_t length,
                         int32_t textLine) {
            auto *o = static_cast<LaidOut *>(context);
            const int32_t index = static_cast<int32_t>(o->fileLine.size());
            const bool continuation = !o->fileLine.empty() && o->fileLine.back() == textLine;
            if (continuation && (o->wrapped.empty() || o->wrapped.back().first != textLine))
                o->wrapped.push_back({textLine, index});
            o->text.append(text, length);
            o->text += '\n';
            o->fileLine.push_back(textLine);
        }
    };
    int32_t width = wrap ? CODE_LINE_WIDTH : SOURCE_LINE_SIZE - 1;
    int32_t lines = wrap ? CODE_MAX_LINES : INT32_MAX;
    TextLayout layout = lay_out_text(prepared, width, lines, Put::line, &out);
    if (!wrap) {
        out.text = prepared;
        return out;
    }
    if (layout.cut != nullptr) {
        int32_t line = 0;
        for (const char *p = prepared; p < layout.cut; p++)
            if (*p == '\n') line++;
        // A cut at the start of a line belongs to that line; inside one, to the one it is in.
        out.cutLine = line;
    }
    out.text += '\n';
    out.fileLine.push_back(out.fileLine.empty() ? 0 : out.fileLine.back() + 1);
    return out;
}

// The file's 1-based line of an assembler line.
int32_t file_line(const LaidOut &laidOut, int32_t line) {
    if (line < 0) return 0;
    if (static_cast<size_t>(line) < laidOut.fileLine.size()) return laidOut.fileLine[line] + 1;
    return (laidOut.fileLine.empty() ? 0 : laidOut.fileLine.back()) + 1;
}

// Standard output and standard error sent elsewhere for a while, then back.
//
// The assembler and the interpreter print the texts the window's terminal shows; the runner
// reports the same facts located (FILE:LINE: error: ...) or in JSON, so it hides the terminal
// copies of the assembly and keeps the machine's lines of the run to print them itself.
struct Diversion {
    int savedOut = -1, savedErr = -1;

    // Output sent to to (a file descriptor); with both, standard error too. false, with errno
    // set and nothing changed, when the streams cannot be kept to be put back (no descriptor
    // left): then the terminal lines are not hidden, and the report must not go out either.
    bool start(int to, bool both) {
        fflush(stdout);
        fflush(stderr);
        savedOut = dup(STDOUT_FILENO);
        if (both && savedOut >= 0) savedErr = dup(STDERR_FILENO);
        bool diverted = savedOut >= 0 && (!both || savedErr >= 0) && dup2(to, STDOUT_FILENO) >= 0 &&
                        (!both || dup2(to, STDERR_FILENO) >= 0);
        if (!diverted) {
            int failure = errno;
            stop();
            errno = failure;
        }
        return diverted;
    }
    // Standard output and error back where they were; false, with errno set, when one of them
    // could not be put back.
    bool stop() {
        fflush(stdout);
        fflush(stderr);
        bool restored = true;
        int failure = 0;
        for (int *saved : {&savedOut, &savedErr}) {
            if (*saved < 0) continue;
            if (dup2(*saved, saved == &savedOut ? STDOUT_FILENO : STDERR_FILENO) < 0)
                restored = false, failure = errno;
            close(*saved);
            *saved = -1;
        }
        errno = failure;
        return restored;
    }
};

// The files every program of the process diverts its terminal lines to, opened once: /dev/null
// for the assembler's, a file in memory for the machine's (see lines_of). -1, with errno set,
// while one cannot be opened.
int quietFile = -1, keptFile = -1;

int quiet_file() {
    if (quietFile < 0) quietFile = open("/dev/null", O_WRONLY | O_CLOEXEC);
    return quietFile;
}

int kept_file() {
    if (keptFile < 0) keptFile = memfd_create("orlet-run-output", MFD_CLOEXEC);
    return keptFile;
}

// The run that could not be graded for want of a file descriptor (or of memory for one): error
// is the errno of the failure. The files above are given back, so that the process is left
// the descriptors it had before the program.
void not_graded(ProgramRun *run, int error, const std::vector<Expectation> &expectations) {
    run->outcome = Outcome::NOT_GRADED;
    run->status = EXIT_NO_MEMORY;
    run->diagnostics.push_back(
        {0, true, false, std::string("cannot be graded: ") + strerror(error)});
    run->results.assign(checks_of(expectations).size(), {false, ""});
    for (int *file : {&quietFile, &keptFile})
        if (*file >= 0) close(*file), *file = -1;
}

// The lines written to fd since it was last rewound, without their line feeds; fd is rewound
// for the next program.
std::vector<std::string> lines_of(int fd) {
    std::vector<std::string> lines;
    off_t size = lseek(fd, 0, SEEK_CUR);
    if (size <= 0) return lines;
    std::string text(static_cast<size_t>(size), '\0');
    bool read = pread(fd, text.data(), text.size(), 0) == size;
    lseek(fd, 0, SEEK_SET);
    if (!read) return lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return lines;
}

// --profile: the line counts of the window's F12, kept by the fast path as it runs (no history,
// no watches: nothing else is looked at).
Debugger lineCounter;

// The fast path for at most steps instructions, counting each in its slot with --profile.
RunResult run_counted(uint32_t steps, bool profile) {
    return profile ? run_steps_debugged(&cpu, &lineCounter, steps) : run_steps(&cpu, steps);
}

// The counts of the run by source file line, for the lines whose instructions were assembled.
std::vector<std::pair<int32_t, uint64_t>> line_profile(const LaidOut &laidOut) {
    std::vector<std::pair<int32_t, uint64_t>> profile;
    uint32_t slots = cpu.programSize / 8;
    if (slots > SLOT_COUNT) slots = SLOT_COUNT;
    std::vector<uint64_t> runs(slots);
    slot_counts(&lineCounter, &cpu, runs.data(), slots);
    for (uint32_t s = 0; s < slots; s++) {
        const int32_t line = file_line(laidOut, static_cast<int32_t>(cpu.lineMap[s]));
        const uint64_t count = runs[s];
        if (!profile.empty() && profile.back().first == line)
            profile.back().second += count;
        else
            profile.emplace_back(line, count);
    }
    return profile;
}

// Runs from address 0 as F5 does on the halted machine an assembly leaves, at most maxSteps
// steps. Returns the instructions completed: a division or modulo by zero stops the machine
// without completing its instruction (the cycle is not counted), so it is not a step either.
uint64_t run_machine(uint64_t maxSteps, uint32_t *lastSlot, bool profile) {
    start_run(&cpu, false);
    // On the fast path, exactly as that many calls of step; no slot is hooked.
    uint64_t steps = 0;
    uint32_t slot = 0;
    while (steps < maxSteps && (cpu.mode & MODE_STOPPED) == 0) {
        const uint64_t left = maxSteps - steps;
        const uint32_t cycles = cpu.cycles;
        const RunResult run =
            run_counted(left < (1u << 30) ? static_cast<uint32_t>(left) : 1u << 30, profile);
        // Only a failed division, which ends the run, counts no cycle.
        steps += cpu.cycles - cycles;
        // The stopping instruction's own slot: where step fetched it from that pc.
        if (run.stop == RUN_STOPPED && run.steps > 0)
            slot = fetch_address(run.stopPc, cpu.programSize);
    }
    *lastSlot = slot;
    return steps;
}

// Puts a warning (an error with --Werror) for each file line that went on on the next editor
// line in front of diagnostics; true when one is an error.
bool wrapped_lines(const LaidOut &laidOut, const Options &options,
                   std::vector<Diagnostic> *diagnostics) {
    std::vector<Diagnostic> wraps;
    for (const auto &[fileLine, continuation] : laidOut.wrapped) {
        char text[96];
        snprintf(text, sizeof text, "longer than %d columns, continued as line %d", CODE_LINE_WIDTH,
                 continuation + 1);
        wraps.push_back({fileLine + 1, options.werror, options.werror, text});
    }
    diagnostics->insert(diagnostics->begin(), wraps.begin(), wraps.end());
    return options.werror && !wraps.empty();
}

// The stack's silent cases of the run, each said once as a warning on the line of its first
// CALL or RET (they behave as the machine defines them and fail nothing, --Werror or not).
void stack_warnings(const LaidOut &laidOut, std::vector<Diagnostic> *diagnostics) {
    auto lineOf = [&](uint32_t fetch) {
        return fetch / 8 < SLOT_COUNT
                   ? file_line(laidOut, static_cast<int32_t>(cpu.lineMap[fetch / 8]))
                   : 0;
    };
    char text[96];
    if (stackSlips.fullCalls > 0) {
        snprintf(text, sizeof text, "CALL with the stack full (%u calls deep): nothing was saved",
                 stackSlips.fullDepth);
        diagnostics->push_back({lineOf(stackSlips.firstFullCall), false, false, text});
    }
    if (stackSlips.emptyRets > 0)
        diagnostics->push_back({lineOf(stackSlips.firstEmptyRet), false, false,
                                "RET with the stack empty: nothing was restored, the next line "
                                "runs"});
    std::stable_sort(diagnostics->begin(), diagnostics->end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
}

// The machine record as init_cpu leaves it, for the next program a process grades. Its whole
// pages (most of its 3 MB of memory and line map) are given back to the system and read zero
// again, rather than cleared byte by byte: a small program touches a handful of them, and
// clearing all would cost more than grading it and keep them all resident. The first time they
// are mapped anew, as memory of the process's own (the record may begin in a page the program
// file backs); after that each is dropped. The bytes before the first whole page and after the
// last are cleared; where the pages cannot be given back, the whole record is.
void fresh_machine() {
    static bool mapped = false;
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    auto *begin = reinterpret_cast<uint8_t *>(&cpu);
    uint8_t *end = begin + sizeof cpu;
    auto *from =
        reinterpret_cast<uint8_t *>((reinterpret_cast<uintptr_t>(begin) + page - 1) & ~(page - 1));
    auto *to = reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(end) & ~(page - 1));
    const size_t length = from < to ? static_cast<size_t>(to - from) : 0;
    const bool given =
        length > 0 && (mapped ? madvise(from, length, MADV_DONTNEED) == 0
                              : mmap(from, length, PROT_READ | PROT_WRITE,
                                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) != MAP_FAILED);
    if (!given) {
        init_cpu(&cpu);
        return;
    }
    mapped = true;
    std::memset(begin, 0, static_cast<size_t>(from - begin));
    std::memset(to, 0, static_cast<size_t>(end - to));
    cpu.mode = MODE_HALT | MODE_SECOND;
    forget_decoded_slots(&cpu);
}

int stop_status(Outcome outcome) {
    switch (outcome) {
    case Outcome::HALTED:
        return EXIT_HALTED;
    case Outcome::PAUSED:
        return EXIT_PAUSED;
    case Outcome::ERROR:
        return EXIT_MACHINE_ERROR;
    case Outcome::LIMIT:
        return EXIT_STEP_LIMIT;
    case Outcome::NOT_ASSEMBLED:
        return EXIT_ASSEMBLY_FAILED;
    case Outcome::UNREADABLE:
        return EXIT_NO_INPUT;
    case Outcome::CRASHED:
        return EXIT_CRASHED;
    case Outcome::NOT_GRADED:
        return EXIT_NO_MEMORY;
    case Outcome::TIMED_OUT:
        return EXIT_TIMED_OUT;
    }
    return EXIT_CRASHED;
}

StopKind stop_kind(Outcome outcome) {
    switch (outcome) {
    case Outcome::HALTED:
        return StopKind::HLT;
    case Outcome::PAUSED:
        return StopKind::BRK;
    case Outcome::ERROR:
        return StopKind::ERROR;
    default:
        return StopKind::LIMIT;
    }
}

} // namespace

bool program_ran(const ProgramRun &run) {
    return run.outcome == Outcome::HALTED || run.outcome == Outcome::PAUSED ||
           run.outcome == Outcome::ERROR || run.outcome == Outcome::LIMIT;
}

ProgramRun run_program(const char *path, const Options &options,
                       const std::vector<Expectation> &expectations) {
    ProgramRun run;
    run.file = path;
    std::string source;
    int error = 0;
    std::string problem = read_source(path, &source, &error);
    // Out of descriptors or memory, the runner is short, not the file.
    if (error == EMFILE || error == ENFILE || error == ENOMEM) {
        not_graded(&run, error, expectations);
        return run;
    }
    if (!problem.empty()) {
        run.outcome = Outcome::UNREADABLE;
        run.status = EXIT_NO_INPUT;
        run.diagnostics.push_back({0, true, false, problem});
        return run;
    }
    // Prepared as a load into the editor prepares it: the text ends at its first zero byte, a
    // byte-order mark goes, tabs and carriage returns become spaces, letters are upper-cased.
    source.resize(strlen(source.c_str()));
    prepareSource(source.data());
    source.resize(strlen(source.c_str()));
    LaidOut laidOut = lay_out(source.c_str(), options.wrap);

    for (int i = 0; i < 4; i++)
        allSwitchBanks[i]->state = options.switches[i];
    // The machine record starts zeroed with the process, as init_cpu leaves it; after a
    // program it is made so again (see fresh_machine). The assembly then has nothing to clear.
    static bool machineUsed = false;
    if (machineUsed) {
        fresh_machine();
        clear_device_outputs();
    } else {
        cpu.mode = MODE_HALT | MODE_SECOND;
    }
    machineUsed = true;

    // Every diversion is checked: one that fails, or cannot be undone, would send the report
    // after it to /dev/null and pass a lost report off as a graded program.
    int quiet = quiet_file();
    Diversion diversion;
    if (quiet < 0 || !diversion.start(quiet, true)) {
        not_graded(&run, errno, expectations);
        return run;
    }
    // A program size is a multiple of 8, so 1 can only mean an error.
    int32_t assembled = completePass(laidOut.text.c_str(), &cpu, 0);
    bool restored = diversion.stop();
    int failure = errno;
    if (!restored) {
        not_graded(&run, failure, expectations);
        return run;
    }

    bool failed = assembled == 1;
    for (int32_t i = 0; i < asmDiagnosticCount && i < 64; i++) {
        const AsmDiagnostic &d = asmDiagnostics[i];
        const char *text = d.text;
        if (strncmp(text, "Error: ", 7) == 0) text += 7;
        bool promoted = !d.isError && options.werror;
        run.diagnostics.push_back(
            {file_line(laidOut, d.line), d.isError != 0 || promoted, promoted, text});
        if (promoted) failed = true;
    }
    if (wrapped_lines(laidOut, options, &run.diagnostics)) failed = true;
    // In line order, as the assembler's own are; a line's wrap first, as it explains the rest.
    std::stable_sort(run.diagnostics.begin(), run.diagnostics.end(),
                     [](const Diagnostic &a, const Diagnostic &b) { return a.line < b.line; });
    if (laidOut.cutLine >= 0) {
        char text[96];
        snprintf(text, sizeof text, "Text cut: the editor holds at most %d lines.", CODE_MAX_LINES);
        run.diagnostics.push_back({laidOut.cutLine + 1, options.werror, options.werror, text});
        if (options.werror) failed = true;
    }
    if (!failed && assembled == 0) {
        run.diagnostics.push_back({0, true, false, "no instructions"});
        failed = true;
    }
    if (failed) {
        run.outcome = Outcome::NOT_ASSEMBLED;
        run.status = EXIT_ASSEMBLY_FAILED;
        for (const Expectation &e : expectations)
            if (is_check(e)) run.results.push_back({false, ""});
        return run;
    }

    if (options.profile && !set_line_counts(&lineCounter, true)) {
        run.diagnostics.push_back({0, true, false, "not enough memory for --profile"});
        run.outcome = Outcome::CRASHED;
        run.status = EXIT_NO_MEMORY;
        return run;
    }
    clear_line_counts(&lineCounter);
    // The machine's lines of the run are kept in a file of memory, to be printed in their place.
    int kept = kept_file();
    if (kept < 0 || !diversion.start(kept, false)) {
        not_graded(&run, errno, expectations);
        return run;
    }
    // The inputs of a test case, set on the machine the assembly left.
    uint64_t maxSteps = apply_inputs(expectations, options.maxSteps);
    uint32_t lastSlot = 0;
    run.steps = run_machine(maxSteps, &lastSlot, options.profile);
    restored = diversion.stop();
    failure = errno;
    run.messages = lines_of(kept);
    if (!restored) {
        not_graded(&run, failure, expectations);
        return run;
    }

    if (cpu.mode & MODE_ERROR)
        run.outcome = Outcome::ERROR;
    else if (cpu.mode & MODE_HALT)
        run.outcome = Outcome::HALTED;
    else if (cpu.mode & MODE_PAUSE)
        run.outcome = Outcome::PAUSED;
    else
        run.outcome = Outcome::LIMIT;
    if (run.outcome != Outcome::LIMIT)
        run.stopLine = lastSlot / 8 < SLOT_COUNT
                           ? file_line(laidOut, static_cast<int32_t>(cpu.lineMap[lastSlot / 8]))
                           : 0;

    stack_warnings(laidOut, &run.diagnostics);
    if (options.profile) run.profile = line_profile(laidOut);

    run.status = stop_status(run.outcome);
    // --max-steps 0 only assembles: a program that assembles has done all that was asked.
    if (maxSteps == 0 && run.outcome == Outcome::LIMIT) run.status = EXIT_HALTED;
    StopKind stop = stop_kind(run.outcome);
    bool allPassed = true, stopExpected = false;
    for (const Expectation &e : expectations) {
        if (!is_check(e)) continue;
        ExpectationResult result = check_expectation(e, stop, run.steps);
        allPassed = allPassed && result.passed;
        if (e.kind == ExpectKind::STOPPED && result.passed) stopExpected = true;
        run.results.push_back(result);
    }
    if (!allPassed)
        run.status = EXIT_EXPECTATION_FAILED;
    else if (stopExpected)
        run.status = EXIT_HALTED;
    return run;
}
