// The debugger: breakpoints laid onto slots through the line map, the pause before a breakpoint's
// instruction and the run past it, the step over pause point, and stepping back through the
// history, checked against a copy of the whole machine record and of the devices.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "assembler/assembler.h"
#include "machine/debugger.h"
#include "machine_fixture.h"

namespace {

// The devices a store can change, as the bus leaves them.
struct Devices {
    uint8_t displays[8];
    uint8_t volume[3];
    uint16_t frequency[3];
    uint32_t waveform[3];
    uint8_t phase[3];
    size_t samplesWritten;
    bool operator==(const Devices &) const = default;
};

Devices devices() {
    Devices d{};
    for (int i = 0; i < 8; i++)
        d.displays[i] = allDisplays[i]->value;
    for (int v = 0; v < 3; v++) {
        d.volume[v] = audioData.tones[v].volume.load();
        d.frequency[v] = audioData.tones[v].frequency.load();
        d.waveform[v] = audioData.tones[v].waveform.load();
        d.phase[v] = audioData.tones[v].phase.load();
    }
    d.samplesWritten = audioData.pcm.writeIndex.load();
    return d;
}

class Debugging : public MachineTest {
  protected:
    std::unique_ptr<Debugger> owned = std::make_unique<Debugger>();
    Debugger *d = owned.get();

    void SetUp() override {
        MachineTest::SetUp();
        ASSERT_TRUE(init_debugger(d));
    }
    void TearDown() override { destroy_debugger(d); }

    // Assembles source into the cleared machine and sets it running at full speed from 0.
    void assemble(const std::string &source) {
        ASSERT_GT(completePass(source.c_str(), m, 1), 0) << source;
        m->mode = 0;
        m->pc = 0;
        clear_history(d);
    }

    // Breakpoints on the given source lines (0-based).
    void breakOn(std::vector<int> lines, int lineCount = 64) {
        std::vector<uint8_t> marked(lineCount, 0);
        for (int line : lines)
            marked[line] = 1;
        map_breakpoints(d, m, marked.data(), lineCount);
    }

    // Steps until the machine stops or n instructions ran; the number that ran. Through
    // debug_step one by one, or with fastPath in one debug_run as the worker runs at full speed.
    bool fastPath = false;
    int run(int n) {
        if (fastPath) return static_cast<int>(debug_run(d, m, static_cast<uint32_t>(n)));
        int ran = 0;
        while (ran < n && debug_step(d, m))
            ran++;
        return ran;
    }

    // Steps back until the history is spent; the number of instructions taken back.
    uint64_t stepBackAll() {
        uint64_t back = 0;
        while (step_back(d, m))
            back++;
        return back;
    }

    // The run request of F7: stop bits cleared, the stopped-at instruction allowed to run.
    void resume() {
        m->mode &= static_cast<uint8_t>(~MODE_STOPPED);
        resume_debugger(d, m);
    }
};

// The tests that hold for both ways of running: one debug_step at a time, and the fast path
// through debug_run (breakpoints as slot hooks, the history recorded by the fast path itself).
class DebuggingBothWays : public Debugging, public testing::WithParamInterface<bool> {
  protected:
    void SetUp() override {
        Debugging::SetUp();
        fastPath = GetParam();
    }
};

INSTANTIATE_TEST_SUITE_P(Runs, DebuggingBothWays, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool> &info) {
                             return std::string(info.param ? "FastPath" : "DebugStep");
                         });

// The machine record equal to a copy but for the mode, which stepping back leaves paused.
void expectSameMachine(const CpuState &before, const CpuState &now, const std::string &what) {
    EXPECT_EQ(now.pc, before.pc) << what;
    EXPECT_EQ(now.sp, before.sp) << what;
    EXPECT_EQ(now.flags, before.flags) << what;
    EXPECT_EQ(now.cycles, before.cycles) << what;
    EXPECT_EQ(std::memcmp(now.regs, before.regs, sizeof now.regs), 0) << what << ": registers";
    EXPECT_EQ(std::memcmp(now.stack, before.stack, sizeof now.stack), 0) << what << ": stack";
    for (uint32_t a = 0; a < MEMORY_SIZE; a++) {
        if (now.memory[a] != before.memory[a]) {
            ADD_FAILURE() << what << ": memory[0x" << std::hex << a << "] is " << int(now.memory[a])
                          << ", was " << int(before.memory[a]);
            break;
        }
    }
    EXPECT_EQ(now.mode, (before.mode & ~MODE_STOPPED) | MODE_PAUSE) << what;
}

