// The debugger in the real window: F2 breakpoints stopping at their slot at every speed (the
// worker's full speed too) and F7 going on, their marks in the code editor, breakpoints moving
// with their lines and surviving re-assembly, F4 and F10 over nested calls and a RET, and F6
// taking back what the worker and the frames ran; every way of loading a new text clearing the
// history and the old text's breakpoints, and a load of nothing keeping both.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/sevenseg.h"
#include "machine/debugger.h"
#include "machine/memory.h"
#include "tests/support/tempdir.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

namespace {

using orlet_test::rgba;

// Four lines counting in a loop; line 3 (INC R3) is slot 2.
const std::vector<std::string> COUNTING = {"; COUNTING", "LOOP: INC R1", "INC R2", "INC R3",
                                           "JMP LOOP"};

class DebuggerWindow : public orlet_test::WindowTest {
  protected:
    void caretTo(int line) {
        FrameLock lock;
        move_cursor(&editors[0], line, 0, false, renderer);
    }
    // COUNTING assembled and run at frame speed with a breakpoint on INC R3, stopped there with
    // the instructions before it in the history.
    void stopAtTheBreakpoint() {
        loadCode(COUNTING, 3);
        pushKeyStroke(SDLK_F2);
        setSpeed(MODE_FRAME);
        pushKeyStroke(SDLK_F5);
        ASSERT_TRUE(runUntilStopped());
        runFrames(1); // the frame after the stop tells it
        ASSERT_EQ(machine()->pc, 16u) << "stopped at the breakpoint before INC R3";
        FrameLock lock;
        ASSERT_EQ(history_length(&debugger), 2u);
    }
    // The speed bits set to speed (0: full speed), the rest of the mode kept.
    void setSpeed(uint8_t speed) {
        FrameLock lock;
        cpu.mode =
            static_cast<uint8_t>((cpu.mode & ~(MODE_STEP | MODE_SECOND | MODE_FRAME)) | speed);
    }
    // A copy of the machine as it stands, read under the lock (on the heap: it is over 3 MB).
    std::unique_ptr<CpuState> machine() {
        FrameLock lock;
        return std::make_unique<CpuState>(cpu);
    }
    uint8_t reg(int r) {
        FrameLock lock;
        return cpu.regs[r];
    }
};

struct SpeedCase {
    const char *name;
    uint8_t speed;
    bool worker;
};

TEST_F(DebuggerWindow, BreakpointsStopBeforeTheirSlotAtEverySpeedAndF7GoesOn) {
    const SpeedCase cases[] = {
        {"SEC", MODE_SECOND, false},
        {"FRM", MODE_FRAME, false},
        {"full speed through the worker", 0, true},
    };
    for (const SpeedCase &c : cases) {
        SCOPED_TRACE(c.name);
        loadCode(COUNTING, 3);
        pushKey(SDLK_F2);
        runFrames(1);
        setSpeed(c.speed);
        if (c.worker && !cpu_thread.joinable()) startCpuWorker();
        pushKey(SDLK_F5);
        ASSERT_TRUE(runUntilStopped());
        runFrames(1); // the frame after a stop the worker made shows it
        const std::string printed = messageLine;
        auto m = machine();
        EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
        EXPECT_EQ(m->pc, 16u) << "stopped before INC R3";
        EXPECT_EQ(m->cycles, 2u);
        EXPECT_EQ(m->regs[3], 0);
        EXPECT_NE(printed.find("Breakpoint at line 4"), std::string::npos) << printed;
        // F7 runs the breakpoint's instruction and stops there the next time round.
        pushKey(SDLK_F7);
        ASSERT_TRUE(runUntilStopped());
        m = machine();
        EXPECT_EQ(m->regs[3], 1);
        EXPECT_EQ(m->regs[1], 2);
        EXPECT_EQ(m->pc, 16u);
        EXPECT_EQ(m->cycles, 6u);
        {
            FrameLock lock;
            cpu.mode |= MODE_PAUSE;
            pushKey(SDLK_F2); // the breakpoint off again for the next case
        }
        runFrames(1);
    }
}

TEST_F(DebuggerWindow, AtStepSpeedF7StepsThroughABreakpointLine) {
    loadCode(COUNTING, 3);
    pushKey(SDLK_F2);
    setSpeed(MODE_STEP);
    pushKey(SDLK_F5); // INC R1
    runFrames(2);
    pushKey(SDLK_F7); // INC R2, now before the breakpoint
    runFrames(2);
    EXPECT_EQ(machine()->pc, 16u);
    pushKey(SDLK_F7); // INC R3 runs
    runFrames(2);
    auto m = machine();
    EXPECT_EQ(m->regs[3], 1);
    EXPECT_EQ(m->pc, 24u);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
}

TEST_F(DebuggerWindow, ABreakpointIsMarkedWithoutHidingTextOrThePcBar) {
    loadCode(COUNTING, 1);
    pushKey(SDLK_RETURN, KMOD_LCTRL); // assembled: pc 0 is slot 0, on line 1
    runFrames(1);
    const orlet_test::Screen plain = readScreen();
    pushKey(SDLK_F2); // line 1, the slot pc stands at after the assembly
    runFrames(1);
    const orlet_test::Screen marked = readScreen();
    // Line 1's row in the code editor: 12-pixel glyphs in 13-pixel rows from y = 80 + 2.
    const int rowTop = 80 + 2 + 13;
    const int middle = rowTop + 6;
    for (int x : {CODE_PANE_AT.x - 6, CODE_PANE_AT.x - 4, CODE_PANE_AT.x - 1, CODE_PANE_AT.x + 1}) {
        EXPECT_EQ(marked.at(x, middle), rgba(230, 30, 30))
            << "x " << x << ": " << orlet_test::colourName(marked.at(x, middle));
    }
    EXPECT_NE(plain.at(CODE_PANE_AT.x - 4, middle), rgba(230, 30, 30)) << "no mark before F2";
    // The text and the blue bar of pc (pc is 0, slot 0 on line 1) are as they were.
    for (int y = rowTop; y < rowTop + 12; y++)
        for (int x = CODE_TEXT_X; x < CODE_PANE_AT.x + 460; x++)
            ASSERT_EQ(marked.at(x, y), plain.at(x, y)) << "pixel (" << x << ", " << y << ")";
    EXPECT_EQ(marked.at(100, middle - 5) == rgba(0, 64, 128) ||
                  marked.at(200, middle - 5) == rgba(0, 64, 128),
              true)
        << "the pc bar shows on the marked line";
    // Other lines carry no mark.
    EXPECT_NE(marked.at(CODE_PANE_AT.x - 4, middle + 13), rgba(230, 30, 30));
}

TEST_F(DebuggerWindow, BreakpointsMoveWithTheirLinesAndSurviveReassembly) {
    loadCode(COUNTING, 3);
    pushKey(SDLK_F2);
    runFrames(1);
    caretTo(0);
    pushKey(SDLK_END);
    pushKey(SDLK_RETURN); // a new line 1 above the breakpoint
    pushKey(SDLK_RETURN); // and another
    runFrames(1);
    {
        FrameLock lock;
        EXPECT_TRUE(line_has_breakpoint(&editors[0], 5));
        EXPECT_FALSE(line_has_breakpoint(&editors[0], 3));
    }
    pushKey(SDLK_BACKSPACE); // one of them removed again
    runFrames(1);
    {
        FrameLock lock;
        EXPECT_TRUE(line_has_breakpoint(&editors[0], 4));
        EXPECT_EQ(std::string(editors[0].lines[4].text), "INC R3");
    }
    setSpeed(MODE_FRAME);
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round == 0 ? "first assembly" : "assembled again");
        pushKey(SDLK_F5);
        ASSERT_TRUE(runUntilStopped());
        auto m = machine();
        EXPECT_EQ(m->pc, 16u);
        EXPECT_EQ(m->regs[2], 1);
        EXPECT_EQ(m->regs[3], 0);
    }
}

