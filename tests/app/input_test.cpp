// Key bindings, typed text and the assemble action, driven with synthetic events on a software
// renderer: no display, no window, no audio device.
#include <SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/testhooks.h"
#include "machine/memory.h"
#include "tests/support/headless_shell.h"
#include "ui/texteditor.h"

namespace {

// Builds SDL events by hand, passes them to processEvent and then reads the result from the
// program's globals: cpu, editors, activeEditorIndex and cursor. pressKey and typeText are the two
// ways in, loadCode puts text into the code editor without key events, and expectedDumpLine
// formats current memory for comparison with the memory view. Because those globals outlive a
// test, the fixture rebuilds the editors and resets the machine before each one, and table-driven
// tests set their starting state again for every case. editors[0] is the code editor and
// editors[1] the memory view. The keypad translation test at the end calls its function directly
// and needs no fixture.
constexpr SDL_Keycode KP_ENTER = 0x40000058;
// SDL forms the keycode of a key that has no character as 0x40000000 plus the scancode, so keypad
// 5 with scancode 0x5D becomes 0x4000005D.
constexpr SDL_Keycode KP_5 = 0x4000005D;
constexpr SDL_Keycode KP_PLUS = 0x40000057;
constexpr SDL_Keycode KP_BACKSPACE = 0x400000BB;
constexpr SDL_Keycode KP_D = 0x400000BF;
constexpr SDL_Keycode RETURN2 = 0x4000009E;

// The union is zeroed first, so fields the test does not set, such as repeat and windowID, have a
// fixed value.
SDL_Event keyEvent(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event event{};
    event.type = SDL_KEYDOWN;
    event.key.keysym.sym = sym;
    event.key.keysym.mod = mod;
    return event;
}

// Returns what processEvent returns: 0 asks the program to end, 1 lets it go on.
int pressKey(SDL_Keycode sym, uint16_t mod = KMOD_NONE) {
    SDL_Event event = keyEvent(sym, mod);
    return processEvent(&event);
}

// Text input, in events of at most 31 bytes as SDL delivers them; the last event's result.
int typeText(const char *text) {
    // The loop body runs at least once, so an empty string still sends one event with empty text.
    // A string of 34 letters goes out as two events, of 31 and 3 bytes.
    int result = 1;
    const size_t length = std::strlen(text);
    size_t done = 0;
    do {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        // One byte of the buffer is left alone; as the event was zeroed, that byte terminates the
        // text even when the part has the full 31 bytes. The cut counts bytes and may fall inside
        // a multi-byte character.
        const size_t part = std::min(length - done, sizeof(event.text.text) - 1);
        std::memcpy(event.text.text, text + done, part);
        result = processEvent(&event);
        done += part;
    } while (done < length);
    return result;
}

std::string lineText(const Editor &editor, int line) {
    return editor.lines[line].text;
}

// Loads whole lines into the code editor, as a loaded file would, with the caret on line 0.
void loadCode(const std::vector<std::string> &lines) {
    // Every line gets a line feed, the last one included, yet the tests expect no extra empty line
    // from it: one string gives a lineCount of 1, and 100 strings give 100.
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
    // Puts the caret in a known place, so a test that needs another position has to move it after
    // loading.
    move_cursor(&editors[0], 0, 0, false, renderer);
}

// The dump line of memory row `row`, as the memory view should show it.
std::string expectedDumpLine(uint32_t row) {
    // A full line has 7 address digits, 3 spaces, 16 groups of 3 characters and one extra space
    // after the eighth byte: 7 + 3 + 48 + 1 = 59. That is the column the End key is expected to
    // reach in the memory view. Row 3 begins with "0000030   00" when its first byte is zero.
    char line[80];
    int n = std::snprintf(line, sizeof line, "%07x   ", row * 16);
    for (int i = 0; i < 16; ++i) {
        // Reads memory at the time of the call, so a test has to call this after the key press
        // whose effect it checks.
        n += std::snprintf(line + n, sizeof line - n, "%02x ", cpu.memory[row * 16 + i]);
        if (i == 7) {
            n += std::snprintf(line + n, sizeof line - n, " ");
        }
    }
    return line;
}

// The shell without a window (a software renderer, atlases without glyphs, the editors as
// start-up makes them); the machine reset and the empty source assembled, as after start.
class InputTest : public ::testing::Test {
  protected:
    // The shell is opened once for all tests of the suite; only the editors are made and destroyed
    // around each test.
    static void SetUpTestSuite() { ASSERT_TRUE(shell.open()) << SDL_GetError(); }
    static void TearDownTestSuite() { shell.close(); }

    // Focus, caret visibility and machine state are globals that the previous test may have
    // changed, so all are set here. The machine is initialised before the assembly. Tests rely on
    // the outcome: focus on the code editor and a mode of MODE_HALT | MODE_SECOND.
    void SetUp() override {
        ASSERT_TRUE(shell.makeEditors());
        generate_string_display(&editors[0], renderer);
        activeEditorIndex = 0;
        cursor = 0;
        init_cpu(&cpu);
        compile(1);
    }

