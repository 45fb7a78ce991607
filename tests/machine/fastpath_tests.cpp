// The fast path (run_steps) against step: random machines and random programs, programs that
// change their own code included, compared record and devices after every batch; and the
// promises run_steps makes to its callers (why it returns, hooks, forgetting).
#include <gtest/gtest.h>

#include <memory>

#include "machine_fixture.h"
#include "tests/support/differential.h"

namespace {

struct TwoMachines : testing::Test {
    std::unique_ptr<CpuState> slowOwned = std::make_unique<CpuState>();
    std::unique_ptr<CpuState> fastOwned = std::make_unique<CpuState>();
    CpuState *slow = slowOwned.get();
    CpuState *fast = fastOwned.get();
    std::vector<uint32_t> hooked;

    void SetUp() override { differential::devicesAtRest(); }
    void TearDown() override {
        for (uint32_t slot : hooked)
            set_slot_hook(fast, slot, false);
        forget_decoded_slots(fast);
    }
};

TEST_F(TwoMachines, RandomMachinesMatchStepAfterEveryBatch) {
    for (uint64_t seed = 1; seed <= 600; seed++) {
        differential::Random rng{seed * 0x9E3779B97F4A7C15ULL};
        differential::devicesAtRest();
        differential::randomMachine(rng, slow, fast);
        if (rng.chance(20)) {
            for (int i = 0; i < 3; i++) {
                const uint32_t slot =
                    (slow->programSize / 8 == 0) ? 0 : rng.below(slow->programSize / 8);
                set_slot_hook(fast, slot, true);
                hooked.push_back(slot);
            }
        }
        for (int round = 0; round < 12; round++) {
            const uint32_t budget = rng.chance(30) ? 1 + rng.below(8) : 1 + rng.below(4000);
            const std::string difference = differential::batch(slow, fast, budget);
            ASSERT_EQ(difference, "") << "machine of seed " << seed << ", batch " << round;
            // A stopped machine is let go on, as F7 does, so the run goes past its stops.
            if ((slow->mode & MODE_STOPPED) && rng.chance(70)) {
                slow->mode &= static_cast<uint8_t>(~MODE_STOPPED);
                fast->mode = slow->mode;
            }
        }
        for (uint32_t slot : hooked)
            set_slot_hook(fast, slot, false);
        hooked.clear();
    }
}

// Short programs whose every step matters, each run in batches of every size from 1 to 40.
struct Case {
    const char *name;
    std::vector<std::vector<uint8_t>> slots;
};

const std::vector<Case> &writtenCases() {
    static const std::vector<Case> cases = {
        // The store rewrites the ADD's immediate in the slot after it on every round.
        {"store into the next slot",
         {{0x20, 1}, {0x05, 1, 0x12, 0, 0}, {0x0A, 2, 0}, {0x1E, 0, 0, 0}}},
        // CMP and JNE run as a pair until R1 reaches R2; then a store turns the JNE into a JE,
        // which the pair must run from then on.
        {"store rewrites the branch of a pair",
         {{0x03, 0x25, 4},
          {0x20, 1},
          {0x24, 1, 2},
          {0x26, 8, 0, 0},
          {0x05, 4, 24, 0, 0},
          {0x1E, 8, 0, 0}}},
        // ADD and JE as a pair, entered at the JE itself by the JMP as well.
        {"jump into the branch of a pair",
         {{0x0A, 1, 1}, {0x25, 0, 0, 0}, {0x20, 5}, {0x1E, 8, 0, 0}}},
        // ADD and JNE looping alone, four rounds, then on past the loop and round again.
        {"a pair looping alone", {{0x0A, 1, 64}, {0x26, 0, 0, 0}, {0x20, 2}, {0x1E, 0, 0, 0}}},
        // The same loop entered with the offset 4 a not-taken JE leaves, and left by that JE
        // taken.
        {"a pair looping alone entered off the boundary",
         {{0x25, 24, 0, 0}, {0x0A, 1, 64}, {0x26, 8, 0, 0}, {0x20, 2}, {0x1E, 0, 0, 0}}},
        // A branch back to 4, which step fetches from the pair's own slot: the pair loops with
        // the offset 4 in pc.
        {"a pair looping alone by offset 4",
         {{0x00}, {0x0A, 1, 64}, {0x26, 4, 0, 0}, {0x20, 2}, {0x1E, 0, 0, 0}}},
        // ADD and JL as a loop of their own inside a subroutine (one round: an ADD never sets
        // the negative flag): the RET restores the R1 the ADD changed.
        {"a pair looping alone in a subroutine",
         {{0x33, 16, 0, 0}, {0x1E, 0, 0, 0}, {0x0A, 1, 64}, {0x30, 16, 0, 0}, {0x34}}},
        // CMP and JL around and around: only the budget ends the loop.
        {"a pair looping forever", {{0x24, 1, 2}, {0x30, 0, 0, 0}}},
        // Loops of a pair alone of the other first instructions and branches, one after the
        // other: ADD R1 R2 and JNE four rounds; ADD R3 R3 (its operand the loop's own register)
        // and JG eight; SUB R4 64 and JNE four; SUB R5 R2 and JL, CMP and JGE, CMP and JLE one
        // each (not taken); then AND R7 15 and JE until the budget ends it.
        {"pairs looping alone of every kind",
         {{0x03, 64, 2},
          {0x09, 1, 2},
          {0x26, 8, 0, 0},
          {0x03, 1, 3},
          {0x09, 3, 3},
          {0x2F, 32, 0, 0},
          {0x0C, 4, 64},
          {0x26, 48, 0, 0},
          {0x0B, 5, 2},
          {0x30, 64, 0, 0},
          {0x24, 1, 2},
          {0x31, 80, 0, 0},
          {0x24, 2, 1},
          {0x32, 96, 0, 0},
          {0x15, 7, 15},
          {0x25, 112, 0, 0}}},
        // ADD and JGE, and AND of a register that holds 0 and JLE: taken every round.
        {"ADD and JGE looping alone", {{0x0A, 1, 7}, {0x31, 0, 0, 0}}},
        {"AND and JLE looping alone", {{0x14, 1, 3}, {0x32, 0, 0, 0}}},
        // INC of the opcode byte of slot 2 walks it through the opcodes (NOP, BRK, HLT, ...).
        {"INC walks an opcode", {{0x21, 16, 0, 0}, {0x00}, {0x00}, {0x1E, 0, 0, 0}}},
        // A not-taken branch leaves the offset 4 in pc until the JMP.
        {"offset 4 rides along",
         {{0x03, 5, 1}, {0x25, 0x40, 0, 0}, {0x20, 2}, {0x20, 3}, {0x1E, 0, 0, 0}}},
        // CALL and RET, nested until the stack is full, R3 and R7 left to the subroutine.
        {"calls until the stack is full", {{0x20, 3}, {0x20, 7}, {0x33, 0, 0, 0}, {0x34}}},
        // A CALL whose frame is what it overwrites (from the second round on), and a RET that
        // changes nothing.
        {"a CALL overwriting the same frame", {{0x33, 16, 0, 0}, {0x1E, 0, 0, 0}, {0x34}}},
        // Frames kept in part and whole (R40 changed between two CALLs), RETs that change
        // nothing, R1 and, with the stack, R40.
        {"frames kept in part and whole",
         {{0x33, 32, 0, 0},
          {0x20, 40},
          {0x33, 40, 0, 0},
          {0x1E, 0, 0, 0},
          {0x34},
          {0x20, 1},
          {0x34}}},
        // The subroutine changes R1, then calls one that changes nothing: the outer RET still
        // restores R1, and keeps what it was.
        {"a RET after a nested CALL and RET",
         {{0x33, 16, 0, 0}, {0x1E, 0, 0, 0}, {0x20, 1}, {0x33, 40, 0, 0}, {0x34}, {0x34}}},
        // The subroutine jumps off the slot boundaries (to 25, where step fetches from 26), where
        // step runs an INC R1 and a JMP back onto them, to the RET: the RET restores the R1 that
        // step changed.
        {"a RET after step changed a register",
         {{0x33, 16, 0, 0},
          {0x1E, 0, 0, 0},
          {0x1E, 25, 0, 0},
          {0x00, 0x00, 0x20, 0x01},
          {0x00, 0x00, 0x1E, 48, 0, 0},
          {0x00},
          {0x34}}},
        // Division by a register that becomes 0 stops with the error, mid-batch.
        {"division by a register reaching 0", {{0x22, 2}, {0x0F, 1, 2}, {0x1E, 0, 0, 0}}},
        // A jump to a misaligned address and to the end of the program go to step.
        {"misaligned jump", {{0x20, 1}, {0x1E, 3, 0, 0}, {0x00}}},
        {"branch not taken in the last slot", {{0x20, 1}, {0x26, 0, 0, 0}}},
        // Stores into the device window: a display, a tone and the framebuffer.
        {"devices",
         {{0x20, 1},
          {0x05, 1, 0x12, 0xDF, 0},
          {0x05, 1, 0x05, 0xDF, 0},
          {0x05, 1, 0x00, 0xEF, 0},
          {0x1E, 0, 0, 0}}},
        // A tone frequency committed by its high byte, a sample queued, then a JMP back.
        {"tone and sample",
         {{0x20, 1},
          {0x05, 1, 0x04, 0xDF, 0},
          {0x05, 1, 0x05, 0xDF, 0},
          {0x05, 1, 0x00, 0xDF, 0},
          {0x1E, 0, 0, 0}}},
    };
    return cases;
}

// Lays c's slots from 0 into slow, sets it running with R2 = 3, and copies it into fast.
void layCase(const Case &c, CpuState *slow, CpuState *fast) {
    init_cpu(slow);
    uint32_t at = 0;
    for (const std::vector<uint8_t> &slot : c.slots) {
        std::copy(slot.begin(), slot.end(), &slow->memory[at]);
        at += 8;
    }
    slow->programSize = at;
    slow->regs[2] = 3;
    slow->mode = 0;
    std::memcpy(fast, slow, sizeof *slow);
    forget_decoded_slots(fast);
}

TEST_F(TwoMachines, WrittenProgramsMatchStepInBatchesOfEverySize) {
    for (const Case &c : writtenCases()) {
        for (uint32_t budget = 1; budget <= 40; budget++) {
            differential::devicesAtRest();
            layCase(c, slow, fast);
            for (int round = 0; round < 8; round++) {
                ASSERT_EQ(differential::batch(slow, fast, budget), "")
                    << c.name << ", batches of " << budget << ", batch " << round;
            }
        }
    }
}

// The fast path through the debugger (debug_run: the history recorded by the handlers, the
// breakpoints as slot hooks) against debug_step, one debugger for each machine.
struct TwoDebuggedMachines : TwoMachines {
    std::unique_ptr<Debugger> slowDbgOwned = std::make_unique<Debugger>();
    std::unique_ptr<Debugger> fastDbgOwned = std::make_unique<Debugger>();
    Debugger *slowDbg = slowDbgOwned.get();
    Debugger *fastDbg = fastDbgOwned.get();

