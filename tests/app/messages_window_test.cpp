// What the window tells the student, in the real window: the message line for every kind of
// assembler error and warning, machine stops and file actions; the red bar and the caret on the
// failing line; F5 refusing to run a failed assembly; the short form of wide tile values; the
// code editor following pc; the F1 help screen.
#include <stdio_ext.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "machine/core.h"
#include "tests/support/window_fixture.h"
#include "ui/cpustatusui.h"
#include "ui/helpscreen.h"
#include "ui/messageline.h"

namespace {

using orlet_test::colourName;
using orlet_test::rgba;
using orlet_test::Screen;

constexpr uint32_t HELP_BACKGROUND = rgba(18, 22, 34);

// Packs a colour in the same form as the pixels Screen returns, alpha included, so that a message
// colour can be compared with them directly.
uint32_t asWord(SDL_Color c) {
    return rgba(c.r, c.g, c.b, c.a);
}

class Messages : public orlet_test::WindowTest {
  protected:
    // Types the lines into the code editor, one Return between two, as a student does.
    void typeLines(const std::vector<std::string> &lines) {
        // No Return follows the last line, so the caret stays at its end and no empty line is
        // added to the program. The one frame at the end comes after all the keys.
        for (size_t i = 0; i < lines.size(); i++) {
            if (i > 0) pushKey(SDLK_RETURN);
            pushText(lines[i].c_str());
        }
        runFrames(1);
    }

    // Presses F8 n times: from the start-up's SEC, 1 gives FRM, 2 full speed, 3 STP.
    void speedUp(int n) {
        for (int i = 0; i < n; i++)
            pushKey(SDLK_F8);
        runFrames(1);
    }

    // The middle of code editor row `row` (0 = its first visible line), right of any text.
    static SDL_Point codeRow(int row) { return {410, CODE_PANE_AT.y + 2 + 13 * row + 6}; }

    // How many pixels of the colour lie inside and outside the message strip, in the band of
    // the window from the framebuffer's right edge to the window's, above the memory view.
    static void countColour(const Screen &screen, uint32_t colour, int *inside, int *outside) {
        *inside = 0;
        *outside = 0;
        for (int y = 30; y < 79; y++) {
            for (int x = 692; x < 1280; x++) {
                if (screen.at(x, y) != colour) continue;
                const bool in = x >= MESSAGE_LINE_AT.x &&
                                x < MESSAGE_LINE_AT.x + MESSAGE_LINE_AT.w &&
                                y >= MESSAGE_LINE_AT.y && y < MESSAGE_LINE_AT.y + MESSAGE_LINE_AT.h;
                (in ? *inside : *outside) += 1;
            }
        }
    }

    // Checks that the message is drawn in its kind's colour, inside the strip only.
    void expectMessageDrawn(MessageKind kind) {
        // Both counts are needed: more than 20 pixels inside shows that text was drawn in the
        // colour of its kind, and none outside shows that it was not drawn past the strip. The
        // caller sets the message first and passes the kind it expects.
        Screen screen = readScreen();
        int inside = 0;
        int outside = 0;
        countColour(screen, asWord(message_colour(kind)), &inside, &outside);
        EXPECT_GT(inside, 20) << "the message is not drawn in its colour";
        EXPECT_EQ(outside, 0) << "the message spills out of its strip";
    }

    // The 0-based code editor line that the frame's blue bar marks.
    static int32_t pcLine() { return next_line(&cpu); }

    static bool lineVisible(int32_t line) {
        return line >= editors[0].scrollTop &&
               line < editors[0].scrollTop + editors[0].visibleLines;
    }

