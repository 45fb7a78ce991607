// Bad source files through the whole program: loaded with Ctrl+L, assembled with F5, run, and
// saved again with Ctrl+S, in the real start-up under a private X server.
//
// Each layer has its own tests of such input; these follow one file through all of them, where
// the editor's line width and capacity decide what the assembler gets to see. Every case states
// what the load prints, what the assembly prints and what the machine holds afterwards, and the
// program keeps drawing frames. No byte of a text that fits is lost on the way back to disk.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "machine/memory.h"
#include "tests/support/sanitizers.h"
#include "tests/support/window_fixture.h"

namespace {

namespace fs = std::filesystem;

constexpr bool THREAD_SANITIZER = orlet_test::UNDER_TSAN;

std::string repeat(char c, size_t n) {
    return std::string(n, c);
}

// Every byte value from 1 to 255 once, in order, then a line feed.
std::string everyByte() {
    std::string text;
    for (int b = 1; b < 256; b++)
        text += static_cast<char>(b);
    return text + "\n";
}

// n lines, each holding one label of its own.
std::string labelLines(int n) {
    std::string text;
    for (int i = 0; i < n; i++)
        text += "L" + std::to_string(i) + ":\n";
    return text;
}

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// What the program wrote to standard output and standard error while f ran.
struct Output {
    std::string out;
    std::string err;
};

template <typename F> Output captureOutput(F f) {
    fflush(stdout);
    fflush(stderr);
    FILE *out = tmpfile();
    FILE *err = tmpfile();
    int savedOut = dup(1);
    int savedErr = dup(2);
    dup2(fileno(out), 1);
    dup2(fileno(err), 2);
    f();
    fflush(stdout);
    fflush(stderr);
    dup2(savedOut, 1);
    dup2(savedErr, 2);
    close(savedOut);
    close(savedErr);
    Output result;
    for (auto [file, text] : {std::pair{out, &result.out}, std::pair{err, &result.err}}) {
        rewind(file);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, file)) > 0)
            text->append(buffer, n);
        fclose(file);
    }
    return result;
}

struct BadFile {
    const char *name;
    std::string content;                 // the file's bytes
    std::vector<std::string> firstLines; // the code editor's first lines after the load
    int32_t lineCount;                   // the code editor's line count after the load
    std::string loadOutput;              // standard output of the load
    std::string assemblyErrors;          // standard error of the assembly
    uint32_t programSize;                // after the assembly (0: the start-up's empty one)
    std::vector<uint8_t> memoryStart;    // the first bytes of memory after the assembly
};

void PrintTo(const BadFile &c, std::ostream *os) {
    *os << c.name;
}

const BadFile BAD_FILES[] = {
    // The line feed splits the bytes into a line of 9 and one of 245, which fills seven editor
    // lines of 35 exactly; the carriage return became a space, the letters capitals. The first
    // line, its trailing tab trimmed, is a mnemonic of control bytes.
    {"EveryByteValue",
     everyByte(),
     {"\x01\x02\x03\x04\x05\x06\x07\x08 ", "\x0b\x0c \x0e\x0f\x10\x11\x12\x13\x14\x15\x16\x17"
                                           "\x18\x19\x1a\x1b\x1c\x1d\x1e\x1f !\"#$%&'()*+,-"},
     8,
     "",
     "Unknown instruction: \x01\x02\x03\x04\x05\x06\x07\x08\n",
     0,
     {0, 0, 0}},
    // A 300-character line fills eight editor lines and 20 characters of a ninth; the assembly
    // stops at the first of them with the 31 characters that fit a mnemonic, after writing the
    // line before it.
    {"LineOfThreeHundredCharacters",
     "MOV 5 R1\n" + repeat('A', 300) + "\nHLT\n",
     {"MOV 5 R1", repeat('A', 35), repeat('A', 35)},
     11,
     "",
     "Unknown instruction: " + repeat('A', 31) + "\n",
     0,
     {3, 5, 1}},
    // A label of 64 characters cannot stand on one editor line: its first 35 characters make a
    // line of their own, read as an unknown mnemonic of 31.
    {"LabelOfSixtyFourCharacters",
     repeat('L', 64) + ": NOP\nJMP " + repeat('L', 64) + "\n",
     {repeat('L', 35), repeat('L', 29) + ": NOP", "JMP " + repeat('L', 31), repeat('L', 33)},
     4,
     "",
     "Unknown instruction: " + repeat('L', 31) + "\n",
     0,
     {0, 0, 0}},
    // The longest label that fits a line with its colon, 34 characters, and a jump to it whose
    // operand the line width cuts to 31: an undefined label, with the jump's opcode left behind.
    {"JumpToALabelLongerThanItsLineAllows",
     repeat('K', 34) + ":\nJMP " + repeat('K', 34) + "\n",
     {repeat('K', 34) + ":", "JMP " + repeat('K', 31), "KKK"},
     3,
     "",
     "Error: undefined label '" + repeat('K', 31) + "'\n",
     0,
     {30, 0, 0}},
    // 1,025 labels, one a line: the editor keeps 1000 lines and says so, so only 1000 labels
    // ever reach the assembler and the table never fills.
    {"ThousandAndTwentyFiveLabels",
     labelLines(1025) + "HLT\n",
     {"L0:", "L1:", "L2:"},
     1000,
     "Text cut: the editor holds at most 1000 lines.\n",
     "",
     0,
     {0, 0, 0}},
    // Bytes 0x80 to 0xFF name a label as well as letters do; control bytes in a comment are
    // only comment.
    {"HighBytesInALabelAndControlBytesInAComment",
     "\xff\xfe\x80: NOP ; \x01\x7f\x1b\nJMP \xff\xfe\x80\n",
     {"\xff\xfe\x80: NOP ; \x01\x7f\x1b", "JMP \xff\xfe\x80"},
     2,
     "",
     "",
     16,
     {0, 0, 0, 0, 0, 0, 0, 0, 30, 0, 0, 0}},
    // Carriage returns become spaces at the ends of the lines, which the assembler trims.
    {"CarriageReturnLineFeeds",
     "mov 5 r1\r\ninc r1\r\nhlt\r\n",
     {"MOV 5 R1 ", "INC R1 ", "HLT "},
     3,
     "",
     "",
     24,
     {3, 5, 1, 0, 0, 0, 0, 0, 32, 1}},
    {"NoFinalLineFeed", "MOV 7 R2\nHLT", {"MOV 7 R2", "HLT"}, 2, "", "", 16, {3, 7, 2}},
    {"EmptyFile", "", {""}, 1, "", "", 0, {0, 0, 0}},
    // The text ends at its first zero byte.
    {"ZeroByte", std::string("HLT\n\0MOV 5 R1\n", 14), {"HLT"}, 1, "", "", 8, {2, 0, 0}},
};

