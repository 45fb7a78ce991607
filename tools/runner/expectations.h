// Expectation files: what a program should leave behind, one expectation a line, checked after
// the run.
//
//     R2 = 55                      a register (decimal, 0x hexadecimal, or -128..-1)
//     [0x300] = 0xa5               one byte of memory
//     [0x300..0x303] = 01 02 03 04 bytes from START to END, both included, in dump hexadecimal
//     display A = 0x3f             the byte of display A..H
//     pixel 10 20 = 0xe0           the framebuffer byte of x 10, y 20 (RGB332)
//     stopped by HLT               or BRK, error, limit
//     steps <= 1000                also <, =, >=, >
//     # a comment                  also after an expectation; blank lines are skipped
//
// Words and register names may be written in either case. Parsing is pure text; checking reads
// the machine record and the display records.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class ExpectKind { REGISTER, MEMORY, DISPLAY, PIXEL, STOPPED, STEPS };

// How a run ended, as an expectation names it.
enum class StopKind { HLT, BRK, ERROR, LIMIT };

enum class Comparison { LESS, AT_MOST, EQUAL, AT_LEAST, GREATER };

struct Expectation {
    int32_t line;     // 1-based line of the expectation file
    std::string text; // as written, without its comment and surrounding space
    ExpectKind kind;
    uint32_t where;              // register number, first address, display index, pixel offset
    std::vector<uint8_t> values; // the byte or bytes expected
    StopKind stop;               // for STOPPED
    Comparison comparison;       // for STEPS
    uint64_t steps;              // for STEPS
};

// The expectations of text (the file's bytes), or "" in problem with the first wrong line:
// problemLine is its 1-based number and problem says what is wrong.
std::vector<Expectation> parse_expectations(const std::string &text, int32_t *problemLine,
                                            std::string *problem);

struct ExpectationResult {
    bool passed;
    std::string got; // what the machine holds, as "0x00 (0)", "01 02 03", "BRK" or "1500"
};

// Checks one expectation against the machine as the run left it.
ExpectationResult check_expectation(const Expectation &expectation, StopKind stop, uint64_t steps);

// The name of a stop as an expectation writes it: "HLT", "BRK", "error" or "limit".
const char *stop_name(StopKind stop);
