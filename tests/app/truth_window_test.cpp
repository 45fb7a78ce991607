// What the window shows a student is true, in the real window: the blue bar on the line of the
// instruction that runs next (also when a not-taken branch or a RET left an offset in pc), the
// same line in the stop messages and in orlet-run's stop line; a reset that clears memory clearing
// the displays, the framebuffer and the tones too.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "tests/support/process.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

namespace {

using orlet_test::colourName;
using orlet_test::rgba;
using orlet_test::Screen;

class Truth : public orlet_test::WindowTest {
  protected:
    // A key as a keyboard sends it: down, then up.
    void pressKey(SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
        pushKey(key, modifiers);
        SDL_Event up{};
        up.key = SDL_KeyboardEvent{SDL_KEYUP,
                                   0,
                                   SDL_GetWindowID(window),
                                   SDL_RELEASED,
                                   0,
                                   0,
                                   0,
                                   SDL_Keysym{SDL_GetScancodeFromKey(key), key, modifiers, 0}};
        ASSERT_EQ(SDL_PushEvent(&up), 1) << SDL_GetError();
        runFrames(1);
    }
    // F8 until the status line's speed is speed (the cycle is STP, SEC, FRM, full).
    void speedTo(uint8_t speed) {
        for (int i = 0; i < 4 && speedOf(cpu.mode) != speed; i++)
            pressKey(SDLK_F8);
        ASSERT_EQ(speedOf(cpu.mode), speed);
    }
    // Loads text into the code editor as Ctrl+L does, from a file named on the caret line.
    void loadText(const std::string &text) {
        {
            std::ofstream out(workDir / "prog.qsm", std::ios::binary);
            out << text;
        }
        pressKey(SDLK_HOME, KMOD_LCTRL);
        pushText("PROG ");
        pressKey(SDLK_l, KMOD_LCTRL);
        pressKey(SDLK_HOME, KMOD_LCTRL);
    }
    // Loads a fixture program of the runner's.
    void loadProgram(const std::string &name) {
        std::ifstream in(std::string(ORLET_RUNNER_DATA) + "/" + name, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        ASSERT_FALSE(text.str().empty()) << name;
        loadText(text.str());
    }
    // Frames until the machine stops, and one more that tells the stop.
    bool runUntilStopped(int limit = 500) {
        for (int i = 0; i < limit && (cpu.mode & MODE_STOPPED) == 0; i++)
            runFrames(1);
        runFrames(1);
        return (cpu.mode & MODE_STOPPED) != 0;
    }
    // Checks that both panes draw their bar on the slot the next step fetches, and that its
    // source line is line (0-based).
    void expectBarOn(int32_t line) {
        EXPECT_EQ(next_line(&cpu), line) << "pc " << cpu.pc;
        Screen screen = readScreen();
        const int32_t row = line - editors[0].scrollTop;
        const int y = 80 + 2 + 13 * row + 6;
        EXPECT_EQ(screen.at(410, y), rgba(EXECUTION_BAR))
            << "code editor line " << line << ": " << colourName(screen.at(410, y));
        const uint32_t slot = next_slot(&cpu);
        const int dumpRow = static_cast<int>(slot / 2) - editors[1].scrollTop;
        const int x = MEMORY_PANE_AT.x + (slot % 2 == 0 ? 90 : 314);
        const int dumpY = 80 + 2 + 9 * dumpRow + 3;
        EXPECT_EQ(screen.at(x, dumpY), rgba(EXECUTION_BAR))
            << "memory view slot " << slot << ": " << colourName(screen.at(x, dumpY));
    }
    // orlet-run's stop_line for the fixture program.
    static std::string runnerStopLine(const std::string &name) {
        const orlet_test::CommandResult r =
            orlet_test::runCommand(std::string("cd '") + ORLET_RUNNER_DATA + "' && '" +
                                   ORLET_RUN_PATH + "' --json " + name);
        const std::string key = "\"stop_line\":";
        const size_t at = r.output.find(key);
        if (at == std::string::npos) return "no stop_line in: " + r.output;
        const size_t end = r.output.find(',', at);
        return r.output.substr(at + key.size(), end - at - key.size());
    }
};

struct NextLineCase {
    const char *name;
    const char *file;      // under tests/data/runner
    int32_t breakLine;     // 0-based line given a breakpoint with F2, or -1
    int stepsAfterF5;      // F7 presses at STP after F5 (which runs one); -1: F5 at full speed
    int32_t barLine;       // 0-based line the bar is on then
    const char *firstStop; // the message then, or nullptr when it is not a stop's
    const char *lastStop;  // the message once F7 at full speed has run to the end
    const char *stopLine;  // orlet-run's stop_line
};

void PrintTo(const NextLineCase &c, std::ostream *os) {
    *os << c.name;
}

class NextLine : public Truth, public testing::WithParamInterface<NextLineCase> {};

TEST_P(NextLine, TheBarTheMessageAndTheRunnerNameTheSameLine) {
    const NextLineCase &c = GetParam();
    loadProgram(c.file);
    if (c.breakLine >= 0) {
        for (int i = 0; i < c.breakLine; i++)
            pressKey(SDLK_DOWN);
        pressKey(SDLK_F2);
        pressKey(SDLK_HOME, KMOD_LCTRL);
    }
    if (c.stepsAfterF5 >= 0) {
        speedTo(MODE_STEP);
        pressKey(SDLK_F5);
        for (int i = 0; i < c.stepsAfterF5; i++)
            pressKey(SDLK_F7);
    } else {
        speedTo(0);
        pressKey(SDLK_F5);
        ASSERT_TRUE(runUntilStopped());
    }
    runFrames(1);
    expectBarOn(c.barLine);
    if (c.firstStop != nullptr) {
        EXPECT_STREQ(messageLine, c.firstStop);
    }

    speedTo(0);
    pressKey(SDLK_F7);
    ASSERT_TRUE(runUntilStopped());
    EXPECT_STREQ(messageLine, c.lastStop);
    EXPECT_EQ(runnerStopLine(c.file), c.stopLine);
}

INSTANTIATE_TEST_SUITE_P(
    AfterEveryKindOfTransfer, NextLine,
    testing::Values(NextLineCase{"BranchNotTaken", "next_line/branch_not_taken.qsm", -1, 2, 3,
                                 nullptr, "Halted at line 4 after 4 instructions", "4"},
                    NextLineCase{"Ret", "next_line/ret.qsm", -1, 1, 1, nullptr,
                                 "Halted at line 2 after 3 instructions", "2"},
                    NextLineCase{"Call", "next_line/call.qsm", -1, 0, 3, nullptr,
                                 "Halted at line 2 after 3 instructions", "2"},
                    NextLineCase{"RelativeJmp", "next_line/relative_jmp.qsm", -1, 0, 2, nullptr,
                                 "Halted at line 3 after 2 instructions", "3"},
                    NextLineCase{"DivisionByZeroAfterABranchNotTaken",
                                 "next_line/divzero_after_branch.qsm", -1, 1, 2, nullptr,
                                 "Line 3: Error: Division by zero!", "3"},
                    NextLineCase{"BreakpointOnTheLineAfterARet", "next_line/break_after_ret.qsm", 1,
                                 -1, 1, "Breakpoint at line 2",
                                 "Halted at line 3 after 4 instructions", "3"}),
    [](const testing::TestParamInfo<NextLineCase> &info) { return info.param.name; });

TEST_F(Truth, F4AndF10LeaveTheBarOnTheLineTheyStopBefore) {
    // F4 to the caret line after a branch that was not taken: pc carries the offset there.
    loadText("CMP R1 R1\nJNE END\nNOP\nNOP\nEND: HLT\n");
    for (int i = 0; i < 3; i++)
        pressKey(SDLK_DOWN);
    speedTo(0);
    pressKey(SDLK_RETURN, KMOD_LCTRL);
    pressKey(SDLK_F4, KMOD_LSHIFT); // from address 0 to the caret line
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(cpu.pc, 20u) << "4 before the second NOP's slot (24), the offset riding in pc";
    expectBarOn(3);

    // F10 over a CALL: the bar on the line after it, where the RET brought pc (slot + 4).
    loadText("CALL SUB\nNOP\nHLT\nSUB: RET\n");
    speedTo(MODE_STEP);
    pressKey(SDLK_RETURN, KMOD_LCTRL);
    pressKey(SDLK_F10, KMOD_LSHIFT);
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(cpu.pc, 4u) << "the RET's return address, slot 0 + 4";
    expectBarOn(1);
}

// ---- a file is read as it would have been typed -------------------------------------------------

TEST_F(Truth, ALoadDropsAByteOrderMarkAndMakesTabsSpaces) {
    speedTo(0);
    loadText("\xEF\xBB\xBF\tMOV\t5\tR2\n\tHLT\n");
    EXPECT_STREQ(editors[0].lines[0].text, " MOV 5 R2");
    EXPECT_STREQ(editors[0].lines[1].text, " HLT");
    pressKey(SDLK_F5);
    EXPECT_STREQ(messageLine, "Assembled 2 instructions (16 bytes)");
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(cpu.regs[2], 5);
}

// ---- every error at once
// -------------------------------------------------------------------------

class EveryError : public Truth {
  protected:
    // The colour right of the text on code editor row `row`.
    uint32_t rowColour(int row) {
        Screen screen = readScreen();
        return screen.at(410, CODE_PANE_AT.y + 2 + 13 * row + 6);
    }
    void expectCaretOn(int32_t line, const char *message) {
        EXPECT_EQ(editors[0].cursorLine, line);
        EXPECT_EQ(editors[0].cursorColumn, 0);
        EXPECT_STREQ(messageLine, message);
    }
};

TEST_F(EveryError, EveryLineIsMarkedCountedAndVisitedWithCtrlE) {
    loadText("NOP\nHTL\nNOP R1\nADD R1\nHLT\n");
    pressKey(SDLK_F5);
    expectCaretOn(1, "2 errors, 1 warning: Line 2: Unknown instruction: HTL | Line 3: NOP takes "
                     "no operands; R1 is ignored | Line 4: Error: ADD requires two operands.");
    EXPECT_EQ(messageKind, MessageKind::Error);
    EXPECT_EQ(cpu.mode & MODE_ERROR, MODE_ERROR) << "F5 ran a program that did not assemble";
    const uint32_t expected[5] = {0, rgba(ERROR_BAR), rgba(WARNING_BAR), rgba(ERROR_BAR), 0};
    for (int row = 0; row < 5; row++) {
        const uint32_t colour = rowColour(row);
        if (expected[row] != 0)
            EXPECT_EQ(colour, expected[row]) << "row " << row << ": " << colourName(colour);
        else
            EXPECT_TRUE(colour != rgba(ERROR_BAR) && colour != rgba(WARNING_BAR))
                << "row " << row << ": " << colourName(colour);
    }

    pressKey(SDLK_e, KMOD_LCTRL);
    expectCaretOn(2, "Line 3: NOP takes no operands; R1 is ignored");
    pressKey(SDLK_e, KMOD_LCTRL);
    expectCaretOn(3, "Line 4: Error: ADD requires two operands.");
    pressKey(SDLK_e, KMOD_LCTRL);
    expectCaretOn(1, "Line 2: Unknown instruction: HTL"); // round to the first
    pressKey(SDLK_e, KMOD_LCTRL | KMOD_LSHIFT);
    expectCaretOn(3, "Line 4: Error: ADD requires two operands."); // back round to the last
    EXPECT_EQ(rowColour(2), rgba(WARNING_BAR)) << "the bars stay while the caret visits them";
    EXPECT_EQ(rowColour(1), rgba(ERROR_BAR));

    // From the memory view the key brings the focus back to the code editor's caret.
    pressKey(SDLK_TAB);
    pressKey(SDLK_e, KMOD_LCTRL);
    EXPECT_EQ(activeEditorIndex, 0);
    expectCaretOn(1, "Line 2: Unknown instruction: HTL");

    // An edit makes them old news.
    pushText("X");
    runFrames(1);
    for (int row = 0; row < 5; row++) {
        const uint32_t colour = rowColour(row);
        EXPECT_TRUE(colour != rgba(ERROR_BAR) && colour != rgba(WARNING_BAR))
            << "row " << row << " after an edit: " << colourName(colour);
    }
    pressKey(SDLK_e, KMOD_LCTRL);
    EXPECT_EQ(editors[0].cursorLine, 1);
    EXPECT_STREQ(messageLine, "No line has an error or a warning of the last assembly");
}

TEST_F(EveryError, AWarnedProgramRunsAndKeepsItsAmberBars) {
    loadText("MOV 5 R1\nJMP LOOP:\nDIV R1 0\nHLT\n");
    pressKey(SDLK_RETURN, KMOD_LCTRL);
    EXPECT_STREQ(messageLine,
                 "Assembled 3 instructions (24 bytes), 2 warnings: Line 2: JMP LOOP: defines a "
                 "label named 'JMP LOOP' and holds no JMP; a jump target has no colon: JMP LOOP "
                 "| Line 3: DIV R1 0 divides by zero: the machine stops with an error when it "
                 "gets here");
    EXPECT_EQ(messageKind, MessageKind::Warning);
    EXPECT_EQ(rowColour(1), rgba(WARNING_BAR)) << colourName(rowColour(1));
    EXPECT_EQ(rowColour(2), rgba(WARNING_BAR)) << colourName(rowColour(2));
    pressKey(SDLK_e, KMOD_LCTRL);
    expectCaretOn(1, "Line 2: JMP LOOP: defines a label named 'JMP LOOP' and holds no JMP; a "
                     "jump target has no colon: JMP LOOP");
}

// ---- what the machine keeps silent at run time
// ---------------------------------------------------

TEST_F(Truth, AFullStackAndAnEmptyOneAreSaidOnceEachWithTheirLines) {
    loadProgram("stack.qsm");
    speedTo(MODE_FRAME); // one instruction a frame on the UI thread: each message can be seen
    // The messages the frames show, each once as it comes.
    const auto runAndListMessages = [this]() {
        std::vector<std::string> told;
        for (int i = 0; i < 400 && (cpu.mode & MODE_STOPPED) == 0; i++) {
            runFrames(1);
            if (told.empty() || told.back() != messageLine) told.push_back(messageLine);
        }
        runFrames(1);
        if (told.back() != messageLine) told.push_back(messageLine);
        return told;
    };
    pressKey(SDLK_F5);
    const std::string call = "Line 10: CALL with the stack full (14 calls deep): nothing was saved";
    const std::string ret =
        "Line 4: RET with the stack empty: nothing was restored, the next line runs";
    EXPECT_EQ(runAndListMessages(),
              (std::vector<std::string>{"Assembled 10 instructions (80 bytes)", call, ret,
                                        "Halted at line 5 after 92 instructions"}));

    // Once a run: F7 from the halt runs the program again from 0 and says so again (the halt's
    // message gone as soon as the machine runs).
    pressKey(SDLK_F7);
    EXPECT_EQ(runAndListMessages(),
              (std::vector<std::string>{"", call, ret, "Halted at line 5 after 184 instructions"}));
}

// ---- the message line stays true
// ------------------------------------------------------------------

TEST_F(Truth, WhereTheMachineStandsIsToldAndGoesWhenItMovesOn) {
    loadText("LOOP: INC R1\nINC R2\nINC R3\nJMP LOOP\n");
    pressKey(SDLK_DOWN);
    pressKey(SDLK_DOWN);
    pressKey(SDLK_F2); // a breakpoint on INC R3
    speedTo(0);
    pressKey(SDLK_F5);
    ASSERT_TRUE(runUntilStopped());
    EXPECT_STREQ(messageLine, "Breakpoint at line 3");
    speedTo(MODE_STEP); // F8 moves nothing: the message stays
    EXPECT_STREQ(messageLine, "Breakpoint at line 3");
    pressKey(SDLK_F7); // one step: the machine is no longer at the breakpoint
    runFrames(1);
    EXPECT_STREQ(messageLine, "") << "the breakpoint's message stayed after the step";
    EXPECT_EQ(next_line(&cpu), 3);

    // F6 says where it went back to, each time.
    pressKey(SDLK_F6);
    runFrames(1);
    EXPECT_EQ(next_line(&cpu), 2);
    EXPECT_STREQ(messageLine, "Back at line 3; 2 more instructions can be taken back");
    pressKey(SDLK_F6);
    runFrames(1);
    EXPECT_STREQ(messageLine, "Back at line 2; 1 more instruction can be taken back");
    pressKey(SDLK_F7);
    runFrames(1);
    EXPECT_STREQ(messageLine, "") << "F7 moved on from where F6 left the machine";

    // Escape on a running machine says where it paused, on the bar's line.
    pressKey(SDLK_F2); // the breakpoint off again: the caret is still on line 3
    speedTo(MODE_FRAME);
    pressKey(SDLK_F7);
    runFrames(5);
    pressKey(SDLK_ESCAPE);
    runFrames(1);
    char paused[32];
    std::snprintf(paused, sizeof paused, "Paused at line %d", next_line(&cpu) + 1);
    EXPECT_STREQ(messageLine, paused);
    expectBarOn(next_line(&cpu));
    pressKey(SDLK_F7);
    runFrames(2);
    EXPECT_STREQ(messageLine, "");
}

// ---- a reset clears what memory drives ----------------------------------------------------------

// Lights display A, draws two pixels of a diagonal and starts a tone on voice 0.
const char *const LIGHTS_UP = "MOV 0X3F R4\nMOV R4 [0XDF12]\nMOV 0XFF R5\nMOV R5 [0XEF00]\n"
                              "MOV R5 [0XEFA1]\nMOV 9 R6\nMOV R6 [0XDF02]\nMOV 1 R7\n"
                              "MOV R7 [0XDF05]\nHLT\n";

struct ResetCase {
    const char *name;
    SDL_Keycode key;
    uint16_t modifiers;
    bool clears;
};

void PrintTo(const ResetCase &c, std::ostream *os) {
    *os << c.name;
}

class Reset : public Truth, public testing::WithParamInterface<ResetCase> {
  protected:
    // Red pixels of display A's segments.
    static int litPixelsOfDisplayA(const Screen &screen) {
        int lit = 0;
        for (int y = 240; y < 360; y++)
            for (int x = DISPLAY_AT[0].x; x < DISPLAY_AT[0].x + DISPLAY_W; x++)
                lit += screen.at(x, y) == rgba(255, 0, 0) ? 1 : 0;
        return lit;
    }
};

TEST_P(Reset, ThatClearsMemoryClearsTheDisplaysThePictureAndTheTones) {
    const ResetCase &c = GetParam();
    speedTo(0);
    loadText(LIGHTS_UP);
    pressKey(SDLK_F5);
    ASSERT_TRUE(runUntilStopped());
    const uint16_t switches = switchesA.state;
    Screen before = readScreen();
    ASSERT_GT(litPixelsOfDisplayA(before), 0) << "display A was never lit";
    const uint32_t white = before.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y);
    ASSERT_NE(white, rgba(0, 0, 0)) << "the pixel was never drawn";
    ASSERT_EQ(audioData.tones[0].volume.load(), 9);
    ASSERT_EQ(audioData.tones[0].frequency.load(), 0x100);