class BadInput : public orlet_test::WindowTest, public ::testing::WithParamInterface<BadFile> {
  protected:
    // The code editor's line as a string.
    static std::string line(int i) { return editors[0].lines[i].text; }

    // The one file Ctrl+S wrote into the working directory.
    fs::path savedSource() {
        for (const auto &entry : fs::directory_iterator(workDir)) {
            std::string name = entry.path().filename().string();
            if (name.rfind("orlet", 0) == 0 && entry.path().extension() == ".qsm")
                return entry.path();
        }
        return {};
    }
};

TEST_P(BadInput, LoadsAssemblesRunsAndSavesAsDefined) {
    const BadFile &c = GetParam();
    {
        std::ofstream file(workDir / "bad.qsm", std::ios::binary);
        file.write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    }
    // The caret line's first word names the file; typed in lower case it shows in capitals.
    pushText("bad");
    runFrames(1);
    ASSERT_EQ(line(0), "BAD");
    Output load = captureOutput([&] {
        pushKey(SDLK_l, KMOD_LCTRL);
        runFrames(1);
    });
    // The typed name is no unsaved work: nothing is saved before the load.
    EXPECT_EQ(load.out, c.loadOutput);
    EXPECT_EQ(load.err, "");
    ASSERT_EQ(editors[0].lineCount, c.lineCount);
    for (size_t i = 0; i < c.firstLines.size(); i++)
        EXPECT_EQ(line(int(i)), c.firstLines[i]) << "editor line " << i;
    for (int i = 0; i < editors[0].maxLines; i++)
        ASSERT_LE(strlen(editors[0].lines[i].text), 35u) << "editor line " << i;

    // Frame speed, so that the frames step the program; F5 assembles it and runs it.
    pushKey(SDLK_F8);
    Output assembly = captureOutput([&] {
        pushKey(SDLK_F5);
        runFrames(1);
    });
    EXPECT_EQ(assembly.err, c.assemblyErrors);
    EXPECT_EQ(cpu.programSize, c.programSize);
    for (size_t i = 0; i < c.memoryStart.size(); i++)
        EXPECT_EQ(cpu.memory[i], c.memoryStart[i]) << "memory byte " << i;
    EXPECT_LE(labelCount, MAX_LABELS);

    // The program goes on drawing frames and stepping whatever was assembled. A program that
    // failed to assemble is not run: F5 leaves the machine stopped in error, with the failing
    // line named in the window.
    runFrames(30);
    if (c.assemblyErrors.empty()) {
        EXPECT_EQ(cpu.mode & MODE_ERROR, 0);
    } else {
        EXPECT_EQ(cpu.mode & MODE_ERROR, MODE_ERROR);
        EXPECT_EQ(cpu.cycles, 0u) << "a failed assembly ran";
        EXPECT_EQ(messageKind, MessageKind::Error);
        // One error named with its line, or several counted and each named with its line.
        const std::string told = messageLine;
        EXPECT_TRUE(told.rfind("Line ", 0) == 0 || (told.find(" error") != std::string::npos &&
                                                    told.find(": Line ") != std::string::npos))
            << told;
    }

    // Saved again, the file holds the editor's lines, and the text comes back byte for byte as
    // it was loaded (capitals, spaces for carriage returns and tabs, up to the first zero byte):
    // only line feeds may be added, where the editor wrapped a long line.
    if (c.loadOutput.empty()) {
        pushKey(SDLK_s, KMOD_LCTRL);
        runFrames(1);
        fs::path saved = savedSource();
        ASSERT_FALSE(saved.empty()) << "Ctrl+S wrote no source file";
        generate_string(&editors[0]);
        EXPECT_EQ(readFile(saved), std::string(editors[0].joinedText));
        std::string loaded;
        for (char ch : c.content.substr(0, c.content.find('\0'))) {
            if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
            if (ch == '\r' || ch == '\t') ch = ' ';
            if (ch != '\n') loaded += ch;
        }
        std::string written;
        for (char ch : readFile(saved))
            if (ch != '\n') written += ch;
        EXPECT_EQ(written, loaded) << "the save lost or changed bytes of the loaded text";
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BadInput, ::testing::ValuesIn(BAD_FILES),
                         [](const auto &info) { return std::string(info.param.name); });

// A file of 50 MB of short lines: the load keeps the first 1000 lines and says so (after saving
// the typed name), the assembly of 1000 instructions is silent, and the program runs them.
TEST_F(BadInput, FiftyMegabyteFileAssemblesTheLinesTheEditorKept) {
    {
        std::ofstream file(workDir / "big.qsm", std::ios::binary);
        std::string block;
        for (int i = 0; i < 4096; i++)
            block += "INC R1\n";
        for (size_t written = 0; written < 50u * 1024 * 1024; written += block.size())
            file << block;
    }
    pushText("BIG");
    Output load = captureOutput([&] {
        pushKey(SDLK_l, KMOD_LCTRL);
        runFrames(1);
    });
    // The typed name is no unsaved work: nothing is saved first.
    EXPECT_EQ(load.out, "Text cut: the editor holds at most 1000 lines.\n");
    EXPECT_EQ(editors[0].lineCount, 1000);
    pushKey(SDLK_F8);
    Output assembly = captureOutput([&] {
        pushKey(SDLK_F5);
        runFrames(1);
    });
    EXPECT_EQ(assembly.err, "");
    EXPECT_EQ(cpu.programSize, 1000u * 8);
    runFrames(10);
    EXPECT_EQ(cpu.regs[1], cpu.cycles % 256) << "every step is one INC R1";
}

// The rules every editor keeps whatever happened: the caret on a line in use and within its
// length, the scroll position on a line of the content, no line longer than the line width, and
// a line count between 1 and the capacity.
void expectEditorWithinItsRules(const Editor &e, const char *which) {
    ASSERT_GE(e.lineCount, 1) << which;
    ASSERT_LE(e.lineCount, e.maxLines) << which;
    ASSERT_GE(e.cursorLine, 0) << which;
    ASSERT_LT(e.cursorLine, e.lineCount) << which;
    ASSERT_TRUE(e.lines[e.cursorLine].inUse) << which;
    ASSERT_GE(e.cursorColumn, 0) << which;
    ASSERT_LE(size_t(e.cursorColumn), strlen(e.lines[e.cursorLine].text)) << which;
    ASSERT_GE(e.scrollTop, 0) << which;
    ASSERT_LT(e.scrollTop, e.lineCount) << which;
    for (int i = 0; i < e.lineCount; i++)
        ASSERT_LE(strlen(e.lines[i].text), size_t(e.lineWidth)) << which << " line " << i;
}

// Thousands of events of every kind, mostly nonsense: any key code with any modifiers (the bound
// keys and the keypad often, so that they meet in every order), text of any bytes, resize events
// of any size, clicks anywhere. Afterwards both editors keep their rules, the machine record its
// bounds, and a program loaded, assembled and run still gives its result.
TEST_F(BadInput, StormOfRandomEventsLeavesTheProgramWorking) {
    static constexpr SDL_Keycode bound[] = {
        SDLK_F5,       SDLK_F7,       SDLK_F8,          SDLK_F9,
        SDLK_ESCAPE,   SDLK_HOME,     SDLK_END,         SDLK_PAGEUP,
        SDLK_PAGEDOWN, SDLK_UP,       SDLK_DOWN,        SDLK_LEFT,
        SDLK_RIGHT,    SDLK_DELETE,   SDLK_BACKSPACE,   SDLK_TAB,
        SDLK_RETURN,   SDLK_KP_ENTER, SDLK_RETURN2,     SDLK_d,
        SDLK_s,        SDLK_l,        SDLK_KP_TAB,      SDLK_KP_BACKSPACE,
        SDLK_KP_D,     SDLK_KP_0,     SDLK_KP_MEMSTORE, SDLK_KP_HEXADECIMAL,
        SDLK_a,        SDLK_SPACE};
    static constexpr uint16_t modifiers[] = {KMOD_NONE,   KMOD_LCTRL,  KMOD_RCTRL,
                                             KMOD_LSHIFT, KMOD_RSHIFT, KMOD_LCTRL | KMOD_LSHIFT,
                                             KMOD_ALT,    KMOD_CAPS,   KMOD_NUM};
    std::mt19937 random(1025);
    auto below = [&](uint32_t n) {
        return std::uniform_int_distribution<uint32_t>(0, n - 1)(random);
    };
    const Uint32 windowId = SDL_GetWindowID(window);

    // Under ThreadSanitizer every assembly costs a second; the storm there is a short one, as
    // its events are handled on one thread (the audio callback beside it is what that build
    // watches).
    const int stormFrames = THREAD_SANITIZER ? 30 : 150;
    for (int frame = 0; frame < stormFrames; frame++) {
        for (int n = 0; n < 20; n++) {
            SDL_Event event{};
            switch (below(10)) {
            case 0:
            case 1:
            case 2:
            case 3: {
                event.type = SDL_KEYDOWN;
                event.key.windowID = windowId;
                event.key.keysym.sym =
                    below(4) == 0 ? SDL_Keycode(random()) : bound[below(std::size(bound))];
                // Saving the 2 MB memory image is slow; it is tried now and then.
                event.key.keysym.mod =
                    below(3) == 0 ? uint16_t(random()) : modifiers[below(std::size(modifiers))];
                if (event.key.keysym.sym == SDLK_s && (event.key.keysym.mod & KMOD_SHIFT) &&
                    below(20) != 0)
                    event.key.keysym.mod = KMOD_NONE;
                break;
            }
            case 4:
            case 5:
            case 6:
            case 7: {
                event.type = SDL_TEXTINPUT;
                event.text.windowID = windowId;
                size_t length = 1 + below(31);
                for (size_t i = 0; i < length; i++)
                    event.text.text[i] = char(below(3) == 0 ? 1 + below(255) : 32 + below(95));
                break;
            }
            case 8:
                event.type = SDL_WINDOWEVENT;
                event.window.windowID = windowId;
                event.window.event = below(2) ? Uint8(SDL_WINDOWEVENT_RESIZED) : Uint8(below(16));
                event.window.data1 = int32_t(random()) >> below(32);
                event.window.data2 = int32_t(random()) >> below(32);
                break;
            default:
                event.type = SDL_MOUSEBUTTONDOWN;
                event.button.windowID = windowId;
                event.button.button = Uint8(1 + below(5));
                break;
            }
            ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        }
        runFrame();
        ASSERT_EQ(running.load(), 1) << "no event of these is a quit request";
        expectEditorWithinItsRules(editors[0], "code editor");
        expectEditorWithinItsRules(editors[1], "memory view");
        ASSERT_TRUE(activeEditorIndex == 0 || activeEditorIndex == 1);
        ASSERT_EQ(cpu.sp % FRAME_ENTRIES, 0u);
        ASSERT_LE(cpu.sp, 252u);
        ASSERT_EQ(cpu.mode & 0x80, 0);
        ASSERT_EQ(cpu.flags & ~(FLAG_ZERO | FLAG_NEGATIVE), 0);
    }

    // The window back at its size, a program named on the caret line, loaded, assembled at frame
    // speed and run.
    pushResize(SCREEN_WIDTH, SCREEN_HEIGHT);
    {
        std::ofstream file(workDir / "good.qsm", std::ios::binary);
        file << "MOV 5 R1\nINC R1\nHLT\n";
    }
    fill_editor_from_string(&editors[0], "GOOD\n", 0, true, renderer);
    move_cursor(&editors[0], 0, 0, false, renderer);
    activeEditorIndex = 0;
    cpu.mode = MODE_FRAME | MODE_HALT;
    pushKey(SDLK_l, KMOD_LCTRL);
    pushKey(SDLK_F5);
    runFrames(10);
    EXPECT_EQ(line(0), "MOV 5 R1");
    EXPECT_EQ(cpu.programSize, 24u);
    EXPECT_EQ(cpu.regs[1], 6);
    EXPECT_NE(cpu.mode & MODE_HALT, 0);
    orlet_test::Screen screen = readScreen();
    EXPECT_EQ(screen.w, SCREEN_WIDTH);
    EXPECT_EQ(screen.h, SCREEN_HEIGHT);
}

} // namespace
