// Saving and loading source files and memory images, called the way the key bindings call them.
//
// Each test runs in a fresh temporary working directory with a code editor set up as at start-up
// on the shell without a window (tests/support/headless_shell.h), so no display is needed.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/main.h"
#include "machine/memory.h"
#include "tests/support/headless_shell.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// A file that cannot be opened reads as an empty string, because the stream's first iterator then
// equals the end iterator. Comparing with non-empty text therefore also proves that the file
// exists.
std::string read_bytes(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Returns void because ASSERT_TRUE can only be used in a void function. A failed assertion leaves
// this helper alone; the calling test runs on with the failure recorded.
void write_bytes(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << "could not write fixture " << path;
}

// Names in the working directory, sorted.
std::vector<std::string> directory_names() {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator("."))
        names.push_back(entry.path().filename());
    // The order of a directory iterator is unspecified, so names are sorted before tests compare
    // them with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

// Regular files in the working directory whose names end with the extension.
std::vector<std::string> saved_files(const std::string &extension) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(".")) {
        std::string name = entry.path().filename();
        // The strict size comparison keeps the subtraction below from wrapping around and leaves
        // out a file called just ".qsm". Directories are passed over, so a name blocked by a
        // directory does not count as a save.
        if (entry.is_regular_file() && name.size() > extension.size() &&
            name.compare(name.size() - extension.size(), extension.size(), extension) == 0)
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Builds the name a save takes when nothing else holds it: 1700000000 and "qsm" give
// "orlet1700000000.qsm". The extension comes without its dot here, whereas saved_files wants it
// with the dot.
std::string save_name(time_t seconds, const char *extension) {
    return "orlet" + std::to_string(static_cast<unsigned long>(seconds)) + "." + extension;
}

// Everything about the code editor that a load or a save could change.
struct EditorSnapshot {
    std::vector<std::string> texts;
    std::vector<int32_t> inUse;
    int32_t lineCount, cursorLine, cursorColumn, scrollTop;
    // The defaulted comparison goes member by member, so a field added to the struct is compared
    // without further work, provided that snapshot fills it.
    bool operator==(const EditorSnapshot &) const = default;
};

EditorSnapshot snapshot(const Editor &editor) {
    EditorSnapshot s{
        {}, {}, editor.lineCount, editor.cursorLine, editor.cursorColumn, editor.scrollTop};
    // Walks all maxLines lines rather than the first lineCount, so that a stray change below the
    // text is noticed too. Each text is copied up to its zero byte; what lies behind that byte is
    // not compared.
    for (int i = 0; i < editor.maxLines; i++) {
        s.texts.emplace_back(editor.lines[i].text);
        s.inUse.push_back(editor.lines[i].inUse);
    }
    return s;
}

class FilesTest : public testing::Test {
  protected:
    // Runs once per test suite, and the suites derived from this class inherit it. The one shared
    // shell is therefore opened again after TearDownTestSuite has closed it for the suite before.
    static void SetUpTestSuite() { ASSERT_TRUE(shell.open()) << SDL_GetError(); }
    static void TearDownTestSuite() { shell.close(); }

    void SetUp() override {
        directory = orlet_test::makeTempDir("files-test");
        ASSERT_FALSE(directory.empty()) << strerror(errno);
        // The old working directory is noted before the move, as TearDown has to return to it. The
        // working directory belongs to the whole process, and the tests use relative names, so two
        // of them cannot run at once in one process.
        previous = fs::current_path();
        fs::current_path(directory);
        ASSERT_TRUE(shell.makeEditors());
        // The memory image is taken from the global cpu, so each test starts it afresh instead of
        // inheriting what an earlier test wrote into it.
        init_cpu(&cpu);
    }

    void TearDown() override {
        shell.destroyEditors();
        // The process steps out of the temporary directory before that directory is deleted, so
        // the next test does not start from a working directory that is gone.
        fs::current_path(previous);
        fs::remove_all(directory);
    }

    // Makes exactly these lines the content, the caret on line 0.
    void set_lines(const std::vector<std::string> &texts) {
        Editor &code = editors[0];
        // Every line is cleared first, so a short text set after a longer one leaves no old line
        // in use. The caller must not pass more than maxLines texts, since the loop below does not
        // check.
        for (int i = 0; i < code.maxLines; i++) {
            code.lines[i].text[0] = '\0';
            code.lines[i].inUse = 0;
        }
        for (size_t i = 0; i < texts.size(); i++) {
            // The size counts lineWidth characters plus the closing zero; a longer text is cut
            // without notice.
            snprintf(code.lines[i].text, code.lineWidth + 1, "%s", texts[i].c_str());
            code.lines[i].inUse = 1;
        }
        code.lineCount = static_cast<int32_t>(texts.size());
        code.cursorLine = 0;
        code.cursorColumn = 0;
        code.scrollTop = 0;
    }

    // Types the name on caret line 0 of a fresh editor and loads.
    void load_named(const char *caretLine) {
        // 36 is 35 characters and the closing zero, the full width that the load tests expect of a
        // line. Only the text is set: inUse and lineCount stay as makeEditors left them.
        snprintf(editors[0].lines[0].text, 36, "%s", caretLine);
        editors[0].cursorLine = 0;
        load_source_file();
    }

    // Runs the save until the clock shows the same second before and after it, so the test
    // knows the file name; returns that second. Files of an attempt that straddled two seconds
    // are removed before the next attempt.
    time_t save_within_one_second(bool withMemoryImage, int saves = 1) {
        for (int attempt = 0; attempt < 5; attempt++) {
            // Taken before the first save and compared again after the last. If both readings are
            // equal, every save in between saw that same second, and save_name gives the file's
            // name.
            time_t before = time(nullptr);
            for (int i = 0; i < saves; i++) {
                if (i > 0) snprintf(editors[0].lines[0].text, 36, "SAVE %d", i);
                save_source_file(withMemoryImage);
            }
            if (time(nullptr) == before) return before;
            for (const auto &name : directory_names())
                fs::remove_all(name);
            // Puts back the first line that the caller of a multiple save started with, so a
            // repeated attempt runs through the same texts as the first one.
            if (saves > 1) snprintf(editors[0].lines[0].text, 36, "SAVE 0");
        }
        // ADD_FAILURE records the failure without returning, since the ASSERT macros cannot be
        // used in a function that returns a value. The caller goes on with second 0 and its later
        // checks fail as well.
        ADD_FAILURE() << "the clock moved on during every attempt";
        return 0;
    }

    // Static because the suite set-up and tear-down are static and have no fixture object; inline
    // lets it be defined inside the class.
    static inline orlet_test::HeadlessShell shell;
    fs::path directory, previous;
};

TEST_F(FilesTest, FreshEditorSavesAsTwoLineFeeds) {
    CaptureStdout();
    CaptureStderr();
    time_t second = save_within_one_second(false);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "");
    EXPECT_EQ(directory_names(), std::vector<std::string>{save_name(second, "qsm")})
        << "exactly one file, no temporary left behind";
    // Each line in use is written with its own line feed, so two line feeds mean two empty lines
    // in use.
    EXPECT_EQ(read_bytes(save_name(second, "qsm")), "\n\n");
}