// --- Stepping back ---------------------------------------------------------------------------

struct BackCase {
    const char *name;
    const char *source; // runs `steps` instructions from a cleared machine
    int setup;          // instructions run first, not taken back
    int steps;          // instructions then run and taken back one by one
};

TEST_P(DebuggingBothWays, EachInstructionStepsBackToTheWholeMachineBeforeIt) {
    const BackCase cases[] = {
        {"ALU with flags", "MOV 200 R1\nMOV 100 R2\nADD R1 R2\nSUB R1 44\nCMP R1 R2\n", 2, 3},
        {"MOV to memory", "MOV 7 R1\nMOV R1 [0X3000]\nMOV 9 R1\nMOV R1 [0X3000]\n", 1, 3},
        {"framebuffer pixel", "MOV 0XE0 R1\nMOV R1 [0XEF00]\nMOV 3 R1\nMOV R1 [0X152FF]\n", 1, 3},
        {"display", "MOV 0X3F R1\nMOV R1 [0XDF12]\nMOV 6 R1\nMOV R1 [0XDF19]\n", 1, 3},
        {"tone registers",
         "MOV 200 R1\nMOV R1 [0XDF02]\nMOV 0XB8 R1\nMOV R1 [0XDF06]\n"
         "MOV 1 R1\nMOV R1 [0XDF05]\nMOV 2 R1\nMOV R1 [0XDF05]\n",
         0, 8},
        {"memory operands",
         "MOV 5 R1\nMOV R1 [0X40]\nINC [0X40]\nDEC [0X40]\nBITS [0X40] 7\n"
         "BITC [0X40] 0\nMOV [0X40] R9\n",
         2, 5},
        {"registers", "MOV 0X3C R1\nMOV 9 R2\nSWAP R1 R2\nSWAPN R2\nMOV R2 R3\nNOT R3\nINC R3\n", 2,
         5},
        // KEEP's RET restores no register that changed (R3 is not in a frame).
        {"CALL and RET with the stack",
         "MOV 1 R1\nCALL SUB\nCALL SUB\nHLT\nSUB: MOV 9 R1\nCALL KEEP\nMOV 8 R2\nCALL LEAF\n"
         "RET\nLEAF: MOV 7 R4\nRET\nKEEP: INC R3\nRET\n",
         1, 21},
        // What a CALL's frame overwrites is kept in its low part (return address, R0-R15,
        // flags) unless a higher register changed, and what a RET restores only when it changes:
        // LOW's RET changes R1 only, SUB's RET R40 only; in the third round each CALL overwrites
        // the frame it pushes (R3 is not in a frame).
        {"CALL and RET keeping what changed",
         "MOV 3 R9\nMOV 7 R12\nAGAIN: CALL SUB\nINC R3\nCMP R3 R9\nJNE AGAIN\nHLT\n"
         "SUB: CALL LOW\nMOV 6 R40\nRET\nLOW: MOV 5 R1\nRET\n",
         2, 27},
        // The second CALL overwrites a frame whose R50 differs: the whole frame is kept.
        {"CALL keeping a whole frame",
         "MOV 2 R9\nAGAIN: CALL SUB\nINC R50\nCMP R50 R9\nJNE AGAIN\nHLT\n"
         "SUB: MOV 5 R1\nMOV 6 R40\nRET\n",
         1, 14},
        {"branches taken and not",
         "MOV 1 R1\nMOV 2 R2\nCMP R1 R2\nJE NOWHERE\nJL THERE\nNOP\nTHERE: JMPBS R2 1 OVER\n"
         "NOP\nOVER: JMPBC R2 1 NOWHERE\nNOWHERE: JMP -8\n",
         2, 6},
        // What an instruction overwrote is read off its slot when it is stepped back over,
        // unless it stored into that very slot: its own address operand, its own opcode.
        {"stores into their own slots", "MOV 7 R1\nMOV R1 [0XA]\nINC [0X10]\nNOP\n", 1, 2},
        {"stops: division by zero, HLT", "MOV 4 R1\nDIV R1 0\n", 1, 1},
        {"HLT", "MOV 4 R1\nHLT\n", 1, 1},
    };
    for (const BackCase &c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        testing::internal::CaptureStdout();
        assemble(c.source);
        ASSERT_EQ(run(c.setup), c.setup);
        // Copies of the machine and the devices before each instruction taken back.
        std::vector<std::unique_ptr<CpuState>> before;
        std::vector<Devices> devicesBefore;
        for (int i = 0; i < c.steps; i++) {
            before.push_back(std::make_unique<CpuState>(*m));
            devicesBefore.push_back(devices());
            m->mode &= static_cast<uint8_t>(~MODE_STOPPED); // a stop is no concern here
            ASSERT_EQ(run(1), 1) << "instruction " << i;
        }
        testing::internal::GetCapturedStdout();
        const size_t samples = audioData.pcm.writeIndex.load();
        for (int i = c.steps - 1; i >= 0; i--) {
            ASSERT_TRUE(step_back(d, m)) << "back over instruction " << i;
            expectSameMachine(*before[i], *m, "before instruction " + std::to_string(i));
            Devices now = devices();
            now.samplesWritten = devicesBefore[i].samplesWritten;
            EXPECT_TRUE(now == devicesBefore[i]) << "devices before instruction " << i;
            EXPECT_EQ(audioData.pcm.writeIndex.load(), samples) << "stepping back queues nothing";
        }
        TearDown();
    }
}