    void TearDown() override { shell.destroyEditors(); }

    // Types a program line by line with Return between the lines, as a user would.
    static void typeProgram(const std::vector<std::string> &lines) {
        // Return is pressed before every line but the first, so no empty line is opened after the
        // last one. The keys go to the focused pane, which is the code editor unless a test has
        // moved the focus.
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                pressKey(SDLK_RETURN);
            }
            typeText(lines[i].c_str());
        }
    }

    static inline orlet_test::HeadlessShell shell;
};

// --- Typed text --------------------------------------------------------------------------

struct TextCase {
    const char *name;
    const char *typed;
    const char *shown;
};

TEST_F(InputTest, TypedTextIsFoldedToUpperCaseAndFilteredToPrintableAscii) {
    // The delete case is written as two adjacent literals because a hex escape takes every hex
    // digit that follows: "\x7fe" would be read as one escape. The last case uses the characters
    // directly before 'a' and directly after 'z', which catches a folding range that is one too
    // wide.
    const TextCase cases[] = {
        {"lower case folds", "mov 5 r1", "MOV 5 R1"},
        {"upper case and signs stay", "JMP -8 ;x", "JMP -8 ;X"},
        {"edges of printable range pass", " ~", " ~"},
        {"tab, line feed, carriage return, delete dropped",
         "a\tb\nc\rd\x7f"
         "e",
         "ABCDE"},
        {"bytes of a non-ASCII character dropped", "\xc3\xa9t\xe2\x82\xac", "T"},
        {"letters just outside a..z are not folded", "`{", "`{"},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        loadCode({""});
        EXPECT_EQ(typeText(c.typed), 1);
        EXPECT_EQ(lineText(editors[0], 0), c.shown);
        // The caret must advance only for bytes that were kept. "a\tb\nc\rd" with delete and "e"
        // sends nine bytes but leaves the caret at column 5.
        EXPECT_EQ(editors[0].cursorColumn, static_cast<int>(std::strlen(c.shown)));
    }
}

TEST_F(InputTest, TextAtTheEndOfALineIsDroppedSilently) {
    // A line holds 35 characters, in columns 0 to 34. With 34 typed, exactly one more fits, so a
    // single event carries both an accepted byte and two dropped ones.
    loadCode({""});
    typeText(std::string(34, 'a').c_str());
    testing::internal::CaptureStdout();
    typeText("xyz"); // X lands in column 34; Y and Z arrive with the caret at column 35
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lineText(editors[0], 0), std::string(34, 'A') + "X");
    EXPECT_EQ(editors[0].cursorColumn, 35);
    EXPECT_EQ(printed, "") << "a byte at column 35 must be dropped without a message";
}

TEST_F(InputTest, TextIntoAFullLineWithTheCaretInsideIsRefusedByTheEditor) {
    loadCode({std::string(35, 'A')});
    // The caret is inside the line, so the byte is not dropped for its column as in the test
    // before. It reaches the editor, which finds the line full, leaves it unchanged and prints the
    // message.
    move_cursor(&editors[0], 0, 10, false, renderer);
    testing::internal::CaptureStdout();
    typeText("b");
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(lineText(editors[0], 0), std::string(35, 'A'));
    EXPECT_NE(printed.find("Position out of bounds or line is full!"), std::string::npos)
        << printed;
}

TEST_F(InputTest, TextAndKeysShowTheCaret) {
    cursor = 0;
    pressKey(SDLK_F9);
    EXPECT_EQ(cursor, 1) << "a key without a caret action still shows the caret";
    cursor = 0;
    // The letter's key event alone is enough to show the caret; no text input event is sent here.
    pressKey(SDLK_x);
    EXPECT_EQ(cursor, 1);
}

// --- Running, pausing, resetting ---------------------------------------------------------

TEST_F(InputTest, F5AssemblesWithResetAndRunsFromAddressZero) {
    typeProgram({"mov 5 r1", "inc r1", "hlt"});
    // These leftovers lie outside what the typed program writes, so only a reset can clear them.
    // With pc at 16, a run that failed to start over would be noticed too.
    cpu.memory[0x100] = 7; // left over from an earlier program
    cpu.regs[2] = 9;
    cpu.pc = 16;
    ASSERT_EQ(cpu.mode, MODE_HALT | MODE_SECOND);

    pressKey(SDLK_F5);

    // An instruction takes a slot of 8 bytes: opcode first, operands after it. MOV 5 R1 becomes 3,
    // 5, 1, INC R1 becomes 32, 1 and HLT becomes 2 at address 16. Three slots give the programSize
    // of 24.
    const uint8_t program[] = {3, 5, 1, 0, 0, 0, 0, 0, 32, 1, 0, 0, 0, 0, 0, 0, 2};
    for (size_t i = 0; i < sizeof program; ++i) {
        EXPECT_EQ(cpu.memory[i], program[i]) << "byte " << i;
    }
    EXPECT_EQ(cpu.programSize, 24u);
    EXPECT_EQ(cpu.lineMap[2], 2u);
    EXPECT_EQ(cpu.memory[0x100], 0) << "F5 assembles with reset";
    EXPECT_EQ(cpu.regs[2], 0);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.mode, MODE_SECOND) << "running at the speed chosen before";
}