TEST_F(FilesTest, SaveWritesEveryInUseLineWithALineFeedAndPlainPermissions) {
    set_lines({"MOV 5 R1", "", "LOOP: JMP LOOP", "  ; A COMMENT  "});
    // The umask is fixed so that the expected mode does not depend on who runs the test: 0666
    // without the bits of 022 is 0644. A file created with mode 0600 and then renamed into place
    // would fail here.
    mode_t old = umask(022);
    time_t second = save_within_one_second(false);
    // Restored before the checks, because a failing ASSERT leaves the test at once and would carry
    // the changed umask into later tests.
    umask(old);
    std::string name = save_name(second, "qsm");
    EXPECT_EQ(read_bytes(name), "MOV 5 R1\n\nLOOP: JMP LOOP\n  ; A COMMENT  \n");
    struct stat status;
    ASSERT_EQ(stat(name.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0644u) << "a save is created like any file under the umask";
}

TEST_F(FilesTest, TwoSavesInOneSecondOverwriteTheSameFile) {
    set_lines({"SAVE 0", "HLT"});
    time_t second = save_within_one_second(false, 2);
    EXPECT_EQ(saved_files(".qsm"), std::vector<std::string>{save_name(second, "qsm")});
    EXPECT_EQ(read_bytes(save_name(second, "qsm")), "SAVE 1\nHLT\n");
}

// Builds the name of a save that had to step aside: 1700000000, 2 and "qsm" give
// "orlet1700000000-2.qsm". The tests here expect numbering to start at 2.
std::string other_name(time_t seconds, int n, const char *extension) {
    return "orlet" + std::to_string(static_cast<unsigned long>(seconds)) + "-" + std::to_string(n) +
           "." + extension;
}

// Another program's save under the name of this second stays as it was: the save goes to the
// next free name and says so, and a second save in the same second replaces only that one.
TEST_F(FilesTest, SaveNeverReplacesAnotherProgramsFileOfTheSameSecond) {
    for (int attempt = 0; attempt < 5; attempt++) {
        // The foreign files are planted under this second only, so the attempt counts only if both
        // saves also fall into it; that is checked once the saves are done.
        time_t second = time(nullptr);
        write_bytes(save_name(second, "qsm"), "OTHER PROGRAM\n");
        write_bytes(save_name(second, "mem"), "OTHER IMAGE");
        set_lines({"FIRST"});
        CaptureStdout();
        CaptureStderr();
        save_source_file(true);
        set_lines({"SECOND"});
        save_source_file(true);
        // Both captures end before the clock is checked. GoogleTest allows one capture per stream
        // at a time, so going round the loop with one still open would abort the run.
        std::string out = GetCapturedStdout();
        std::string err = GetCapturedStderr();
        if (time(nullptr) != second) {
            // Foreign files and saves of a spoilt attempt go, as the list of names checked at the
            // end must hold this attempt's four files only.
            for (const auto &name : directory_names())
                fs::remove_all(name);
            continue;
        }
        const std::string notice = "Saved as " + other_name(second, 2, "qsm") + ": " +
                                   save_name(second, "qsm") + " belongs to another program\n";
        const std::string imageNotice = "Saved as " + other_name(second, 2, "mem") + ": " +
                                        save_name(second, "mem") + " belongs to another program\n";
        // Each save prints one notice for the source and then one for the image. The second save
        // prints both again, although it now writes over a file of its own.
        EXPECT_EQ(out, notice + imageNotice + notice + imageNotice);
        EXPECT_EQ(err, "");
        EXPECT_EQ(std::string(messageLine),
                  "Saved " + other_name(second, 2, "qsm") + " and " + other_name(second, 2, "mem") +
                      " (" + save_name(second, "qsm") + " belongs to another program)");
        EXPECT_EQ(messageKind, MessageKind::Warning);
        EXPECT_EQ(read_bytes(save_name(second, "qsm")), "OTHER PROGRAM\n");
        EXPECT_EQ(read_bytes(save_name(second, "mem")), "OTHER IMAGE");
        EXPECT_EQ(read_bytes(other_name(second, 2, "qsm")), "SECOND\n")
            << "the second save replaces the first one's file";
        EXPECT_EQ(read_bytes(other_name(second, 2, "mem")).size(), 2097120u);
        // In sorted order the "-2" names come first, because '-' precedes '.' in ASCII.
        EXPECT_EQ(directory_names(), (std::vector<std::string>{
                                         other_name(second, 2, "mem"), other_name(second, 2, "qsm"),
                                         save_name(second, "mem"), save_name(second, "qsm")}))
            << "no third name, no temporary file";
        return;
    }
    FAIL() << "the clock moved on during every attempt";
}

// Two programs in one folder save in the same second, at the same moment: both texts are kept.
TEST_F(FilesTest, TwoProgramsSavingAtOnceKeepBothTexts) {
    for (int attempt = 0; attempt < 5; attempt++) {
        time_t second = time(nullptr);
        // The pipe is the starting signal: the child blocks in read until the parent has its own
        // text ready, so that both saves begin as close together as possible.
        int start[2];
        ASSERT_EQ(pipe(start), 0);
        // Captured before the fork, so that the other program's notice is captured too.
        CaptureStdout();
        // After the fork each process has its own copy of the editors, so the child's set_lines
        // does not disturb the parent's text. They share the working directory and the captured
        // output.
        pid_t other = fork();
        ASSERT_GE(other, 0);
        if (other == 0) {
            // The other program: its own copy of the editor, its own text.
            close(start[1]);
            char go;
            // If the parent gives up without writing, its end of the pipe closes and read returns
            // 0. That works only because the child has closed its own copy of the write end. Exit
            // status 2 then fails the parent's check.
            if (read(start[0], &go, 1) != 1) _exit(2);
            set_lines({"OTHER PROGRAM"});
            save_source_file(false);
            // _exit leaves without exit handlers or static destructors, so the child does not tear
            // down the test program it was copied from. It does not flush stdio either: a notice
            // printed by the child must have left its buffer by now.
            _exit(0);
        }
        close(start[0]);
        set_lines({"THIS PROGRAM"});
        ASSERT_EQ(write(start[1], "g", 1), 1);
        save_source_file(false);
        int status = 0;
        // Waiting comes before the captured output is read, as the notice may be the child's and
        // is complete only once the child has ended.
        ASSERT_EQ(waitpid(other, &status, 0), other);
        std::string out = GetCapturedStdout();
        close(start[1]);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (time(nullptr) != second) {
            for (const auto &name : directory_names())
                fs::remove_all(name);
            continue;
        }
        std::vector<std::string> texts;
        for (const auto &name : saved_files(".qsm"))
            texts.push_back(read_bytes(name));
        std::sort(texts.begin(), texts.end());
        // Which process gets the plain name is open. Texts and names are therefore compared as two
        // sorted lists, with no claim about which text lies under which name.
        EXPECT_EQ(texts, (std::vector<std::string>{"OTHER PROGRAM\n", "THIS PROGRAM\n"}));
        EXPECT_EQ(saved_files(".qsm"), (std::vector<std::string>{other_name(second, 2, "qsm"),
                                                                 save_name(second, "qsm")}));
        EXPECT_EQ(out, "Saved as " + other_name(second, 2, "qsm") + ": " +
                           save_name(second, "qsm") + " belongs to another program\n")
            << "the one that came second says where its text went";
        return;
    }
    FAIL() << "the clock moved on during every attempt";
}

TEST_F(FilesTest, MemoryImageHoldsEveryByteOfMemory) {
    // The a / 251 term shifts the pattern, so it does not simply repeat every 256 bytes: address 0
    // holds 0, while address 256 holds 1792 + 1 = 1793, which is 1 in a byte. Memory written from
    // a wrong offset of that kind would not match.
    for (uint32_t a = 0; a < MEMORY_SIZE; a++)
        cpu.memory[a] = static_cast<uint8_t>(a * 7 + a / 251);
    set_lines({"HLT"});
    // No retry is needed here: the second is read back from the file name and only has to lie
    // between these two readings.
    time_t before = time(nullptr);
    save_source_file(true);
    time_t after = time(nullptr);

    std::vector<std::string> sources = saved_files(".qsm");
    std::vector<std::string> images = saved_files(".mem");
    ASSERT_EQ(sources.size(), 1u);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(read_bytes(sources[0]), "HLT\n");
    // Skips the five letters of "orlet"; stoul then stops at the dot, so "orlet1700000000.mem"
    // gives 1700000000. Rebuilding the name from that number below rejects anything extra, such as
    // a "-2".
    unsigned long imageSecond = std::stoul(images[0].substr(5));
    EXPECT_GE(imageSecond, static_cast<unsigned long>(before));
    EXPECT_LE(imageSecond, static_cast<unsigned long>(after));
    EXPECT_EQ(images[0], save_name(static_cast<time_t>(imageSecond), "mem"));

    std::string image = read_bytes(images[0]);
    // Written as a number rather than as MEMORY_SIZE, so that a change of the memory size, and
    // with it of the image file, shows up here. The size must be right before memcmp reads the
    // image.
    ASSERT_EQ(image.size(), 2097120u);
    EXPECT_EQ(memcmp(image.data(), cpu.memory, MEMORY_SIZE), 0);
    EXPECT_EQ(directory_names().size(), 2u) << "no temporary file left behind";
}

// A directory standing under the name a save is about to take makes the save fail for real,
// even for root. Names are blocked for the next few seconds so the clock cannot slip past them.
std::vector<std::string> block_names(const char *extension) {
    std::vector<std::string> blocked;
    time_t now = time(nullptr);
    // Covers the current second and the three after it. Creating the directories uses up time, so
    // the save may already run in a later second than the one read above.
    for (time_t t = now; t < now + 4; t++) {
        blocked.push_back(save_name(t, extension));
        fs::create_directory(blocked.back());
    }
    std::sort(blocked.begin(), blocked.end());
    return blocked;
}

TEST_F(FilesTest, FailedSourceSaveReportsLeavesNothingAndSkipsTheImage) {
    set_lines({"MOV 5 R1", "HLT"});
    std::vector<std::string> blocked = block_names("qsm");
    EditorSnapshot before = snapshot(editors[0]);
    CaptureStdout();
    CaptureStderr();
    // Asks for the image as well, whose name is free. Since only the blocked directories may
    // remain, this shows that a failed source save ends the whole operation. It also shows that a
    // directory under the name is an error, not a reason to try a "-2" name.
    save_source_file(true);
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(GetCapturedStderr(), "Error saving file: Is a directory\n");
    EXPECT_EQ(directory_names(), blocked) << "neither a temporary file nor a memory image is left";
    // A file moved into the directory, instead of over its name, would not show in the list of
    // names, so each directory is looked into.
    for (const auto &name : blocked)
        EXPECT_TRUE(fs::is_empty(name)) << name;
    EditorSnapshot after = snapshot(editors[0]);
    EXPECT_TRUE(after == before) << "a failed save must not touch the editor";
}

TEST_F(FilesTest, FailedImageSaveKeepsTheSourceAndReportsOnce) {
    set_lines({"HLT"});
    // Only the image names are blocked. The source is saved first and must stay although the
    // second half of the save fails.
    std::vector<std::string> blocked = block_names("mem");
    CaptureStderr();
    save_source_file(true);
    EXPECT_EQ(GetCapturedStderr(), "Error saving file: Is a directory\n");
    std::vector<std::string> sources = saved_files(".qsm");
    ASSERT_EQ(sources.size(), 1u);
    EXPECT_EQ(read_bytes(sources[0]), "HLT\n");
    EXPECT_EQ(directory_names().size(), blocked.size() + 1) << "no temporary image left behind";
}

TEST_F(FilesTest, SaveIntoAVanishedDirectoryReports) {
    // The working directory is removed under the program: nothing can be created in it.
    fs::path here = fs::current_path();
    // The process keeps the removed directory as its working directory, but creating a name in it
    // fails with ENOENT. One report is expected although an image was asked for too, because the
    // source save already fails.
    fs::remove(here);
    CaptureStderr();
    save_source_file(true);
    EXPECT_EQ(GetCapturedStderr(), "Error saving file: No such file or directory\n");
    fs::create_directory(here); // for TearDown
}

// One file content and the editor it must lead to. The title becomes part of the test's name, so
// it may hold only letters, digits and underscores.
struct LoadCase {
    const char *title;
    std::string bytes;                   // the file's content
    std::vector<std::string> firstLines; // editor lines 0 .. n - 1 afterwards
    int32_t lineCount;                   // expected lineCount, or -1 where the editor decides
};

// Deriving from FilesTest gives each case its own directory and fresh editors, so no case sees the
// text another one loaded.
class LoadContents : public FilesTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadContents, LaysTheTextIntoTheCodeEditor) {
    const LoadCase &c = GetParam();
    write_bytes("prog.qsm", c.bytes);
    CaptureStderr();
    load_named("PROG");
    EXPECT_EQ(GetCapturedStderr(), "");
    const Editor &code = editors[0];
    for (size_t i = 0; i < c.firstLines.size(); i++)
        EXPECT_EQ(std::string(code.lines[i].text), c.firstLines[i]) << "line " << i;
    if (c.lineCount >= 0) {
        EXPECT_EQ(code.lineCount, c.lineCount);
        for (int32_t i = 0; i < c.lineCount; i++)
            EXPECT_NE(code.lines[i].inUse, 0) << i;
    }
    ASSERT_GE(code.lineCount, 0);
    ASSERT_LE(code.lineCount, code.maxLines);
    // Checked over the whole editor, not only the loaded lines. A text that had lost its closing
    // zero would run on into its neighbour and show as too long.
    for (int32_t i = 0; i < code.maxLines; i++)
        ASSERT_LE(strlen(code.lines[i].text), 35u) << "line " << i << " overflows";
    EXPECT_EQ(code.cursorLine, 0) << "a load does not move the caret";
}