// A run from the start after HLT moves pc without an instruction; stepping back goes back over
// the restart to the stop, as the window's F7 and F6 do.
TEST_P(DebuggingBothWays, StepsBackOverARunFromTheStart) {
    assemble("MOV 4 R1\nINC R1\nHLT\n");
    ASSERT_EQ(run(3), 3);
    const auto halted = std::make_unique<CpuState>(*m);
    const uint32_t pcBefore = m->pc;
    start_run(m, false);
    history_pc_moved(d, pcBefore);
    resume_debugger(d, m);
    ASSERT_EQ(m->pc, 0u);
    ASSERT_EQ(run(2), 2);
    ASSERT_TRUE(step_back(d, m));
    ASSERT_TRUE(step_back(d, m));
    EXPECT_EQ(m->pc, 0u) << "back at the restart";
    EXPECT_EQ(m->regs[1], 5) << "R1 as the HLT left it";
    ASSERT_TRUE(step_back(d, m));
    EXPECT_EQ(m->pc, halted->pc - 8) << "back in front of the HLT";
    EXPECT_EQ(m->regs[1], 5);
    ASSERT_TRUE(step_back(d, m));
    EXPECT_EQ(m->pc, 8u);
    EXPECT_EQ(m->regs[1], 4);
}

// Instructions run with the history off are not in it: the history before them is no longer the
// machine's past, and F6 has nothing to take back.
TEST_P(DebuggingBothWays, InstructionsRunWithoutTheHistoryEndIt) {
    assemble("MOV 4 R1\nINC R1\nINC R1\nHLT\n");
    ASSERT_EQ(run(2), 2);
    d->historyOn = false;
    ASSERT_EQ(run(1), 1);
    d->historyOn = true;
    EXPECT_EQ(history_length(d), 0u);
    const auto now = std::make_unique<CpuState>(*m);
    EXPECT_FALSE(step_back(d, m));
    EXPECT_EQ(std::memcmp(now.get(), m, sizeof *m), 0);
}

TEST_P(DebuggingBothWays, AQueuedSampleStaysQueued) {
    assemble("MOV 0X12 R1\nMOV R1 [0XDF01]\nMOV 0X34 R1\nMOV R1 [0XDF00]\n");
    run(4);
    ASSERT_EQ(audioData.pcm.writeIndex.load(), 1u);
    for (int i = 0; i < 4; i++)
        ASSERT_TRUE(step_back(d, m));
    EXPECT_EQ(audioData.pcm.writeIndex.load(), 1u) << "the sample was played; it stays queued";
    EXPECT_EQ(m->memory[0xDF00], 0);
    EXPECT_EQ(m->memory[0xDF01], 0);
}

