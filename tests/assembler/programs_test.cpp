// Whole programs: source files assembled with completePass and then run on the interpreter, so
// that the bytes the assembler chooses are checked against what the machine does with them.

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "assembler/assembler.h"
#include "machine/core.h"

namespace {

CpuState &machine() {
    static auto state = std::make_unique<CpuState>();
    return *state;
}

std::string readSource(const std::string &name) {
    std::ifstream file(std::string(ORLET_TEST_DATA) + "/" + name, std::ios::binary);
    EXPECT_TRUE(file) << "cannot open " << name;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// Assembles a fixture with reset into a freshly reset machine and lets it run at full speed.
void assembleFile(const std::string &name) {
    init_cpu(&machine());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t result = completePass(readSource(name).c_str(), &machine(), 1);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_NE(result, 1) << err;
    ASSERT_EQ(out + err, "") << "a correct program assembles silently";
    machine().mode = 0;
}

// Steps until a stop bit is set; returns the number of calls of step.
int runUntilStopped(int limit) {
    int steps = 0;
    while (!(machine().mode & MODE_STOPPED) && steps < limit) {
        step(&machine());
        ++steps;
    }
    return steps;
}

TEST(Programs, CountingLoopStopsAtItsLimit) {
    assembleFile("count_loop.qsm");
    ASSERT_EQ(machine().programSize, 48u);
    EXPECT_EQ(runUntilStopped(1000), 33);
    const CpuState &m = machine();
    EXPECT_EQ(m.regs[1], 10);
    EXPECT_EQ(m.regs[2], 10);
    EXPECT_EQ(m.flags, FLAG_ZERO) << "the last CMP found the two equal";
    EXPECT_EQ(m.cycles, 33u) << "two set-up moves, ten rounds of three, and HLT";
    EXPECT_EQ(m.mode, MODE_HALT);
    // The last JNE was not taken and left the offset of 4, which HLT carried on.
    EXPECT_EQ(m.pc, 44u);
    EXPECT_EQ(m.lineMap[m.pc / 8], 6u) << "pc / 8 is the HLT's slot, the one that ran";
    EXPECT_EQ(next_slot(&m), 6u) << "the next step fetches the byte just past the program";
}

TEST(Programs, SubroutineReturnsWithTheSavedRegistersAndFlags) {
    assembleFile("subroutine.qsm");
    ASSERT_EQ(machine().programSize, 88u);
    EXPECT_EQ(runUntilStopped(1000), 11);
    const CpuState &m = machine();
    EXPECT_EQ(m.regs[1], 5) << "R1 comes back from the frame";
    EXPECT_EQ(m.regs[2], 0) << "R2 comes back from the frame";
    EXPECT_EQ(m.regs[3], 9) << "R3 is not part of a frame";
    EXPECT_EQ(m.regs[4], 5);
    EXPECT_EQ(m.memory[0x100], 10) << "the subroutine's store stays";
    EXPECT_EQ(m.flags, FLAG_NEGATIVE) << "the flags of the CMP before the call";
    EXPECT_EQ(m.sp, 0u);
    EXPECT_EQ(m.stack[1], 28u) << "the return address is the CALL's slot + 4";
    EXPECT_EQ(m.cycles, 11u);
    EXPECT_EQ(m.mode, MODE_HALT);
    EXPECT_EQ(m.pc, 44u);
}

TEST(Programs, BitTestLoopCountsSetBitsAndEditsAMemoryByte) {
    assembleFile("bit_count.qsm");
    ASSERT_EQ(machine().programSize, 112u);
    EXPECT_EQ(runUntilStopped(1000), 45);
    const CpuState &m = machine();
    EXPECT_EQ(m.regs[2], 5) << "0xB5 has five bits set";
    EXPECT_EQ(m.regs[1], 0);
    EXPECT_EQ(m.regs[3], 0);
    EXPECT_EQ(m.memory[0x200], 0xF4) << "bit 6 set and bit 0 cleared in memory";
    EXPECT_EQ(m.flags, FLAG_ZERO) << "from the SUB that ended the loop";
    EXPECT_EQ(m.cycles, 45u);
    EXPECT_EQ(m.mode, MODE_HALT) << "JMPBS on memory jumped over the BRK";
}

TEST(Programs, ReassemblingWithoutResetKeepsTheMachineGoing) {
    assembleFile("count_loop.qsm");
    runUntilStopped(1000);
    testing::internal::CaptureStderr();
    int32_t result = completePass("ADD R1 5\nHLT", &machine(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_EQ(result, 16);
    machine().mode = 0;
    machine().pc = 0;
    EXPECT_EQ(runUntilStopped(10), 2);
    EXPECT_EQ(machine().regs[1], 15) << "registers survive an assembly without reset";
    EXPECT_EQ(machine().cycles, 35u);
}

} // namespace
