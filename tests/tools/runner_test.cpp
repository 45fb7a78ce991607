// orlet-run as a user runs it: a separate process on fixture programs, its whole standard output,
// standard error and exit status compared with what is expected.
//
// The fixtures live in tests/data/runner: NAME.out holds the expected standard output of a case
// and NAME.err its expected standard error (no file: nothing). The runner starts in that folder,
// so the messages that name a file show the same relative name on every checkout.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Relative names in the tests resolve here, because run() makes this folder the runner's working
// directory.
const fs::path dataDirectory = ORLET_RUNNER_DATA;

// Reads through the stream buffer, so blanks and line ends arrive unchanged. A file that cannot be
// opened gives an empty string, the same as an empty file, so a caller for whom the difference
// matters has to test for existence first.
std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A JUnit report with each test case's time (which differs from run to run) written as 0.000,
// after checking that there is one and that it is a number of seconds.
std::string without_times(const std::string &report) {
    const std::regex time(" time=\"([0-9]+\\.[0-9]{3})\"");
    size_t cases = 0;
    for (size_t at = report.find("<testcase "); at != std::string::npos;
         at = report.find("<testcase ", at + 1))
        cases++;
    auto times = std::distance(std::sregex_iterator(report.begin(), report.end(), time),
                               std::sregex_iterator());
    EXPECT_EQ(static_cast<size_t>(times), cases) << "a time for every test case:\n" << report;
    return std::regex_replace(report, time, " time=\"0.000\"");
}

// What run() hands back. When the runner could not be started or had to be killed, exited is false
// and status is -1, and the failure has already been recorded. The out member stays empty when
// standard output was sent to a path chosen by the caller.
struct RunResult {
    bool exited; // ended by exit, not by a signal
    int status;  // exit status, or the signal number
    std::string out, err;
};

// A fresh temporary folder for one test, removed with it.
struct ScratchDirectory : orlet_test::TempDir {
    ScratchDirectory() : TempDir("run-test") {
        // With an empty path, scratch / "stdout" would become a relative name outside any
        // temporary folder. A constructor cannot use ASSERT_*, so the whole test process ends
        // here.
        if (path.empty()) abort();
    }
};

// Runs orlet-run with the arguments in the fixture folder, standard input empty.
// Standard output goes to stdoutPath when one is given. A shell command given as setUp runs
// first, in the shell that then becomes the runner (to set a limit, say).
RunResult run(const std::vector<std::string> &arguments, const fs::path &scratch,
              const fs::path &stdoutPath = {}, const std::string &setUp = {}) {
    fs::path outPath = stdoutPath.empty() ? scratch / "stdout" : stdoutPath;
    fs::path errPath = scratch / "stderr";
    orlet_test::ProcessOptions launch;
    launch.argv = {ORLET_RUN_PATH};
    if (!setUp.empty())
        launch.argv = {"/bin/sh", "-c", setUp + "; exec \"$0\" \"$@\"", ORLET_RUN_PATH};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = dataDirectory.string();
    launch.stdinPath = "/dev/null";
    launch.stdoutPath = outPath.string();
    launch.stderrPath = errPath.string();
    launch.onlyStandardStreams = true;
    std::string why;
    pid_t pid = orlet_test::startProcess(launch, &why);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << ORLET_RUN_PATH << ": " << why;
        return {false, -1, "", ""};
    }
    // A runner that waits for ever (on a pipe, say) is a fault: it is ended and reported.
    orlet_test::ExitStatus ended = orlet_test::waitForProcess(pid, std::chrono::minutes(1));
    if (!ended.ended) {
        orlet_test::killProcess(pid);
        ADD_FAILURE() << "orlet-run did not end within a minute";
        return {false, -1, "", ""};
    }
    RunResult result;
    result.exited = ended.exited;
    result.status = ended.code;
    result.out = stdoutPath.empty() ? read_bytes(outPath) : "";
    result.err = read_bytes(errPath);
    return result;
}

// Joins the arguments with single blanks and no quoting. The text serves as a trace in failure
// messages and is not run as a command.
std::string describe(const std::vector<std::string> &arguments) {
    std::string text = "orlet-run";
    for (const auto &a : arguments)
        text += " " + a;
    return text;
}

// One run compared with stored files. The name also becomes the last part of the test's name, so
// it must be unique in the table and made of letters, digits and underscores.
struct GoldenCase {
    const char *name; // NAME.out and NAME.err in the fixture folder
    std::vector<std::string> arguments;
    int status;
};

// The twenty submissions of tests/data/runner/class in name order, graded against sum.expect
// four at a time, with the options before them.
std::vector<std::string> class_submissions() {
    // The folder is listed afresh on each call, so a .qsm file added to it joins every class run
    // and changes what class.out, class_json.out and class.xml must hold. The extension test keeps
    // sum.expect out of the list.
    std::vector<std::string> files;
    for (const auto &entry : fs::directory_iterator(dataDirectory / "class"))
        if (entry.path().extension() == ".qsm")
            files.push_back("class/" + entry.path().filename().string());
    // A directory iterator gives no fixed order, while the expected files list the programs in one
    // order.
    std::sort(files.begin(), files.end());
    return files;
}

// Takes the options by value and extends that copy: first the caller's, then the common ones, then
// the files. The step limit is what ends the endless submissions, and -j 4 makes the runs overlap,
// so the comparison also covers the order of the output.
std::vector<std::string> class_arguments(std::vector<std::string> options) {
    for (const char *common : {"--expect", "class/sum.expect", "--max-steps", "100000", "-j", "4"})
        options.push_back(common);
    for (const std::string &file : class_submissions())
        options.push_back(file);
    return options;
}

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputAndStatusMatchTheExpectedFiles) {
    const GoldenCase &c = GetParam();
    ScratchDirectory scratch;
    RunResult r = run(c.arguments, scratch.path);
    SCOPED_TRACE(describe(c.arguments));
    // The status field holds a signal number when the runner was killed. Without this check, death
    // by signal 4 would pass for the exit status 4 that the brk case expects.
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, c.status);
    fs::path expectedOut = dataDirectory / (std::string(c.name) + ".out");
    fs::path expectedErr = dataDirectory / (std::string(c.name) + ".err");
    // A missing file reads as an empty string, so without this check a forgotten .out file would
    // match a runner that prints nothing. A missing .err file is allowed and means that standard
    // error must be empty.
    ASSERT_TRUE(fs::exists(expectedOut)) << expectedOut;
    EXPECT_EQ(r.out, read_bytes(expectedOut)) << "standard output differs from " << expectedOut;
    EXPECT_EQ(r.err, fs::exists(expectedErr) ? read_bytes(expectedErr) : "")
        << "standard error differs from " << expectedErr;
}