// A loop with every kind of record: stores, a display, nested calls, branches both ways.
const char *const BUSY_LOOP = "LOOP: ADD R1 1\n"
                              "MOV R1 [0X2000]\n"
                              "MOV R1 [0XDF12]\n"
                              "MOV R1 R3\n"
                              "AND R3 3\n"
                              "JNE SKIP\n"
                              "CALL OUTER\n"
                              "SKIP: INC [0X2001]\n"
                              "JMP LOOP\n"
                              "OUTER: ADD R5 R1\n"
                              "CALL INNER\n"
                              "RET\n"
                              "INNER: XOR R6 R1\n"
                              "MOV R6 [0XEF00]\n"
                              "RET\n";

TEST_P(DebuggingBothWays, AMillionInstructionsStepBackToTheStart) {
    assemble(BUSY_LOOP);
    const auto start = std::make_unique<CpuState>(*m);
    const Devices startDevices = devices();
    ASSERT_EQ(run(1000000), 1000000);
    ASSERT_EQ(history_length(d), 1000000u);
    EXPECT_EQ(stepBackAll(), 1000000u);
    expectSameMachine(*start, *m, "back at the start");
    EXPECT_TRUE(devices() == startDevices);

    // Past the start nothing changes, however often it is asked.
    const auto atStart = std::make_unique<CpuState>(*m);
    for (int i = 0; i < 3; i++)
        EXPECT_FALSE(step_back(d, m));
    EXPECT_EQ(std::memcmp(atStart.get(), m, sizeof *m), 0);
    // And the machine runs on from there as it did the first time.
    m->mode = 0;
    ASSERT_EQ(run(1000), 1000);
    ASSERT_EQ(history_length(d), 1000u);
}

TEST_P(DebuggingBothWays, AnOverflowingHistoryKeepsTheLatestInstructions) {
    assemble(BUSY_LOOP);
    const uint64_t total = HISTORY_RECORDS + 5000;
    ASSERT_EQ(run(5000), 5000);
    const auto oldest = std::make_unique<CpuState>(*m); // the oldest state the ring still holds
    ASSERT_EQ(run(HISTORY_RECORDS), int(HISTORY_RECORDS));
    ASSERT_EQ(m->cycles, total);
    EXPECT_EQ(stepBackAll(), uint64_t(HISTORY_RECORDS));
    expectSameMachine(*oldest, *m, "the oldest record taken back");
}

// First a light loop (one CALL in 40 instructions, 2,048,601 instructions in all), whose payload
// ring stays at its first size and wraps; then a heavy one, where every CALL keeps its whole frame
// and every RET all the registers (R40 and R41 change in between), nearly 7 payload words an
// instruction. Across the change the ring grows, moving what it holds, up to its largest, and
// later wraps there; either way it holds all that the record ring holds.
TEST_P(DebuggingBothWays, AHistoryWhosePayloadRingGrowsStepsBackToItsStart) {
    std::string nops;
    for (int i = 0; i < 36; i++)
        nops += "NOP\n";
    assemble("MOV 200 R12\nLIGHT: CALL TINY\n" + nops +
             "ADD R10 1\nJNE LIGHT\nINC R11\nCMP R11 R12\nJNE LIGHT\n"
             "HEAVY: INC R40\nCALL SUB\nJMP HEAVY\nSUB: INC R41\nRET\nTINY: RET\n");
    ASSERT_EQ(run(2040000), 2040000);
    ASSERT_GT(d->history.wordTop, uint64_t(payload_capacity(&d->history)))
        << "the light loop wrapped the ring";
    auto runAndStepBack = [&](const char *what, uint64_t wordsAtLeast) {
        SCOPED_TRACE(what);
        const auto oldest = std::make_unique<CpuState>(*m);
        ASSERT_EQ(run(HISTORY_RECORDS), int(HISTORY_RECORDS));
        EXPECT_EQ(d->history.wordShift, PAYLOAD_LAST_SHIFT);
        EXPECT_GT(d->history.wordTop, wordsAtLeast);
        EXPECT_EQ(stepBackAll(), uint64_t(HISTORY_RECORDS));
        expectSameMachine(*oldest, *m, "the oldest record taken back");
        m->mode = 0;
    };
    runAndStepBack("growing", 0);
    ASSERT_EQ(run(HISTORY_RECORDS), int(HISTORY_RECORDS));
    runAndStepBack("wrapping at the largest", HISTORY_WORDS);
}