TEST_F(InputTest, CtrlF5AssemblesOverMemoryAndContinuesFromPc) {
    typeProgram({"nop", "nop", "hlt"});
    struct Case {
        // The program is the same for every case; only the modifiers and the earlier mode decide
        // whether pc stays at 8, the second slot, or returns to 0.
        const char *name;
        uint16_t mod;
        uint8_t modeBefore;
        uint32_t pcAfter;
    };
    const Case cases[] = {
        {"paused machine continues at pc", KMOD_LCTRL, MODE_PAUSE | MODE_FRAME, 8},
        {"right Ctrl works the same", KMOD_RCTRL, MODE_PAUSE | MODE_FRAME, 8},
        {"halted machine starts from 0", KMOD_LCTRL, MODE_HALT | MODE_FRAME, 0},
        {"failed machine starts from 0", KMOD_LCTRL, MODE_ERROR | MODE_FRAME, 0},
        {"Shift starts from 0", KMOD_LCTRL | KMOD_LSHIFT, MODE_PAUSE | MODE_FRAME, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, because the key press changes the machine. The byte at 0x100
        // lies past the 24-byte program and the one at 2 inside its first slot, so together they
        // show that this assembly neither clears memory nor fills up the slots.
        cpu.memory[0x100] = 7;
        cpu.memory[2] = 0x55; // a byte of slot 0 after its opcode
        cpu.regs[2] = 9;
        cpu.pc = 8;
        cpu.mode = c.modeBefore;
        pressKey(SDLK_F5, c.mod);
        EXPECT_EQ(cpu.memory[0x100], 7) << "memory beyond the program is kept";
        EXPECT_EQ(cpu.memory[2], 0x55) << "bytes after an opcode are kept";
        EXPECT_EQ(cpu.memory[16], 2) << "the program is written";
        EXPECT_EQ(cpu.regs[2], 9);
        EXPECT_EQ(cpu.pc, c.pcAfter);
        // Pause, halt and error are all cleared while the speed bit stays, whichever address the
        // run starts from.
        EXPECT_EQ(cpu.mode, MODE_FRAME);
    }
}

TEST_F(InputTest, F7RunsAndStartsOverOnlyAfterAHaltAnErrorOrWithShift) {
    struct Case {
        const char *name;
        uint16_t mod;
        uint8_t modeBefore;
        uint32_t pcAfter;
        uint8_t modeAfter;
    };
    // A halt, an error or Shift sends pc back to 0; otherwise it stays at 24. Starting clears the
    // stop bits and keeps speed and loop, so MODE_ERROR | MODE_PAUSE | MODE_STEP ends as MODE_STEP
    // with pc at 0, since the error counts even when pause is set as well.
    const Case cases[] = {
        {"paused resumes at pc", KMOD_NONE, MODE_PAUSE | MODE_SECOND, 24, MODE_SECOND},
        {"halted starts from 0", KMOD_NONE, MODE_HALT | MODE_FRAME, 0, MODE_FRAME},
        {"error and pause start from 0", KMOD_NONE, MODE_ERROR | MODE_PAUSE | MODE_STEP, 0,
         MODE_STEP},
        {"Shift starts from 0", KMOD_RSHIFT, MODE_PAUSE, 0, 0},
        {"running stays at pc", KMOD_NONE, MODE_FRAME, 24, MODE_FRAME},
        {"loop setting is kept", KMOD_NONE, MODE_PAUSE | MODE_LOOP, 24, MODE_LOOP},
        {"Ctrl is not Shift", KMOD_LCTRL, MODE_PAUSE, 24, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        cpu.pc = 24;
        cpu.mode = c.modeBefore;
        // The source is still empty and this address holds no program, so an assembly with reset
        // would wipe the marker.
        cpu.memory[0x40] = 0x11;
        pressKey(SDLK_F7, c.mod);
        EXPECT_EQ(cpu.pc, c.pcAfter);
        EXPECT_EQ(cpu.mode, c.modeAfter);
        EXPECT_EQ(cpu.memory[0x40], 0x11) << "F7 does not assemble";
    }
}

TEST_F(InputTest, EscapePausesAndKeepsTheMachine) {
    // Alt, Num Lock and Caps Lock must not count as Ctrl or Shift. SDL reports the lock states in
    // the same modifier field, so a test for "any modifier" would reset the machine whenever Num
    // Lock is on.
    const uint16_t mods[] = {KMOD_NONE, KMOD_LALT, KMOD_NUM, KMOD_CAPS};
    for (uint16_t mod : mods) {
        SCOPED_TRACE(mod);
        cpu.mode = MODE_FRAME | MODE_LOOP;
        cpu.pc = 16;
        cpu.memory[8] = 0x22;
        cpu.regs[1] = 5;
        pressKey(SDLK_ESCAPE, mod);
        EXPECT_EQ(cpu.mode, MODE_FRAME | MODE_LOOP | MODE_PAUSE);
        EXPECT_EQ(cpu.pc, 16u);
        EXPECT_EQ(cpu.memory[8], 0x22);
        EXPECT_EQ(cpu.regs[1], 5);
    }
}

TEST_F(InputTest, CtrlOrShiftEscapeResetsTheMachine) {
    const uint16_t mods[] = {KMOD_LCTRL, KMOD_RCTRL, KMOD_LSHIFT, KMOD_RSHIFT};
    for (uint16_t mod : mods) {
        SCOPED_TRACE(mod);
        // Every field checked below first gets a value that differs from its reset value, and this
        // is repeated for each modifier since the reset before has cleared it. Memory is marked
        // near the start and at MAX_ADDRESS, so a clear that stops short is caught.
        cpu.mode = MODE_FRAME | MODE_LOOP;
        cpu.pc = 16;
        cpu.memory[8] = 0x22;
        cpu.memory[MAX_ADDRESS] = 0x33;
        cpu.regs[1] = 5;
        cpu.cycles = 99;
        cpu.lineMap[1] = 4;
        pressKey(SDLK_ESCAPE, mod);
        EXPECT_EQ(cpu.mode, 0x22) << "halted at speed SEC, pause and loop gone";
        EXPECT_EQ(cpu.pc, 0u);
        EXPECT_EQ(cpu.memory[8], 0);
        EXPECT_EQ(cpu.memory[MAX_ADDRESS], 0);
        EXPECT_EQ(cpu.regs[1], 0);
        EXPECT_EQ(cpu.cycles, 0u);
        EXPECT_EQ(cpu.lineMap[1], 0u);
        EXPECT_EQ(lineText(editors[1], 0), expectedDumpLine(0))
            << "the visible dump shows the cleared memory";
    }
}

TEST_F(InputTest, F8CyclesThroughTheFourSpeedsKeepingTheStopBits) {
    // From start (halted at SEC): FRM, full speed (BRR), STP, SEC, FRM.
    const uint8_t expected[] = {0x42, 0x02, 0x12, 0x22, 0x42};
    for (uint8_t mode : expected) {
        pressKey(SDLK_F8);
        EXPECT_EQ(cpu.mode, mode);
    }
    cpu.mode = 0; // running at full speed
    pressKey(SDLK_F8);
    EXPECT_EQ(cpu.mode, MODE_STEP) << "a running machine stays running at the new speed";
    // Two speed bits are set at once. STP is looked at first and is followed by SEC, which gives
    // MODE_SECOND; had SEC decided, the result would be MODE_FRAME. The pause bit is carried over.
    cpu.mode = MODE_STEP | MODE_SECOND | MODE_PAUSE;
    pressKey(SDLK_F8);
    EXPECT_EQ(cpu.mode, MODE_SECOND | MODE_PAUSE) << "the first speed bit decides";
}

TEST_F(InputTest, F9TogglesTheLoopSetting) {
    pressKey(SDLK_F9);
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND | MODE_LOOP);
    pressKey(SDLK_F9);
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND);
}

