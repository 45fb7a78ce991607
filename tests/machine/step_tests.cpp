// The execution cycle: stop bits, wrapping at the program's end, the offset a not-taken branch
// leaves, machine errors and their messages, the relative jump, and every opcode byte run
// anywhere in memory without harm.
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace {

using Step = MachineTest;

// Steps once and returns what the step printed.
std::string stepPrinting(CpuState *m) {
    testing::internal::CaptureStdout();
    step(m);
    return testing::internal::GetCapturedStdout();
}

TEST_F(Step, StopBitsStopEverything) {
    program({{0x20, 1}}); // INC R1
    for (uint8_t stop : {MODE_PAUSE, MODE_HALT, MODE_ERROR, MODE_STOPPED}) {
        m->mode = stop | MODE_FRAME;
        m->pc = 0;
        step(m);
        EXPECT_EQ(m->regs[1], 0) << "mode " << int(m->mode);
        EXPECT_EQ(m->pc, 0u);
        EXPECT_EQ(m->cycles, 0u);
        EXPECT_EQ(m->mode, stop | MODE_FRAME);
    }
}

TEST_F(Step, SpeedAndLoopBitsDoNotStop) {
    program({{0x20, 1}});
    m->mode = MODE_LOOP | MODE_STEP | MODE_SECOND | MODE_FRAME;
    step(m);
    EXPECT_EQ(m->regs[1], 1);
    EXPECT_EQ(m->mode, MODE_LOOP | MODE_STEP | MODE_SECOND | MODE_FRAME) << "step sets no bit here";
}

TEST_F(Step, BrkAndHltStopFromTheNextStep) {
    for (uint8_t opcode : {uint8_t{0x01}, uint8_t{0x02}}) {
        init_cpu(m);
        m->mode = 0;
        program({{opcode}, {0x20, 1}});
        step(m);
        EXPECT_EQ(m->pc, 8u);
        EXPECT_EQ(m->cycles, 1u);
        EXPECT_EQ(m->mode, opcode == 0x01 ? MODE_PAUSE : MODE_HALT);
        step(m);
        EXPECT_EQ(m->regs[1], 0);
        EXPECT_EQ(m->pc, 8u);
        EXPECT_EQ(m->cycles, 1u);
    }
}

TEST_F(Step, WrapsToZeroAfterTheLastSlot) {
    program({{0x20, 1}, {0x20, 2}}); // programSize 16
    step(m);
    EXPECT_EQ(m->pc, 8u);
    step(m);
    EXPECT_EQ(m->pc, 16u);
    step(m);
    EXPECT_EQ(m->pc, 8u);
    EXPECT_EQ(m->regs[1], 2);
    EXPECT_EQ(m->regs[2], 1);
    EXPECT_EQ(m->cycles, 3u);
}

TEST_F(Step, ProgramSizeZeroRunsAddressZeroEveryTime) {
    put(0, {0x20, 1});
    m->programSize = 0;
    for (int i = 1; i <= 3; i++) {
        step(m);
        EXPECT_EQ(m->regs[1], i);
        EXPECT_EQ(m->pc, 8u);
    }
}

TEST_F(Step, PcBeyondMemoryStartsOver) {
    put(0, {0x20, 1});
    m->programSize = MEMORY_SIZE;
    for (uint32_t pc : {MAX_ADDRESS + 1, 0x200000u, 0xFFFFFFFFu}) {
        m->pc = pc;
        step(m);
        EXPECT_EQ(m->pc, 8u) << std::hex << pc;
    }
    EXPECT_EQ(m->regs[1], 3);
}

TEST_F(Step, JumpBeyondTheProgramStartsOverAtZero) {
    program({{0x20, 1}, {0x1E, 0x00, 0x01, 0x00}}); // slot 1: JMP 0x100
    m->pc = 8;
    step(m);
    EXPECT_EQ(m->pc, 0x100u);
    step(m);
    EXPECT_EQ(m->regs[1], 1);
    EXPECT_EQ(m->pc, 8u);
}

TEST_F(Step, JumpOrTakenBranchToItsOwnSlotRunsAgainAndAgain) {
    program({{0x00}, {0x1E, 0x08, 0x00, 0x00}, {0x25, 0x10, 0x00, 0x00}});
    m->pc = 8;
    for (int i = 0; i < 5; i++)
        step(m);
    EXPECT_EQ(m->pc, 8u);
    EXPECT_EQ(m->cycles, 5u);
    m->pc = 16;
    m->flags = FLAG_ZERO;
    for (int i = 0; i < 5; i++)
        step(m);
    EXPECT_EQ(m->pc, 16u);
    EXPECT_EQ(m->cycles, 10u);
}

TEST_F(Step, CyclesWrapRound) {
    program({{0x00}});
    m->cycles = 0xFFFFFFFF;
    step(m);
    EXPECT_EQ(m->cycles, 0u);
}

// A branch that is not taken leaves pc at its slot + 4, whatever its length.
struct NotTaken {
    const char *name;
    std::vector<uint8_t> branch;
};

void PrintTo(const NotTaken &c, std::ostream *os) {
    *os << c.name;
}

class NotTakenBranch : public MachineTest, public testing::WithParamInterface<NotTaken> {};

TEST_P(NotTakenBranch, LeavesOffsetFourAndTheNextStepRunsTheNextSlot) {
    program({
        GetParam().branch,        // never taken: see the operands below
        {0x20, 5},                // INC R5
        {0x20, 6},                // INC R6
        {0x1E, 0x00, 0x00, 0x00}, // JMP 0: a transfer clears the offset
    });
    m->flags = FLAG_NEGATIVE; // JE fails
    m->regs[1] = 0xFE;        // bit 0 clear
    m->memory[0x1000] = 0x01; // bit 0 set, bit 1 clear
    step(m);
    EXPECT_EQ(m->pc, 4u);
    step(m);
    EXPECT_EQ(m->regs[5], 1);
    EXPECT_EQ(m->pc, 12u) << "the offset rides along";
    step(m);
    EXPECT_EQ(m->regs[6], 1);
    EXPECT_EQ(m->pc, 20u);
    step(m);
    EXPECT_EQ(m->pc, 0u);
    EXPECT_EQ(m->cycles, 4u);
}

INSTANTIATE_TEST_SUITE_P(
    AllLengths, NotTakenBranch,
    testing::Values(NotTaken{"JeOfFourBytes", {0x25, 0x40, 0x00, 0x00}},
                    NotTaken{"JmpbsRegisterOfSixBytes", {0x27, 1, 0, 0x40, 0x00, 0x00}},
                    NotTaken{"JmpbsMemoryOfEightBytes", {0x28, 0x00, 0x10, 0x00, 1, 0x40, 0, 0}},
                    NotTaken{"JmpbcMemoryOfEightBytes", {0x2A, 0x00, 0x10, 0x00, 0, 0x40, 0, 0}}),
    [](const testing::TestParamInfo<NotTaken> &info) { return std::string(info.param.name); });

TEST_F(Step, NotTakenBranchesInARowEachLeaveTheirOwnSlotPlusFour) {
    program({{0x25, 0x40, 0x00, 0x00}, {0x25, 0x40, 0x00, 0x00}, {0x20, 1}}); // JE; JE; INC R1
    m->flags = 0;                                                             // neither JE branches
    step(m);
    EXPECT_EQ(m->pc, 4u);
    step(m); // fetched at 8 from a start of 4
    EXPECT_EQ(m->pc, 12u) << "the branch's own slot + 4, not the start + 4";
    step(m);
    EXPECT_EQ(m->regs[1], 1);
    EXPECT_EQ(m->pc, 20u);
}

TEST_F(Step, NotTakenInTheLastSlotRunsTheByteAtProgramSize) {
    program({{0x00}, {0x25, 0x40, 0x00, 0x00}}); // slot 1: JE, not taken
    put(16, {0x20, 9});                          // INC R9, just past the program
    m->pc = 8;
    step(m);
    EXPECT_EQ(m->pc, 12u);
    step(m);
    EXPECT_EQ(m->regs[9], 1);
    EXPECT_EQ(m->pc, 20u);
    step(m);
    EXPECT_EQ(m->pc, 8u) << "wrapped to slot 0";
    EXPECT_EQ(m->regs[9], 1);
}

struct ZeroDivisor {
    std::vector<uint8_t> slot;
    const char *message;
};

void PrintTo(const ZeroDivisor &c, std::ostream *os) {
    *os << "opcode " << int(c.slot[0]);
}

class ZeroDivisorStops : public MachineTest, public testing::WithParamInterface<ZeroDivisor> {};

TEST_P(ZeroDivisorStops, TheMachineWithItsMessageAndNothingElse) {
    program({{0x00}, GetParam().slot, {0x20, 3}});
    m->regs[1] = 9;
    m->flags = FLAG_NEGATIVE;
    m->pc = 8;
    EXPECT_EQ(stepPrinting(m), GetParam().message);
    EXPECT_EQ(m->mode, MODE_ERROR);
    EXPECT_EQ(m->regs[1], 9);
    EXPECT_EQ(m->flags, FLAG_NEGATIVE);
    EXPECT_EQ(m->pc, 11u) << "just after the operand bytes";
    EXPECT_EQ(m->cycles, 0u);
    EXPECT_EQ(stepPrinting(m), "");
    EXPECT_EQ(m->pc, 11u);
    EXPECT_EQ(m->regs[3], 0);
}

INSTANTIATE_TEST_SUITE_P(DivAndMod, ZeroDivisorStops,
                         testing::Values(ZeroDivisor{{0x0F, 1, 2}, "Error: Division by zero!\n"},
                                         ZeroDivisor{{0x10, 1, 0}, "Error: Division by zero!\n"},
                                         ZeroDivisor{{0x11, 1, 2}, "Error: Modulo by zero!\n"},
                                         ZeroDivisor{{0x12, 1, 0}, "Error: Modulo by zero!\n"}));

class UnknownOpcode : public MachineTest, public testing::WithParamInterface<int> {};

TEST_P(UnknownOpcode, PrintsItsValueStopsAndCountsTheCycle) {
    program({{0x00}, {static_cast<uint8_t>(GetParam())}});
    m->pc = 8;
    EXPECT_EQ(stepPrinting(m), "Unknown opcode: " + std::to_string(GetParam()) + "\n");
    EXPECT_EQ(m->mode, MODE_ERROR);
    EXPECT_EQ(m->pc, 16u);
    EXPECT_EQ(m->cycles, 1u);
}

INSTANTIATE_TEST_SUITE_P(Values, UnknownOpcode, testing::Values(53, 54, 100, 255));

TEST_F(Step, RelativeJumpBackContinuesAtThePreviousSlot) {
    program({{0x20, 1}, {0x1F, 0xF8}}); // INC R1; JMP -8
    m->pc = 8;
    step(m);
    EXPECT_EQ(m->pc, 0u);
    step(m);
    EXPECT_EQ(m->regs[1], 1);
    EXPECT_EQ(m->pc, 8u);
}

TEST_F(Step, RelativeJumpForwardSkipsASlot) {
    program({{0x1F, 16}, {0x20, 1}, {0x20, 2}}); // JMP +16; INC R1; INC R2
    step(m);
    EXPECT_EQ(m->pc, 16u);
    step(m);
    EXPECT_EQ(m->regs[1], 0);
    EXPECT_EQ(m->regs[2], 1);
}

TEST_F(Step, RelativeJumpOfZeroRepeatsItself) {
    program({{0x00}, {0x1F, 0x00}});
    m->pc = 8;
    for (int i = 0; i < 3; i++)
        step(m);
    EXPECT_EQ(m->pc, 8u);
    EXPECT_EQ(m->cycles, 3u);
}

TEST_F(Step, RelativeJumpBeforeAddressZeroStartsOver) {
    program({{0x1F, 0xF0}, {0x20, 1}}); // JMP -16 from slot 0
    step(m);
    EXPECT_EQ(m->pc, 0xFFFFFFF0u);
    step(m);
    EXPECT_EQ(m->pc, 0xFFFFFFF0u) << "wrapped to slot 0, which jumps again";
    EXPECT_EQ(m->regs[1], 0);
    EXPECT_EQ(m->cycles, 2u);
}

TEST_F(Step, RelativeJumpFromAnOffsetSlotCountsFromTheSlot) {
    program({{0x25, 0x40, 0x00, 0x00}, {0x1F, 0x08}, {0x20, 1}, {0x20, 2}});
    step(m); // JE not taken: pc 4
    ASSERT_EQ(m->pc, 4u);
    step(m); // JMP +8 fetched at slot 8
    EXPECT_EQ(m->pc, 16u);
    step(m);
    EXPECT_EQ(m->regs[1], 1);
}

TEST_F(Step, RelativeJumpNeverPrintsTheOversizeDiagnostic) {
    for (int offset = 0; offset < 256; offset++) {
        init_cpu(m);
        m->mode = 0;
        program({{0x00}, {0x1F, static_cast<uint8_t>(offset)}});
        m->programSize = MEMORY_SIZE;
        m->pc = 8;
        EXPECT_EQ(stepPrinting(m), "") << "offset " << offset;
        EXPECT_EQ(m->pc, 8u + static_cast<uint32_t>(static_cast<int8_t>(offset)));
    }
}

// Every byte as an opcode, with operand bytes that name no register, out-of-range addresses and
// huge bit numbers, or zeros: each runs, prints at most its own error, and leaves the machine in
// a state the next step can use.
TEST_F(Step, EveryOpcodeByteRunsWithoutHarm) {
    for (int opcode = 0; opcode < 256; opcode++) {
        for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x40}, uint8_t{0x21}}) {
            init_cpu(m);
            m->mode = 0;
            for (int i = 0; i < 64; i++)
                m->regs[i] = static_cast<uint8_t>(i * 37 + 1);
            m->memory[8] = static_cast<uint8_t>(opcode);
            std::memset(&m->memory[9], fill, 7);
            m->programSize = 64;
            m->pc = 8;
            std::string out = stepPrinting(m);
            out += stepPrinting(m);
            SCOPED_TRACE("opcode " + std::to_string(opcode) + " fill " + std::to_string(fill));
            EXPECT_EQ(out.find("HELP"), std::string::npos);
            if (opcode >= 53) {
                EXPECT_EQ(out, "Unknown opcode: " + std::to_string(opcode) + "\n");
            }
            EXPECT_EQ(m->sp % FRAME_ENTRIES, 0u);
            EXPECT_LE(m->sp, 252u);
            EXPECT_EQ(m->flags & ~(FLAG_ZERO | FLAG_NEGATIVE), 0);
        }
    }
}