// Every way a new text comes into the code editor: the machine's history of the old text is
// gone (F6 has nothing to take back) and its breakpoints with it (the old program, still in
// memory, runs on past the slot that had one), and the load is one step of undo.
TEST_F(DebuggerWindow, EveryLoadClearsTheHistoryAndTheOldTextsBreakpoints) {
    struct LoadCase {
        const char *name;
        std::function<void()> load;
    };
    const LoadCase cases[] = {
        {"Ctrl+L on a typed name",
         [this] {
             caretTo(4);
             pushKeyStroke(SDLK_END);
             pushKeyStroke(SDLK_RETURN);
             typeKeys("other");
             pushKeyStroke(SDLK_l, KMOD_LCTRL);
             runFrames(1);
         }},
        {"a dropped file",
         [this] {
             pushDrop((workDir / "other.qsm").string());
             runFrames(1);
         }},
        {"the file list",
         [this] {
             pushKeyStroke(SDLK_o, KMOD_LCTRL);
             typeKeys("other");
             pushKeyStroke(SDLK_RETURN);
             runFrames(1);
         }},
        {"the start file",
         [] {
             FrameLock lock;
             loadStartFile("other.qsm");
         }},
    };
    orlet_test::writeFile(workDir / "other.qsm", "NOP\nHLT\n");
    for (const LoadCase &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(stopAtTheBreakpoint());

        c.load();
        {
            FrameLock lock;
            // Unsaved text was saved first; a dropped file is named by its path.
            const std::string message = messageLine;
            EXPECT_NE(message.find("Loaded "), std::string::npos) << message;
            EXPECT_NE(message.find("other.qsm: 2 lines"), std::string::npos) << message;
            ASSERT_EQ(std::string(editors[0].lines[0].text), "NOP");
        }
        const uint32_t cycles = machine()->cycles;
        pushKeyStroke(SDLK_F6);
        runFrames(1);
        {
            FrameLock lock;
            EXPECT_STREQ(messageLine, "No earlier instruction in the history");
        }
        EXPECT_EQ(machine()->cycles, cycles) << "F6 took back an instruction of the old text";
        pushKeyStroke(SDLK_F7);
        EXPECT_FALSE(runUntilStopped(40)) << "stopped at the old text's breakpoint";
        {
            FrameLock lock;
            cpu.mode |= MODE_PAUSE;
        }
        pushKeyStroke(SDLK_z, KMOD_LCTRL);
        runFrames(1);
        FrameLock lock;
        EXPECT_EQ(std::string(editors[0].lines[0].text), "; COUNTING") << "undo before the load";
    }
}

