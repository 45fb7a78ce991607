// Test cases: a program graded once per case of its expectation file, each case on a fresh
// machine with its own inputs, and reported on its own (a text block, a JSON object inside the
// program's, a JUnit test case), with the points the cases earn.
//
// Works on the globals of the machine core, as program.h does.
#pragma once

#include <string>
#include <vector>

#include "tools/runner/expectations.h"
#include "tools/runner/options.h"

// Grades the program at path once per case of lines (which hold a case) and reports each case,
// then the points earned of the maximum; appends one JUnit test case per case to junit and the
// program's gradebook row to gradebook when they are given. A program that cannot be read or
// does not assemble is reported once, as without cases. Returns the greatest status of the
// cases.
int grade_cases(const char *path, const Options &options, const std::vector<Expectation> &lines,
                std::string *junit, std::string *gradebook);

// "2 of 3 points", "0 of 1 point".
std::string points_text(uint64_t earned, uint64_t maximum);