    // Binary mode keeps the newlines exactly as the test wrote them. The file goes into workDir,
    // where the load tests expect the program to find it.
    void writeFile(const char *name, const std::string &text) {
        std::ofstream file(workDir / name, std::ios::binary);
        file << text;
    }
};

// ---- assembler errors: the message, the red bar, the caret, the machine left stopped ----------

struct BadProgram {
    const char *name;
    std::vector<std::string> lines;
    const char *message;
    int32_t line; // 0-based line of the red bar
};

// GoogleTest finds this overload through the namespace of the type and uses it when it prints a
// parameter. Without it a failing case would be shown as raw bytes instead of by its name.
void PrintTo(const BadProgram &c, std::ostream *os) {
    *os << c.name;
}

class AssemblyErrors : public Messages, public testing::WithParamInterface<BadProgram> {};

TEST_P(AssemblyErrors, NameTheLineMarkItAndDoNotRun) {
    const BadProgram &c = GetParam();
    speedUp(1); // frame speed: a machine that ran would step every frame
    typeLines(c.lines);
    pushKey(SDLK_HOME, KMOD_LCTRL); // the caret away from the failing line
    pushKey(SDLK_F5);
    runFrames(5);
    EXPECT_STREQ(messageLine, c.message);
    EXPECT_EQ(messageKind, MessageKind::Error);
    EXPECT_EQ(editors[0].cursorLine, c.line) << "the caret is not on the failing line";
    EXPECT_EQ(editors[0].cursorColumn, 0);
    EXPECT_EQ(cpu.mode & MODE_ERROR, MODE_ERROR);
    EXPECT_EQ(cpu.cycles, 0u) << "a program that failed to assemble ran";
    char status[20];
    statusText(cpu.mode, status);
    EXPECT_STREQ(status, "ERR ONCE FRM");

    Screen screen = readScreen();
    const SDL_Point bar = codeRow(c.line - editors[0].scrollTop);
    EXPECT_EQ(screen.at(bar.x, bar.y), rgba(ERROR_BAR)) << colourName(screen.at(bar.x, bar.y));
    const SDL_Point other = codeRow(c.line + 1 - editors[0].scrollTop);
    EXPECT_NE(screen.at(other.x, other.y), rgba(ERROR_BAR)) << "the bar covers more than its line";
    expectMessageDrawn(MessageKind::Error);
}

INSTANTIATE_TEST_SUITE_P(
    EveryKind, AssemblyErrors,
    testing::Values(BadProgram{"UnknownInstruction",
                               {"NOP", "NOP", "NOP", "NOP", "NOP", "NOP", "HTL"},
                               "Line 7: Unknown instruction: HTL",
                               6},
                    BadProgram{"MissingOperand",
                               {"MOV 1 R1", "", "ADD R1"},
                               "Line 3: Error: ADD requires two operands.",
                               2},
                    BadProgram{"UndefinedLabel",
                               {"LOOP: INC R1", "JNE LOPP"},
                               "Line 2: Error: undefined label 'LOPP'",
                               1},
                    BadProgram{"MovWithOneOperand",
                               {"; COUNT", "MOV R1"},
                               "Line 2: Error: MOV requires two operands.",
                               1},
                    BadProgram{"ThreeOperandsNeeded",
                               {"JMPBS R1 2"},
                               "Line 1: Error: JMPBS requires three operands.",
                               0}),
    [](const testing::TestParamInfo<BadProgram> &info) { return std::string(info.param.name); });

// ---- warnings: the program assembles and runs, and the window says what it does ---------------

struct WarnedProgram {
    const char *name;
    std::vector<std::string> lines;
    const char *message;
    MessageKind kind;
};

void PrintTo(const WarnedProgram &c, std::ostream *os) {
    *os << c.name;
}

class AssemblyWarnings : public Messages, public testing::WithParamInterface<WarnedProgram> {};

// The speed is left as it is at start-up, since these tests ask only that the machine is running
// after F5 and that the assembly's message is still on show.
TEST_P(AssemblyWarnings, RunTheProgramAndSayWhy) {
    const WarnedProgram &c = GetParam();
    typeLines(c.lines);
    pushKey(SDLK_F5);
    runFrames(2);
    EXPECT_STREQ(messageLine, c.message);
    EXPECT_EQ(messageKind, c.kind);
    // MODE_STOPPED is tested as a mask: the result is zero only when none of its bits is set.
    EXPECT_EQ(cpu.mode & MODE_STOPPED, 0) << "a warning stopped the run";
    EXPECT_FALSE(editors[0].errorMarked) << "a warning is not an error";
    expectMessageDrawn(c.kind);
}

// Every program here ends in a jump that loops for good. A program that halted would replace the
// assembly's message with the one for the halt, as the machine stop cases show. The byte counts
// follow from 8 bytes an instruction: 2 give 16 and 3 give 24.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, AssemblyWarnings,
    testing::Values(
        WarnedProgram{"Clean",
                      {"MOV 1 R1", "LOOP: JMP LOOP"},
                      "Assembled 2 instructions (16 bytes)",
                      MessageKind::Info},
        WarnedProgram{"NumberForARegister",
                      {"MOV 0 R1", "CMP R1 5", "LOOP: JMP LOOP"},
                      "Assembled 3 instructions (24 bytes), 1 warning: Line 2: CMP compares two "
                      "registers: put 5 in one first (MOV 5 R2, CMP R1 R2); as written R0 is used",
                      MessageKind::Warning},
        WarnedProgram{"NumberIntoMemory",
                      {"MOV 5 [0X100]", "LOOP: JMP LOOP"},
                      "Assembled 2 instructions (16 bytes), 1 warning: Line 1: MOV cannot store a "
                      "number in memory; this stores R0 at [0X100]. Use a register: MOV 5 R1, MOV "
                      "R1 [0X100]",
                      MessageKind::Warning},
        WarnedProgram{"BracketedRegister",
                      {"MOV [R5] R2", "LOOP: JMP LOOP"},
                      "Assembled 2 instructions (16 bytes), 1 warning: Line 1: [R5]: there is no "
                      "register-indirect form, an address is a number; address 0X0 is used",
                      MessageKind::Warning},
        WarnedProgram{"LabelTwice",
                      {"L: NOP", "L: JMP L"},
                      "Assembled 2 instructions (16 bytes), 1 warning: Line 2: label L is defined "
                      "twice; jumps go to the first, on line 1",
                      MessageKind::Warning},
        WarnedProgram{"TwoWarnings",
                      {"NEG 7", "NOP R1", "LOOP: JMP LOOP"},
                      "Assembled 3 instructions (24 bytes), 2 warnings: Line 1: 7 is a number, but "
                      "this form needs a register; R0 is used instead | Line 2: NOP takes no "
                      "operands; R1 is ignored",
                      MessageKind::Warning}),
    [](const testing::TestParamInfo<WarnedProgram> &info) { return std::string(info.param.name); });

