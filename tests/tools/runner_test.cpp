// orlet-run as a user runs it: a separate process on fixture programs, its whole standard output,
// standard error and exit status compared with what is expected.
//
// The fixtures live in tests/data/runner: NAME.out holds the expected standard output of a case
// and NAME.err its expected standard error (no file: nothing). The runner starts in that folder,
// so the messages that name a file show the same relative name on every checkout.
#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

const fs::path dataDirectory = ORLET_RUNNER_DATA;

std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RunResult {
    bool exited; // ended by exit, not by a signal
    int status;  // exit status, or the signal number
    std::string out, err;
};

// A fresh temporary folder for one test, removed with it.
struct ScratchDirectory : orlet_test::TempDir {
    ScratchDirectory() : TempDir("run-test") {
        if (path.empty()) abort();
    }
};

// Runs orlet-run with the arguments in the fixture folder, standard input empty.
// Standard output goes to stdoutPath when one is given.
RunResult run(const std::vector<std::string> &arguments, const fs::path &scratch,
              const fs::path &stdoutPath = {}) {
    fs::path outPath = stdoutPath.empty() ? scratch / "stdout" : stdoutPath;
    fs::path errPath = scratch / "stderr";
    orlet_test::ProcessOptions launch;
    launch.argv = {ORLET_RUN_PATH};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.directory = dataDirectory.string();
    launch.stdinPath = "/dev/null";
    launch.stdoutPath = outPath.string();
    launch.stderrPath = errPath.string();
    std::string why;
    pid_t pid = orlet_test::startProcess(launch, &why);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << ORLET_RUN_PATH << ": " << why;
        return {false, -1, "", ""};
    }
    const orlet_test::ExitStatus ended =
        orlet_test::waitForProcess(pid, std::chrono::milliseconds(-1));
    RunResult result;
    result.exited = ended.exited;
    result.status = ended.code;
    result.out = stdoutPath.empty() ? read_bytes(outPath) : "";
    result.err = read_bytes(errPath);
    return result;
}

std::string describe(const std::vector<std::string> &arguments) {
    std::string text = "orlet-run";
    for (const auto &a : arguments)
        text += " " + a;
    return text;
}

struct GoldenCase {
    const char *name; // NAME.out and NAME.err in the fixture folder
    std::vector<std::string> arguments;
    int status;
};

class Golden : public testing::TestWithParam<GoldenCase> {};

TEST_P(Golden, OutputAndStatusMatchTheExpectedFiles) {
    const GoldenCase &c = GetParam();
    ScratchDirectory scratch;
    RunResult r = run(c.arguments, scratch.path);
    SCOPED_TRACE(describe(c.arguments));
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_EQ(r.status, c.status);
    fs::path expectedOut = dataDirectory / (std::string(c.name) + ".out");
    fs::path expectedErr = dataDirectory / (std::string(c.name) + ".err");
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
        GoldenCase{"directory", {"../runner"}, 66}),
    [](const testing::TestParamInfo<GoldenCase> &info) { return std::string(info.param.name); });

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

    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&image, picture.c_str())) << image.message;
    ASSERT_EQ(image.width, 160u);
    ASSERT_EQ(image.height, 160u);
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> pixels(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) << image.message;

    struct Pixel {
        int x, y, r, g, b;
    };
    const Pixel stored[] = {{0, 0, 252, 252, 255},
                            {159, 0, 252, 0, 0},
                            {0, 1, 0, 252, 0},
                            {159, 159, 0, 0, 255},
                            {10, 10, 144, 144, 170}};
    for (int y = 0; y < 160; y++) {
        for (int x = 0; x < 160; x++) {
            int r = 0, g = 0, b = 0;
            for (const Pixel &p : stored)
                if (p.x == x && p.y == y) r = p.r, g = p.g, b = p.b;
            const png_byte *got = &pixels[(static_cast<size_t>(y) * 160 + x) * 3];
            ASSERT_EQ(got[0], r) << "red of pixel (" << x << ", " << y << ")";
            ASSERT_EQ(got[1], g) << "green of pixel (" << x << ", " << y << ")";
            ASSERT_EQ(got[2], b) << "blue of pixel (" << x << ", " << y << ")";
        }
    }
}