TEST_F(InputTest, CtrlReturnAssemblesWithoutStartingTheMachine) {
    struct Case {
        const char *name;
        SDL_Keycode key;
        uint16_t mod;
        bool reset;
    };
    const Case cases[] = {
        {"Ctrl+Return resets", SDLK_RETURN, KMOD_LCTRL, true},
        {"Ctrl+second Return resets", RETURN2, KMOD_RCTRL, true},
        {"Ctrl+keypad Enter resets", KP_ENTER, KMOD_LCTRL, true},
        {"Ctrl+Shift+Return keeps memory", SDLK_RETURN, KMOD_LCTRL | KMOD_LSHIFT, false},
        {"Ctrl+Shift+keypad Enter keeps memory", KP_ENTER, KMOD_RCTRL | KMOD_RSHIFT, false},
    };
    typeProgram({"hlt"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the opcode makes sure the 2 found afterwards was written by this key press and
        // not by the case before. The marker at 0x100 tells an assembly with reset from one
        // without.
        cpu.memory[0] = 0;
        cpu.memory[0x100] = 7;
        cpu.mode = MODE_HALT | MODE_SECOND;
        pressKey(c.key, c.mod);
        EXPECT_EQ(cpu.memory[0], 2) << "HLT assembled";
        EXPECT_EQ(cpu.memory[0x100], c.reset ? 0 : 7);
        EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND) << "the machine is not started";
        // An editor fresh from start-up has a lineCount of 2 after one typed line, unlike one
        // filled by loadCode, so 2 means that Return added nothing.
        EXPECT_EQ(editors[0].lineCount, 2) << "no line was split";
        EXPECT_EQ(lineText(editors[0], 0), "HLT");
    }
}

// --- Focus and navigation ----------------------------------------------------------------