// ---- stops of the machine ---------------------------------------------------------------------

struct StopCase {
    const char *name;
    std::vector<std::string> lines;
    const char *message;
    MessageKind kind;
    // This also decides which checks run: with -1 the test asks that no line is marked and leaves
    // the caret and the bar's pixel alone.
    int32_t markedLine; // the red bar's line, -1 for none
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.name;
}

class MachineStops : public Messages, public testing::WithParamInterface<StopCase> {};

TEST_P(MachineStops, AreToldWithTheirLine) {
    const StopCase &c = GetParam();
    speedUp(1);
    typeLines(c.lines);
    pushKey(SDLK_HOME, KMOD_LCTRL);
    pushKey(SDLK_F5);
    runFrames(8);
    EXPECT_STREQ(messageLine, c.message);
    EXPECT_EQ(messageKind, c.kind);
    EXPECT_NE(cpu.mode & MODE_STOPPED, 0);
    EXPECT_EQ(editors[0].errorMarked, c.markedLine >= 0);
    if (c.markedLine >= 0) {
        EXPECT_EQ(editors[0].errorLine, c.markedLine);
        EXPECT_EQ(editors[0].cursorLine, c.markedLine) << "the caret is not on the failing line";
        Screen screen = readScreen();
        const SDL_Point bar = codeRow(c.markedLine);
        EXPECT_EQ(screen.at(bar.x, bar.y), rgba(ERROR_BAR)) << colourName(screen.at(bar.x, bar.y));
    }
    expectMessageDrawn(c.kind);
}