std::string binary_file() {
    std::string bytes = "NOP\n";
    // Lengths are passed because the text holds bytes that a plain C string cannot carry: without
    // the 9 in the next line, construction would stop after "AB".
    bytes += std::string("\x01\x7f\x80\xfe\xff", 5) + "\n";
    bytes += std::string("AB\0CD\nEF\n", 9);
    return bytes;
}

// The -1 cases leave the line count open and check only the lines listed. In "FullWidthLine" the
// 35 characters fill the line exactly, and the line feed behind them must not add an empty line:
// the count is 2, not 3. The function at the end names each case by its title instead of its
// index.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadContents,
    testing::Values(
        LoadCase{"ThreeLines", "MOV 5 R1\nADD R1 2\nHLT\n", {"MOV 5 R1", "ADD R1 2", "HLT", ""}, 3},
        LoadCase{"LettersAreUpperCased",
                 "mov 5 r1\nloop: jmp loop\n",
                 {"MOV 5 R1", "LOOP: JMP LOOP"},
                 2},
        LoadCase{"CarriageReturnsBecomeSpaces", "MOV 5 R1\r\nHLT\r\n", {"MOV 5 R1 ", "HLT "}, 2},
        LoadCase{
            "FullWidthLine", std::string(35, 'A') + "\nHLT\n", {std::string(35, 'A'), "HLT"}, 2},
        LoadCase{"EmptyLinesStay", "\n\nHLT\n", {"", "", "HLT"}, 3},
        // The text ends at the first zero byte; bytes above 0x7E are kept as they are.
        LoadCase{
            "BinaryWithZeroBytes", binary_file(), {"NOP", std::string("\x01\x7f\x80\xfe\xff")}, -1},
        LoadCase{"NoFinalLineFeed", "NOP\nHLT", {"NOP"}, -1}, LoadCase{"EmptyFile", "", {}, -1}),
    [](const testing::TestParamInfo<LoadCase> &info) { return std::string(info.param.title); });