    loadText("HLT\n"); // a program that drives no device
    pressKey(c.key, c.modifiers);
    runUntilStopped();
    runFrames(2);
    Screen after = readScreen();
    if (c.clears) {
        EXPECT_EQ(litPixelsOfDisplayA(after), 0) << "display A keeps the old digit";
        EXPECT_EQ(after.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y), rgba(0, 0, 0))
            << colourName(after.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y));
        EXPECT_EQ(after.at(FRAMEBUFFER_AT.x + 1, 51), rgba(0, 0, 0))
            << colourName(after.at(FRAMEBUFFER_AT.x + 1, 51));
        EXPECT_EQ(displayA.value, 0);
        EXPECT_EQ(audioData.tones[0].volume.load(), 0) << "the old tone still sounds";
        EXPECT_EQ(audioData.tones[0].frequency.load(), 0);
    } else {
        EXPECT_GT(litPixelsOfDisplayA(after), 0) << "assembling over memory keeps the devices";
        EXPECT_EQ(after.at(FRAMEBUFFER_AT.x + 1, 51), white)
            << colourName(after.at(FRAMEBUFFER_AT.x + 1, 51));
        EXPECT_EQ(audioData.tones[0].volume.load(), 9);
    }
    EXPECT_EQ(switchesA.state, switches) << "the switches are the user's: a reset keeps them";
    // A full redraw shows the same.
    pushResize(1280, 720);
    runFrames(2);
    Screen redrawn = readScreen();
    EXPECT_EQ(litPixelsOfDisplayA(redrawn) > 0, !c.clears);
}

INSTANTIATE_TEST_SUITE_P(
    EveryAssemblyAndReset, Reset,
    testing::Values(ResetCase{"F5", SDLK_F5, KMOD_NONE, true},
                    ResetCase{"CtrlReturn", SDLK_RETURN, KMOD_LCTRL, true},
                    ResetCase{"CtrlEscape", SDLK_ESCAPE, KMOD_LCTRL, true},
                    ResetCase{"ShiftEscape", SDLK_ESCAPE, KMOD_LSHIFT, true},
                    ResetCase{"CtrlF5", SDLK_F5, KMOD_LCTRL, false},
                    ResetCase{"CtrlShiftReturn", SDLK_RETURN, KMOD_LCTRL | KMOD_LSHIFT, false}),
    [](const testing::TestParamInfo<ResetCase> &info) { return info.param.name; });

} // namespace