// The instruction that stops the machine is counted too: MOV, INC and HLT make 3, NOP and BRK make
// 2. HaltAfterAWarning shows that the halt message, which replaces the assembly's own, still
// points back to the line that was warned about.
INSTANTIATE_TEST_SUITE_P(
    EveryKind, MachineStops,
    testing::Values(
        StopCase{"DivisionByZero",
                 {"MOV 0 R1", "NOP", "DIV R2 R1"},
                 "Line 3: Error: Division by zero!",
                 MessageKind::Error,
                 2},
        StopCase{
            "ModuloByZero", {"MOD R2 0"}, "Line 1: Error: Modulo by zero!", MessageKind::Error, 0},
        StopCase{"OpcodeWrittenAs0xFF",
                 {"NOP", "XOR R1 -1"},
                 "Line 2: Unknown opcode: 255",
                 MessageKind::Error,
                 1},
        StopCase{"Halt",
                 {"MOV 1 R1", "INC R1", "HLT"},
                 "Halted at line 3 after 3 instructions",
                 MessageKind::Info,
                 -1},
        StopCase{"Break",
                 {"NOP", "BRK", "HLT"},
                 "Paused at BRK on line 2 after 2 instructions; F7 goes on",
                 MessageKind::Info,
                 -1},
        StopCase{"HaltAfterAWarning",
                 {"CMP R1 5", "HLT"},
                 "Halted at line 2 after 2 instructions; the assembly warned about line 1",
                 MessageKind::Info,
                 -1}),
    [](const testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST_F(Messages, HaltAfterAMillionInstructionsGroupsTheDigits) {
    speedUp(1);
    {
        // The lock lives only in this block, so it is released before typeLines runs a frame.
        FrameLock lock;
        // One short of the expected number, because the HLT itself is counted: 1,234,566 + 1 =
        // 1,234,567.
        cpu.cycles = 1234566;
    }
    typeLines({"HLT"});
    pushKey(SDLK_F5, KMOD_LCTRL); // over the machine: the count goes on
    runFrames(2);
    EXPECT_STREQ(messageLine, "Halted at line 1 after 1,234,567 instructions");
}

// ---- F5 after a failed assembly ----------------------------------------------------------------

TEST_F(Messages, F5AndCtrlF5DoNotRunAFailedAssemblyUntilItIsMended) {
    speedUp(1);
    typeLines({"LOOP: INC R1", "JNE LOPP"});
    for (uint16_t modifiers : {uint16_t(KMOD_NONE), uint16_t(KMOD_LCTRL)}) {
        pushKey(SDLK_F5, modifiers);
        runFrames(10);
        EXPECT_EQ(cpu.mode & MODE_ERROR, MODE_ERROR) << "modifiers " << modifiers;
        EXPECT_EQ(cpu.cycles, 0u) << "modifiers " << modifiers;
        EXPECT_EQ(cpu.regs[1], 0) << "modifiers " << modifiers;
    }
    // Mending the line takes the news and the bar away; then F5 runs the program.
    pushKey(SDLK_END);
    // The failed assembly left the caret at the start of the bad line, and End took it behind "JNE
    // LOPP". This first Backspace leaves "JNE LOP" and is already enough to clear the message and
    // the bar. The second leaves "JNE LO", and typing "OP" makes it "JNE LOOP".
    pushKey(SDLK_BACKSPACE);
    runFrames(1);
    EXPECT_STREQ(messageLine, "");
    EXPECT_FALSE(editors[0].errorMarked);
    pushKey(SDLK_BACKSPACE);
    pushText("OP");
    pushKey(SDLK_F5);
    runFrames(10);
    EXPECT_STREQ(messageLine, "Assembled 2 instructions (16 bytes)");
    EXPECT_EQ(cpu.mode & MODE_STOPPED, 0);
    // Ten frames at one step each would give about ten cycles; asking for 8 leaves room for the
    // frames taken up by starting.
    EXPECT_GE(cpu.cycles, 8u);
    EXPECT_GT(cpu.regs[1], 0);
}

// F5 refuses to run after a failed assembly, but F7 goes on from the error. R1 can hold 7 only if
// the good first line was put into memory although the second one failed.
TEST_F(Messages, F7AfterAFailedAssemblyRunsAsAfterAnyError) {
    speedUp(1);
    typeLines({"MOV 7 R1", "HTL"});
    pushKey(SDLK_F5);
    runFrames(3);
    ASSERT_EQ(cpu.mode & MODE_ERROR, MODE_ERROR);
    pushKey(SDLK_F7);
    runFrames(3);
    EXPECT_EQ(cpu.mode & MODE_STOPPED, 0);
    EXPECT_EQ(cpu.regs[1], 7) << "the slots before the error run";
}

// ---- files and edits ---------------------------------------------------------------------------

TEST_F(Messages, SavesNameTheirFiles) {
    typeLines({"HLT"});
    pushKey(SDLK_s, KMOD_LCTRL);
    runFrames(1);
    std::string saved;
    // The loop keeps one .qsm name, whichever it meets last, so the test counts on the save being
    // the only source file in the directory.
    for (const auto &entry : std::filesystem::directory_iterator(workDir))
        if (entry.path().extension() == ".qsm") saved = entry.path().filename().string();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(std::string(messageLine), "Saved " + saved);
    EXPECT_EQ(messageKind, MessageKind::Info);

    pushKey(SDLK_s, KMOD_LCTRL | KMOD_LSHIFT);
    runFrames(1);
    const std::string text = messageLine;
    // rfind with position 0 can match only at the very start, so this asks whether the text begins
    // with the prefix without searching the rest of it.
    EXPECT_EQ(text.rfind("Saved orlet", 0), 0u) << text;
    // The name has a trailing underscore because "and" is an operator word in C++ and cannot name
    // a variable.
    const size_t and_ = text.find(".qsm and orlet");
    ASSERT_NE(and_, std::string::npos) << text;
    // ".qsm and " is 9 characters long, so the substring begins at the second "orlet" and holds
    // the whole name of the image file.
    const std::string image = text.substr(and_ + 9);
    EXPECT_TRUE(std::filesystem::exists(workDir / image)) << image;
    EXPECT_EQ(image.substr(image.size() - 4), ".mem");
}

TEST_F(Messages, ASaveThatFailsSaysWhy) {
    // Folders stand where the next seconds' source files would go, so the save cannot put its
    // file in place (for root as for anyone).
    const long now = static_cast<long>(time(nullptr));
    // The file name contains the time in seconds, which may move on before the save happens.
    // Folders for now to now + 4 cover a delay of up to four seconds.
    for (long t = now; t < now + 5; t++)
        std::filesystem::create_directory(workDir / ("orlet" + std::to_string(t) + ".qsm"));
    testing::internal::CaptureStderr();
    pushKey(SDLK_s, KMOD_LCTRL);
    runFrames(1);
    testing::internal::GetCapturedStderr();
    const std::string text = messageLine;
    EXPECT_EQ(text.rfind("Cannot save orlet", 0), 0u) << text;
    EXPECT_NE(text.find(".qsm: Is a directory"), std::string::npos) << text;
    EXPECT_EQ(messageKind, MessageKind::Error);
}

// A load over changed text (a line of the work overwritten with the file's name, here) saves that
// text first and says so before what it loaded: the rest of the message after that note.
std::string afterSavedFirst(const char *message) {
    // For "Saved orlet17.qsm first. Loaded short.qsm: 2 lines" the result is "Loaded short.qsm: 2
    // lines": the note searched for is 12 characters long and all of it is skipped. If the note is
    // not there, the whole text is returned, so the caller's comparison fails with the full
    // message in view.
    const std::string text = message;
    const size_t note = text.find(".qsm first. ");
    EXPECT_EQ(text.rfind("Saved orlet", 0), 0u) << text;
    EXPECT_NE(note, std::string::npos) << text;
    return note == std::string::npos ? text : text.substr(note + 12);
}

TEST_F(Messages, LoadsTellTheirLinesAndWhatWasWrapped) {
    writeFile("short.qsm", "MOV 1 R1\nHLT\n");
    writeFile("long.qsm",
              "NOP\n; " + std::string(40, 'X') + "\nHLT\n; " + std::string(70, 'Y') + "\n");
    pushText("SHORT");
    pushKey(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    EXPECT_STREQ(messageLine, "Loaded short.qsm: 2 lines") << "a typed name alone is not saved";
    EXPECT_EQ(messageKind, MessageKind::Info);

    pushKey(SDLK_HOME, KMOD_LCTRL);
    pushKey(SDLK_END);
    for (int i = 0; i < 8; i++)
        pushKey(SDLK_BACKSPACE);
    pushText("LONG");
    pushKey(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    EXPECT_EQ(afterSavedFirst(messageLine), "Loaded long.qsm: 4 lines; longer than 35 characters, "
                                            "wrapped onto the next line: lines 2, 4");
    EXPECT_EQ(messageKind, MessageKind::Warning);
    expectMessageDrawn(MessageKind::Warning);
}

// The three failures are met in turn: no name typed, a name with no file, and a name that opens
// but cannot be read. These messages carry no note about text saved first, unlike those of loads
// that succeed.
TEST_F(Messages, LoadFailuresSayWhy) {
    pushKey(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    EXPECT_EQ(std::string(messageLine).rfind("Nothing to load: type a file name", 0), 0u)
        << messageLine;
    EXPECT_EQ(messageKind, MessageKind::Error);

    pushText("NOPE");
    pushKey(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    EXPECT_STREQ(messageLine, "Cannot open nope.qsm: No such file or directory");
    EXPECT_EQ(messageKind, MessageKind::Error);

    // On Linux a directory can be opened for reading and fails only when it is read, which is why
    // the message expected here says "Cannot read" and not "Cannot open".
    std::filesystem::create_directory(workDir / "dir.qsm");
    pushKey(SDLK_HOME);
    // The failed load left "NOPE" in the editor. Its four characters are deleted from the front
    // before the next name is typed.
    for (int i = 0; i < 4; i++)
        pushKey(SDLK_DELETE);
    pushText("DIR");
    testing::internal::CaptureStderr();
    pushKey(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    testing::internal::GetCapturedStderr();
    EXPECT_STREQ(messageLine, "Cannot read dir.qsm: Is a directory");
}

TEST_F(Messages, RefusedEditsAreShownAndEditsClearTheNews) {
    testing::internal::CaptureStdout();
    // 30 and 5 letters fill the line to exactly 35, which is still accepted, so the warning can
    // come only from the "C" after them.
    pushText(std::string(30, 'A').c_str());
    pushText("BBBBB");
    pushText("C"); // the 36th character
    runFrames(1);
    EXPECT_STREQ(messageLine, "Line 1 is full: a line holds at most 35 characters");
    EXPECT_EQ(messageKind, MessageKind::Warning);
    pushKey(SDLK_RETURN);
    pushText(std::string(10, 'D').c_str());
    pushKey(SDLK_HOME);
    // At column 0 Backspace asks to join this line to the one above, which would need 35 + 10 = 45
    // characters.
    pushKey(SDLK_BACKSPACE); // would join 35 and 10 characters
    runFrames(1);
    testing::internal::GetCapturedStdout();
    EXPECT_STREQ(messageLine,
                 "Lines 1 and 2 were not joined: together they hold more than 35 characters");

    // This removes one D from the second line, an edit that succeeds, and so the warning of the
    // refused join goes away.
    pushKey(SDLK_DELETE);
    runFrames(1);
    EXPECT_STREQ(messageLine, "") << "an edit is new news";
}

// ---- tiles -------------------------------------------------------------------------------------

struct TileCase {
    uint32_t value;
    int room; // characters the tile has room for
    const char *shown;
};

// A value is shown whole when its digits fit in the room, otherwise with three significant digits
// and a unit. The digits are cut, not rounded: 9999999 becomes 9.99M and never 10.0M. The same
// value can take either form: 1000 is whole in a room of 4 and 1.00K in a room of 3.
TEST(TileValues, AreShownWholeOrInAShortFormThatFits) {
    const TileCase cases[] = {
        {0, 6, "0"},
        {999999, 6, "999999"},
        {1000000, 6, "1.00M"},
        {1234567, 6, "1.23M"},
        {9999999, 6, "9.99M"},
        {10000000, 6, "10.0M"},
        {12345678, 6, "12.3M"},
        {99999999, 6, "99.9M"},
        {100000000, 6, "100M"},
        {999999999, 6, "999M"},
        {1000000000, 6, "1.00G"},
        {1234567890, 6, "1.23G"},
        {4294967295u, 6, "4.29G"},
        {2097119, 6, "2.09M"}, // the highest pc
        {999, 3, "999"},
        {1000, 3, "1.00K"},
        {1000, 4, "1000"},
        {123456, 5, "123K"},
    };
    for (const TileCase &c : cases) {
        // Ten digits are the most a 32-bit value can have, so 12 bytes hold every whole value and
        // its terminator.
        char text[12];
        tileValueText(c.value, c.room, text, sizeof text);
        EXPECT_STREQ(text, c.shown) << c.value << " in " << c.room << " characters";
        // The short form may need five characters, as 1.00K does, even where the room is smaller.
        // The limit is therefore the room or 5, whichever is larger.
        EXPECT_LE(std::strlen(text), size_t(c.room > 5 ? c.room : 5));
    }
}

TEST_F(Messages, AWideCycleCountStaysInsideItsTile) {
    {
        FrameLock lock;
        // The largest 32-bit value has ten digits, too many for the tile, and is shown as 4.29G:
        // five glyphs, one for each cell checked below.
        cpu.cycles = 4294967295u;
        updateState(false);
    }
    const std::vector<uint32_t> tiles = texturePixels(cpuStatsTexture);
    const int w = textureSize(cpuStatsTexture).x;
    // The value row of the CYCL tile: glyphs in its first five cells, nothing after them, and
    // the next tile's outline and inside untouched by the value.
    const int tile = 4 * 55;
    // Counts white pixels in columns x0 up to but not including x1, over the eight rows of the
    // value. The cells are 8 pixels wide from tile + 4, so the fifth ends before tile + 44, where
    // a sixth would begin.
    auto litIn = [&](int x0, int x1) {
        int lit = 0;
        for (int y = 20; y < 28; y++)
            for (int x = x0; x < x1; x++)
                if (tiles[size_t(y) * w + x] == rgba(255, 255, 255)) lit++;
        return lit;
    };
    for (int cell = 0; cell < 5; cell++)
        EXPECT_GT(litIn(tile + 4 + cell * 8, tile + 12 + cell * 8), 0) << "cell " << cell;
    EXPECT_EQ(litIn(tile + 44, tile + 54), 0) << "a sixth glyph in the CYCL tile";
    EXPECT_EQ(litIn(tile + 56, tile + 59), 0) << "the value runs into the next tile";
}

// ---- the code editor follows pc ----------------------------------------------------------------

class FollowPc : public Messages {
  protected:
    // A jump from line 0 to line 71 and back, loaded from a file.
    void loadFarJumps() {
        std::string text = "START: JMP FAR\n";
        for (int i = 1; i < 71; i++)
            text += "NOP\n";
        text += "FAR: JMP START\n";
        writeFile("far.qsm", text);
        pushText("FAR");
        pushKey(SDLK_l, KMOD_LCTRL);
        pushKey(SDLK_HOME, KMOD_LCTRL);
        runFrames(1);
        // A failed ASSERT leaves only this helper, not the test that called it, so the test would
        // go on after the failure is recorded.
        ASSERT_EQ(editors[0].lineCount, 72);
        ASSERT_EQ(editors[0].scrollTop, 0);
    }
};

TEST_F(FollowPc, AtFrameSpeedEveryStepIsShown) {
    loadFarJumps();
    speedUp(1);
    pushKey(SDLK_F5);
    runFrames(1);
    for (int i = 0; i < 6; i++) {
        // A frame scrolls to pc before it draws, then steps.
        const int32_t line = pcLine();
        runFrames(1);
        EXPECT_TRUE(lineVisible(line))
            << "frame " << i << ": line " << line << " not shown, top " << editors[0].scrollTop;
    }
    EXPECT_EQ(editors[0].cursorLine, 0) << "following pc moves no caret";
}

TEST_F(FollowPc, AtStepSpeedEachF7IsShownAndTheBlueBarOnIt) {
    loadFarJumps();
    speedUp(3);
    pushKey(SDLK_F5); // runs one instruction: JMP FAR
    runFrames(2);
    ASSERT_EQ(pcLine(), 71);
    EXPECT_TRUE(lineVisible(71)) << "top " << editors[0].scrollTop;
    Screen screen = readScreen();
    const SDL_Point bar = codeRow(71 - editors[0].scrollTop);
    EXPECT_EQ(screen.at(bar.x, bar.y), rgba(EXECUTION_BAR)) << colourName(screen.at(bar.x, bar.y));
    pushKey(SDLK_F7);
    runFrames(2);
    ASSERT_EQ(pcLine(), 0);
    EXPECT_EQ(editors[0].scrollTop, 0);
}

// At full speed pc moves between both ends of the text, and a pane that followed it would jump
// about. The test first asks that the pane keeps still while the machine runs, then that it goes
// to pc once Escape has stopped it.
TEST_F(FollowPc, AtFullSpeedThePaneStaysUntilTheMachineStops) {
    loadFarJumps();
    speedUp(2);
    pushKey(SDLK_F5);
    for (int i = 0; i < 6; i++) {
        runFrames(1);
        EXPECT_EQ(editors[0].scrollTop, 0) << "frame " << i;
    }
    // Stopped on the far line, the pane shows it.
    while (pcLine() != 71)
        runFrames(1);
    pushKey(SDLK_ESCAPE);
    runFrames(1);
    EXPECT_TRUE(lineVisible(pcLine())) << "line " << pcLine() << ", top " << editors[0].scrollTop;
    EXPECT_NE(editors[0].scrollTop, 0);
    // The caret, left above the pane, is not drawn; typing brings the pane back to it.
    Screen screen = readScreen();
    EXPECT_NE(screen.at(13, 82), rgba(0, 255, 255)) << "a caret drawn outside its pane";
    pushText("X");
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 0);
    EXPECT_EQ(std::string(editors[0].lines[0].text), "XSTART: JMP FAR");
}

// ---- the help screen ---------------------------------------------------------------------------

TEST_F(Messages, F1ShowsTheHelpUntilAnyKeyWhichDoesNothingElse) {
    // (300, 605): in the code pane, and between two rows of the help's text (rows of 8 pixels
    // every 10 from y 36), so that no row the help gains can cover it.
    Screen before = readScreen();
    ASSERT_EQ(before.at(300, 605), rgba(PANE_BACKGROUND));
    pushKey(SDLK_F1);
    runFrames(1);
    Screen help = readScreen();
    EXPECT_EQ(help.at(300, 605), HELP_BACKGROUND) << colourName(help.at(300, 605));
    EXPECT_EQ(help.at(1000, 700), HELP_BACKGROUND) << "the help does not cover the window";
    // Its title in the program's own 16-pixel glyphs: the O of ORLET at (12, 12).
    int lit = 0;
    for (int y = 12; y < 28; y++)
        for (int x = 12; x < 28; x++)
            if (help.at(x, y) != HELP_BACKGROUND) lit++;
    EXPECT_GT(lit, 30) << "no title drawn";

    // A letter closes it and types nothing; so does F5, which assembles nothing.
    pushKey(SDLK_a);
    pushText("A");
    runFrames(1);
    EXPECT_FALSE(helpScreen.shown);
    EXPECT_STREQ(editors[0].lines[0].text, "");
    Screen after = readScreen();
    EXPECT_EQ(after.at(300, 605), rgba(PANE_BACKGROUND)) << colourName(after.at(300, 605));

    pushKey(SDLK_F1);
    runFrames(1);
    ASSERT_TRUE(helpScreen.shown);
    pushKey(SDLK_F5);
    runFrames(2);
    EXPECT_FALSE(helpScreen.shown);
    EXPECT_STREQ(messageLine, "") << "the key that closed the help assembled";
    EXPECT_EQ(cpu.mode & MODE_HALT, MODE_HALT);

    // After closing, keys work again.
    pushKey(SDLK_a);
    pushText("A");
    runFrames(1);
    EXPECT_STREQ(editors[0].lines[0].text, "A");
}

// The two loops check opposite directions: each listed mnemonic has exactly one row, and each
// named row is known to the assembler. The list is kept by hand, so a new instruction must be
// added to it before a missing help row can be noticed.
TEST(HelpScreen, TheInstructionTableNamesEveryMnemonicOnce) {
    const char *const mnemonics[] = {
        "NOP", "BRK",   "HLT",   "MOV",  "SWAP", "SWAPN", "ADD", "SUB", "MUL", "DIV",  "MOD", "NEG",
        "AND", "OR",    "XOR",   "NOT",  "SHL",  "SHR",   "SAR", "JMP", "INC", "DEC",  "CMP", "JE",
        "JNE", "JMPBS", "JMPBC", "BITS", "BITC", "JG",    "JL",  "JGE", "JLE", "CALL", "RET"};
    for (const char *m : mnemonics) {
        int rows = 0;
        for (size_t i = 0; i < helpInstructionCount; i++)
            if (std::strcmp(helpInstructions[i].mnemonic, m) == 0) rows++;
        EXPECT_EQ(rows, 1) << m;
    }
    for (size_t i = 0; i < helpInstructionCount; i++) {
        char name[16];
        // The mnemonic is copied into a writable array, and getOpcode is given the copy instead of
        // the table's own text.
        std::snprintf(name, sizeof name, "%s", helpInstructions[i].mnemonic);
        if (name[0] == '\0') continue; // a second row of forms
        EXPECT_NE(getOpcode(name), -1) << helpInstructions[i].mnemonic << " is no mnemonic";
    }
}

// ---- the message line itself -------------------------------------------------------------------

TEST(MessageLayout, TakesTwelvePixelGlyphsWhereTheyFitAndNeverCuts) {
    MessageLayout layout;
    // ASSERT is used because the fields of layout are read next and mean something only when the
    // call succeeded.
    ASSERT_TRUE(layout_message("Line 7: Unknown instruction: HTL", 580, 36, 12, 8, &layout));
    EXPECT_EQ(layout.glyphSize, 12);
    EXPECT_EQ(layout.rows, 1);

    // Two rows of 44 twelve-pixel cells; the words wrap at spaces.
    const std::string twoRows = std::string(40, 'a') + " " + std::string(40, 'b');
    ASSERT_TRUE(layout_message(twoRows.c_str(), 580, 36, 12, 8, &layout));
    EXPECT_EQ(layout.glyphSize, 12);
    ASSERT_EQ(layout.rows, 2);
    EXPECT_EQ(std::string(layout.text[1]), std::string(40, 'b'));

    // Longer: eight-pixel glyphs, every character kept in order, whether words wrap or not.
    std::string words;
    // Each word adds at most 8 characters, so the text ends between 240 and 247 characters long.
    while (words.size() < 240)
        words += "word" + std::to_string(words.size()) + " ";
    std::string solid(255, 'x');
    // Every seventh character is changed to a varying letter. In a text of x alone, pieces that
    // were swapped would go unnoticed.
    for (int i = 0; i < 255; i += 7)
        solid[size_t(i)] = char('a' + i % 26);
    for (const std::string &text : {words, solid}) {
        ASSERT_TRUE(layout_message(text.c_str(), 580, 36, 12, 8, &layout)) << text;
        EXPECT_EQ(layout.glyphSize, 8);
        std::string joined;
        for (int r = 0; r < layout.rows; r++)
            joined += layout.text[r];
        std::string compact = text;
        // Spaces are dropped from both sides because a wrap may consume the space it breaks at.
        // All other characters must match in number and order.
        std::erase(compact, ' ');
        std::erase(joined, ' ');
        EXPECT_EQ(joined, compact) << "characters lost";
    }
}

TEST_F(Messages, ALongMessageStaysInItsStrip) {
    std::string text(255, 'W');
    // No frame is run between this call and the reading of the screen, so the test relies on
    // readScreen showing the message as it stands now.
    showMessage(MessageKind::Error, "%s", text.c_str());
    EXPECT_EQ(std::string(messageLine), text);
    expectMessageDrawn(MessageKind::Error);
    clearMessage();
    Screen screen = readScreen();
    int inside = 0;
    int outside = 0;
    countColour(screen, asWord(message_colour(MessageKind::Error)), &inside, &outside);
    EXPECT_EQ(inside, 0) << "an empty message line still shows text";
}

TEST_F(Messages, StandardOutputIsLineBuffered) {
    // __flbf is a glibc function from stdio_ext.h that returns nonzero for a line-buffered stream.
    // C streams sent to a file or a pipe are normally fully buffered, so this passes under a test
    // runner only if the mode was set on purpose.
    EXPECT_NE(__flbf(stdout), 0);
}

} // namespace