// The LoadContents case for the same bytes checks just the first two lines. This one searches the
// entire editor, so text from behind the zero byte cannot turn up further down.
TEST_F(FilesTest, BinaryFileStopsAtTheFirstZeroByte) {
    write_bytes("prog.qsm", binary_file());
    load_named("PROG");
    for (int i = 0; i < editors[0].maxLines; i++) {
        EXPECT_EQ(strstr(editors[0].lines[i].text, "CD"), nullptr) << "line " << i;
        EXPECT_EQ(strstr(editors[0].lines[i].text, "EF"), nullptr) << "line " << i;
    }
}

TEST_F(FilesTest, LoadNameIsTheFirstWordOfTheCaretLineLowerCased) {
    write_bytes("prog1.qsm", "MOV 1 R0\nMOV 2 R0\nMOV 3 R0\nHLT\n");
    // A decoy: on a case-sensitive file system a load that took the word as typed would open this
    // file instead.
    write_bytes("PROG1.qsm", "WRONG FILE\n");
    set_lines({"NOP", "NOP", "   PROG1 ; LOAD THIS"});
    editors[0].cursorLine = 2;
    editors[0].cursorColumn = 4;
    load_source_file();
    EXPECT_STREQ(editors[0].lines[0].text, "MOV 1 R0");
    EXPECT_STREQ(editors[0].lines[2].text, "MOV 3 R0") << "the name's line is loaded over too";
    EXPECT_STREQ(editors[0].lines[3].text, "HLT");
    EXPECT_EQ(editors[0].lineCount, 4);
    EXPECT_EQ(editors[0].cursorLine, 2) << "the caret stays where it was";
    EXPECT_EQ(editors[0].cursorColumn, 4) << "the caret stays where it was";
}