TEST_F(Debugging, AssemblingClearsTheHistory) {
    assemble("INC R1\nINC R2\n");
    run(10);
    clear_history(d);
    const auto now = std::make_unique<CpuState>(*m);
    EXPECT_FALSE(step_back(d, m));
    EXPECT_EQ(std::memcmp(now.get(), m, sizeof *m), 0);
}

// --- Breakpoints -------------------------------------------------------------------------------

TEST_P(DebuggingBothWays, ABreakpointPausesBeforeItsSlotAndARunGoesPastIt) {
    // Line 3 holds the slot 2 instruction; the loop comes back to it every three instructions.
    assemble("; COUNTING\nLOOP: INC R1\nINC R2\nINC R3\nJMP LOOP\n");
    breakOn({3});
    EXPECT_EQ(run(100), 2) << "INC R1 and INC R2 run, INC R3 waits";
    EXPECT_EQ(m->pc, 16u);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
    EXPECT_EQ(m->cycles, 2u) << "the breakpoint's instruction did not run";
    EXPECT_EQ(m->regs[3], 0);
    EXPECT_EQ(take_breakpoint_stop(d), 2u);
    EXPECT_EQ(take_breakpoint_stop(d), NO_SLOT) << "a stop is reported once";

    resume();
    EXPECT_EQ(run(100), 4) << "INC R3, JMP, INC R1, INC R2, then the breakpoint again";
    EXPECT_EQ(m->regs[3], 1);
    EXPECT_EQ(m->pc, 16u);
    EXPECT_EQ(m->cycles, 6u);
}

TEST_P(DebuggingBothWays, LinesWithoutAnInstructionStopAtTheNextInstructionBelow) {
    const char *source = "MOV 1 R1\n"    // line 0, slot 0
                         "\n"            // line 1: blank
                         "; A COMMENT\n" // line 2
                         "HERE:\n"       // line 3: a label alone
                         "MOV 2 R2\n"    // line 4, slot 1
                         "MOV 3 R3\n"    // line 5, slot 2
                         "\n";           // line 6: nothing below it
    for (int line : {1, 2, 3, 4}) {
        SCOPED_TRACE(line);
        assemble(source);
        breakOn({line});
        EXPECT_EQ(run(10), 1);
        EXPECT_EQ(m->pc, 8u);
        EXPECT_EQ(slot_of_line(m, line), 1u);
    }
    assemble(source);
    breakOn({6});
    EXPECT_EQ(slot_of_line(m, 6), NO_SLOT);
    EXPECT_EQ(run(10), 10) << "a breakpoint below the last instruction stops nothing";
}

TEST_P(DebuggingBothWays, StepOverPausesAfterTheCallAtTheSameDepth) {
    // A subroutine that calls itself: the slot after its CALL comes round first at a deeper
    // stack (the inner call returning), which is not the pause point.
    assemble("MOV 3 R9\n"      // slot 0
             "CALL REC\n"      // 1
             "HLT\n"           // 2
             "REC: SUB R9 1\n" // 3
             "JE DONE\n"       // 4
             "CALL REC\n"      // 5: stepped over at depth 18
             "INC R3\n"        // 6: the pause point; R3 is kept by no frame
             "DONE: RET\n");   // 7
    ASSERT_EQ(run(4), 4);
    ASSERT_EQ(next_fetch(m), 40u);
    ASSERT_EQ(m->sp, 18u);
    set_step_over(d, next_fetch(m), m->sp);
    ASSERT_TRUE(running_to(d));
    run(100);
    EXPECT_EQ(next_fetch(m), 48u);
    EXPECT_EQ(m->sp, 18u);
    EXPECT_EQ(m->regs[3], 1) << "the deeper call's INC ran, the stepped-over one's not yet";
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
    EXPECT_FALSE(running_to(d)) << "the pause point is used up";
    EXPECT_EQ(take_breakpoint_stop(d), NO_SLOT) << "a step over is no breakpoint";
}