INSTANTIATE_TEST_SUITE_P(
    Runner, Golden,
    testing::Values(
        GoldenCase{
            "count", {"count.qsm", "--regs", "--displays", "--mem", "0x100:16", "--mem=4:20"}, 0},
        GoldenCase{"forever", {"forever.qsm", "--max-steps", "1000", "--regs"}, 3},
        // 0 steps only assembles: done, not stopped short.
        GoldenCase{"max_steps_zero", {"count.qsm", "--max-steps", "0", "--regs"}, 0},
        GoldenCase{"divzero", {"divzero.qsm", "--regs"}, 2},
        GoldenCase{"brk", {"brk.qsm", "--regs"}, 4},
        GoldenCase{"missing_operand", {"missing_operand.qsm", "--regs"}, 1},
        GoldenCase{"undefined_label", {"--quiet", "undefined_label.qsm"}, 1},
        GoldenCase{"unknown", {"unknown.qsm"}, 1},
        GoldenCase{"switches_default", {"switches.qsm", "--regs"}, 0},
        GoldenCase{"switches_set",
                   {"switches.qsm", "--switches", "0x1234,5,0xFFFF,0", "--quiet", "--regs"},
                   0},
        GoldenCase{"crlf", {"crlf.qsm", "--regs"}, 0},
        GoldenCase{"binary", {"binary.qsm", "--quiet", "--regs"}, 0},
        GoldenCase{"missing_file", {"no_such_program.qsm"}, 66},
        // Diagnostics, each once, with the file's line.
        GoldenCase{"no_instructions", {"class/17_empty.qsm"}, 1},
        GoldenCase{"warning", {"--quiet", "class/15_warning_right.qsm", "--regs"}, 0},
        GoldenCase{"werror", {"--Werror", "class/15_warning_right.qsm"}, 1},
        // A line past the code editor's 35 columns goes on in the next line, as Ctrl+L loads it.
        GoldenCase{"long_line", {"class/18_long_line.qsm"}, 1},
        GoldenCase{"long_line_no_wrap", {"--no-wrap", "class/18_long_line.qsm", "--displays"}, 0},
        GoldenCase{"long_lines", {"long_lines.qsm", "--regs"}, 0},
        // A comment padded to the editor's width runs the instruction after it as code: said so,
        // and with --Werror the program fails.
        GoldenCase{"padded_comment", {"padded_comment.qsm", "--regs"}, 0},
        GoldenCase{"padded_comment_werror", {"--Werror", "padded_comment.qsm", "--regs"}, 1},
        // A byte-order mark and tabs between the tokens load as the window loads them.
        GoldenCase{"tabs_bom", {"tabs_bom.qsm", "--regs"}, 0},
        // The stack's silent cases, said once each with their lines.
        GoldenCase{"stack", {"stack.qsm"}, 0}, GoldenCase{"stack_json", {"--json", "stack.qsm"}, 0},
        // The line of the stopping instruction after every kind of transfer (the window's
        // bar agrees: tests/app/truth_window_test.cpp), a machine error located at it.
        GoldenCase{"next_line",
                   {"--json", "-j", "2", "next_line/branch_not_taken.qsm",
                    "next_line/break_after_ret.qsm", "next_line/call.qsm",
                    "next_line/divzero_after_branch.qsm", "next_line/relative_jmp.qsm",
                    "next_line/ret.qsm"},
                   2},
        GoldenCase{"next_line_text", {"next_line/divzero_after_branch.qsm"}, 2},
        GoldenCase{"long_lines_no_wrap", {"long_lines.qsm", "--no-wrap", "--regs"}, 0},
        // Expectations.
        GoldenCase{"expect_failed", {"--expect", "class/sum.expect", "class/06_off_by_one.qsm"}, 5},
        GoldenCase{"expect_passed", {"--expect=class/sum.expect", "class/01_up.qsm", "--regs"}, 0},
        // One JSON object for each way a run ends.
        GoldenCase{"json_error", {"--json", "divzero.qsm", "--mem", "0x0:8"}, 2},
        GoldenCase{"json_not_assembled",
                   {"--json", "class/13_missing_operand.qsm", "--expect", "class/sum.expect"},
                   1},
        GoldenCase{"json_missing", {"--json", "no_such_program.qsm"}, 66},
        // A class graded at once: right, wrong, faulting, endless, not assembling and warned
        // programs, in the order given, with the worst status.
        GoldenCase{"class", class_arguments({}), 5},
        GoldenCase{"class_json", class_arguments({"--json"}), 5},
        // Test cases, each with its inputs on a fresh machine, reported one by one with their
        // points; a case whose own step limit ends it fails its shared stopped by line.
        GoldenCase{"cases", {"--expect", "sum_to.expect", "sum_to.qsm"}, 5},
        GoldenCase{"cases_mem",
                   {"--quiet", "--mem", "0x300:2", "--expect=sum_to.expect", "sum_to.qsm"},
                   5},
        GoldenCase{"cases_json", {"--json", "--expect", "sum_to.expect", "sum_to.qsm"}, 5},
        GoldenCase{"cases_batch",
                   {"--expect", "sum_to.expect", "-j", "2", "sum_to.qsm",
                    "class/13_missing_operand.qsm", "brk.qsm"},
                   5},
        GoldenCase{"cases_batch_json",
                   {"--json", "--expect", "sum_to.expect", "-j", "2", "sum_to.qsm",
                    "class/13_missing_operand.qsm", "brk.qsm"},
                   5},
        // Programs found in a folder (every level, in byte order, only *.qsm files) and named
        // in a list file (after the command line's, blank lines skipped).
        GoldenCase{"folder", {"folder"}, 4},
        GoldenCase{"files_from", {"count.qsm", "--files-from", "names.txt"}, 4},
        GoldenCase{"files_from_crlf", {"count.qsm", "--files-from", "names_crlf.txt"}, 4},
        // A program that never stops, ended by its time limit with a status of its own, alone
        // and beside another program.
        GoldenCase{
            "timeout", {"--timeout", "1", "--max-steps", "100000000000000", "forever.qsm"}, 6},
        GoldenCase{
            "timeout_batch",
            {"--timeout=1", "--max-steps", "100000000000000", "-j", "2", "forever.qsm", "brk.qsm"},
            6},
        // The same inside a worker's share (with one job the first worker's share is the
        // first half of the files): the files after it are graded by a worker of their own.
        GoldenCase{"timeout_share",
                   {"--timeout=1", "--max-steps", "100000000000000", "-j", "1", "brk.qsm",
                    "forever.qsm", "count.qsm", "divzero.qsm", "brk.qsm", "count.qsm"},
                   6},
        GoldenCase{"timeout_json",
                   {"--json", "--timeout", "1", "--max-steps", "100000000000000", "forever.qsm",
                    "brk.qsm"},
                   6},
        // The framebuffer against reference pictures: the same, and three pixels apart.
        GoldenCase{"picture", {"--expect", "picture.expect", "framebuffer.qsm"}, 5},
        // Inputs without cases: one run, reported as any other.
        GoldenCase{
            "inputs", {"--expect", "inputs.expect", "sum_to.qsm", "--quiet", "--displays"}, 0}),
    [](const testing::TestParamInfo<GoldenCase> &info) { return std::string(info.param.name); });

// A source that is not a regular file is refused like a missing one, whatever it would give:
// endless zeros, a kernel file whose length reads as 0, a pipe nobody writes to.
TEST(RunnerSource, OnlyARegularFileIsRead) {
    ScratchDirectory scratch;
    const fs::path zeros = scratch.path / "zeros.qsm";
    const fs::path pipe = scratch.path / "pipe.qsm";
    // A link, so the runner has to judge what the name leads to and not the directory entry
    // itself.
    fs::create_symlink("/dev/zero", zeros);
    // Opening a FIFO for reading normally blocks until a writer appears. A runner that simply
    // opened this one would hang until run() kills it after a minute.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << strerror(errno);
    // All three share the status of a missing file, 66, but have their own message, which shows
    // the name as it was given and not the target of the link.
    for (const fs::path &source : {zeros, fs::path("/proc/self/status"), pipe}) {
        RunResult r = run({source.string(), "--regs"}, scratch.path);
        SCOPED_TRACE(source.string());
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.status, 66);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "orlet-run: " + source.string() + ": Not a regular file\n");
    }
}

// The picture read back with libpng, pixel by pixel, against the RGB332 colours the program
// stored: red and green in steps of 36 up to 252, blue in steps of 85 up to 255.
TEST(RunnerFramebuffer, PictureHoldsTheStoredColoursAndBlackElsewhere) {
    ScratchDirectory scratch;
    fs::path picture = scratch.path / "picture.png";
    RunResult r =
        run({"framebuffer.qsm", "--quiet", "--framebuffer", picture.string()}, scratch.path);
    ASSERT_TRUE(r.exited);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");

    // The simplified libpng interface wants the structure zeroed and its version set before the
    // first call, and refuses the read otherwise.
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str())) << image.message;
    // The size is settled before any pixel is read, because the index computed in the loop assumes
    // rows of 160 pixels.
    ASSERT_EQ(image.width, 160u);
    ASSERT_EQ(image.height, 160u);
    // Setting the format between the two read calls makes libpng convert to three bytes a pixel.
    // PNG_IMAGE_SIZE depends on it, so the buffer is sized afterwards: 160 * 160 * 3 = 76800
    // bytes. The row stride of 0 passed below means rows without padding.
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

    struct Pixel {
        int x, y, r, g, b;
    };
    // The colours follow from the steps: 252 is 7 * 36, 255 is 3 * 85, 144 is 4 * 36 and 170 is 2
    // * 85. Pixels (159, 0) and (0, 1) are neighbours in row order, numbers 159 and 160, so a
    // wrong row length or swapped axes would move them.
    const Pixel stored[] = {{0, 0, 252, 252, 255},
                            {159, 0, 252, 0, 0},
                            {0, 1, 0, 252, 0},
                            {159, 159, 0, 0, 255},
                            {10, 10, 144, 144, 170}};
    for (int y = 0; y < 160; y++) {
        for (int x = 0; x < 160; x++) {
            // Black unless the table names this pixel. The r declared here hides the RunResult of
            // the same name inside the loop.
            int r = 0, g = 0, b = 0;
            for (const Pixel &p : stored)
                if (p.x == x && p.y == y) r = p.r, g = p.g, b = p.b;
            // Three bytes a pixel, row after row: pixel (0, 1) starts at byte (1 * 160 + 0) * 3 =
            // 480. The ASSERTs stop at the first wrong value, so a bad picture gives one message
            // and not thousands.
            const png_byte *got = &pixels[(static_cast<size_t>(y) * 160 + x) * 3];
            ASSERT_EQ(got[0], r) << "red of pixel (" << x << ", " << y << ")";
            ASSERT_EQ(got[1], g) << "green of pixel (" << x << ", " << y << ")";
            ASSERT_EQ(got[2], b) << "blue of pixel (" << x << ", " << y << ")";
        }
    }
}

// The program still runs to its end and its summary is printed. The picture that fails afterwards
// turns the status of a good run, 0, into 73.
TEST(RunnerFramebuffer, PictureThatCannotBeWrittenIsReported) {
    ScratchDirectory scratch;
    fs::path picture = scratch.path / "no_such_folder" / "picture.png";
    RunResult r = run({"framebuffer.qsm", "--framebuffer", picture.string()}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.out, "stopped by HLT after 11 steps\n");
    EXPECT_EQ(r.err, "orlet-run: " + picture.string() + ": No such file or directory\n");
}

// Names in a folder, sorted.
std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename());
    // Directory order is not fixed, and the checks compare whole lists. A leftover temporary file
    // therefore shows up as an extra name.
    std::sort(names.begin(), names.end());
    return names;
}

// Looks for the eight-byte PNG signature at the very start; rfind with position 0 cannot match
// further on. The rest of the picture is not decoded here.
bool is_png(const std::string &bytes) {
    return bytes.rfind("\x89PNG\r\n\x1a\n", 0) == 0;
}