TEST_F(FilesTest, LoadNameMayNameASubdirectory) {
    fs::create_directory("lessons");
    write_bytes("lessons/week1.qsm", "MOV 1 R0\n");
    // The slash is kept and the whole path is lower-cased, so this opens "lessons/week1.qsm".
    load_named("LESSONS/WEEK1");
    EXPECT_STREQ(editors[0].lines[0].text, "MOV 1 R0");
}

TEST_F(FilesTest, SavedFileLoadsBackByItsName) {
    set_lines({"MOV 5 R1", "", "LOOP: JMP LOOP"});
    time_t second = save_within_one_second(false);
    // Typed in capitals as the editor holds its text; the load lower-cases the word and adds
    // ".qsm", which gives the saved name again.
    std::string word = "ORLET" + std::to_string(static_cast<unsigned long>(second));
    set_lines({word});
    load_source_file();
    EXPECT_STREQ(editors[0].lines[0].text, "MOV 5 R1");
    EXPECT_STREQ(editors[0].lines[1].text, "");
    EXPECT_STREQ(editors[0].lines[2].text, "LOOP: JMP LOOP");
    EXPECT_EQ(editors[0].lineCount, 3);

    // The first save is removed so that the text read back below can only come from the second
    // one, even if both fall into the same second.
    for (const auto &name : directory_names())
        fs::remove(name);
    second = save_within_one_second(false);
    std::string again = read_bytes(save_name(second, "qsm"));
    std::string original = "MOV 5 R1\n\nLOOP: JMP LOOP\n";
    // Only the beginning is compared, as the editor may keep further empty lines in use after a
    // load. The search below then accepts nothing but line feeds behind it, and also a file that
    // ends right there.
    ASSERT_EQ(again.substr(0, original.size()), original);
    EXPECT_EQ(again.find_first_not_of('\n', original.size()), std::string::npos)
        << "after the loaded lines only empty lines may follow";
}