TEST_F(InputTest, TabMovesFocusToTheOtherPaneAndBack) {
    pressKey(SDLK_TAB);
    EXPECT_EQ(activeEditorIndex, 1);
    pressKey(SDLK_TAB);
    EXPECT_EQ(activeEditorIndex, 0);
    pressKey(0x400000BA); // keypad Tab
    EXPECT_EQ(activeEditorIndex, 1);
}

struct MoveCase {
    const char *name;
    SDL_Keycode key;
    uint16_t mod;
    // The start position is set with move_cursor before the key press; line, column and scrollTop
    // are the values expected after it.
    int startLine, startColumn;
    int line, column, scrollTop;
};

TEST_F(InputTest, NavigationInTheMemoryViewMovesTheCaretAndDumpsTheNewPosition) {
    ASSERT_EQ(editors[1].lineCount, 131070);
    // The memory view shows 70 rows, and a page is 70 lines. Ctrl+End therefore scrolls to 131070
    // - 70 = 131000, and Down from row 69 reaches row 70 and scrolls by one. Column 59 is the
    // length of a dump line. PageUp also takes the caret one column left, from 5 to 4.
    const MoveCase cases[] = {
        {"PageDown", SDLK_PAGEDOWN, KMOD_NONE, 0, 5, 70, 5, 70},
        {"PageUp, one column left", SDLK_PAGEUP, KMOD_NONE, 140, 5, 70, 4, 70},
        {"Ctrl+End", SDLK_END, KMOD_LCTRL, 0, 10, 131069, 59, 131000},
        {"Ctrl+Home", SDLK_HOME, KMOD_RCTRL, 500, 3, 0, 0, 0},
        {"Home", SDLK_HOME, KMOD_NONE, 5, 7, 5, 0, 0},
        {"End", SDLK_END, KMOD_NONE, 5, 7, 5, 59, 0},
        {"Down past the window", SDLK_DOWN, KMOD_NONE, 69, 7, 70, 7, 1},
        {"Up", SDLK_UP, KMOD_NONE, 5, 7, 4, 7, 0},
        {"Left", SDLK_LEFT, KMOD_NONE, 5, 7, 5, 6, 0},
        {"Right", SDLK_RIGHT, KMOD_NONE, 5, 7, 5, 8, 0},
        {"keypad digit does nothing", KP_5, KMOD_NONE, 5, 7, 5, 7, 0},
    };
    pressKey(SDLK_TAB);
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        updateState(true); // the visible rows dumped, the lines around them left whole
        // Going to the top first undoes the scrolling of the case before, so the expected
        // scrollTop depends on this case's start position alone.
        move_cursor(&editors[1], 0, 0, true, renderer);
        move_cursor(&editors[1], c.startLine, c.startColumn, false, renderer);
        // The worker changes memory behind the view; the refresh after a move must show it.
        const uint32_t row = static_cast<uint32_t>(c.line);
        // The marker goes into the row where the caret will land and varies with the row: row 70
        // is 0x46, so its byte becomes 0xA6. A line that was not dumped again after the move would
        // still show the old byte.
        cpu.memory[row * 16 + 3] = static_cast<uint8_t>(0xA0 + (row & 0x0F));
        pressKey(c.key, c.mod);
        EXPECT_EQ(editors[1].cursorLine, c.line);
        EXPECT_EQ(editors[1].cursorColumn, c.column);
        EXPECT_EQ(editors[1].scrollTop, c.scrollTop);
        // A key that does not move the caret need not refresh the view, so the dump text is not
        // compared for it.
        const bool moves = c.key != KP_5;
        if (moves) {
            EXPECT_EQ(lineText(editors[1], c.line), expectedDumpLine(row));
        }
        // Returns the row to zero, because several cases land on the same row and must not find
        // the marker already in place.
        cpu.memory[row * 16 + 3] = 0;
    }
}

TEST_F(InputTest, NavigationInTheCodeEditor) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) {
        lines.push_back("LINE " + std::to_string(i));
    }
    lines[5] = std::string(30, 'X');
    lines[99] = "END OF THE PROGRAM";
    // The code pane shows 48 lines. PageUp from 80 goes to 32, and PageDown from 10 goes to 58,
    // but the scroll stops at 100 - 48 = 52 so that the pane stays full.
    const MoveCase cases[] = {
        {"PageUp goes one pane up and one column left", SDLK_PAGEUP, KMOD_NONE, 80, 4, 32, 3, 32},
        {"PageUp at column 0 stays at column 0", SDLK_PAGEUP, KMOD_NONE, 80, 0, 32, 0, 32},
        {"PageDown keeps the column, scroll kept full", SDLK_PAGEDOWN, KMOD_NONE, 10, 4, 58, 4, 52},
        {"Ctrl+End takes the caret line's length", SDLK_END, KMOD_LCTRL, 0, 2, 99, 6, 52},
        {"Ctrl+End clamps to the last line's length", SDLK_END, KMOD_LCTRL, 5, 0, 99, 18, 52},
        {"End", SDLK_END, KMOD_NONE, 12, 1, 12, 7, 0},
        {"Ctrl+Home", SDLK_HOME, KMOD_LCTRL, 60, 3, 0, 0, 0},
        {"Home keeps the line", SDLK_HOME, KMOD_NONE, 12, 5, 12, 0, 0},
        {"Right at the end of a line stays", SDLK_RIGHT, KMOD_NONE, 3, 6, 3, 6, 0},
        {"Left at column 0 stays", SDLK_LEFT, KMOD_NONE, 3, 0, 3, 0, 0},
        {"Up from line 0 stays", SDLK_UP, KMOD_NONE, 0, 2, 0, 2, 0},
        {"Down", SDLK_DOWN, KMOD_NONE, 3, 2, 4, 2, 0},
        {"keypad plus does nothing", KP_PLUS, KMOD_NONE, 3, 2, 3, 2, 0},
    };
    loadCode(lines);
    for (const MoveCase &c : cases) {
        SCOPED_TRACE(c.name);
        move_cursor(&editors[0], 0, 0, true, renderer);
        move_cursor(&editors[0], c.startLine, c.startColumn, false, renderer);
        pressKey(c.key, c.mod);
        EXPECT_EQ(editors[0].cursorLine, c.line);
        EXPECT_EQ(editors[0].cursorColumn, c.column);
        EXPECT_EQ(editors[0].scrollTop, c.scrollTop);
        EXPECT_EQ(editors[0].lineCount, 100);
    }
}