// The last slot of memory and slots that run past it: the bytes beyond memory read 0 and every
// store there is refused.
TEST_F(Step, EveryOpcodeByteRunsAtTheEndOfMemory) {
    for (int opcode = 0; opcode < 256; opcode++) {
        // fetch 0x1FFFD8 (the last slot), fetch 0x1FFFDE (start 0x1FFFDB plus its offset 3),
        // fetch 0x1FFFE0 (start 0x1FFFDC plus its offset 4: beyond memory, a NOP)
        for (uint32_t start : {0x1FFFD8u, 0x1FFFDBu, 0x1FFFDCu}) {
            init_cpu(m);
            m->mode = 0;
            m->regs[1] = 0x80;
            uint32_t fetch = start + start % 8;
            std::memset(&m->memory[0x1FFFD0], 0xFF, 0x10);
            if (fetch <= MAX_ADDRESS) m->memory[fetch] = static_cast<uint8_t>(opcode);
            m->programSize = MEMORY_SIZE;
            m->pc = start;
            std::string out = stepPrinting(m);
            out += stepPrinting(m);
            SCOPED_TRACE("opcode " + std::to_string(opcode) + " start " + std::to_string(start));
            EXPECT_EQ(out.find("HELP"), std::string::npos);
            EXPECT_LE(m->sp, 252u);
        }
    }
}