TEST_P(DebuggingBothWays, ARunToALineEndedOtherwiseIsForgotten) {
    assemble("INC R1\nHLT\nINC R2\n");
    set_once_breakpoint(d, 2);
    EXPECT_EQ(run(10), 2);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_HALT);
    EXPECT_FALSE(running_to(d));
    EXPECT_EQ(d->breakpoints[2], 0) << "the one-time breakpoint went with the stop";

    // The same with the history off, when debug_step looks the slot up in the interpreter.
    d->historyOn = false;
    init_cpu(m);
    assemble("INC R1\nHLT\nINC R2\n");
    set_once_breakpoint(d, 2);
    EXPECT_EQ(run(10), 2);
    EXPECT_EQ(m->mode & MODE_STOPPED, MODE_HALT);
    EXPECT_FALSE(running_to(d)) << "without the history too";
    EXPECT_EQ(d->breakpoints[2], 0);
}

} // namespace

// --- Watches, running back, who wrote a byte, line counts ------------------------------------

// A loop of 201 instructions in front of every watch case, so the fast path is well under way.
constexpr const char *WARM_UP = "MOV 100 R2\nWARM: SUB R2 1\nJNE WARM\n";
constexpr int WARM_UP_LINES = 3;

struct WatchCase {
    const char *name;
    const char *body; // after WARM_UP; ends in HLT
    uint32_t address; // watched
    int line;         // of the body (0-based) whose instruction changes it; -1: none does
    uint8_t before;
    uint8_t after;
};

TEST_P(DebuggingBothWays, AnInstructionThatChangesAWatchedBytePausesRightAfterIt) {
    const WatchCase cases[] = {
        {"a store", "MOV 42 R1\nMOV R1 [0X3000]\nHLT\n", 0x3000, 1, 0, 42},
        {"INC on memory", "NOP\nINC [0X3000]\nHLT\n", 0x3000, 1, 0, 1},
        {"DEC on memory", "NOP\nDEC [0X3000]\nHLT\n", 0x3000, 1, 0, 0xFF},
        {"BITS on memory", "NOP\nBITS [0X3000] 3\nHLT\n", 0x3000, 1, 0, 8},
        {"a framebuffer pixel", "MOV 0XE0 R1\nMOV R1 [0XEF05]\nHLT\n", 0xEF05, 1, 0, 0xE0},
        {"a display", "MOV 0X3F R1\nMOV R1 [0XDF12]\nHLT\n", 0xDF12, 1, 0, 0x3F},
        {"a tone register", "MOV 9 R1\nMOV R1 [0XDF02]\nHLT\n", 0xDF02, 1, 0, 9},
        {"a store into the storing slot itself (run by step)", "MOV 5 R1\nMOV R1 [0X13]\nHLT\n",
         0x13, 1, 0, 5},
        {"the same value again changes nothing", "MOV 0 R1\nMOV R1 [0X3000]\nHLT\n", 0x3000, -1, 0,
         0},
        {"another address", "MOV 7 R1\nMOV R1 [0X3001]\nHLT\n", 0x3000, -1, 0, 0},
    };
    for (const WatchCase &c : cases) {
        SCOPED_TRACE(c.name);
        init_cpu(m);
        ASSERT_TRUE(init_debugger(d));
        assemble(std::string(WARM_UP) + c.body);
        ASSERT_EQ(toggle_watch(d, c.address), WatchChange::SET);
        run(100000);
        WatchHit hit{};
        if (c.line < 0) {
            EXPECT_TRUE(m->mode & MODE_HALT);
            EXPECT_FALSE(take_watch_hit(d, &hit));
            continue;
        }
        ASSERT_EQ(m->mode & MODE_STOPPED, MODE_PAUSE);
        ASSERT_TRUE(take_watch_hit(d, &hit));
        EXPECT_FALSE(take_watch_hit(d, &hit)) << "a hit is reported once";
        EXPECT_EQ(hit.address, c.address);
        EXPECT_EQ(hit.before, c.before);
        EXPECT_EQ(hit.after, c.after);
        EXPECT_EQ(m->lineMap[hit.fetch / 8], static_cast<uint32_t>(WARM_UP_LINES + c.line));
        EXPECT_EQ(next_fetch(m), hit.fetch + 8) << "paused in front of the next instruction";
        EXPECT_EQ(m->memory[c.address], c.after);
        EXPECT_EQ(m->cycles, 201u + c.line + 1);
    }
}