// --- Editing keys ------------------------------------------------------------------------

TEST_F(InputTest, EditingKeysChangeTheCodeEditor) {
    struct Case {
        const char *name;
        SDL_Keycode key;
        uint16_t mod;
        int column;
        std::vector<std::string> lines;
        int caretLine, caretColumn;
    };
    // Each case starts from "MOV 5 R1" and "HLT". At column 4 Delete takes the 5 under the caret,
    // while Backspace takes the space before it and moves the caret to 3. Ctrl+D copies only the
    // text left of the caret into a new line below, so at column 4 it adds "MOV ". A plain D
    // changes nothing because its letter would arrive as a separate text input event, which is not
    // sent here.
    const Case cases[] = {
        {"Return splits at the caret", SDLK_RETURN, KMOD_NONE, 4, {"MOV ", "5 R1", "HLT"}, 1, 0},
        {"second Return key splits", RETURN2, KMOD_NONE, 4, {"MOV ", "5 R1", "HLT"}, 1, 0},
        {"keypad Enter splits", KP_ENTER, KMOD_NONE, 4, {"MOV ", "5 R1", "HLT"}, 1, 0},
        {"Shift+Return splits", SDLK_RETURN, KMOD_LSHIFT, 8, {"MOV 5 R1", "", "HLT"}, 1, 0},
        {"Delete removes at the caret", SDLK_DELETE, KMOD_NONE, 4, {"MOV  R1", "HLT"}, 0, 4},
        {"Delete at the end joins", SDLK_DELETE, KMOD_NONE, 8, {"MOV 5 R1HLT"}, 0, 8},
        {"Backspace removes before the caret",
         SDLK_BACKSPACE,
         KMOD_NONE,
         4,
         {"MOV5 R1", "HLT"},
         0,
         3},
        {"keypad Backspace", KP_BACKSPACE, KMOD_NONE, 4, {"MOV5 R1", "HLT"}, 0, 3},
        {"Ctrl+D at the end repeats the line",
         SDLK_d,
         KMOD_LCTRL,
         8,
         {"MOV 5 R1", "MOV 5 R1", "HLT"},
         1,
         8},
        {"Ctrl+D inside repeats the part before the caret and keeps the line whole",
         SDLK_d,
         KMOD_RCTRL,
         4,
         {"MOV 5 R1", "MOV ", "HLT"},
         1,
         4},
        {"Ctrl+Shift+D acts as Ctrl+D",
         SDLK_d,
         KMOD_LCTRL | KMOD_LSHIFT,
         0,
         {"MOV 5 R1", "", "HLT"},
         1,
         0},
        {"Ctrl+D at column 0 keeps the line and adds an empty one below",
         SDLK_d,
         KMOD_LCTRL,
         0,
         {"MOV 5 R1", "", "HLT"},
         1,
         0},
        {"Ctrl+keypad D duplicates", KP_D, KMOD_LCTRL, 8, {"MOV 5 R1", "MOV 5 R1", "HLT"}, 1, 8},
        {"D without Ctrl does nothing", SDLK_d, KMOD_NONE, 4, {"MOV 5 R1", "HLT"}, 0, 4},
        {"Alt+D does nothing", SDLK_d, KMOD_LALT, 4, {"MOV 5 R1", "HLT"}, 0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        loadCode({"MOV 5 R1", "HLT"});
        move_cursor(&editors[0], 0, c.column, false, renderer);
        pressKey(c.key, c.mod);
        // Fatal on a mismatch, since the loop below indexes the editor's lines by the expected
        // count.
        ASSERT_EQ(editors[0].lineCount, static_cast<int>(c.lines.size()));
        for (size_t i = 0; i < c.lines.size(); ++i) {
            EXPECT_EQ(lineText(editors[0], static_cast<int>(i)), c.lines[i]) << "line " << i;
            EXPECT_NE(editors[0].lines[i].inUse, 0) << "line " << i;
        }
        EXPECT_EQ(editors[0].cursorLine, c.caretLine);
        EXPECT_EQ(editors[0].cursorColumn, c.caretColumn);
    }
}

TEST_F(InputTest, DuplicateOfAFullLengthLineStaysWithinTheLine) {
    const std::string full(35, 'Q');
    loadCode({full});
    // Column 35 is just past the last character, so the part before the caret is the whole line
    // and the copy is as long as a line may be.
    move_cursor(&editors[0], 0, 35, false, renderer);
    pressKey(SDLK_d, KMOD_LCTRL);
    ASSERT_EQ(editors[0].lineCount, 2);
    EXPECT_EQ(lineText(editors[0], 0), full);
    EXPECT_EQ(lineText(editors[0], 1), full);
    EXPECT_EQ(editors[0].cursorColumn, 35);
}

TEST_F(InputTest, DuplicateInAFullEditorDoesNothing) {
    // Loading gives 999 lines and the Return brings the count to the limit of 1000, so the editor
    // is filled through its normal key path.
    std::vector<std::string> lines(999, "NOP");
    loadCode(lines);
    move_cursor(&editors[0], 998, 0, false, renderer);
    pressKey(SDLK_RETURN);
    ASSERT_EQ(editors[0].lineCount, 1000);
    // A caret in the middle shows that neither the caret line nor the one below it is shifted or
    // overwritten.
    move_cursor(&editors[0], 500, 3, false, renderer);

    testing::internal::CaptureStdout();
    pressKey(SDLK_d, KMOD_LCTRL);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(editors[0].lineCount, 1000);
    EXPECT_EQ(lineText(editors[0], 500), "NOP") << "the caret line stays whole";
    EXPECT_EQ(lineText(editors[0], 501), "NOP");
    EXPECT_EQ(editors[0].cursorLine, 500);
    EXPECT_EQ(editors[0].cursorColumn, 3);
    EXPECT_EQ(printed, "") << "a full editor ignores Ctrl+D without a message";
}

TEST_F(InputTest, EditingKeysAndTextDoNothingInTheMemoryView) {
    typeProgram({"hlt"});
    pressKey(SDLK_F5, KMOD_LCTRL); // the memory view now shows the program
    loadCode({"BRK"});             // any assembly from here on would write a 1 at address 0
    // Ctrl+F5 has set the machine running; a known paused mode lets the loop below notice any key
    // that starts or resets it.
    cpu.mode = MODE_PAUSE | MODE_SECOND;
    move_cursor(&editors[1], 0, 5, false, renderer);
    pressKey(SDLK_TAB);
    ASSERT_EQ(activeEditorIndex, 1);
    // Taken after the program was dumped and before the first key, so each event is compared with
    // the same text.
    const std::string dump0 = lineText(editors[1], 0);
    const std::string dump1 = lineText(editors[1], 1);

    const SDL_Event events[] = {
        keyEvent(SDLK_DELETE),
        keyEvent(SDLK_BACKSPACE),
        keyEvent(SDLK_RETURN),
        keyEvent(KP_ENTER),
        keyEvent(RETURN2),
        keyEvent(SDLK_d, KMOD_LCTRL),
        keyEvent(SDLK_RETURN, KMOD_LCTRL),
        keyEvent(RETURN2, KMOD_LCTRL | KMOD_LSHIFT),
    };
    // Copied for each pass because processEvent takes a pointer to a non-const event.
    for (SDL_Event event : events) {
        SCOPED_TRACE(event.key.keysym.sym);
        EXPECT_EQ(processEvent(&event), 1);
        EXPECT_EQ(editors[1].lineCount, 131070);
        EXPECT_EQ(editors[1].cursorLine, 0);
        EXPECT_EQ(editors[1].cursorColumn, 5);
        EXPECT_EQ(lineText(editors[1], 0), dump0);
        EXPECT_EQ(lineText(editors[1], 1), dump1);
        EXPECT_EQ(cpu.memory[0], 2) << "nothing assembled";
        EXPECT_EQ(cpu.mode, MODE_PAUSE | MODE_SECOND);
    }
    typeText("abc");
    EXPECT_EQ(lineText(editors[1], 0), dump0);
    EXPECT_EQ(editors[1].cursorColumn, 5);
    EXPECT_EQ(lineText(editors[0], 0), "BRK") << "text does not reach the unfocused editor";
    EXPECT_EQ(editors[0].lineCount, 1);
}

// --- Other events ------------------------------------------------------------------------

TEST_F(InputTest, QuitRequestReturnsZeroEverythingElseOne) {
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_EQ(processEvent(&quit), 0);

    SDL_Event other{};
    other.type = SDL_MOUSEMOTION;
    EXPECT_EQ(processEvent(&other), 1);
    // The key is F5, whose press would assemble and start the machine, so an unchanged mode shows
    // that the release was not treated as a press. The mode has to be checked before the F7 press
    // below, which clears the halt bit.
    other.type = SDL_KEYUP;
    other.key.keysym.sym = SDLK_F5;
    EXPECT_EQ(processEvent(&other), 1);
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND) << "releasing a key does nothing";
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    EXPECT_EQ(processEvent(&exposed), 1);
    EXPECT_EQ(pressKey(SDLK_F7), 1);
    EXPECT_EQ(typeText("x"), 1);
}

