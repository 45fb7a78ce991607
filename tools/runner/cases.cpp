// Grading by test cases; see cases.h.
#include "tools/runner/cases.h"

#include <chrono>
#include <cstdio>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "tools/runner/batch.h"
#include "tools/runner/framebuffer.h"
#include "tools/runner/gradebook.h"
#include "tools/runner/picture.h"
#include "tools/runner/program.h"
#include "tools/runner/report.h"

namespace {

// The test case element of a case: the program's file as its class, the case's name as its name.
std::string case_test_case(const ProgramRun &run, const Options &options,
                           const std::vector<Expectation> &checks, const std::string &name) {
    // The element is built as for a program without cases, then one stretch of it is replaced:
    // from the start of classname to the closing quote of name, found from 7 characters on, the
    // length of the name key with its space and opening quote. That space keeps the search from
    // stopping inside classname. When either attribute is not found, the element is returned
    // unchanged.
    std::string element = junit_test_case(run, options, checks);
    size_t classname = element.find("classname=\"");
    size_t named = element.find(" name=\"");
    size_t end = named == std::string::npos ? named : element.find('"', named + 7);
    if (classname == std::string::npos || end == std::string::npos) return element;
    return element.replace(classname, end + 1 - classname,
                           "classname=\"" + xml_escape(run.file, true) + "\" name=\"" +
                               xml_escape(name, true) + "\"");
}

// The JSON keys of points earned of a maximum, each after a comma.
std::string points_line(uint64_t earned, uint64_t maximum) {
    // The leading comma lets this follow the keys of an object still open: 3 of 5 gives
    // ,"points":3,"max_points":5.
    return ",\"points\":" + std::to_string(earned) + ",\"max_points\":" + std::to_string(maximum);
}

// The displays as a fresh machine has them: an assembly clears memory, not the device records.
void clear_displays() {
    // The records are shared by all runs in this process, so a digit shown by one case would
    // otherwise still be there when the next is checked.
    for (SevenSegment *display : allDisplays)
        display->value = 0;
}

} // namespace

std::string points_text(uint64_t earned, uint64_t maximum) {
    // The noun follows the maximum, not what was earned: "0 of 1 point", but "1 of 5 points".
    return std::to_string(earned) + " of " + std::to_string(maximum) +
           (maximum == 1 ? " point" : " points");
}

int grade_cases(const char *path, const Options &options, const std::vector<Expectation> &lines,
                std::string *junit, std::string *gradebook) {
    const std::vector<TestCase> cases = split_cases(lines);
    // The maximum is summed before any run, because a program that never runs is still reported
    // with it.
    uint64_t earned = 0, maximum = 0;
    for (const TestCase &c : cases)
        maximum += c.points;
    std::vector<uint64_t> casePoints;
    std::string jsonCases;
    int worst = EXIT_HALTED;
    bool pictureFailed = false;
    for (size_t i = 0; i < cases.size(); i++) {
        const TestCase &c = cases[i];
        if (i > 0) clear_displays();
        auto started = std::chrono::steady_clock::now();
        ProgramRun run = run_program(path, options, c.lines);
        run.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::vector<Expectation> checks = checks_of(c.lines);
        if (i == 0) {
            // Every case assembles the same text: its diagnostics are told once.
            print_diagnostics(run, options.expectPath ? options.expectPath : "");
            // The first case decides for all: if the program did not run, no other case is tried.
            if (!program_ran(run)) {
                // Told once, as without cases, with the points it did not earn.
                int status = run.status;
                std::string none = points_line(0, maximum);
                if (options.json)
                    fputs((open_json_object(run, options, checks) + none + ",\"cases\":[]}\n")
                              .c_str(),
                          stdout);
                else if (!print_text_report(run, options, checks))
                    status = EXIT_NO_MEMORY;
                else
                    printf("points 0 of %llu\n", static_cast<unsigned long long>(maximum));
                if (junit != nullptr) *junit += junit_test_case(run, options, checks);
                // One zero per case, so the row has as many entries as that of a program that ran.
                if (gradebook != nullptr)
                    *gradebook += gradebook_row(run.file, 0, maximum, status,
                                                std::vector<uint64_t>(cases.size(), 0));
                return status;
            }
        }
        // A case earns all its points or none. With cases worth 2 and 3 and only the first
        // passing, earned ends as 2 of 5, and worst holds the second's status.
        uint64_t got = run.status == EXIT_HALTED ? c.points : 0;
        earned += got;
        casePoints.push_back(got);
        if (run.status > worst) worst = run.status;
        if (options.json) {
            // Held back until the last case, since these objects go inside the program's own,
            // which starts with totals not known before then.
            jsonCases += std::string(i > 0 ? "," : "") + open_json_object(run, options, checks) +
                         ",\"name\":" + json_string(c.name) + points_line(got, c.points) + "}";
        } else {
            printf("case %s: %s\n", c.name.c_str(), points_text(got, c.points).c_str());
            if (!print_text_report(run, options, checks) && worst < EXIT_NO_MEMORY)
                worst = EXIT_NO_MEMORY;
        }
        if (junit != nullptr) *junit += case_test_case(run, options, checks, c.name);
        // Pictures are numbered from 1 here; report_program passes 0 for a run without cases.
        if (!write_run_pictures(run, checks, options, i + 1, i + 1 == cases.size()))
            pictureFailed = true;
        // What follows runs once, but stays in the loop because it needs the last case's run and
        // checks.
        if (i + 1 < cases.size()) continue;

        // The last case's machine stands for the program: its keys in JSON, its picture.
        if (options.json) {
            // Changed only after the last case's own object was built with its own status.
            run.status = worst;
            std::string object = open_json_object(run, options, checks) +
                                 points_line(earned, maximum) + ",\"cases\":[" + jsonCases + "]}\n";
            fputs(object.c_str(), stdout);
        } else {
            printf("points %llu of %llu\n", static_cast<unsigned long long>(earned),
                   static_cast<unsigned long long>(maximum));
        }
        if (options.framebufferPath != nullptr && !write_framebuffer(cpu, options.framebufferPath))
            worst = EXIT_CANNOT_CREATE;
    }
    if (pictureFailed) worst = EXIT_CANNOT_CREATE;
    // Written after the picture results are in, so that the row and the returned status agree.
    if (gradebook != nullptr) *gradebook += gradebook_row(path, earned, maximum, worst, casePoints);
    return worst;
}