TEST_F(Debugging, WatchesAreSetClearedAndLimited) {
    for (uint32_t i = 0; i < WATCH_LIMIT; i++)
        EXPECT_EQ(toggle_watch(d, 0x3000 + i), WatchChange::SET);
    EXPECT_EQ(toggle_watch(d, 0x4000), WatchChange::FULL);
    EXPECT_EQ(toggle_watch(d, MEMORY_SIZE), WatchChange::OUTSIDE);
    EXPECT_EQ(toggle_watch(d, 0x3005), WatchChange::CLEARED);
    EXPECT_FALSE(is_watched(d, 0x3005));
    EXPECT_TRUE(is_watched(d, 0x300F));
    EXPECT_EQ(toggle_watch(d, 0x4000), WatchChange::SET);
    clear_watches(d);
    EXPECT_FALSE(is_watched(d, 0x4000));
    EXPECT_FALSE(d->probed);
}

// 0 MOV 50 R3, 1 MOV 0 R1, 2 LOOP: INC R1, 3 MOV R1 [0X3000], 4 CMP, 5 JNE, 6 HLT: 203
// instructions to the halt.
constexpr const char *STORE_LOOP =
    "MOV 50 R3\nMOV 0 R1\nLOOP: INC R1\nMOV R1 [0X3000]\nCMP R1 R3\nJNE LOOP\nHLT\n";

TEST_P(DebuggingBothWays, RunningBackStopsAtABreakpointAWatchOrTheStart) {
    assemble(STORE_LOOP);
    ASSERT_EQ(run(1000), 203);
    // A breakpoint on the store: in front of its last run, four instructions back.
    breakOn({3});
    BackResult back = run_back(d, m);
    EXPECT_EQ(back.stop, BackStop::BREAKPOINT);
    EXPECT_EQ(back.steps, 4u);
    EXPECT_EQ(m->lineMap[next_fetch(m) / 8], 3u);
    EXPECT_EQ(m->memory[0x3000], 49);
    EXPECT_TRUE(m->mode & MODE_PAUSE);
    // Once more: the loop's previous round.
    back = run_back(d, m);
    EXPECT_EQ(back.steps, 4u);
    EXPECT_EQ(m->memory[0x3000], 48);

    // A watch: in front of the instruction that changed it, the byte holding its old value; F7
    // executes it again.
    breakOn({});
    toggle_watch(d, 0x3000);
    back = run_back(d, m);
    EXPECT_EQ(back.stop, BackStop::WATCH);
    EXPECT_EQ(back.steps, 4u);
    EXPECT_EQ(back.hit.address, 0x3000u);
    EXPECT_EQ(back.hit.before, 47);
    EXPECT_EQ(back.hit.after, 48);
    EXPECT_EQ(m->memory[0x3000], 47);
    EXPECT_EQ(back.hit.fetch, next_fetch(m));
    resume();
    ASSERT_TRUE(debug_step(d, m));
    EXPECT_EQ(m->memory[0x3000], 48);

    // Nothing set: back to the start of the history, the machine as it was assembled.
    toggle_watch(d, 0x3000);
    back = run_back(d, m);
    EXPECT_EQ(back.stop, BackStop::START);
    EXPECT_EQ(back.steps, 203u - 3 * 4 + 1);
    EXPECT_EQ(m->pc, 0u);
    EXPECT_EQ(m->cycles, 0u);
    EXPECT_EQ(m->memory[0x3000], 0);
    back = run_back(d, m);
    EXPECT_EQ(back.steps, 0u) << "nothing left to go back over";
}

