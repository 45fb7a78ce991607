// orlet-run: assembles source files as the window loads them and runs them on the machine with
// no window, then reports how each stopped and, on request, the registers, memory ranges, the
// displays and a picture of the framebuffer, checked against a file of expectations, as text,
// JSON or a JUnit report.
//
// Uses only the machine core, the assembler, the load's line layout and the dump formatter: no
// window, no renderer, no audio device. The text output is plain and in a fixed order so that
// it can be compared line by line with an expected file.
//
// The units: options (the command line), expectations (the expectation files), program (one
// program read, assembled and run), report (text, JSON, JUnit), batch (one program graded, or
// many in worker processes), framebuffer (the picture).
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "text/wholefile.h"
#include "tools/runner/batch.h"
#include "tools/runner/expectations.h"
#include "tools/runner/gradebook.h"
#include "tools/runner/options.h"
#include "tools/runner/picture.h"
#include "tools/runner/sources.h"

namespace {

// Reads the expectation file into text; false after a message.
bool read_expectations(const char *path, std::string *text) {
    // Read as a source is: a regular file only, and a pipe never waited for.
    FileText read = read_whole_file(path, 1u << 20, FileEnd::READ_TO_END);
    if (read.error == EFBIG) {
        fprintf(stderr, "orlet-run: %s: too large for an expectation file\n", path);
        return false;
    }
    if (read.text == nullptr) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, file_error_text(read.error));
        return false;
    }
    text->append(read.text, read.length);
    free(read.text);
    return true;
}

// How many times word stands in text.
int count_of(const std::string &text, const char *word) {
    int count = 0;
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
        count++;
    return count;
}

} // namespace

int main(int argc, char **argv) {
    // A reader that goes away (`| head`) makes a write fail with EPIPE instead of ending the
    // runner: the programs are still graded, the report files still written, and the lost
    // output is said with its status at the end.
    signal(SIGPIPE, SIG_IGN);

    Options options;
    std::string problem = parse_arguments(argc, argv, &options);
    if (!problem.empty()) return usage_error(problem);
    if (options.help) {
        fputs(USAGE, stdout);
        fputs(HELP, stdout);
        fputs(exit_status_help().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        fputs("orlet-run " ORLET_VERSION "\n", stdout);
        return 0;
    }

    if (!expand_sources(&options)) return EXIT_NO_INPUT;
    if (options.sources.empty()) return usage_error("no FILE to run");
    // One program line by line, so that the runner's lines and the machine's messages keep
    // their order when both streams go to one file; a batch puts out whole reports, flushing
    // standard output itself before anything goes to standard error.
    setvbuf(stdout, nullptr, options.sources.size() > 1 ? _IOFBF : _IOLBF, 0);
    if (options.sources.size() > 1 && options.framebufferPath != nullptr)
        return usage_error("--framebuffer names one picture, so it runs one FILE only");

    std::vector<Expectation> expectations;
    if (options.expectPath != nullptr) {
        std::string text;
        if (!read_expectations(options.expectPath, &text)) return EXIT_NO_INPUT;
        int32_t line = 0;
        expectations = parse_expectations(text, &line, &problem);
        // The reference pictures are found beside the expectation file.
        std::string folder = options.expectPath;
        size_t slash = folder.rfind('/');
        folder.resize(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
        if (problem.empty()) load_pictures(&expectations, folder, &line, &problem);
        if (!problem.empty()) {
            fprintf(stderr, "%s:%d: error: %s\n", options.expectPath, line, problem.c_str());
            return EXIT_USAGE;
        }
    }

    std::string junit;
    std::string *cases = options.junitPath != nullptr ? &junit : nullptr;
    std::string gradebook;
    std::string *rows = options.csvPath != nullptr ? &gradebook : nullptr;
    int status;
    int failures = 0, errors = 0;
    // A time limit needs a worker to end, even for one program.
    if (options.sources.size() == 1 && options.timeoutSeconds == 0) {
        status = grade_program(options.sources[0], options, expectations, cases, rows);
        if (status != EXIT_HALTED) ++*(is_grading_error(status) ? &errors : &failures);
    } else {
        status = grade_programs(options, expectations, cases, &failures, &errors, rows);
    }
    if (rows != nullptr &&
        !write_gradebook(options.csvPath, gradebook_header(expectations) + gradebook) &&
        status < EXIT_CANNOT_CREATE)
        status = EXIT_CANNOT_CREATE;
    // A program of test cases gives one test case each: the report's counts are its elements'.
    if (cases != nullptr && has_cases(expectations)) {
        failures = count_of(junit, "<failure ");
        errors = count_of(junit, "<error ");
    }
    int tests = has_cases(expectations) ? count_of(junit, "<testcase ")
                                        : static_cast<int>(options.sources.size());
    if (cases != nullptr &&
        !write_junit(options.junitPath, junit, tests, failures, errors, options.suite) &&
        status < EXIT_CANNOT_CREATE)
        status = EXIT_CANNOT_CREATE;
    // A report cut short by a full disk must not pass for a complete one.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        int failure = output_failure() != 0 ? output_failure() : errno;
        fprintf(stderr, "orlet-run: cannot write the output: %s\n", strerror(failure));
        return EXIT_OUTPUT_FAILED;
    }
    return status;
}
