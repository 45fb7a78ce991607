// orlet-run's command line: the options every program of a run shares, and their parsing.
//
// Pure text work: no machine, no files opened.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Exit statuses: how a program stopped, or why it did not run. With several programs the run
// ends with the greatest status among them.
constexpr int EXIT_HALTED = 0;
constexpr int EXIT_ASSEMBLY_FAILED = 1;
constexpr int EXIT_MACHINE_ERROR = 2;
constexpr int EXIT_STEP_LIMIT = 3;
constexpr int EXIT_PAUSED = 4;
constexpr int EXIT_EXPECTATION_FAILED = 5;
constexpr int EXIT_TIMED_OUT = 6; // the run took longer than --timeout
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_INPUT = 66;
constexpr int EXIT_CRASHED = 70;
constexpr int EXIT_NO_MEMORY = 71;
constexpr int EXIT_CANNOT_CREATE = 73;
constexpr int EXIT_OUTPUT_FAILED = 74;

// Every exit status with the words --help gives it, in order; the manual page and the README
// list the same statuses.
struct ExitStatusWords {
    int status;
    const char *words;
};
extern const ExitStatusWords EXIT_STATUS_WORDS[];
extern const size_t EXIT_STATUS_WORD_COUNT;

// The "Exit status:" paragraph of --help, made from EXIT_STATUS_WORDS, in lines of at most 92
// characters.
std::string exit_status_help();

constexpr uint64_t DEFAULT_MAX_STEPS = 10000000;

struct MemoryRange {
    uint32_t start;
    uint32_t length;
};

struct Options {
    std::vector<const char *> sources; // the programs, in the order given
    uint64_t maxSteps = DEFAULT_MAX_STEPS;
    uint16_t switches[4] = {3, 3, 3, 3}; // switches 0 and 1 of every bank are on at start-up
    bool regs = false;
    std::vector<MemoryRange> ranges;
    bool displays = false;
    const char *framebufferPath = nullptr;
    const char *expectPath = nullptr; // --expect FILE
    const char *junitPath = nullptr;  // --junit FILE.xml
    bool json = false;
    bool wrap = true;    // lines cut at the code editor's 35 columns, as a load does
    bool werror = false; // a warning fails the assembly
    unsigned jobs = 0;   // programs run at a time; 0 means one per core
    bool quiet = false;
    bool profile = false; // --profile: how often each line ran, in the report
    // Grading a class.
    const char *csvPath = nullptr;   // --csv FILE: the gradebook
    unsigned timeoutSeconds = 0;     // --timeout SECONDS: wall-clock time a run may take; 0: none
    const char *filesFrom = nullptr; // --files-from FILE: more programs, one name a line
    const char *framebufferDir = nullptr; // --framebuffer-dir DIR: one picture per program
    const char *differenceDir = nullptr;  // --diff-dir DIR: pictures of failed picture lines
    const char *suite = "orlet-run";      // --suite NAME: the JUnit report's suite and class
    bool help = false;
    bool version = false;
};

extern const char *const USAGE;
extern const char *const HELP;

// Prints the problem and the usage line on standard error; returns the bad-arguments status.
int usage_error(const std::string &problem);

enum class NumberText { Good, NotANumber, TooLarge };

// A decimal number, or hexadecimal after 0x or 0X; no sign, no spaces, no other characters.
NumberText parse_number(const char *text, uint64_t *value);

// Fills options from the command line; "" when it is good, else the problem.
std::string parse_arguments(int argc, char **argv, Options *options);