TEST_P(DebuggingBothWays, WhoWroteAByteAfterTheProgramChangedItsOwnStore) {
    // The store of line 1 goes to 0x3000 the first time; line 6 then rewrites its address
    // operand (the byte at 11) to make it 0x3100, and the second time it stores there.
    assemble("MOV 7 R1\nSTORE: MOV R1 [0X3000]\nMOV 9 R5\nCMP R1 R5\nJE DONE\n"
             "MOV 0X31 R2\nMOV R2 [0XB]\nMOV 9 R1\nJMP STORE\nDONE: HLT\n");
    ASSERT_EQ(run(100), 14);
    ASSERT_EQ(m->memory[0x3000], 7);
    ASSERT_EQ(m->memory[0x3100], 9);
    const CpuState before = *m;
    WatchHit hit{};
    uint64_t steps = 0;
    EXPECT_FALSE(back_to_writer(d, m, 0x3200, &hit, &steps));
    EXPECT_EQ(std::memcmp(&before, m, sizeof before), 0) << "nothing changes when none wrote it";
    EXPECT_EQ(history_length(d), 14u);

    ASSERT_TRUE(back_to_writer(d, m, 0x3100, &hit, &steps));
    EXPECT_EQ(steps, 5u);
    EXPECT_EQ(hit.after, 9);
    EXPECT_EQ(m->memory[0x3100], 0);
    ASSERT_TRUE(back_to_writer(d, m, 0x3000, &hit, &steps));
    EXPECT_EQ(steps, 8u) << "the first run of the store, before its address was rewritten";
    EXPECT_EQ(hit.fetch, 8u);
    EXPECT_EQ(hit.address, 0x3000u);
    EXPECT_EQ(hit.before, 0);
    EXPECT_EQ(hit.after, 7);
    EXPECT_EQ(m->memory[0x3000], 0);
    EXPECT_EQ(m->memory[11], 0x30);
    EXPECT_EQ(next_fetch(m), 8u);
    resume();
    ASSERT_TRUE(debug_step(d, m)); // F7 writes it again
    EXPECT_EQ(m->memory[0x3000], 7);
}

TEST_P(DebuggingBothWays, WhoWroteAByteAfterTheHistoryWrapped) {
    // Line 1 writes 0x3000 once; the loop then writes 0x3001 for 1.2 million instructions.
    assemble("MOV 1 R1\nMOV R1 [0X3000]\nL: INC R2\nMOV R2 [0X3001]\nJMP L\n");
    ASSERT_EQ(run(1200000), 1200000);
    ASSERT_EQ(history_length(d), uint64_t(HISTORY_RECORDS));
    WatchHit hit{};
    uint64_t steps = 0;
    const uint32_t pc = m->pc;
    EXPECT_FALSE(back_to_writer(d, m, 0x3000, &hit, &steps)) << "its store left the history";
    EXPECT_EQ(m->pc, pc);
    EXPECT_EQ(m->cycles, 1200000u);
    ASSERT_TRUE(back_to_writer(d, m, 0x3001, &hit, &steps));
    EXPECT_EQ(steps, 3u); // the INC, the JMP, the store
    EXPECT_EQ(m->lineMap[hit.fetch / 8], 3u);
    EXPECT_EQ(hit.after, static_cast<uint8_t>(hit.before + 1));
}

TEST_P(DebuggingBothWays, LineCountsOfALoopOfTwoInBatchesOfEverySize) {
    for (int batch = 1; batch <= 9; batch++) {
        assemble("MOV 5 R1\nLOOP: SUB R1 1\nJNE LOOP\nHLT\n");
        ASSERT_TRUE(set_line_counts(d, true));
        clear_line_counts(d);
        int ran = 0;
        for (int i = 0; i < 20 && !(m->mode & MODE_STOPPED); i++)
            ran += run(batch);
        EXPECT_EQ(ran, 12) << "batches of " << batch;
        const uint64_t expected[] = {1, 5, 5, 1};
        for (uint32_t slot = 0; slot < 4; slot++)
            EXPECT_EQ(slot_count(d, m, slot), expected[slot])
                << "line " << slot << ", batches of " << batch;
        set_line_counts(d, false);
    }
}

TEST_P(DebuggingBothWays, LineCountsCountEachRunOfEachSlot) {
    assemble(STORE_LOOP);
    ASSERT_TRUE(set_line_counts(d, true));
    ASSERT_EQ(run(1000), 203);
    const uint64_t expected[] = {1, 1, 50, 50, 50, 50, 1};
    for (uint32_t slot = 0; slot < 7; slot++)
        EXPECT_EQ(slot_count(d, m, slot), expected[slot]) << "line " << slot;
    EXPECT_EQ(slot_count(d, m, 7), 0u);
    // Off, nothing counts; F5 starts them over.
    set_line_counts(d, false);
    m->mode = 0;
    m->pc = 0;
    run(1000);
    EXPECT_EQ(slot_count(d, m, 2), 50u);
    clear_line_counts(d);
    EXPECT_EQ(slot_count(d, m, 2), 0u);
}
