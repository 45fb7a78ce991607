// How orlet-run tells the result of one program: the text report, one JSON object, and the
// test case of a JUnit report.
//
// Reads the machine record and the display records as the program's run left them.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tools/runner/expectations.h"
#include "tools/runner/options.h"
#include "tools/runner/program.h"

// The diagnostics on standard error, each once: "FILE:LINE: error: TEXT",
// "FILE:LINE: warning: TEXT", "FILE: error: TEXT" for the file as a whole.
void print_diagnostics(const ProgramRun &run, const std::string &expectPath);

// The text report on standard output: the machine's lines, how the run ended, the failed
// expectations, then the registers, memory ranges and displays asked for. false when a dump
// could not be made (out of memory).
bool print_text_report(const ProgramRun &run, const Options &options,
                       const std::vector<Expectation> &expectations);

// The result as one JSON object on one line (with its line feed) on out.
void print_json_report(FILE *out, const ProgramRun &run, const Options &options,
                       const std::vector<Expectation> &expectations);

// The object of print_json_report without its closing brace and line feed, so that more keys
// can follow.
std::string open_json_object(const ProgramRun &run, const Options &options,
                             const std::vector<Expectation> &expectations);

// One <testcase> element of a JUnit report, with a line feed after it.
std::string junit_test_case(const ProgramRun &run, const Options &options,
                            const std::vector<Expectation> &expectations);

// The text of a failed expectation: "FILE:LINE: expected R2 = 55, got 0x00 (0)".
std::string expectation_failure(const std::string &expectPath, const Expectation &expectation,
                                const ExpectationResult &result);

// text as a JSON string, quotes included.
std::string json_string(const std::string &text);

// Text for XML 1.0: valid UTF-8 as it is, the characters XML gives a meaning as entities, a
// carriage return (and in an attribute, a line feed or a tab) as a character reference, and
// each byte XML cannot hold (another control character, a byte that is no part of valid UTF-8,
// U+FFFE, U+FFFF) as the four characters \xHH.
std::string xml_escape(const std::string &text, bool attribute = false);