TEST_F(FilesTest, NothingHappensWithoutAFileOrAWord) {
    // A missing file, an empty line, a line of spaces, and a word followed by a comment. A missing
    // file stays silent here, although read_file_as_string reports one: a word on the caret line
    // need not be a file name.
    for (const char *caretLine : {"MISSING", "", "    ", "MISSING ; THE FILE DOES NOT EXIST"}) {
        set_lines({caretLine, "HLT"});
        EditorSnapshot before = snapshot(editors[0]);
        CaptureStdout();
        CaptureStderr();
        load_source_file();
        EXPECT_EQ(GetCapturedStdout(), "") << "caret line '" << caretLine << "'";
        EXPECT_EQ(GetCapturedStderr(), "") << "caret line '" << caretLine << "'";
        EXPECT_TRUE(snapshot(editors[0]) == before) << "caret line '" << caretLine << "'";
    }
}

TEST_F(FilesTest, DirectoryNamedLikeTheFileIsReportedAndChangesNothing) {
    fs::create_directory("prog.qsm");
    set_lines({"PROG", "HLT"});
    EditorSnapshot before = snapshot(editors[0]);
    CaptureStdout();
    CaptureStderr();
    load_source_file();
    EXPECT_EQ(GetCapturedStdout(), "");
    // Unlike a missing file, something that exists under the name but cannot be read is reported.
    EXPECT_EQ(GetCapturedStderr(), "Error opening file: Is a directory\n");
    EXPECT_TRUE(snapshot(editors[0]) == before);
}

// Runs the load; true when it had to be freed from a pipe it waited on. A load must never wait
// for a writer: the window and the machine's lock are held while it runs. Should it wait all
// the same, a helper thread opens the pipe for writing after a while, so that the test ends and
// reports the wait instead of hanging.
bool load_waited_on_pipe(const fs::path &pipe) {
    std::mutex lock;
    std::condition_variable finished;
    bool done = false;
    bool waited = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> hold(lock);
        // The wait checks the condition before sleeping, so a load that finished before this
        // thread got here is not missed. It returns true if the load ended within five seconds,
        // and then nothing is touched.
        if (finished.wait_for(hold, std::chrono::seconds(5), [&] { return done; })) return;
        while (!done) {
            hold.unlock();
            // With O_NONBLOCK the open fails at once while nobody has the pipe open for reading,
            // so the helper itself cannot get stuck. When it succeeds, a reader is there; closing
            // again lets that reader see the end of the data.
            int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The lock is released during the open and the pause, so the test thread can set done
            // in the meantime. It is taken again before waited is changed and done is read.
            hold.lock();
            waited = waited || fd >= 0;
        }
    });
    load_source_file();
    {
        // done changes under the lock, so the change cannot slip in between the helper's check of
        // the condition and its going to sleep.
        std::lock_guard<std::mutex> hold(lock);
        done = true;
    }
    finished.notify_all();
    // The helper uses this function's local variables, so it must end before they do; destroying a
    // thread that was not joined would also terminate the program. After the join, waited can be
    // read without the lock.
    watchdog.join();
    return waited;
}

struct UnreadableCase {
    const char *title;
    // Runs inside the test's temporary directory, as it is called from the test body and not when
    // the cases are listed.
    std::function<void(const fs::path &)> make; // puts the thing under the name
};

// GoogleTest finds this by the type's namespace and uses it to print the parameter. Without it the
// raw bytes of the struct would be printed, as std::function has no printed form.
void PrintTo(const UnreadableCase &c, std::ostream *out) {
    *out << c.title;
}

class LoadUnreadable : public FilesTest, public testing::WithParamInterface<UnreadableCase> {};

