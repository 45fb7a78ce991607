// What step leaves in machineStop for the window each time an instruction stops the machine:
// the cause, the slot of the stopping instruction and, for an error, the line it printed.

#include "tests/machine/machine_fixture.h"

#include <string>

namespace {

struct StopCase {
    const char *name;
    std::vector<uint8_t> stopping; // the instruction in slot 2, after two NOPs
    uint8_t cause;
    const char *text;
};

class MachineStopRecord : public MachineTest, public testing::WithParamInterface<StopCase> {};

TEST_P(MachineStopRecord, NamesTheCauseAndTheSlot) {
    const StopCase &c = GetParam();
    program({{0}, {0}, c.stopping, {0}});
    const uint32_t before = machineStop.count;
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; i++)
        step(m);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(machineStop.count, before + 1) << "one stop, noted once";
    EXPECT_EQ(machineStop.cause, c.cause);
    EXPECT_EQ(machineStop.slot, 16u);
    EXPECT_EQ(std::string(machineStop.text), c.text);
    step(m);
    EXPECT_EQ(machineStop.count, before + 1) << "a stopped machine notes nothing more";
}

INSTANTIATE_TEST_SUITE_P(
    EveryStop, MachineStopRecord,
    testing::Values(StopCase{"Brk", {1}, MODE_PAUSE, ""}, StopCase{"Hlt", {2}, MODE_HALT, ""},
                    StopCase{"DivisionByZero", {16, 1, 0}, MODE_ERROR, "Error: Division by zero!"},
                    StopCase{"ModuloByZero", {17, 1, 2}, MODE_ERROR, "Error: Modulo by zero!"},
                    StopCase{"UnknownOpcode", {0xFF}, MODE_ERROR, "Unknown opcode: 255"}),
    [](const testing::TestParamInfo<StopCase> &info) { return std::string(info.param.name); });

TEST_F(MachineTest, RunningInstructionsNoteNoStop) {
    program({{3, 5, 1}, {9, 1, 1}, {30, 0, 0, 0}});
    const uint32_t before = machineStop.count;
    for (int i = 0; i < 100; i++)
        step(m);
    EXPECT_EQ(machineStop.count, before);
}

} // namespace