// A load that loads nothing (a name with no file) leaves the machine's history and the
// breakpoints as they were.
TEST_F(DebuggerWindow, AFailedLoadKeepsTheHistoryAndTheBreakpoints) {
    ASSERT_NO_FATAL_FAILURE(stopAtTheBreakpoint());
    caretTo(4);
    pushKeyStroke(SDLK_END);
    pushKeyStroke(SDLK_RETURN);
    typeKeys("missing");
    pushKeyStroke(SDLK_l, KMOD_LCTRL);
    runFrames(1);
    {
        FrameLock lock;
        EXPECT_STREQ(messageLine, "Cannot open missing.qsm: No such file or directory");
        EXPECT_EQ(history_length(&debugger), 2u);
    }
    // F7 runs on to the breakpoint the next time round.
    pushKeyStroke(SDLK_F7);
    ASSERT_TRUE(runUntilStopped(40)) << "the breakpoint was lost";
    EXPECT_EQ(machine()->pc, 16u);
}

TEST_F(DebuggerWindow, F4RunsToTheCaretAtFullSpeedFromStepSpeed) {
    loadCode({"MOV 0 R1", "LOOP: ADD R1 1", "JNE LOOP", "CALL SUB", "INC R5", "HLT", "SUB: INC R7",
              "RET"},
             4);
    setSpeed(MODE_STEP);
    pushKey(SDLK_RETURN, KMOD_LCTRL); // assemble without running
    runFrames(1);
    startCpuWorker();
    pushKey(SDLK_F4);
    ASSERT_TRUE(runUntilStopped(600)) << "the run to the caret went at step speed";
    auto m = machine();
    EXPECT_EQ(next_fetch(m.get()), 32u) << "stopped before INC R5";
    EXPECT_EQ(m->regs[5], 0);
    EXPECT_EQ(m->regs[7], 1) << "the call before the line ran";
    EXPECT_EQ(m->cycles, 1u + 2 * 256 + 3) << "MOV, 256 rounds, CALL, INC, RET";
    EXPECT_EQ(m->mode & MODE_STEP, MODE_STEP) << "the speed stays STP";
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
}

TEST_F(DebuggerWindow, F10StepsOverNestedCallsAndOverARet) {
    loadCode({"MOV 1 R1",          // slot 0
              "CALL OUTER",        // 1
              "INC R3",            // 2
              "HLT",               // 3
              "OUTER: CALL INNER", // 4
              "INC R7",            // 5
              "RET",               // 6
              "INNER: INC R11",    // 7
              "RET"});             // 8
    setSpeed(MODE_STEP);
    pushKey(SDLK_F5); // MOV 1 R1, paused before the CALL
    runFrames(2);
    ASSERT_EQ(next_fetch(&cpu), 8u);
    pushKey(SDLK_F10); // over CALL OUTER, which calls INNER
    ASSERT_TRUE(runUntilStopped(600));
    runFrames(1);
    auto m = machine();
    EXPECT_EQ(next_fetch(m.get()), 16u);
    EXPECT_EQ(m->sp, 0u);
    EXPECT_EQ(m->regs[7], 1);
    EXPECT_EQ(m->regs[11], 1);
    EXPECT_EQ(m->regs[3], 0);
    EXPECT_EQ(m->mode & MODE_STEP, MODE_STEP);

    // Into OUTER with F7, over its CALL with F10, then F10 over INC and over the RET.
    pushKey(SDLK_F5);
    runFrames(2);
    pushKey(SDLK_F7); // CALL OUTER
    runFrames(2);
    ASSERT_EQ(next_fetch(&cpu), 32u);
    pushKey(SDLK_F10); // over CALL INNER
    ASSERT_TRUE(runUntilStopped(600));
    runFrames(1);
    EXPECT_EQ(next_fetch(&cpu), 40u);
    EXPECT_EQ(machine()->sp, 18u);
    pushKey(SDLK_F10); // INC R7: one step
    runFrames(1);
    EXPECT_EQ(next_fetch(&cpu), 48u);
    pushKey(SDLK_F10); // RET: one step, back after CALL OUTER
    runFrames(1);
    m = machine();
    EXPECT_EQ(next_fetch(m.get()), 16u);
    EXPECT_EQ(m->sp, 0u);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
}