// A name that is a device, a pipe or a kernel file is no source: reading it would wipe the
// editor (a device or a /proc file reads as empty) or freeze the window (a pipe).
TEST_P(LoadUnreadable, IsReportedAndChangesNothing) {
    const UnreadableCase &c = GetParam();
    c.make("prog.qsm");
    set_lines({"PROG", "MOV 5 R1", "HLT"});
    EditorSnapshot before = snapshot(editors[0]);
    CaptureStdout();
    CaptureStderr();
    bool waited = load_waited_on_pipe("prog.qsm");
    std::string out = GetCapturedStdout();
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(waited) << "the load waited for a writer to the pipe";
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "Error opening file: Not a regular file\n");
    EXPECT_EQ(std::string(messageLine), "Cannot read prog.qsm: Not a regular file");
    EXPECT_TRUE(snapshot(editors[0]) == before) << "the editor's text must stay";
}

void link_to(const char *target, const fs::path &name) {
    if (!fs::exists(target)) GTEST_SKIP() << "no " << target << " on this machine";
    fs::create_symlink(target, name);
}

// A /proc file reports itself as a regular file of length 0, so the file type alone does not give
// it away. Nor may a length of 0 be refused as such: the "EmptyFile" case above has to load
// without a report.
INSTANTIATE_TEST_SUITE_P(
    Files, LoadUnreadable,
    testing::Values(
        UnreadableCase{"LinkToDevZero", [](const fs::path &p) { link_to("/dev/zero", p); }},
        UnreadableCase{"LinkToDevUrandom", [](const fs::path &p) { link_to("/dev/urandom", p); }},
        UnreadableCase{"LinkToDevNull", [](const fs::path &p) { link_to("/dev/null", p); }},
        UnreadableCase{"LinkToProcFile",
                       [](const fs::path &p) { link_to("/proc/self/status", p); }},
        UnreadableCase{
            "Fifo",
            [](const fs::path &p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0) << strerror(errno); }}),
    [](const testing::TestParamInfo<UnreadableCase> &info) {
        return std::string(info.param.title);
    });

TEST_F(FilesTest, MillionShortLinesFillTheEditorWithoutOverflow) {
    std::string bytes;
    for (int i = 0; i < 1000000; i++)
        bytes += "L" + std::to_string(i) + "\n";
    write_bytes("many.qsm", bytes);
    load_named("MANY");
    const Editor &code = editors[0];
    // The longest line, "L999999", has 7 characters, so none is split and file line i must stand
    // in editor line i. The remaining 999000 lines are dropped.
    EXPECT_EQ(code.lineCount, 1000) << "every line of the editor holds a line of the file";
    for (int i = 0; i < 1000; i++)
        ASSERT_EQ(std::string(code.lines[i].text), "L" + std::to_string(i)) << "line " << i;
}

TEST_F(FilesTest, FiftyMegabyteFileLoadsItsFirstLines) {
    std::string line = "ADD R1 1 ; a comment that fills a long line up\n";
    std::string bytes;
    // Reserving up front avoids repeated copying while the text grows. The loop stops at the first
    // whole line that reaches 52428800 bytes.
    bytes.reserve(50u << 20);
    while (bytes.size() < (50u << 20))
        bytes += line;
    write_bytes("big.qsm", bytes);
    CaptureStderr();
    load_named("BIG");
    EXPECT_EQ(GetCapturedStderr(), "");
    const Editor &code = editors[0];
    // 46 characters per line: each text line takes one full editor line and an 11-character rest.
    EXPECT_STREQ(code.lines[0].text, "ADD R1 1 ; A COMMENT THAT FILLS A L");
    EXPECT_STREQ(code.lines[1].text, "ONG LINE UP");
    EXPECT_LE(code.lineCount, code.maxLines);
    for (int32_t i = 0; i < code.maxLines; i++)
        ASSERT_LE(strlen(code.lines[i].text), 35u);
}

TEST(ReadFileAsString, ReturnsTheWholeFileZeroTerminated) {
    // An array, not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/orlet-read-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string bytes = "HLT\n\r\xff tail";
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    char *text = read_file_as_string(path);
    ASSERT_NE(text, nullptr);
    // The text holds no zero byte, so building a string from the bare pointer checks the closing
    // zero as well. The carriage return and the small letters stay: this function does not convert
    // as the load into the editor does.
    EXPECT_EQ(std::string(text), bytes);
    // The buffer belongs to the caller and is released with free.
    free(text);
    unlink(path);
}