TEST(RunnerFramebuffer, PictureThatCannotBeWrittenIsReported) {
    ScratchDirectory scratch;
    fs::path picture = scratch.path / "no_such_folder" / "picture.png";
    RunResult r = run({"framebuffer.qsm", "--framebuffer", picture.string()}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 73);
    EXPECT_EQ(r.out, "stopped by HLT after 11 steps\n");
    EXPECT_EQ(r.err, "orlet-run: " + picture.string() + ": No such file or directory\n");
}

TEST(RunnerOutput, FullDiskIsReportedNotPassedOffAsSuccess) {
    if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full on this machine";
    ScratchDirectory scratch;
    RunResult r = run({"count.qsm", "--regs"}, scratch.path, "/dev/full");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 74);
    EXPECT_EQ(r.err, "orlet-run: cannot write the output: No space left on device\n");
}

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
    std::string usage = "usage: orlet-run FILE [--max-steps N] [--switches A,B,C,D] [--regs] "
                        "[--mem START:LENGTH]\n"
                        "                      [--displays] [--framebuffer FILE.png] [--quiet] "
                        "[--help]\n";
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
        BadArguments{"TwoFiles", {"count.qsm", "brk.qsm"}, "only one FILE can be run at a time"}),
    [](const testing::TestParamInfo<BadArguments> &info) { return std::string(info.param.name); });

TEST(RunnerArgumentsHelp, PrintsUsageAndOptionsOnStandardOutput) {
    ScratchDirectory scratch;
    RunResult r = run({"--help"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: orlet-run FILE", 0), 0u) << r.out;
    for (const char *option : {"--max-steps N", "--switches A,B,C,D", "--regs", "--mem",
                               "--displays", "--framebuffer", "--quiet", "Exit status"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option;
}

TEST(RunnerArgumentsVersion, PrintsTheBuildsVersionAlone) {
    ScratchDirectory scratch;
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

TEST(RunnerArgumentsOrder, FileMayComeAfterTheOptionsAndAfterADoubleDash) {
    ScratchDirectory scratch;
    RunResult r = run({"--max-steps", "5", "--", "brk.qsm"}, scratch.path);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "paused by BRK after 2 steps\n");
}

TEST(RunnerInput, FiftyMegabyteFileIsRefusedUnread) {
    ScratchDirectory scratch;
    fs::path big = scratch.path / "big.qsm";
    {
        std::ofstream out(big, std::ios::binary);
        std::string block(1 << 20, ' ');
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
        unsigned seed = 12345;
        for (int i = 0; i < 200000; i++) {
            seed = seed * 1103515245 + 12345;
            bytes += static_cast<char>((seed >> 16) & 0xFF);
        }
        std::ofstream(noise, std::ios::binary) << bytes;
    }
    RunResult r =
        run({noise.string(), "--max-steps", "100000", "--regs", "--displays"}, scratch.path);
    ASSERT_TRUE(r.exited) << "ended by signal " << r.status;
    EXPECT_LE(r.status, 4);
}

// The example programs shipped with Orlet must assemble and run without a machine error.
TEST(RunnerExamples, EveryExampleAssemblesAndRunsWithoutAMachineError) {
    fs::path examples = ORLET_EXAMPLES_DIR;
    std::vector<fs::path> programs;
    if (fs::is_directory(examples))
        for (const auto &entry : fs::recursive_directory_iterator(examples))
            if (entry.is_regular_file() && entry.path().extension() == ".qsm")
                programs.push_back(entry.path());
    if (programs.empty()) GTEST_SKIP() << "no example programs in " << examples;
    ScratchDirectory scratch;
    for (const fs::path &program : programs) {
        RunResult r = run({program.string(), "--max-steps", "200000", "--quiet"}, scratch.path);
        ASSERT_TRUE(r.exited) << program << " ended by signal " << r.status;
        EXPECT_NE(r.status, 1) << program << " does not assemble:\n" << r.out << r.err;
        EXPECT_NE(r.status, 2) << program << " stops with a machine error:\n" << r.out << r.err;
        EXPECT_LE(r.status, 4) << program << "\n" << r.err;
    }
}

} // namespace
