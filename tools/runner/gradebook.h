// The gradebook of --csv: one row per program (file, points, maximum, status, then the points of
// each case), as RFC 4180 CSV that a spreadsheet opens: fields with a comma, a quote or a line
// break quoted, quotes doubled, every line ended by CR LF.
//
// Pure text work, but for writing the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/runner/expectations.h"

// One field, quoted when it must be.
std::string csv_field(const std::string &text);

// The header line: file, points, maximum, status, then one column named after each case.
std::string gradebook_header(const std::vector<Expectation> &lines);

// The points a file without cases earns when it passes (its points line, else 1), or the sum of
// the points of its cases.
uint64_t maximum_points(const std::vector<Expectation> &lines);

// One row; casePoints holds the points of each case (none for a file without cases).
std::string gradebook_row(const std::string &file, uint64_t points, uint64_t maximum, int status,
                          const std::vector<uint64_t> &casePoints);

// The row of a program that earned nothing: not run, crashed, out of time.
std::string empty_gradebook_row(const std::string &file, int status,
                                const std::vector<Expectation> &lines);

// Writes the gradebook to path as write_output_file writes (a temporary file beside it, renamed
// into place); false after a message on standard error.
bool write_gradebook(const char *path, const std::string &text);