TEST_F(Step, OperandsPastTheEndOfMemoryReadZero) {
    m->programSize = MEMORY_SIZE;
    // MOV 0xFF, R(0): the immediate is the last byte of memory, the register byte lies beyond.
    m->memory[0x1FFFDE] = 0x03;
    m->memory[0x1FFFDF] = 0xFF;
    m->pc = 0x1FFFDB; // offset 3: fetch at 0x1FFFDE
    step(m);
    EXPECT_EQ(m->regs[0], 0xFF);
    EXPECT_EQ(m->pc, 0x1FFFE3u);
    // CALL with the address 0x0000FF and a return address beyond memory: no frame, a transfer.
    m->memory[0x1FFFDE] = 0x33;
    m->pc = 0x1FFFDB;
    step(m);
    EXPECT_EQ(m->pc, 0xFFu);
    EXPECT_EQ(m->sp, 0u);
    // A start of 0x1FFFDC fetches beyond memory: the 0 read there is a NOP.
    m->pc = 0x1FFFDC;
    step(m);
    EXPECT_EQ(m->pc, 0x1FFFE4u);
    put(0, {0x20, 7});
    step(m);
    EXPECT_EQ(m->regs[7], 1) << "started over at 0";
}

TEST_F(Step, SlotsOverTheSwitchWindowReadTheSwitches) {
    // A slot that overlaps the switch addresses is read through the bus like any operand: here
    // MOV 0x66, r with its register byte at 0xDF20, bank A's high byte.
    m->programSize = MEMORY_SIZE;
    put(0xDF1E, {0x03, 0x66, 0x09}); // memory says R9
    m->pc = 0xDF1B;                  // offset 3: fetch at 0xDF1E
    step(m);
    EXPECT_EQ(m->regs[0], 0x66) << "switches 15..8 are all off: R0";
    EXPECT_EQ(m->regs[9], 0);
    switchesA.state = 0x0700;
    m->pc = 0xDF1B;
    step(m);
    EXPECT_EQ(m->regs[7], 0x66);
    EXPECT_EQ(m->regs[9], 0);
}