TEST_F(DebuggerWindow, F6TakesBackADisplayAndAPixelOnScreen) {
    loadCode({"MOV 0XE0 R1", "MOV R1 [0XEF00]", "MOV 0X3F R2", "MOV R2 [0XDF12]", "HLT"});
    setSpeed(0);
    startCpuWorker();
    pushKey(SDLK_F5);
    ASSERT_TRUE(runUntilStopped());
    runFrames(1);
    EXPECT_EQ(readScreen().at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y), rgba(252, 0, 0))
        << "the program's red pixel";
    for (int i = 0; i < 5; i++)
        pushKey(SDLK_F6);
    runFrames(2);
    auto m = machine();
    EXPECT_EQ(m->pc, 0u);
    EXPECT_EQ(m->cycles, 0u);
    EXPECT_EQ(m->regs[1], 0);
    EXPECT_EQ(m->memory[0xEF00], 0);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
    EXPECT_EQ(displayA.value, 0);
    EXPECT_EQ(readScreen().at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y), rgba(0, 0, 0))
        << "the pixel is black again";
    // Past the start of the history nothing changes.
    pushKey(SDLK_F6);
    runFrames(1);
    EXPECT_EQ(machine()->pc, 0u);
    EXPECT_EQ(machine()->cycles, 0u);
}

// F7 on a halted machine runs it again from the start; F6 goes back over that restart into the
// first run, to the HLT that ended it.
TEST_F(DebuggerWindow, F6GoesBackOverARunFromTheStartToTheStop) {
    loadCode({"MOV 4 R1", "INC R1", "HLT"});
    setSpeed(0);
    startCpuWorker();
    pushKey(SDLK_F5);
    ASSERT_TRUE(runUntilStopped());
    pushKey(SDLK_F7);
    ASSERT_TRUE(runUntilStopped());
    runFrames(1);
    ASSERT_EQ(machine()->cycles, 6u);
    for (int i = 0; i < 4; i++)
        pushKey(SDLK_F6);
    runFrames(2);
    auto m = machine();
    EXPECT_EQ(m->cycles, 2u);
    EXPECT_EQ(m->pc, 16u) << "in front of the first run's HLT";
    EXPECT_EQ(m->regs[1], 5);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
}

TEST_F(DebuggerWindow, AMillionWorkerStepsStepBackToTheStart) {
    // 255 rounds of 256 rounds of 16 instructions (a store, a display, a CALL and its RET among
    // them), then HLT: 1,044,992 instructions, all inside the history.
    std::vector<std::string> lines = {"MOV 1 R2", "LOOP: ADD R1 1", "MOV R1 [0X2000]", "CALL SUB",
                                      "INC R9"};
    for (int i = 0; i < 8; i++)
        lines.push_back("NOP");
    for (const char *line :
         {"JNE LOOP", "ADD R2 1", "JNE LOOP", "HLT", "SUB: XOR R5 R1", "MOV R5 [0XDF13]", "RET"})
        lines.push_back(line);
    loadCode(lines);
    pushKey(SDLK_RETURN, KMOD_LCTRL);
    runFrames(1);
    const auto start = machine();
    setSpeed(0);
    startCpuWorker();
    pushKey(SDLK_F7);
    ASSERT_TRUE(runUntilStopped(100000));
    FrameLock lock;
    ASSERT_EQ(cpu.mode & MODE_STOPPED, MODE_HALT);
    ASSERT_EQ(cpu.cycles, 1044992u);
    uint32_t back = 0;
    while (step_back(&debugger, &cpu))
        back++;
    EXPECT_EQ(back, 1044992u) << "every step of the worker and the frames was recorded";
    EXPECT_EQ(cpu.pc, start->pc);
    EXPECT_EQ(cpu.cycles, 0u);
    EXPECT_EQ(cpu.sp, 0u);
    EXPECT_EQ(std::memcmp(cpu.regs, start->regs, sizeof cpu.regs), 0);
    EXPECT_EQ(std::memcmp(cpu.stack, start->stack, sizeof cpu.stack), 0);
    EXPECT_EQ(std::memcmp(cpu.memory, start->memory, MEMORY_SIZE), 0);
    EXPECT_EQ(displayB.value, 0);
}

} // namespace