TEST_F(InputTest, WindowResizeRefreshesTheDumpAndScrollingShowsTheRest) {
    // Written straight into memory, which leaves the text of the memory view as it was until
    // something refreshes it.
    cpu.memory[3 * 16] = 0xAB;    // a visible row
    cpu.memory[1000 * 16] = 0xCD; // far below the visible window
    SDL_Event exposed{};
    exposed.type = SDL_WINDOWEVENT;
    exposed.window.event = SDL_WINDOWEVENT_EXPOSED;
    processEvent(&exposed);
    EXPECT_EQ(lineText(editors[1], 3).substr(0, 12), "0000030   00")
        << "other window events refresh nothing";

    SDL_Event resized{};
    resized.type = SDL_WINDOWEVENT;
    resized.window.event = SDL_WINDOWEVENT_RESIZED;
    resized.window.data1 = 1600;
    resized.window.data2 = 900;
    EXPECT_EQ(processEvent(&resized), 1);
    // The size change dumps the visible rows again, so the 0xAB now appears. The number of lines
    // does not depend on the window size.
    EXPECT_EQ(lineText(editors[1], 3), expectedDumpLine(3));
    EXPECT_EQ(editors[1].lineCount, 131070);
    // Fourteen pages down, line 1000 is in view and shows what memory holds there.
    pressKey(SDLK_TAB);
    for (int i = 0; i < 14; i++)
        pressKey(SDLK_PAGEDOWN);
    ASSERT_EQ(editors[1].scrollTop, 980);
    EXPECT_EQ(lineText(editors[1], 1000), expectedDumpLine(1000));
}