TEST_F(Step, SlotEndingInTheSwitchWindowReadsItsLastBytesFromTheSwitches) {
    // The first slot that reaches the switches: fetched at 0xDF1A (a start of 0xDF19 plus its
    // offset 1), JMPBS [0x1000], 0 with the top two bytes of its target at 0xDF20 and 0xDF21.
    m->programSize = MEMORY_SIZE;
    put(0xDF1A, {0x28, 0x00, 0x10, 0x00, 0, 0x40, 0x77, 0x77});
    m->memory[0x1000] = 0x01;
    switchesA.state = 0x0001; // 0xDF20 reads 0x00, 0xDF21 reads 0x01
    m->pc = 0xDF19;
    step(m);
    EXPECT_EQ(m->pc, 0x010040u);
}

TEST_F(Step, SlotStartingInTheSwitchWindowTakesItsOpcodeFromTheSwitches) {
    // The last slot that reaches the switches: fetched at 0xDF26 (a start of 0xDF23 plus its
    // offset 3), bank D's two bytes. Memory there holds NOPs; the switches say INC R1.
    m->programSize = MEMORY_SIZE;
    switchesD.state = 0x2001;
    m->pc = 0xDF23;
    step(m);
    EXPECT_EQ(m->regs[1], 1);
    EXPECT_EQ(m->pc, 0xDF2Bu);
}

