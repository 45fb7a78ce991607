// Grading: one program run and reported, and many programs graded in turn by a few worker
// processes side by side, their results printed in the order the files were given.
#pragma once

#include <string>
#include <vector>

#include "tools/runner/expectations.h"
#include "tools/runner/options.h"
#include "tools/runner/program.h"

// Runs the program at path and reports it as the options ask (diagnostics on standard error,
// the text report or one JSON object on standard output, the picture); appends its JUnit test
// case to junit when one is given, and its gradebook row to gradebook. A file of cases grades
// the program once per case (cases.h). Returns the program's exit status.
int grade_program(const char *path, const Options &options,
                  const std::vector<Expectation> &expectations, std::string *junit,
                  std::string *gradebook = nullptr);

// Reports a run as grade_program does (all but the diagnostics), checks being the expectations
// it checked; writes the picture. Returns the program's exit status.
int report_program(const ProgramRun &run, const Options &options,
                   const std::vector<Expectation> &checks, std::string *junit);

// Grades every source of the options in worker processes, options.jobs at a time (0: one per
// core), each grading its share of the files in turn, each file on a fresh machine. A program
// whose worker crashes or is killed (or reaches --timeout) is reported as such, and a new
// worker goes on with the files after it. Returns the greatest status; the JUnit test cases
// are appended to junit in order, with the number of failed and erring programs counted, and
// the gradebook rows to gradebook when it is given.
int grade_programs(const Options &options, const std::vector<Expectation> &expectations,
                   std::string *junit, int *failures, int *errors,
                   std::string *gradebook = nullptr);

// The errno of the first write of a report to standard output that failed (a full disk, a
// reader gone), 0 while none has.
int output_failure();

// Whether a status counts as a JUnit error (the program could not be graded) rather than a
// failure of the program.
bool is_grading_error(int status);

// Writes the JUnit XML report of the test cases to path as write_output_file writes (an older
// report is replaced whole or left whole, a link or a device is never removed); false after a
// message. The suite takes the name of --suite.
bool write_junit(const char *path, const std::string &cases, int tests, int failures, int errors,
                 const char *suite = "orlet-run");