// --- Keypad translation ------------------------------------------------------------------

TEST(KeypadTranslation, KeypadKeysStandForTheirMainKeyboardKeys) {
    struct Case {
        SDL_Keycode keypad;
        SDL_Keycode plain;
    };
    std::vector<Case> cases = {
        {0x40000054, '/'},  {0x400000D6, '/'},  {0x40000055, '*'},  {0x400000D5, '*'},
        {0x40000056, '-'},  {0x400000D4, '-'},  {0x40000057, '+'},  {0x400000D3, '+'},
        {0x40000058, 0x0D}, {0x40000062, '0'},  {0x40000063, '.'},  {0x40000067, '='},
        {0x40000085, ','},  {0x400000B6, '('},  {0x400000B7, ')'},  {0x400000B8, '['},
        {0x400000B9, ']'},  {0x400000BA, 0x09}, {0x400000BB, 0x08}, {0x400000C2, '^'},
        {0x400000C4, '%'},  {0x400000C5, '<'},  {0x400000C6, '>'},  {0x400000C7, '&'},
        {0x400000C8, '&'},  {0x400000C9, 0x5C}, {0x400000CA, 0x5C}, {0x400000CB, ':'},
        {0x400000CC, '#'},  {0x400000CD, ' '},  {0x400000CE, '@'},  {0x400000CF, '!'},
    };
    // Keypad 1 to 9 have consecutive codes, 0x40000059 to 0x40000061. Zero comes after nine, at
    // 0x40000062, and is therefore listed in the table above instead of being computed here.
    for (SDL_Keycode digit = 1; digit <= 9; ++digit) {
        cases.push_back({0x40000058 + digit, '0' + digit});
    }
    // The keypad letters A to F occupy 0x400000BC to 0x400000C1 and become lower case, so keypad
    // D, 0x400000BF, is handled like SDLK_d.
    for (SDL_Keycode letter = 0; letter < 6; ++letter) {
        cases.push_back({0x400000BC + letter, 'a' + letter});
    }
    // These keypad keys have no counterpart on the main keyboard and give 0. That differs from the
    // codes further down, which come back unchanged.
    for (SDL_Keycode none = 0x400000D0; none <= 0x400000D2; ++none) {
        cases.push_back({none, 0});
    }
    for (SDL_Keycode none = 0x400000D7; none <= 0x400000DD; ++none) {
        cases.push_back({none, 0});
    }
    // Not translated: keypad ^, 00 and 000, and keys of the main keyboard.
    const SDL_Keycode unchanged[] = {0x400000C3, 0x400000B0, 0x400000B1, 0x40000053,
                                     0x40000064, 0x4000003E, 0x0D,       0x1B,
                                     'a',        'd',        '5',        0};
    for (SDL_Keycode same : unchanged) {
        cases.push_back({same, same});
    }
    for (const Case &c : cases) {
        EXPECT_EQ(ConvertKPToNonKP(c.keypad), c.plain) << std::hex << "key 0x" << c.keypad;
    }
}

} // namespace
