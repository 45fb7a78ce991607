// Expectation files: what a program should leave behind, one expectation a line, checked after
// the run.
//
//     R2 = 55                      a register (decimal, 0x hexadecimal, or -128..-1)
//     [0x300] = 0xa5               one byte of memory
//     [0x300..0x303] = 01 02 03 04 bytes from START to END, both included, in dump hexadecimal
//     display A = 0x3f             the byte of display A..H
//     pixel 10 20 = 0xe0           the framebuffer byte of x 10, y 20 (RGB332)
//     stopped by HLT               or BRK, error, limit
//     picture circle.png within 10 the framebuffer against a PNG, at most 10 pixels differing
//     steps <= 1000                also <, =, >=, >
//     # a comment                  also after an expectation; blank lines are skipped
//
// Test cases: a file may hold several cases, each run on a fresh machine. A case starts at a
// line "case NAME" and holds its inputs, its step limit, its points and its expectations; the
// lines before the first case belong to every case (their inputs are set first, their
// expectations checked in each). A file without a case line is one run, as it always was.
//
//     case ten                     a case named "ten" (printable text, unique in the file)
//     points 2                     what the case earns when it passes (default 1)
//     set R1 = 10                  a register before the run
//     set [0x300] = 0xa5           a byte, or bytes: set [0x300..0x301] = 01 02
//     set switches A = 0x00ff      a switch bank, 16 bits
//     max steps 1000               the case's own step limit (else --max-steps)
//
// Words and register names may be written in either case. Parsing is pure text; checking reads
// the machine record and the display records, and inputs are written into them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class ExpectKind {
    REGISTER,
    MEMORY,
    DISPLAY,
    PIXEL,
    STOPPED,
    STEPS,
    SWITCHES,   // set switches A = 0x00ff (an input only)
    STEP_LIMIT, // max steps 1000
    CASE,       // case NAME
    POINTS,     // points 2
    PICTURE,    // picture circle.png within 10
};

// How a run ended, as an expectation names it.
enum class StopKind { HLT, BRK, ERROR, LIMIT };

enum class Comparison { LESS, AT_MOST, EQUAL, AT_LEAST, GREATER };

struct Expectation {
    int32_t line;     // 1-based line of the expectation file
    std::string text; // as written, without its comment and surrounding space
    ExpectKind kind;
    uint32_t where; // register number, first address, display index, pixel offset, switch bank
    std::vector<uint8_t> values; // the byte or bytes expected
    StopKind stop;               // for STOPPED
    Comparison comparison;       // for STEPS
    uint64_t steps;   // for STEPS, STEP_LIMIT; the points of POINTS; the bits of SWITCHES; the
                      // differing pixels a PICTURE allows
    bool input;       // a set line: REGISTER, MEMORY or SWITCHES written before the run
    std::string name; // for CASE; the PNG file of PICTURE, as written (beside the expectation file)
    // For PICTURE once loaded (load_pictures): 160 x 160 RGB, shared by the copies each case and
    // each program makes.
    std::shared_ptr<const std::vector<uint8_t>> picture;
};

// The expectations of text (the file's bytes), or "" in problem with the first wrong line:
// problemLine is its 1-based number and problem says what is wrong.
std::vector<Expectation> parse_expectations(const std::string &text, int32_t *problemLine,
                                            std::string *problem);

struct ExpectationResult {
    bool passed;
    std::string got; // what the machine holds, as "0x00 (0)", "01 02 03", "BRK" or "1500"
};

// True for a line checked after the run (not an input, a limit, a case or its points).
bool is_check(const Expectation &expectation);

// The lines of text that are checked after the run, in their order.
std::vector<Expectation> checks_of(const std::vector<Expectation> &lines);

// True when the lines hold a case.
bool has_cases(const std::vector<Expectation> &lines);

// One case of an expectation file, as it is run: its name, its points and its lines (those
// before the first case, then its own), without the case and points lines themselves.
struct TestCase {
    std::string name;               // "" for a file without cases
    uint64_t points = 1;            // earned when the case passes
    std::vector<Expectation> lines; // inputs, limit and expectations
};

// The cases of the lines; a file without cases is one case with every line.
std::vector<TestCase> split_cases(const std::vector<Expectation> &lines);

// Writes the inputs of lines into the machine and the switch banks (after the assembly, before
// the run) and returns the step limit: that of a max steps line, else maxSteps.
uint64_t apply_inputs(const std::vector<Expectation> &lines, uint64_t maxSteps);

// Checks one expectation against the machine as the run left it.
ExpectationResult check_expectation(const Expectation &expectation, StopKind stop, uint64_t steps);

// The name of a stop as an expectation writes it: "HLT", "BRK", "error" or "limit".
const char *stop_name(StopKind stop);