// The two files orlet-run writes besides its output, each as its option asks.
struct WrittenFile {
    const char *title;
    const char *name; // in the folder of the case
    const char *what; // as the message names it: "cannot write the picture: ..."
    std::function<std::vector<std::string>(const fs::path &file, const fs::path &scratch)>
        arguments; // the options that write file, with what they need
    int statusWhenWritten;
    std::function<bool(const std::string &bytes)> complete;
};

void PrintTo(const WrittenFile &k, std::ostream *out) {
    *out << k.title;
}

constexpr int STEP_LIMIT = 3;
constexpr int EXPECTATION_FAILED = 5;

const WrittenFile PICTURE = {"Picture",
                             "pic.png",
                             "picture",
                             [](const fs::path &file, const fs::path &) {
                                 return std::vector<std::string>{"--framebuffer", file.string()};
                             },
                             STEP_LIMIT,
                             is_png};

// The JUnit report holds a failure with sixty lines, so that it is larger than the 1 KiB a
// file-size limit of one block lets through.
const WrittenFile REPORT = {"Report",
                            "report.xml",
                            "report",
                            [](const fs::path &file, const fs::path &scratch) {
                                std::ofstream expectations(scratch / "many.expect");
                                for (int i = 0; i < 60; i++)
                                    expectations << "steps = 1\n";
                                return std::vector<std::string>{"--expect",
                                                                (scratch / "many.expect").string(),
                                                                "--junit", file.string()};
                            },
                            EXPECTATION_FAILED,
                            [](const std::string &bytes) {
                                return bytes.rfind("<?xml", 0) == 0 && bytes.size() > 1024 &&
                                       bytes.compare(bytes.size() - 14, 14, "</testsuites>\n") == 0;
                            }};

// Where the picture or the report is to go decides how it is written, and a failed write never
// takes away what stood under the name: a link stays a link, a device stays a device, an older
// file stays whole.
struct PictureTarget {
    const char *title;
    std::function<void(const fs::path &file)> make; // what stands under the file's name
    bool needsRoot;                                 // to make a device node
    std::string setUp;                              // shell command run before the runner
    bool written;               // else the status is 73: the file cannot be written
    std::string errorAfterName; // standard error after "orlet-run: <path>: cannot write the WHAT: "
    std::function<void(const fs::path &folder, const WrittenFile &kind)> check;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PictureTarget. Without it a parameter would be printed as its raw bytes.
void PrintTo(const PictureTarget &c, std::ostream *out) {
    *out << c.title;
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

class RunnerPicture : public testing::TestWithParam<std::tuple<PictureTarget, WrittenFile>> {};

TEST_P(RunnerPicture, GoesWhereItShouldAndNeverRemovesWhatWasThere) {
    const PictureTarget &c = std::get<0>(GetParam());
    const WrittenFile &kind = std::get<1>(GetParam());
    if (c.needsRoot && geteuid() != 0) GTEST_SKIP() << "making a device node needs root";
    ScratchDirectory scratch;
    const fs::path folder = scratch.path / "written";
    fs::create_directory(folder);
    const fs::path file = folder / kind.name;
    c.make(file);
    std::vector<std::string> arguments = {ORLET_EXAMPLES_DIR "/draw.qsm", "--quiet", "--max-steps",
                                          "400000"};
    for (const std::string &a : kind.arguments(file, scratch.path))
        arguments.push_back(a);
    // The failed expectations of the report go to standard output: not under the file limit.
    RunResult r = run(arguments, scratch.path, "/dev/null", c.setUp);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, c.written ? kind.statusWhenWritten : 73);
    EXPECT_EQ(r.err, c.errorAfterName.empty()
                         ? ""
                         : "orlet-run: " + file.string() + ": cannot write the " + kind.what +
                               ": " + c.errorAfterName + "\n");
    c.check(folder, kind);
}

const std::string OLD_FILE = "an older file";

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerPicture,
    testing::Combine(
        testing::Values(
            PictureTarget{"NewFile", [](const fs::path &) {}, false, "", true, "",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), std::vector<std::string>{k.name});
                              EXPECT_TRUE(k.complete(read_bytes(folder / k.name)));
                          }},
            PictureTarget{"OlderFileIsReplaced",
                          [](const fs::path &file) { std::ofstream(file) << OLD_FILE; }, false, "",
                          true, "",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), std::vector<std::string>{k.name});
                              EXPECT_TRUE(k.complete(read_bytes(folder / k.name)));
                          }},
            // The file is larger than the file size limit: the write fails half-way.
            PictureTarget{"FailedWriteKeepsTheOlderFileWhole",
                          [](const fs::path &file) { std::ofstream(file) << OLD_FILE; }, false,
                          "trap '' XFSZ; ulimit -f 1", false, "File too large",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), std::vector<std::string>{k.name})
                                  << "no temporary file is left";
                              EXPECT_EQ(read_bytes(folder / k.name), OLD_FILE);
                          }},
            PictureTarget{"LinkToAFileStaysALink",
                          [](const fs::path &file) {
                              std::ofstream(file.parent_path() / "real") << OLD_FILE;
                              fs::create_symlink("real", file);
                          },
                          false, "", true, "",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), sorted({k.name, "real"}));
                              EXPECT_TRUE(fs::is_symlink(folder / k.name));
                              EXPECT_TRUE(k.complete(read_bytes(folder / "real")));
                          }},
            PictureTarget{"LinkToAFullDeviceStays",
                          [](const fs::path &file) { fs::create_symlink("/dev/full", file); },
                          false, "", false, "No space left on device",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), std::vector<std::string>{k.name});
                              EXPECT_TRUE(fs::is_symlink(folder / k.name));
                              EXPECT_EQ(fs::read_symlink(folder / k.name), "/dev/full");
                          }},
            // A device node of its own (the one of /dev/full) stands for /dev itself.
            PictureTarget{"FullDeviceStays",
                          [](const fs::path &file) {
                              ASSERT_EQ(mknod(file.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0)
                                  << strerror(errno);
                          },
                          true, "", false, "No space left on device",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_EQ(names_in(folder), std::vector<std::string>{k.name});
                              EXPECT_TRUE(fs::is_character_file(folder / k.name));
                          }},
            PictureTarget{"NullDeviceTakesTheFile",
                          [](const fs::path &file) { fs::create_symlink("/dev/null", file); },
                          false, "", true, "",
                          [](const fs::path &folder, const WrittenFile &k) {
                              EXPECT_TRUE(fs::is_symlink(folder / k.name));
                              EXPECT_TRUE(fs::is_character_file("/dev/null"));
                          }}),
        testing::Values(PICTURE, REPORT)),
    [](const testing::TestParamInfo<std::tuple<PictureTarget, WrittenFile>> &info) {
        return std::string(std::get<0>(info.param).title) + std::get<1>(info.param).title;
    });

TEST(RunnerOutput, FullDiskIsReportedNotPassedOffAsSuccess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    ScratchDirectory scratch;
    // Buffered output may fail as late as the last flush, after the program itself has ended well.
    // The runner has to notice that too and answer 74 where count.qsm would otherwise give 0.
    RunResult r = run({"count.qsm", "--regs"}, scratch.path, "/dev/full");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(r.err, "orlet-run: cannot write the output: No space left on device\n");
}

// Seven files held open from the start (descriptors 3 to 9, as a shell or a CI job may leave
// them), so that a limit of a few more leaves the runner little room of its own.
const std::string SEVEN_OPEN_FILES =
    "exec 3</dev/null 4</dev/null 5</dev/null 6</dev/null 7</dev/null 8</dev/null 9</dev/null";

// With few file descriptors, no report is lost and none passes for a graded program: a program
// that cannot be graded says so with status 71, and a batch whose children each close what is
// not theirs grades the whole class as it does with no limit.
TEST(RunnerDescriptors, OneFileThatCannotBeGradedSaysSo) {
    ScratchDirectory scratch;
    RunResult r = run({"--json", "count.qsm"}, scratch.path, {}, "ulimit -n 4");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 71);
    EXPECT_EQ(r.out,
              "{\"file\":\"count.qsm\",\"status\":71,\"passed\":false,\"stopped\":\"ungraded\","
              "\"steps\":0,\"stop_line\":null,\"messages\":[],\"pc\":null,\"sp\":null,"
              "\"flags\":null,\"zero\":null,\"negative\":null,\"mode\":null,\"cycles\":null,"
              "\"registers\":null,\"memory\":null,\"displays\":null,\"diagnostics\":[{\"line\":"
              "null,\"severity\":\"error\",\"text\":\"cannot be graded: Too many open files\"}],"
              "\"expectations\":[]}\n");
    EXPECT_EQ(r.err, "count.qsm: error: cannot be graded: Too many open files\n");
}

// Two and four descriptors left beside the seven: the runner waits for files of its own rather
// than failing, and its children close what is not theirs.
TEST(RunnerDescriptors, ClassIsGradedWholeBesideFilesThatAreNotTheRunners) {
    for (const char *limit : {"12", "14"}) {
        SCOPED_TRACE(std::string("ulimit -n ") + limit);
        ScratchDirectory scratch;
        fs::path report = scratch.path / "report.xml";
        RunResult r = run(class_arguments({"--json", "--junit", report.string()}), scratch.path, {},
                          std::string("ulimit -n ") + limit + "; " + SEVEN_OPEN_FILES);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.out, read_bytes(dataDirectory / "class_json.out"));
        EXPECT_EQ(r.err, read_bytes(dataDirectory / "class_json.err"));
        EXPECT_EQ(without_times(read_bytes(report)), read_bytes(dataDirectory / "class.xml"));
    }
}