TEST(ReadFileAsString, RefusesWhatItCannotReadWithTheSystemReason) {
    const orlet_test::TempDir directory("read");
    ASSERT_FALSE(directory.path.empty());
    std::string missing = directory / "missing.qsm";
    std::string huge = directory / "huge.qsm";
    // A sparse file longer than a signed 32-bit count: no disk space, and never allocated.
    FILE *file = fopen(huge.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // 3LL << 30 is 3221225472, above the signed 32-bit maximum of 2147483647. The LL is needed
    // because the shift would overflow an int.
    ASSERT_EQ(ftruncate(fileno(file), 3LL << 30), 0);
    fclose(file);

    struct Refusal {
        std::string path, report;
    };
    for (const Refusal &r : {Refusal{missing, "Error opening file: No such file or directory\n"},
                             Refusal{directory.string(), "Error opening file: Is a directory\n"},
                             Refusal{huge, "Error opening file: File too large\n"},
                             Refusal{"/dev/zero", "Error opening file: Not a regular file\n"}}) {
        CaptureStderr();
        char *text = read_file_as_string(r.path.c_str());
        EXPECT_EQ(text, nullptr) << r.path;
        EXPECT_EQ(GetCapturedStderr(), r.report) << r.path;
        // Does nothing for the expected null pointer; it matters only when the check above has
        // failed and a text was returned.
        free(text);
    }
}

// The reader under both: a regular file whole (zero bytes and all), the limit kept whichever way
// the length is learnt, and nothing but a regular file read: a pipe (with a writer or without),
// a device and a /proc file are refused however the end is found.
TEST(ReadWholeFile, ReadsRegularFilesWithinTheLimitAndRefusesTheRest) {
    const orlet_test::TempDir directory("whole");
    ASSERT_FALSE(directory.path.empty());
    const std::string plain = directory / "plain.qsm";
    // The length of 14 is given because of the zero byte in the middle: 9 bytes up to the first
    // line feed, the zero, and 4 for the second line.
    const std::string bytes("MOV 1 R1\n\0HLT\n", 14);
    {
        FILE *file = fopen(plain.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
        fclose(file);
    }
    const std::string pipe = directory / "pipe.qsm";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0) << strerror(errno);
    // Writes text into the named pipe from another process, as a shell pipeline would.
    auto feedPipe = [&pipe](const std::string &text) {
        return orlet_test::startProcess(
            orlet_test::commandLine({"sh", "-c", "printf '%s' \"$0\" > \"$1\"", text, pipe}));
    };

    // One call of read_whole_file with its expected result; text counts only where error is 0.
    struct Case {
        const char *what;
        std::string path;
        const char *piped; // text fed into the pipe first, nullptr for none
        size_t limit;
        FileEnd end;
        int error;
        std::string text;
    };
    // The file has 14 bytes and the limit is inclusive: 14 reads it whole, 13 gives EFBIG. Pipes,
    // the device and the /proc file are tried with limits they would not exceed at first, or with
    // both ways of finding the end, so that their refusal rests on what they are.
    const Case cases[] = {
        {"a file, sought", plain, nullptr, 100, FileEnd::SEEK, 0, bytes},
        {"a file, to its end", plain, nullptr, 100, FileEnd::READ_TO_END, 0, bytes},
        {"a file over the limit", plain, nullptr, 13, FileEnd::READ_TO_END, EFBIG, ""},
        {"a file at the limit", plain, nullptr, 14, FileEnd::SEEK, 0, bytes},
        {"a pipe with a writer", pipe, "JMP 0\n", 100, FileEnd::READ_TO_END, NOT_A_REGULAR_FILE,
         ""},
        {"a pipe without one", pipe, nullptr, 100, FileEnd::READ_TO_END, NOT_A_REGULAR_FILE, ""},
        {"a pipe, sought", pipe, nullptr, 100, FileEnd::SEEK, NOT_A_REGULAR_FILE, ""},
        {"an endless device", "/dev/zero", nullptr, 100, FileEnd::READ_TO_END, NOT_A_REGULAR_FILE,
         ""},
        {"a /proc file", "/proc/self/status", nullptr, 1 << 20, FileEnd::READ_TO_END,
         NOT_A_REGULAR_FILE, ""},
        {"a /proc file, sought", "/proc/self/status", nullptr, 1 << 20, FileEnd::SEEK,
         NOT_A_REGULAR_FILE, ""},
        {"a directory", directory.string(), nullptr, 100, FileEnd::SEEK, EISDIR, ""},
    };
    for (const Case &c : cases) {
        // The feeder has to run beside the read, not before it, since a pipe passes data on only
        // while both ends are open. It is ended after the read, so that the case "a pipe without
        // one" does not meet a writer left over from the case before.
        pid_t feeder = c.piped != nullptr ? feedPipe(c.piped) : -1;
        FileText read = read_whole_file(c.path.c_str(), c.limit, c.end);
        if (feeder > 0) {
            // A reader that gave up early leaves the writer with nowhere to write: let it go.
            orlet_test::killProcess(feeder);
        }
        EXPECT_EQ(read.error, c.error) << c.what << ": " << file_error_text(read.error);
        // Running out of memory is told apart from a file error by a flag of its own, and must not
        // be set even where the file is refused.
        EXPECT_FALSE(read.noMemory) << c.what;
        if (c.error == 0) {
            ASSERT_NE(read.text, nullptr) << c.what;
            // Built with the length, so the zero byte inside the file is compared like any other
            // byte. The closing zero checked next lies behind the length and is not counted in it.
            EXPECT_EQ(std::string(read.text, read.length), c.text) << c.what;
            EXPECT_EQ(read.text[read.length], '\0') << c.what << ": the text ends in a zero";
        } else {
            EXPECT_EQ(read.text, nullptr) << c.what;
        }
        free(read.text);
    }
}

} // namespace