TEST_F(Step, SlotRunningPastTheEndReadsZerosNotWhatFollowsMemory) {
    // Fetched at 0x1FFFDA: JMPBS [0x1000], 0 whose target's top two bytes lie beyond memory.
    m->programSize = MEMORY_SIZE;
    put(0x1FFFDA, {0x28, 0x00, 0x10, 0x00, 0, 0x40});
    m->memory[0x1000] = 0x01;
    m->stack[0] = 0xFFFFFFFF; // the record's next bytes, never part of memory
    m->pc = 0x1FFFD9;         // offset 1: fetch at 0x1FFFDA
    step(m);
    EXPECT_EQ(m->pc, 0x000040u);
}

struct FlagsCase {
    int value;
    uint8_t flags;
};

TEST_F(Step, SetFlagsFromASignedValueClearsEveryOtherBit) {
    const FlagsCase cases[] = {{0, FLAG_ZERO},
                               {1, 0},
                               {255, 0},
                               {-1, FLAG_NEGATIVE},
                               {-255, FLAG_NEGATIVE},
                               {100000, 0},
                               {-100000, FLAG_NEGATIVE}};
    for (const FlagsCase &c : cases) {
        m->flags = 0xFC;
        set_flags(m, c.value);
        EXPECT_EQ(m->flags, c.flags) << c.value;
    }
}

} // namespace