// Standard output a pipe whose reader has gone (a `| head` that has read enough): the runner
// is not killed by SIGPIPE, says the output was lost with status 74, and still writes the JUnit
// report, one program or many.
TEST(RunnerOutput, ClosedPipeIsReportedAndTheReportStillWritten) {
    // The runner is to meet SIGPIPE as a shell would start it, not ignored by this process.
    struct sigaction previous, byDefault = {};
    byDefault.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &byDefault, &previous);
    const std::vector<std::vector<std::string>> cases = {
        {"count.qsm", "--regs"}, {"-j", "2", "count.qsm", "brk.qsm", "divzero.qsm"}};
    for (const std::vector<std::string> &files : cases) {
        SCOPED_TRACE(describe(files));
        ScratchDirectory scratch;
        fs::path report = scratch.path / "report.xml";
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0) << strerror(errno);
        close(pipeEnds[0]);
        orlet_test::ProcessOptions launch;
        launch.argv = {ORLET_RUN_PATH, "--junit", report.string()};
        launch.argv.insert(launch.argv.end(), files.begin(), files.end());
        launch.directory = dataDirectory.string();
        launch.stdinPath = "/dev/null";
        launch.stdoutFd = pipeEnds[1];
        launch.stderrPath = (scratch.path / "stderr").string();
        std::string why;
        pid_t pid = orlet_test::startProcess(launch, &why);
        close(pipeEnds[1]);
        ASSERT_GT(pid, 0) << why;
        orlet_test::ExitStatus ended = orlet_test::waitForProcess(pid, std::chrono::minutes(1));
        if (!ended.ended) orlet_test::killProcess(pid);
        ASSERT_TRUE(ended.ended);
        ASSERT_TRUE(ended.exited) << "ended by signal " << ended.code;
        EXPECT_EQ(ended.code, 74);
        EXPECT_EQ(read_bytes(scratch.path / "stderr"),
                  "orlet-run: cannot write the output: Broken pipe\n");
        std::string xml = read_bytes(report);
        EXPECT_NE(xml.find("name=\"count.qsm\""), std::string::npos) << xml;
        EXPECT_NE(xml.find("</testsuites>\n"), std::string::npos) << xml;
    }
    sigaction(SIGPIPE, &previous, nullptr);
}

// One refused command line. The problem is given without the leading "orlet-run: ", which the test
// adds.
struct BadArguments {
    const char *name;
    std::vector<std::string> arguments;
    const char *problem; // the first line on standard error
};

class RunnerArguments : public testing::TestWithParam<BadArguments> {};

TEST_P(RunnerArguments, AreRefusedWithTheProblemAndTheUsageLine) {
    const BadArguments &c = GetParam();
    ScratchDirectory scratch;
    RunResult r = run(c.arguments, scratch.path);
    SCOPED_TRACE(describe(c.arguments));
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    std::string usage =
        "usage: orlet-run [--max-steps N] [--switches A,B,C,D] [--regs] [--mem START:LENGTH]\n"
        "                 [--displays] [--framebuffer FILE.png] [--expect FILE] [--json]\n"
        "                 [--junit FILE.xml] [-j N] [--no-wrap] [--Werror] [--quiet] [--profile]\n"
        "                 [--csv FILE] [--timeout SECONDS] [--files-from FILE]\n"
        "                 [--framebuffer-dir DIR] [--diff-dir DIR] [--suite NAME] FILE...\n";
    EXPECT_EQ(r.err, std::string("orlet-run: ") + c.problem + "\n" + usage);
}

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerArguments,
    testing::Values(
        BadArguments{"NoArguments", {}, "no FILE to run"},
        BadArguments{"OnlyAnOption", {"--regs"}, "no FILE to run"},
        BadArguments{
            "StepsWithoutValue", {"count.qsm", "--max-steps"}, "--max-steps needs a value"},
        BadArguments{"StepsInWords",
                     {"count.qsm", "--max-steps", "ten"},
                     "--max-steps: 'ten' is not a number"},
        BadArguments{"NegativeSteps",
                     {"count.qsm", "--max-steps", "-5"},
                     "--max-steps: '-5' is not a number"},
        BadArguments{"BareHexPrefix",
                     {"count.qsm", "--max-steps", "0x"},
                     "--max-steps: '0x' is not a number"},
        BadArguments{"TrailingSpace",
                     {"count.qsm", "--max-steps", "12 "},
                     "--max-steps: '12 ' is not a number"},
        BadArguments{"StepsBeyond64Bits",
                     {"count.qsm", "--max-steps=18446744073709551616"},
                     "--max-steps: 18446744073709551616 is out of range (0 to "
                     "18446744073709551615)"},
        BadArguments{"ThreeSwitchBanks",
                     {"count.qsm", "--switches", "1,2,3"},
                     "--switches: '1,2,3' is not four numbers A,B,C,D"},
        BadArguments{"FiveSwitchBanks",
                     {"count.qsm", "--switches", "1,2,3,4,5"},
                     "--switches: '1,2,3,4,5' is not four numbers A,B,C,D"},
        BadArguments{"EmptySwitchBank",
                     {"count.qsm", "--switches", "1,2,,4"},
                     "--switches: '' is not a number"},
        BadArguments{"SwitchBankBeyond16Bits",
                     {"count.qsm", "--switches", "1,2,3,0x10000"},
                     "--switches: 0x10000 is out of range (0x0 to 0xFFFF)"},
        BadArguments{"RangeWithoutLength",
                     {"count.qsm", "--mem", "0x100"},
                     "--mem: '0x100' is not START:LENGTH"},
        BadArguments{"EmptyRange",
                     {"count.qsm", "--mem", "0:0"},
                     "--mem: 0 is out of range (0x1 to 0x1FFFE0)"},
        BadArguments{"RangeStartBeyondMemory",
                     {"count.qsm", "--mem", "0x1FFFE0:1"},
                     "--mem: 0x1FFFE0 is out of range (0x0 to 0x1FFFDF)"},
        BadArguments{"RangePastTheEnd",
                     {"count.qsm", "--mem", "0x1FFFD0:0x20"},
                     "--mem: 0x1FFFD0:0x20 reaches past the end of memory (0x1FFFE0)"},
        BadArguments{
            "PictureWithoutValue", {"count.qsm", "--framebuffer"}, "--framebuffer needs a value"},
        BadArguments{"PictureWithEmptyName",
                     {"count.qsm", "--framebuffer="},
                     "--framebuffer needs a file name"},
        BadArguments{"FlagWithValue", {"count.qsm", "--regs=yes"}, "--regs takes no value"},
        BadArguments{
            "UnknownLongOption", {"count.qsm", "--frobnicate"}, "unknown option '--frobnicate'"},
        BadArguments{"UnknownShortOption", {"count.qsm", "-q"}, "unknown option '-q'"},
        BadArguments{"OnePictureOfTwoFiles",
                     {"count.qsm", "brk.qsm", "--framebuffer", "x.png"},
                     "--framebuffer names one picture, so it runs one FILE only"},
        BadArguments{"NoJobs", {"count.qsm", "-j", "0"}, "-j: 0 is out of range (1 to 1024)"},
        BadArguments{"JobsInWords", {"count.qsm", "-jmany"}, "-j: 'many' is not a number"},
        BadArguments{"JobsWithoutValue", {"count.qsm", "--jobs"}, "--jobs needs a value"},
        BadArguments{"ExpectWithoutValue", {"count.qsm", "--expect"}, "--expect needs a value"},
        BadArguments{"TwoExpectationFiles",
                     {"count.qsm", "--expect", "a", "--expect", "b"},
                     "--expect can be given only once"},
        BadArguments{"JunitWithEmptyName", {"count.qsm", "--junit="}, "--junit needs a file name"},
        BadArguments{"GradebookWithEmptyName", {"count.qsm", "--csv="}, "--csv needs a file name"},
        BadArguments{"NoTimeout",
                     {"count.qsm", "--timeout", "0"},
                     "--timeout: 0 is out of range (1 to 86400)"},
        BadArguments{"TimeoutInWords",
                     {"count.qsm", "--timeout", "soon"},
                     "--timeout: 'soon' is not a number"},
        BadArguments{"ListWithEmptyName", {"--files-from="}, "--files-from needs a file name"},
        BadArguments{"FolderOfPicturesForOnePicture",
                     {"folder", "--framebuffer", "x.png"},
                     "--framebuffer names one picture, so it runs one FILE only"},
        BadArguments{"SuiteWithoutName", {"count.qsm", "--suite="}, "--suite needs a name"},
        BadArguments{"EmptyList", {"--files-from", "/dev/null"}, "no FILE to run"}),
    [](const testing::TestParamInfo<BadArguments> &info) { return std::string(info.param.name); });