    void SetUp() override {
        TwoMachines::SetUp();
        ASSERT_TRUE(init_debugger(slowDbg));
        ASSERT_TRUE(init_debugger(fastDbg));
    }
    void TearDown() override {
        destroy_debugger(slowDbg);
        destroy_debugger(fastDbg);
        clear_slot_hooks();
        TwoMachines::TearDown();
    }
    // Both debuggers as new: no breakpoints, an empty history, recording when history is set.
    void freshDebuggers(bool history) {
        init_debugger(slowDbg);
        init_debugger(fastDbg);
        slowDbg->historyOn = fastDbg->historyOn = history;
    }
};

TEST_F(TwoDebuggedMachines, RandomMachinesRecordTheSameHistoryAndStopAtTheSameBreakpoints) {
    for (uint64_t seed = 1; seed <= 400; seed++) {
        differential::Random rng{seed * 0xD1B54A32D192ED03ULL};
        differential::devicesAtRest();
        differential::randomMachine(rng, slow, fast);
        freshDebuggers(!rng.chance(15));
        if (rng.chance(60)) differential::randomBreakpoints(rng, slowDbg, slow, fastDbg, fast);
        for (int round = 0; round < 10; round++) {
            const uint32_t budget = rng.chance(30) ? 1 + rng.below(8) : 1 + rng.below(3000);
            ASSERT_EQ(differential::debuggedBatch(slowDbg, slow, fastDbg, fast, budget), "")
                << "machine of seed " << seed << ", batch " << round;
            if (rng.chance(15)) { // F6 a few times in the middle of the run, then on
                ASSERT_EQ(
                    differential::stepBackBoth(slowDbg, slow, fastDbg, fast, 1 + rng.below(6)), "")
                    << "machine of seed " << seed << ", batch " << round;
            }
            if ((slow->mode & MODE_STOPPED) && rng.chance(80))
                differential::goOn(slowDbg, slow, fastDbg, fast);
            if (rng.chance(10)) { // the history turned off or on with the slots decoded
                slowDbg->historyOn = !slowDbg->historyOn;
                fastDbg->historyOn = slowDbg->historyOn;
            }
        }
        ASSERT_EQ(differential::stepBackBoth(slowDbg, slow, fastDbg, fast, 12), "")
            << "machine of seed " << seed;
        ASSERT_EQ(differential::stepBackToTheStart(slowDbg, slow, fastDbg, fast), "")
            << "machine of seed " << seed;
    }
}

TEST_F(TwoDebuggedMachines, WrittenProgramsRecordTheSameHistoryInBatchesOfEverySize) {
    for (const Case &c : writtenCases()) {
        for (uint32_t budget = 1; budget <= 24; budget++) {
            differential::devicesAtRest();
            layCase(c, slow, fast);
            freshDebuggers(true);
            for (int round = 0; round < 8; round++) {
                ASSERT_EQ(differential::debuggedBatch(slowDbg, slow, fastDbg, fast, budget), "")
                    << c.name << ", batches of " << budget << ", batch " << round;
                if (slow->mode & MODE_STOPPED) differential::goOn(slowDbg, slow, fastDbg, fast);
            }
            ASSERT_EQ(differential::stepBackBoth(slowDbg, slow, fastDbg, fast, 40), "")
                << c.name << ", batches of " << budget;
            ASSERT_EQ(differential::stepBackToTheStart(slowDbg, slow, fastDbg, fast), "")
                << c.name << ", batches of " << budget;
        }
    }
}

class FastPath : public MachineTest {
  protected:
    void TearDown() override { forget_decoded_slots(m); }
};

TEST_F(FastPath, ReturnsWhyItStopped) {
    program({{0x20, 1}, {0x20, 1}, {0x02}}); // INC R1, INC R1, HLT
    RunResult run = run_steps(m, 2);
    EXPECT_EQ(run.steps, 2u);
    EXPECT_EQ(run.stop, RUN_BUDGET);
    run = run_steps(m, 100);
    EXPECT_EQ(run.steps, 1u) << "HLT is executed and counted, then the run ends";
    EXPECT_EQ(run.stop, RUN_STOPPED);
    EXPECT_EQ(m->pc, 24u);
    EXPECT_EQ(m->cycles, 3u);
    run = run_steps(m, 100);
    EXPECT_EQ(run.steps, 0u) << "a stopped machine runs nothing";
    EXPECT_EQ(run.stop, RUN_STOPPED);
}

TEST_F(FastPath, HookedSlotEndsTheRunInFrontOfIt) {
    program({{0x20, 1}, {0x20, 2}, {0x1E, 0, 0, 0}}); // INC R1, INC R2, JMP 0
    set_slot_hook(m, 1, true);
    RunResult run = run_steps(m, 100);
    EXPECT_EQ(run.stop, RUN_HOOKED);
    EXPECT_EQ(run.steps, 1u);
    EXPECT_EQ(m->pc, 8u);
    EXPECT_EQ(m->regs[2], 0) << "the hooked instruction is not executed";
    step(m); // the caller takes the hooked slot itself
    EXPECT_EQ(m->regs[2], 1);
    set_slot_hook(m, 1, false);
    run = run_steps(m, 4);
    EXPECT_EQ(run.stop, RUN_BUDGET);
    EXPECT_EQ(m->regs[1], 2) << "JMP, INC R1, INC R2, JMP: the slot runs again once unhooked";
    EXPECT_EQ(m->regs[2], 2);
}

TEST_F(FastPath, AHookOnTheBranchOfAPairStopsTheRunInFrontOfIt) {
    program({{0x20, 1}, {0x24, 1, 2}, {0x26, 0, 0, 0}}); // INC R1, CMP R1 R2, JNE 0
    m->regs[2] = 200;
    run_steps(m, 30); // the CMP and the JNE decoded, and run as a pair
    ASSERT_EQ(m->regs[1], 10);
    set_slot_hook(m, 2, true);
    RunResult run = run_steps(m, 100);
    EXPECT_EQ(run.stop, RUN_HOOKED);
    EXPECT_EQ(run.steps, 2u) << "INC and CMP, then the hooked JNE is not executed";
    EXPECT_EQ(m->pc, 16u);
    set_slot_hook(m, 2, false);
}

TEST_F(FastPath, BytesWrittenPastTheBusRunAfterForgetting) {
    program({{0x20, 1}, {0x1E, 0, 0, 0}}); // INC R1, JMP 0
    run_steps(m, 10);
    EXPECT_EQ(m->regs[1], 5);
    put(0, {0x20, 2}); // now INC R2, laid in as the assembler lays bytes
    forget_decoded_slots(m);
    run_steps(m, 10);
    EXPECT_EQ(m->regs[1], 5);
    EXPECT_EQ(m->regs[2], 5);
}

TEST_F(FastPath, StoresOfStepBetweenRunsAreSeen) {
    // Slot 1 stores R1 into the register byte of slot 0; step executes it between two runs.
    program({{0x20, 1}, {0x05, 1, 1, 0, 0}, {0x1E, 0, 0, 0}});
    m->regs[1] = 4;  // slot 0 will become INC R5
    run_steps(m, 1); // INC R1 decoded: R1 = 5
    step(m);         // the store: slot 0 is INC R5 now
    run_steps(m, 2); // JMP 0, INC R5
    EXPECT_EQ(m->regs[5], 1) << "the slot step rewrote ran as its new bytes";
    EXPECT_EQ(m->regs[1], 5);
}

} // namespace