TEST(RunnerArgumentsHelp, PrintsUsageAndOptionsOnStandardOutput) {
    ScratchDirectory scratch;
    RunResult r = run({"--help"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: orlet-run [--max-steps N]", 0), 0u) << r.out;
    for (const char *option : {"--max-steps N",
                               "--switches A,B,C,D",
                               "--regs",
                               "--mem",
                               "--displays",
                               "--framebuffer",
                               "--expect FILE",
                               "--json",
                               "--junit FILE.xml",
                               "-j N",
                               "--no-wrap",
                               "--Werror",
                               "--quiet",
                               "--profile",
                               "--csv FILE",
                               "--timeout SECONDS",
                               "--files-from FILE",
                               "--framebuffer-dir DIR",
                               "--suite NAME",
                               "--diff-dir DIR",
                               "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(RunnerArgumentsVersion, PrintsTheBuildsVersionAlone) {
    ScratchDirectory scratch;
    // In the second command line --version stands between a program and another option. It wins
    // over both: running brk.qsm would have printed a summary and ended with 4.
    for (const std::vector<std::string> &arguments :
         {std::vector<std::string>{"--version"}, {"brk.qsm", "--version", "--regs"}}) {
        SCOPED_TRACE(describe(arguments));
        RunResult r = run(arguments, scratch.path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, "orlet-run " ORLET_VERSION "\n");
    }
}

// --profile against a hand-counted loop: 50 rounds of four instructions, the comment line and
// the blank line between them counting nothing, in the text report and in the JSON.
TEST(RunnerProfile, CountsHowOftenEachLineRan) {
    ScratchDirectory scratch;
    const fs::path program = scratch.path / "loop.qsm";
    std::ofstream(program) << "MOV 50 R3\nMOV 0 R1\nLOOP: INC R1\n; STORE IT\n\n"
                              "MOV R1 [0X3000]\nCMP R1 R3\nJNE LOOP\nHLT\n";
    RunResult r = run({program.string(), "--profile"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "stopped by HLT after 203 steps\n"
                     "line 1 ran 1 time\nline 2 ran 1 time\nline 3 ran 50 times\n"
                     "line 6 ran 50 times\nline 7 ran 50 times\nline 8 ran 50 times\n"
                     "line 9 ran 1 time\n");
    r = run({program.string(), "--profile", "--json", "--max-steps", "10"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.out.find(",\"profile\":[{\"line\":1,\"count\":1},{\"line\":2,\"count\":1},"
                         "{\"line\":3,\"count\":2},{\"line\":6,\"count\":2},"
                         "{\"line\":7,\"count\":2},{\"line\":8,\"count\":2},"
                         "{\"line\":9,\"count\":0}]}\n"),
              std::string::npos)
        << r.out;
    r = run({program.string(), "--json"}, scratch.path);
    EXPECT_EQ(r.out.find("profile"), std::string::npos) << "only with --profile";
}

TEST(RunnerArgumentsOrder, FileMayComeAfterTheOptionsAndAfterADoubleDash) {
    ScratchDirectory scratch;
    // The program pauses after 2 steps, below the limit of 5, so the status is the 4 of BRK and
    // not the 3 of the limit.
    RunResult r = run({"--max-steps", "5", "--", "brk.qsm"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "paused by BRK after 2 steps\n");
}

TEST(RunnerInput, FiftyMegabyteFileIsRefusedUnread) {
    ScratchDirectory scratch;
    fs::path big = scratch.path / "big.qsm";
    {
        // The inner block closes the stream before the runner starts, so the file is complete on
        // disk by then.
        std::ofstream out(big, std::ios::binary);
        // One block is 1048576 bytes, and fifty of them make 52428800, well past the limit of
        // 16777216 named in the message.
        std::string block(1 << 20, ' ');
        // A line end every 64 bytes leaves lines of 63 blanks, so the file is out of bounds by its
        // size and not by an overlong line.
        for (size_t i = 0; i < block.size(); i += 64)
            block[i] = '\n';
        for (int i = 0; i < 50; i++)
            out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    RunResult r = run({big.string()}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 66);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "orlet-run: " + big.string() +
                         ": too large for a source file (more than 16777216 bytes)\n");
}

// Every byte value, lines of every length: the runner must end with one of its own statuses.
TEST(RunnerInput, ArbitraryBytesNeverCrashTheRunner) {
    ScratchDirectory scratch;
    fs::path noise = scratch.path / "noise.qsm";
    {
        std::string bytes;
        // The fixed seed gives the same bytes on every run, so a failure can be repeated.
        unsigned seed = 12345;
        for (int i = 0; i < 200000; i++) {
            // A linear congruential step; unsigned arithmetic wraps modulo 2^32 by definition. The
            // byte is taken from bits 16 to 23 because the low bits of such a generator repeat
            // after short cycles. The first step gives 3554416254, whose byte is 220.
            seed = seed * 1103515245 + 12345;
            bytes += static_cast<char>((seed >> 16) & 0xFF);
        }
        // The temporary stream is closed at the end of this statement, so the bytes are on disk
        // before the run. At 200000 bytes the file stays below the size limit and is not refused
        // for its length.
        std::ofstream(noise, std::ios::binary) << bytes;
    }
    RunResult r =
        run({noise.string(), "--max-steps", "100000", "--regs", "--displays"}, scratch.path);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    // Statuses 0 to 4 are the ways a single program ends. A higher one would mean that the runner
    // had refused the file or failed in some other way.
    EXPECT_LE(r.status, 4);
}

// The example programs shipped with Orlet must assemble and run without a machine error.
TEST(RunnerExamples, EveryExampleAssemblesAndRunsWithoutAMachineError) {
    fs::path examples = ORLET_EXAMPLES_DIR;
    std::vector<fs::path> programs;
    // A recursive iterator throws on a folder that does not exist. The check turns that case into
    // an empty list, and the test is then skipped.
    if (fs::is_directory(examples))
        for (const auto &entry : fs::recursive_directory_iterator(examples))
            if (entry.is_regular_file() && entry.path().extension() == ".qsm")
                programs.push_back(entry.path());
    if (programs.empty()) GTEST_SKIP() << "no example programs in " << examples;
    ScratchDirectory scratch;
    for (const fs::path &program : programs) {
        // Examples that loop for ever are cut off after 200000 steps and end with 3, which the
        // checks below accept, as they accept 4 for BRK.
        RunResult r = run({program.string(), "--max-steps", "200000", "--quiet"}, scratch.path);
        ASSERT_TRUE(r.exited) << program << " ended by signal " << r.status;
        // EXPECT and not ASSERT, so one bad example does not hide the result of those after it.
        EXPECT_NE(r.status, 1) << program << " does not assemble:\n" << r.out << r.err;
        EXPECT_NE(r.status, 2) << program << " stops with a machine error:\n" << r.out << r.err;
        EXPECT_LE(r.status, 4) << program << "\n" << r.err;
    }
}

} // namespace

namespace {

// The JUnit report of the class: one test case per program, failures with the expectation
// lines, assembly failures with the diagnostics, warnings in the case's system-out.
TEST(RunnerJunit, ReportOfTheClassMatchesTheExpectedFile) {
    ScratchDirectory scratch;
    fs::path report = scratch.path / "report.xml";
    std::vector<std::string> arguments = class_arguments({"--junit", report.string()});
    RunResult r = run(arguments, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, read_bytes(dataDirectory / "class.out"));
    EXPECT_EQ(without_times(read_bytes(report)), read_bytes(dataDirectory / "class.xml"));
}

// Each case a test case of its own, named by the case, its program's file the class; the counts
// of the report are those of the cases.
TEST(RunnerJunit, EveryCaseIsATestCaseOfItsOwn) {
    ScratchDirectory scratch;
    fs::path report = scratch.path / "report.xml";
    RunResult r = run({"--quiet", "--junit", report.string(), "--expect", "sum_to.expect", "-j",
                       "2", "sum_to.qsm", "class/13_missing_operand.qsm", "brk.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(without_times(read_bytes(report)), read_bytes(dataDirectory / "cases.xml"));
}

// --suite names the suite and the test cases' class, so that the reports of several exercises
// merged by a CI system keep apart; Python's XML parser reads the report, names and all.
TEST(RunnerJunit, SuiteTakesItsNameAndTheReportParses) {
    ScratchDirectory scratch;
    fs::path report = scratch.path / "report.xml";
    RunResult r = run({"--quiet", "--suite", "week 3: sums & <loops>", "--junit", report.string(),
                       "class/15_warning_right.qsm", "brk.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    orlet_test::CommandResult parsed =
        orlet_test::runCommand("python3 -c 'import sys, xml.etree.ElementTree as E; s = "
                               "E.parse(sys.argv[1]).find(\"testsuite\"); "
                               "print(s.get(\"name\")); [print(c.get(\"classname\"), "
                               "c.get(\"name\"), float(c.get(\"time\")) >= 0, "
                               "c.findtext(\"system-out\")) for c in s]' " +
                               report.string());
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "week 3: sums & <loops>\n"
                             "week 3: sums & <loops> class/15_warning_right.qsm True "
                             "class/15_warning_right.qsm:7: warning: NOP takes no operands; R1 is "
                             "ignored\n\n"
                             "week 3: sums & <loops> brk.qsm True None\n");
}

// A program that fails by how it stopped says in its failure where, and with what message.
TEST(RunnerJunit, AStopFailureCarriesTheMessageAndTheLine) {
    ScratchDirectory scratch;
    fs::path report = scratch.path / "report.xml";
    RunResult r = run({"--junit", report.string(), "--max-steps", "1000", "divzero.qsm", "brk.qsm",
                       "forever.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(without_times(read_bytes(report)), read_bytes(dataDirectory / "stops.xml"));
}

TEST(RunnerJunit, ReportThatCannotBeWrittenIsReported) {
    ScratchDirectory scratch;
    fs::path report = scratch.path / "no_such_folder" / "report.xml";
    RunResult r = run({"brk.qsm", "--junit", report.string()}, scratch.path);
    ASSERT_TRUE(r.exited);
    // Alone, brk.qsm ends with 4, as other tests show. The report that cannot be written takes
    // precedence, although the program ran and its summary was printed.
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.out, "paused by BRK after 2 steps\n");
    EXPECT_EQ(r.err, "orlet-run: " + report.string() + ": No such file or directory\n");
}

struct BadExpectation {
    const char *name;
    const char *text;    // the expectation file
    // Starts with the number of the wrong line, as in "2: error: ...".
    const char *problem; // standard error after "expect.txt:"
};

class RunnerBadExpectations : public testing::TestWithParam<BadExpectation> {};

// A wrong expectation file stops the run before any program runs, naming its wrong line.
TEST_P(RunnerBadExpectations, AreRefusedWithTheWrongLine) {
    const BadExpectation &c = GetParam();
    ScratchDirectory scratch;
    fs::path expect = scratch.path / "expect.txt";
    std::ofstream(expect, std::ios::binary) << c.text;
    // Two good programs follow the wrong file, and the empty standard output shows that neither
    // was run. The status is the 64 of a wrong command line.
    RunResult r = run({"--expect", expect.string(), "count.qsm", "brk.qsm"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 64);
    EXPECT_EQ(r.out, "");
    // The message begins with the file and line, in the manner of a compiler, and lacks the
    // "orlet-run: " that opens the other errors.
    EXPECT_EQ(r.err, expect.string() + ":" + c.problem + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Runner, RunnerBadExpectations,
    testing::Values(
        BadExpectation{"NoRegister", "R1 = 1\nR64 = 1\n",
                       "2: error: 'R64 = 1': R64 is not a register (R0 to R63)"},
        BadExpectation{
            "ByteTooLarge", "# sum\n\nR2 = 256\n",
            "3: error: 'R2 = 256': 256 does not fit in a byte (0 to 255, or -128 to -1)"},
        BadExpectation{"NoEquals", "R2 55\n", "1: error: 'R2 55': '=' is missing"},
        BadExpectation{"NoValue", "display A =\n",
                       "1: error: 'display A =': a value is missing after '='"},
        BadExpectation{"NoSuchDisplay", "display Q = 1\n",
                       "1: error: 'display Q = 1': 'Q' is not a display (A to H)"},
        BadExpectation{"PixelOutside", "pixel 160 0 = 1\n",
                       "1: error: 'pixel 160 0 = 1': 160 is out of range for x (0 to 159)"},
        BadExpectation{"AddressPastMemory", "[0x1FFFE0] = 1\n",
                       "1: error: '[0x1FFFE0] = 1': 0x1FFFE0 is out of range for an address (0 "
                       "to 2097119)"},
        BadExpectation{"RangeBackwards", "[0x10..0x0F] = 00\n",
                       "1: error: '[0x10..0x0F] = 00': the range ends before it starts"},
        BadExpectation{"RangeShort", "[0x10..0x12] = 01 02\n",
                       "1: error: '[0x10..0x12] = 01 02': the range holds 3 bytes but 2 are given"},
        BadExpectation{"RangeNotHex", "[0x10..0x11] = 01 0x2\n",
                       "1: error: '[0x10..0x11] = 01 0x2': '0x2' is not a byte in hexadecimal "
                       "like 0f"},
        BadExpectation{"UnknownStop", "stopped by magic\n",
                       "1: error: 'stopped by magic': 'MAGIC' is not a way to stop (HLT, BRK, "
                       "error or limit)"},
        BadExpectation{"StepsWithoutComparison", "steps 5\n",
                       "1: error: 'steps 5': 'steps' is followed by <=, <, =, >= or > and a "
                       "number"},
        BadExpectation{"TrailingText", "R2 = 5 6\n", "1: error: 'R2 = 5 6': '6' follows the value"},
        BadExpectation{"NotAnExpectation", "sum is 55\n",
                       "1: error: 'sum is 55': not an expectation (R2 = 55, [0x300] = 0xa5, "
                       "display A = 0x3f, pixel 10 20 = 0xe0, stopped by HLT, steps <= 1000, "
                       "picture a.png), an input (set R1 = 10, max steps 100) or a case line "
                       "(case NAME, points 2)"},
        BadExpectation{"ControlByte", "R2 = 5\x01\n",
                       "1: error: holds a byte that is not printable text"},
        // Cases and inputs.
        BadExpectation{"CaseWithoutName", "case\n",
                       "1: error: 'case': 'case' is followed by "
                       "the case's name"},
        BadExpectation{"CaseNamedTwice", "case a\nR1 = 1\ncase b\ncase a\n",
                       "4: error: 'case a': a case of that name comes on line 1"},
        BadExpectation{"PointsTwice", "case a\npoints 2\npoints 3\n",
                       "3: error: 'points 3': the points are given on line 2"},
        BadExpectation{"PointsBeforeTheCases", "points 2\ncase a\n",
                       "1: error: 'points 2': points before the first case; give each case "
                       "its own"},
        BadExpectation{"PointsTooMany", "points 1000001\n",
                       "1: error: 'points 1000001': 1000001 is out of range for points (0 to "
                       "1000000)"},
        BadExpectation{"StepLimitTwice", "case a\nmax steps 5\nmax steps 6\n",
                       "3: error: 'max steps 6': the step limit is given on line 2"},
        BadExpectation{"MaxWithoutSteps", "max 5\n",
                       "1: error: 'max 5': 'max' is followed by 'steps' and a number"},
        BadExpectation{"SetADisplay", "set display A = 1\n",
                       "1: error: 'set display A = 1': 'set' is followed by a register, a "
                       "memory byte or range, or switches"},
        BadExpectation{"SetTwice", "set set R1 = 1\n",
                       "1: error: 'set set R1 = 1': 'set' is followed by a register, a memory "
                       "byte or range, or switches"},
        BadExpectation{"SetRegisterTooLarge", "set R1 = 300\n",
                       "1: error: 'set R1 = 300': 300 does not fit in a byte (0 to 255, or -128 "
                       "to -1)"},
        BadExpectation{"NoSuchSwitchBank", "set switches E = 1\n",
                       "1: error: 'set switches E = 1': 'E' is not a switch bank (A to D)"},
        BadExpectation{"PictureWithoutName", "picture\n",
                       "1: error: 'picture': 'picture' is followed by the name of a PNG file"},
        BadExpectation{"PictureToleranceTooLarge", "picture a.png within 25601\n",
                       "1: error: 'picture a.png within 25601': 25601 is out of range for "
                       "differing pixels (0 to 25600)"},
        BadExpectation{"PictureMissing", "picture /nonexistent/none.png\n",
                       "1: error: 'picture /nonexistent/none.png': /nonexistent/none.png: No such "
                       "file or directory"},
        BadExpectation{"SwitchBankBeyond16Bits", "set switches A = 0x10000\n",
                       "1: error: 'set switches A = 0x10000': 0x10000 is out of range for a "
                       "switch bank (0 to 65535)"}),
    [](const testing::TestParamInfo<BadExpectation> &info) {
        return std::string(info.param.name);
    });

// Every form, in either case, with comments, against one run: all hold, and each broken copy
// fails on its own line.
TEST(RunnerExpectations, EveryFormHoldsAndEachWrongValueFailsOnItsLine) {
    ScratchDirectory scratch;
    fs::path expect = scratch.path / "expect.txt";
    // The same facts are written in different ways: 100 and 0x64 are equal, a negative number
    // stands for its byte, so -1 means 255, and the range takes hexadecimal bytes without a
    // prefix. The step lines test each comparison right beside the true count of 308.
    std::ofstream(expect, std::ios::binary) << "# count.qsm, run whole\n"
                                               "R1 = 100\n"
                                               "r2 = 0x64   # lower case\n"
                                               "R4 = -1\n"
                                               "[0x100] = 100\n"
                                               "[0x100..0x101] = 64 00\n"
                                               "display A = 0x3f\n"
                                               "DISPLAY h = 255\n"
                                               "pixel 0 0 = 0\n"
                                               "stopped by hlt\n"
                                               "steps = 308\n"
                                               "steps <= 308\n"
                                               "steps < 309\n"
                                               "steps >= 308\n"
                                               "steps > 307\n";
    RunResult r = run({"--expect", expect.string(), "count.qsm"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    // Expectations that hold add nothing to the output; the summary line stands alone.
    EXPECT_EQ(r.out, "stopped by HLT after 308 steps\n");

    // Opening the stream again empties the file, so the line numbers start afresh at 1. The last
    // line, steps < 308, fails by exactly one.
    std::ofstream(expect, std::ios::binary) << "R1 = 99\n"
                                               "[0x100..0x101] = 64 01\n"
                                               "display H = 0x7f\n"
                                               "pixel 159 159 = 0xe0\n"
                                               "stopped by BRK\n"
                                               "steps < 308\n";
    r = run({"--expect", expect.string(), "count.qsm"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    std::string e = expect.string();
    // Every wrong line is reported, not just the first, in the order of the file. Registers,
    // displays and pixels show the value found in hexadecimal and in decimal, while a range shows
    // its bytes alone.
    EXPECT_EQ(r.out, "stopped by HLT after 308 steps\n" + e +
                         ":1: expected R1 = 99, got 0x64 (100)\n" + e +
                         ":2: expected [0x100..0x101] = 64 01, got 64 00\n" + e +
                         ":3: expected display H = 0x7f, got 0xff (255)\n" + e +
                         ":4: expected pixel 159 159 = 0xe0, got 0x00 (0)\n" + e +
                         ":5: expected stopped by BRK, got HLT\n" + e +
                         ":6: expected steps < 308, got 308\n");
}

// An expected stop is a pass: a program meant to end at BRK, or to run until the limit, earns
// status 0 once all its expectations hold.
TEST(RunnerExpectations, ExpectedStopOtherThanHltPasses) {
    ScratchDirectory scratch;
    fs::path expect = scratch.path / "expect.txt";
    struct Case {
        const char *program, *expectation;
        int status;
    } cases[] = {{"brk.qsm", "stopped by BRK\nR1 = 1\n", 0},
                 {"forever.qsm", "stopped by limit\n", 0},
                 {"divzero.qsm", "stopped by error\nsteps = 2\n", 0},
                 {"divzero.qsm", "R1 = 7\n", 2},
                 {"brk.qsm", "R1 = 1\n", 4},
                 // A case's own step limit of 0 only assembles, as --max-steps 0 does.
                 {"forever.qsm", "case assembles\nmax steps 0\n", 0},
                 {"forever.qsm", "case runs\nmax steps 5\n", 3}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + ": " + c.expectation);
        std::ofstream(expect, std::ios::binary) << c.expectation;
        RunResult r =
            run({"--expect", expect.string(), "--max-steps", "1000", "--quiet", c.program},
                scratch.path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, c.status) << r.out;
    }
}

// With standard error and standard output one file, as `2>&1` makes them, each program's
// diagnostics stand in its own block, after its header and before its report.
TEST(RunnerBatch, StandardErrorKeepsItsPlaceInEachFilesBlock) {
    ScratchDirectory scratch;
    RunResult r = run(class_arguments({}), scratch.path, {}, "exec 2>&1");
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.out, read_bytes(dataDirectory / "class_together.out"));
}

// Each program a worker grades in turn starts on a fresh machine, as a program run alone does:
// nothing the one before it left (memory far up and in the device window, registers, the
// stack, the displays, the code past a shorter program's end) shows in its report.
TEST(RunnerBatch, EveryProgramOfAShareStartsOnAFreshMachine) {
    ScratchDirectory scratch;
    const fs::path dirty = scratch.path / "dirty.qsm", reader = scratch.path / "reader.qsm",
                   shorter = scratch.path / "short.qsm";
    std::ofstream(dirty) << "        MOV 0x5A R1\n        MOV R1 [0x1F0000]\n"
                            "        MOV R1 [0x300]\n        MOV R1 [0xDF12]\n"
                            "        MOV R1 [0xDF04]\n        MOV R1 [0xEF00]\n"
                            "        MOV 0x77 R63\n        CALL DEEP\nDEEP:   CALL DEEPER\n"
                            "DEEPER: CMP R1 R63\n        HLT\n";
    std::ofstream(reader) << "        MOV [0x1F0000] R5\n        MOV [0x300] R6\n        HLT\n";
    std::ofstream(shorter) << "        MOV 1 R1\n";
    const std::vector<std::string> options = {"--regs", "--displays",  "--max-steps", "50",
                                              "--mem",  "0x1F0000:16", "--mem",       "0xDF00:32",
                                              "--mem",  "0xEF00:16"};
    // With one job the first worker grades the first half of the files in turn, the next
    // half of the rest, and so on.
    std::vector<std::string> files;
    for (int round = 0; round < 2; round++)
        for (const fs::path &program : {dirty, reader, dirty, shorter})
            files.push_back(program.string());
    std::vector<std::string> batch = options;
    batch.insert(batch.end(), {"-j", "1"});
    batch.insert(batch.end(), files.begin(), files.end());
    const RunResult all = run(batch, scratch.path);
    ASSERT_TRUE(all.exited) << "ended by signal " << all.status;

    std::string out, err;
    int worst = 0, passed = 0;
    for (size_t i = 0; i < files.size(); i++) {
        std::vector<std::string> alone = options;
        alone.push_back(files[i]);
        const RunResult r = run(alone, scratch.path);
        ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
        out += std::string(i > 0 ? "\n" : "") + "==> " + files[i] + " <==\n" + r.out;
        err += r.err;
        worst = std::max(worst, r.status);
        passed += r.status == 0 ? 1 : 0;
    }
    out += "\ngraded 8 programs: " + std::to_string(passed) + " passed, " +
           std::to_string(8 - passed) + " did not\n";
    EXPECT_EQ(passed, 6) << "the shorter program runs into empty slots up to the step limit";
    EXPECT_EQ(all.out, out);
    EXPECT_EQ(all.err, err);
    EXPECT_EQ(all.status, worst);
}

// The pids of the running children of parent.
std::vector<pid_t> children_of(pid_t parent) {
    // Reads the Linux /proc folder, where each process has a folder named by its number. The
    // result is a snapshot: processes may start or end while the list is being built.
    std::vector<pid_t> found;
    for (const auto &entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        // A process can end between the listing and this read; it is then passed over.
        if (!std::getline(stat, line)) continue;
        // pid (comm) state ppid ...: the command may hold spaces, so read after its ')'.
        size_t close = line.rfind(')');
        // The last ')' is the right one, since the command name may contain that character itself.
        if (close == std::string::npos) continue;
        char state = 0;
        int ppid = 0;
        // From "4711 (orlet-run) S 4700 ..." this reads the state S and the parent 4700. State Z
        // is a child that has ended but has not been waited for yet; counting it would spoil the
        // caller's test for exactly one running child.
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == parent &&
            state != 'Z')
            found.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return found;
}

// The bytes in the transcript of the worker pid (the file in memory its reports go to), or -1
// while it has none.
long transcript_size(pid_t pid) {
    const fs::path descriptors = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto &entry : fs::directory_iterator(descriptors, error)) {
        std::string target = fs::read_symlink(entry.path(), error).string();
        struct stat status;
        if (target.rfind("/memfd:orlet-run-share", 0) == 0 &&
            stat(entry.path().c_str(), &status) == 0)
            return static_cast<long>(status.st_size);
    }
    return -1;
}

// A worker that dies by a signal while it grades a program: that program is reported as
// crashed, and the programs before and after it are graded as usual, those after it in the
// worker's share by a new worker. The worker grading an endless program is killed here with
// SIGSEGV, as a crash inside the machine would end it.
TEST(RunnerBatch, ChildKilledBySignalIsReportedAndTheOthersGoOn) {
    struct KilledCase {
        const char *title;
        std::vector<std::string> files;
        // Whether worker, the runner's only one, is grading forever.qsm, given the output so far.
        std::function<bool(pid_t worker, const std::string &out)> onEndless;
        std::string out;
    };
    const std::vector<KilledCase> cases = {
        {"a share of its own",
         {"-j", "2", "brk.qsm", "forever.qsm", "count.qsm"},
         // brk.qsm ends at once and is reported first; after that a worker running alone is
         // forever.qsm's, which never ends by itself (count.qsm's may run beside it a moment).
         [](pid_t, const std::string &out) { return out.find("brk.qsm") != std::string::npos; },
         "==> brk.qsm <==\npaused by BRK after 2 steps\n\n==> forever.qsm <==\nthe run crashed\n\n"
         "==> count.qsm <==\nstopped by HLT after 308 steps\n\n"
         "graded 3 programs: 1 passed, 2 did not\n"},
        {"inside a share",
         // With one job the first worker's share is the first three files: once brk.qsm's
         // report is in its transcript, the worker has gone on to forever.qsm.
         {"-j", "1", "brk.qsm", "forever.qsm", "count.qsm", "divzero.qsm", "brk.qsm", "count.qsm"},
         [](pid_t worker, const std::string &) { return transcript_size(worker) > 0; },
         "==> brk.qsm <==\npaused by BRK after 2 steps\n\n==> forever.qsm <==\nthe run crashed\n\n"
         "==> count.qsm <==\nstopped by HLT after 308 steps\n\n==> divzero.qsm <==\n"
         "divzero.qsm:4: error: Division by zero!\nstopped by a machine error after 2 steps\n\n"
         "==> brk.qsm <==\npaused by BRK after 2 steps\n\n"
         "==> count.qsm <==\nstopped by HLT after 308 steps\n\n"
         "graded 6 programs: 2 passed, 4 did not\n"},
    };
    for (const KilledCase &c : cases) {
        SCOPED_TRACE(c.title);
        ScratchDirectory scratch;
        fs::path outPath = scratch.path / "stdout", errPath = scratch.path / "stderr";
        orlet_test::ProcessOptions launch;
        launch.argv = {ORLET_RUN_PATH, "--max-steps", "1000000000000"};
        launch.argv.insert(launch.argv.end(), c.files.begin(), c.files.end());
        launch.directory = dataDirectory.string();
        launch.stdinPath = "/dev/null";
        launch.stdoutPath = outPath.string();
        launch.stderrPath = errPath.string();
        // Under AddressSanitizer its own handler would catch the SIGSEGV and abort the worker
        // instead; the worker is to die of the signal itself, as an uninstrumented build does.
        const char *sanitizerOptions = getenv("ASAN_OPTIONS");
        const std::string options = sanitizerOptions != nullptr ? sanitizerOptions : "";
        launch.environment = {
            {"ASAN_OPTIONS", options + (options.empty() ? "" : ":") + "handle_segv=0"}};
        std::string why;
        pid_t runner = orlet_test::startProcess(launch, &why);
        ASSERT_GT(runner, 0) << why;

        pid_t endless = -1;
        for (int attempt = 0; attempt < 3000 && endless < 0; attempt++) {
            std::vector<pid_t> children = children_of(runner);
            if (children.size() == 1 && c.onEndless(children[0], read_bytes(outPath)))
                endless = children[0];
            else
                usleep(10000);
        }
        if (endless < 0) orlet_test::killProcess(runner); // its workers follow it
        ASSERT_GT(endless, 0) << "the worker of the endless program was not found";
        kill(endless, SIGSEGV);
        const orlet_test::ExitStatus ended =
            orlet_test::waitForProcess(runner, std::chrono::milliseconds(-1));
        ASSERT_TRUE(ended.exited) << "the runner itself ended by a signal";
        EXPECT_EQ(ended.code, 70);
        EXPECT_EQ(read_bytes(outPath), c.out);
        EXPECT_EQ(read_bytes(errPath),
                  "forever.qsm: error: the run ended by signal 11 (Segmentation fault)\n");
    }
}

// The gradebook of a batch: one row per program in the order given, the cases' points in their
// columns, read back by Python's csv module as a spreadsheet would; a program that did not run
// or crashed earns nothing.
TEST(RunnerGradebook, RowsOfTheBatchAreRfc4180Csv) {
    ScratchDirectory scratch;
    fs::path csv = scratch.path / "grades.csv";
    RunResult r = run({"--quiet", "--csv", csv.string(), "--expect", "sum_to.expect", "-j", "2",
                       "sum_to.qsm", "class/13_missing_operand.qsm", "brk.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(read_bytes(csv), read_bytes(dataDirectory / "cases.csv"));
    orlet_test::CommandResult parsed =
        orlet_test::runCommand("python3 -c 'import csv, sys; [print(\"|\".join(row)) for row in "
                               "csv.reader(open(sys.argv[1], "
                               "newline=\"\"))]' " +
                               csv.string());
    ASSERT_EQ(parsed.status, 0) << parsed.output;
    EXPECT_EQ(parsed.output, "file|points|maximum|status|ten|zero, none at all|\"twenty\", slowly\n"
                             "sum_to.qsm|3|4|5|2|1|0\n"
                             "class/13_missing_operand.qsm|0|4|1|0|0|0\n"
                             "brk.qsm|0|4|5|0|0|0\n");
}

// Without cases a program earns the points of its file (1 unless a points line says) when it
// passes; names holding a comma or a quote are quoted.
TEST(RunnerGradebook, FileWithoutCasesEarnsItsPointsWhenItPasses) {
    ScratchDirectory scratch;
    fs::path csv = scratch.path / "grades.csv";
    fs::path expect = scratch.path / "expect.txt";
    fs::path odd = scratch.path / "bob, \"the\" second.qsm";
    fs::copy_file(dataDirectory / "class/01_up.qsm", odd);
    for (const auto &[text, points] :
         {std::pair<std::string, std::string>{"R2 = 55\n", "1"}, {"points 5\nR2 = 55\n", "5"}}) {
        std::ofstream(expect, std::ios::binary) << text;
        RunResult r = run({"--quiet", "--csv", csv.string(), "--expect", expect.string(),
                           "class/01_up.qsm", "class/06_off_by_one.qsm", odd.string()},
                          scratch.path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(read_bytes(csv), "file,points,maximum,status\r\n"
                                   "class/01_up.qsm," +
                                       points + "," + points +
                                       ",0\r\n"
                                       "class/06_off_by_one.qsm,0," +
                                       points +
                                       ",5\r\n"
                                       "\"" +
                                       scratch.path.string() + "/bob, \"\"the\"\" second.qsm\"," +
                                       points + "," + points + ",0\r\n");
    }
}

// The gradebook is written as the picture is: a failed write leaves an older one whole.
TEST(RunnerGradebook, ThatCannotBeWrittenIsReportedAndKeepsTheOlderOne) {
    ScratchDirectory scratch;
    fs::path csv = scratch.path / "grades.csv";
    std::ofstream(csv) << "older grades";
    RunResult r = run({"--quiet", "--csv", (scratch.path / "none" / "g.csv").string(), "brk.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err, "orlet-run: " + (scratch.path / "none" / "g.csv").string() +
                         ": No such file or directory\n");
    // A hundred rows are more than the file size limit allows. A worker of its own for each
    // program keeps each worker's transcript of its share below that limit on any number of
    // cores.
    std::vector<std::string> arguments = {"--quiet", "-j", "100", "--csv", csv.string()};
    for (int i = 0; i < 100; i++)
        arguments.push_back("brk.qsm");
    r = run(arguments, scratch.path, "/dev/null", "trap '' XFSZ; ulimit -f 1");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.err,
              "orlet-run: " + csv.string() + ": cannot write the gradebook: File too large\n");
    EXPECT_EQ(read_bytes(csv), "older grades");
    EXPECT_EQ(names_in(scratch.path), (std::vector<std::string>{"grades.csv", "stderr", "stdout"}))
        << "no temporary file is left";
}

// The list of programs read from standard input; a folder that holds none, and a list that
// cannot be read, stop the run before any program runs.
TEST(RunnerSources, ListFromStandardInputAndFoldersWithoutPrograms) {
    ScratchDirectory scratch;
    RunResult r = run({"--quiet", "--files-from", "-"}, scratch.path, {}, "exec < names.txt");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "==> brk.qsm <==\n\n==> folder/b.qsm <==\n\n==> count.qsm <==\n");
    fs::create_directories(scratch.path / "empty" / "deeper");
    std::ofstream(scratch.path / "empty" / "deeper" / "notes.txt") << "no program\n";
    const fs::path missing = scratch.path / "missing.txt";
    struct Case {
        std::vector<std::string> arguments;
        std::string err;
    } cases[] = {
        {{"count.qsm", (scratch.path / "empty").string()},
         "orlet-run: " + (scratch.path / "empty").string() + ": no .qsm file in this folder\n"},
        {{"count.qsm", "--files-from", missing.string()},
         "orlet-run: " + missing.string() + ": No such file or directory\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(describe(c.arguments));
        r = run(c.arguments, scratch.path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 66);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

// The pixels of a PNG file as red, green and blue bytes, or none when it cannot be read.
std::vector<uint8_t> read_rgb(const fs::path &path, unsigned *width = nullptr) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (width != nullptr) *width = image.width;
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    return pixels;
}

// The difference picture shows the pixels that differ in magenta (a colour the framebuffer
// cannot show) and the others darkened; one is written per failed run, named after the program
// (and the case), and --framebuffer-dir holds each program's own picture.
TEST(RunnerPictures, DifferencePicturesAndPicturesOfABatch) {
    ScratchDirectory scratch;
    fs::path expect = scratch.path / "cases.expect";
    fs::copy_file(dataDirectory / "framebuffer_near.png", scratch.path / "near.png");
    std::ofstream(expect) << "case close\npicture near.png within 3\n"
                             "case exact\npicture near.png\n";
    fs::path differences = scratch.path / "differences", pictures = scratch.path / "pictures";
    RunResult r = run({"--quiet", "--expect", expect.string(), "--diff-dir", differences.string(),
                       "--framebuffer-dir", pictures.string(), "framebuffer.qsm", "folder/b.qsm"},
                      scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 5) << r.err;
    EXPECT_EQ(names_in(differences),
              (std::vector<std::string>{"folder%b.1.diff.png", "folder%b.2.diff.png",
                                        "framebuffer.2.diff.png"}));
    EXPECT_EQ(names_in(pictures), (std::vector<std::string>{"folder%b.png", "framebuffer.png"}));

    std::vector<uint8_t> shown = read_rgb(pictures / "framebuffer.png");
    ASSERT_EQ(shown, read_rgb(dataDirectory / "framebuffer.png"));
    std::vector<uint8_t> difference = read_rgb(differences / "framebuffer.2.diff.png");
    ASSERT_EQ(difference.size(), 160u * 160 * 3);
    int magenta = 0;
    for (size_t i = 0; i < difference.size(); i += 3) {
        bool differs = difference[i] == 255 && difference[i + 1] == 0 && difference[i + 2] == 255;
        magenta += differs;
        for (size_t c = 0; c < 3 && !differs; c++)
            ASSERT_EQ(difference[i + c], shown[i + c] / 3) << "pixel " << i / 3;
    }
    EXPECT_EQ(magenta, 3);
    size_t changed = (5 * 160 + 6) * 3; // (6, 5), one of the three changed pixels
    EXPECT_EQ(difference[changed], 255);
}

// A reference picture that is not 160 x 160 or not a PNG stops the run before any program runs.
TEST(RunnerPictures, WrongReferencePictureIsRefusedWithItsLine) {
    ScratchDirectory scratch;
    fs::path expect = scratch.path / "expect.txt";
    for (const auto &[name, why] :
         {std::pair<std::string, std::string>{"small.png",
                                              "the picture is 100 x 80 pixels, not 160 x 160"},
          {"count.qsm", "Not a PNG file"}}) {
        fs::copy_file(dataDirectory / name, scratch.path / name);
        std::ofstream(expect) << "R1 = 1\npicture " << name << "\n";
        RunResult r = run({"--expect", expect.string(), "framebuffer.qsm"}, scratch.path);
        ASSERT_TRUE(r.exited);
        EXPECT_EQ(r.status, 64);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expect.string() + ":2: error: 'picture " + name +
                             "': " + (scratch.path / name).string() + ": " + why + "\n");
    }
}

} // namespace
