// Every opcode's operation, flags and control effect: one hand-encoded instruction laid into
// slot 1 (address 8) of a 64-byte program, executed by one step.
#include <string>
#include <vector>

#include "machine_fixture.h"

namespace {

// One register and its value, used both to load a register before the step and to state its value
// afterwards. The index goes straight into a 64-entry array without masking, so it must be the
// register really selected: a slot that encodes register 64 is listed here as index 0.
struct Reg {
    uint8_t index, value;
};
// One byte of memory, written and read back directly in m->memory rather than through the bus, so
// setting it up has no device effect. The address must lie inside the array.
struct Mem {
    uint32_t address;
    uint8_t value;
};

// The rows that do expect a flags result use 0, Z or N, so 0xFF is free to act as the marker; the
// test then compares with the flags the row started from.
constexpr uint8_t KEEP = 0xFF; // expectFlags: the instruction leaves flags alone
constexpr uint8_t BOTH = FLAG_ZERO | FLAG_NEGATIVE; // a flags value set_flags never produces

// One row of the table. The defaults describe an instruction that changes nothing and goes on to
// the next slot, so NOP needs just a name and its bytes, and other rows state what differs. Rows
// use designated initializers, which must follow the declaration order here, so moving a field
// means reordering the rows that name it. The name becomes part of the test's name: keep it unique
// and limited to letters, digits and underscores.
struct OpcodeCase {
    const char *name;
    // At most 8 bytes, opcode first. Addresses take three bytes, lowest first: 0x00, 0x10, 0x00 is
    // 0x1000. Addresses above the end of memory are clamped, so FF FF FF ends up as 0x1FFFDF.
    std::vector<uint8_t> slot;        // the instruction's bytes
    std::vector<Reg> regs = {};       // registers before
    // Starting with both bits set exposes an instruction that recomputes flags when it should
    // leave them alone, because no result can produce this value. INC of 255 stores 0 and must
    // still leave both bits set.
    uint8_t flags = BOTH;             // flags before
    std::vector<Mem> memory = {};     // memory before
    // Results are the low byte of the arithmetic: 200 + 100 = 300 is stored as 300 - 256 = 44, and
    // 16 * 17 = 272 as 16. Shift counts repeat after 32, so 33 shifts by one and 32 by none, while
    // bit numbers above 7 act as 7, so setting bit 12 of 0 gives 0x80.
    std::vector<Reg> expectRegs = {}; // registers after; every other register is unchanged
    // Arithmetic is judged by the stored byte: 128 + 128 stores 0 and sets Z, but 5 - 7 stores 254
    // and expects neither flag. N is expected just from CMP, where the first register is smaller
    // as an unsigned byte.
    uint8_t expectFlags = KEEP;
    std::vector<Mem> expectMemory = {};
    // Relative jumps count signed bytes from the instruction's own slot at 8: 127 leads to 135,
    // and 0x80 is -128, which wraps below zero in 32 bits. Step stores such a pc as it is; the
    // range check comes at the start of the next step.
    uint32_t expectPc = 16; // next slot; 12 after a branch not taken
    uint8_t expectMode = 0;
    // Entries in use on the stack. A CALL from an empty stack leaves 18, and a RET with nothing to
    // return to leaves 0.
    uint32_t expectSp = 0;
};

constexpr uint8_t Z = FLAG_ZERO;
constexpr uint8_t N = FLAG_NEGATIVE;
// Different from both 16 and 12, so a taken branch cannot be mistaken for one that fell through.
constexpr uint32_t TAKEN = 0x20;
// The branch's slot plus 4, that is 8 + 4. The next step adds the offset within the slot, 12 + 12
// % 8 = 16, and so still runs the following slot.
constexpr uint32_t NOT_TAKEN = 12;

// Branch targets are 0x20 (slot 4); memory operands use 0x1000.
const OpcodeCase cases[] = {
    {.name = "NOP", .slot = {0x00}},
    {.name = "BRK", .slot = {0x01}, .expectMode = MODE_PAUSE},
    {.name = "HLT", .slot = {0x02}, .expectMode = MODE_HALT},
    {.name = "MovImmediate", .slot = {0x03, 42, 5}, .expectRegs = {{5, 42}}},
    {.name = "MovImmediateRegister64SelectsR0", .slot = {0x03, 42, 0x40}, .expectRegs = {{0, 42}}},
    {.name = "MovImmediateRegisterFFSelectsR0", .slot = {0x03, 42, 0xFF}, .expectRegs = {{0, 42}}},
    {.name = "MovImmediateR63", .slot = {0x03, 42, 63}, .expectRegs = {{63, 42}}},
    {.name = "MovRegisterCopiesFirstToSecond",
     .slot = {0x04, 1, 2},
     .regs = {{1, 7}, {2, 9}},
     .expectRegs = {{2, 7}}},
    {.name = "MovRegisterToMemory",
     .slot = {0x05, 1, 0x00, 0x10, 0x00},
     .regs = {{1, 0x99}},
     .expectMemory = {{0x1000, 0x99}}},
    {.name = "MovRegisterToClampedAddress",
     .slot = {0x05, 1, 0xFF, 0xFF, 0xFF},
     .regs = {{1, 0x99}},
     .expectMemory = {{0x1FFFDF, 0x99}}},
    {.name = "MovMemoryToRegister",
     .slot = {0x06, 0x00, 0x10, 0x00, 2},
     .memory = {{0x1000, 0x77}},
     .expectRegs = {{2, 0x77}}},
    {.name = "Swap",
     .slot = {0x07, 1, 2},
     .regs = {{1, 1}, {2, 2}},
     .expectRegs = {{1, 2}, {2, 1}}},
    {.name = "SwapWithItself", .slot = {0x07, 1, 1}, .regs = {{1, 9}}, .expectRegs = {{1, 9}}},
    {.name = "SwapNibbles", .slot = {0x08, 1}, .regs = {{1, 0x3C}}, .expectRegs = {{1, 0xC3}}},
    {.name = "AddRegistersWraps",
     .slot = {0x09, 1, 2},
     .regs = {{1, 200}, {2, 100}},
     .expectRegs = {{1, 44}},
     .expectFlags = 0},
    {.name = "AddRegistersToZero",
     .slot = {0x09, 1, 2},
     .regs = {{1, 128}, {2, 128}},
     .flags = 0,
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "AddImmediate",
     .slot = {0x0A, 1, 100},
     .regs = {{1, 200}},
     .expectRegs = {{1, 44}},
     .expectFlags = 0},
    {.name = "SubRegistersToZero",
     .slot = {0x0B, 1, 2},
     .regs = {{1, 5}, {2, 5}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "SubRegistersBelowZeroWraps",
     .slot = {0x0B, 1, 2},
     .regs = {{1, 5}, {2, 7}},
     .expectRegs = {{1, 254}},
     .expectFlags = 0},
    {.name = "SubImmediate",
     .slot = {0x0C, 1, 7},
     .regs = {{1, 5}},
     .expectRegs = {{1, 254}},
     .expectFlags = 0},
    {.name = "MulRegistersKeepsLowByte",
     .slot = {0x0D, 1, 2},
     .regs = {{1, 16}, {2, 17}},
     .expectRegs = {{1, 16}},
     .expectFlags = 0},
    {.name = "MulRegistersToZero",
     .slot = {0x0D, 1, 2},
     .regs = {{1, 16}, {2, 16}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "MulImmediate",
     .slot = {0x0E, 1, 3},
     .regs = {{1, 100}},
     .expectRegs = {{1, 44}},
     .expectFlags = 0},
    {.name = "DivRegisters",
     .slot = {0x0F, 1, 2},
     .regs = {{1, 200}, {2, 7}},
     .expectRegs = {{1, 28}},
     .expectFlags = 0},
    {.name = "DivImmediate",
     .slot = {0x10, 1, 7},
     .regs = {{1, 200}},
     .expectRegs = {{1, 28}},
     .expectFlags = 0},
    {.name = "DivImmediateToZero",
     .slot = {0x10, 1, 7},
     .regs = {{1, 5}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ModRegisters",
     .slot = {0x11, 1, 2},
     .regs = {{1, 200}, {2, 7}},
     .expectRegs = {{1, 4}},
     .expectFlags = 0},
    {.name = "ModRegistersToZero",
     .slot = {0x11, 1, 2},
     .regs = {{1, 14}, {2, 7}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ModImmediate",
     .slot = {0x12, 1, 7},
     .regs = {{1, 200}},
     .expectRegs = {{1, 4}},
     .expectFlags = 0},
    {.name = "Neg",
     .slot = {0x13, 1},
     .regs = {{1, 1}},
     .expectRegs = {{1, 255}},
     .expectFlags = 0},
    {.name = "NegOfZero",
     .slot = {0x13, 1},
     .regs = {{1, 0}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "AndRegisters",
     .slot = {0x14, 1, 2},
     .regs = {{1, 0xF0}, {2, 0x3C}},
     .expectRegs = {{1, 0x30}},
     .expectFlags = 0},
    {.name = "AndImmediateToZero",
     .slot = {0x15, 1, 0x0F},
     .regs = {{1, 0xF0}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "OrRegisters",
     .slot = {0x16, 1, 2},
     .regs = {{1, 0xF0}, {2, 0x0F}},
     .expectRegs = {{1, 0xFF}},
     .expectFlags = 0},
    {.name = "OrImmediateOfZeros",
     .slot = {0x17, 1, 0},
     .regs = {{1, 0}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "XorRegisters",
     .slot = {0x18, 1, 2},
     .regs = {{1, 0xFF}, {2, 0x0F}},
     .expectRegs = {{1, 0xF0}},
     .expectFlags = 0},
    {.name = "XorImmediateWithItself",
     .slot = {0x19, 1, 0x5A},
     .regs = {{1, 0x5A}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "Not",
     .slot = {0x1A, 1},
     .regs = {{1, 0x0F}},
     .expectRegs = {{1, 0xF0}},
     .expectFlags = 0},
    {.name = "NotOfAllOnes",
     .slot = {0x1A, 1},
     .regs = {{1, 0xFF}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ShlByOne",
     .slot = {0x1B, 1, 1},
     .regs = {{1, 0x81}},
     .expectRegs = {{1, 0x02}},
     .expectFlags = 0},
    {.name = "ShlByNine",
     .slot = {0x1B, 1, 9},
     .regs = {{1, 0x81}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ShlByThirtyThreeIsByOne",
     .slot = {0x1B, 1, 33},
     .regs = {{1, 0x81}},
     .expectRegs = {{1, 0x02}},
     .expectFlags = 0},
    {.name = "ShlByThirtyTwoIsByZero",
     .slot = {0x1B, 1, 32},
     .regs = {{1, 0x81}},
     .expectRegs = {{1, 0x81}},
     .expectFlags = 0},
    {.name = "ShlByThirtyOne",
     .slot = {0x1B, 1, 31},
     .regs = {{1, 0xFF}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ShrByOne",
     .slot = {0x1C, 1, 1},
     .regs = {{1, 0x80}},
     .expectRegs = {{1, 0x40}},
     .expectFlags = 0},
    {.name = "ShrByEight",
     .slot = {0x1C, 1, 8},
     .regs = {{1, 0x80}},
     .expectRegs = {{1, 0}},
     .expectFlags = Z},
    {.name = "ShrByThirtyThreeIsByOne",
     .slot = {0x1C, 1, 33},
     .regs = {{1, 0x80}},
     .expectRegs = {{1, 0x40}},
     .expectFlags = 0},
    {.name = "SarShiftsInZeros",
     .slot = {0x1D, 1, 1},
     .regs = {{1, 0x80}},
     .expectRegs = {{1, 0x40}},
     .expectFlags = 0},
    {.name = "SarBySeven",
     .slot = {0x1D, 1, 7},
     .regs = {{1, 0x80}},
     .expectRegs = {{1, 0x01}},
     .expectFlags = 0},
    {.name = "JmpAbsolute", .slot = {0x1E, 0x20, 0, 0}, .expectPc = 0x20},
    {.name = "JmpAbsoluteToItself", .slot = {0x1E, 8, 0, 0}, .expectPc = 8},
    {.name = "JmpAbsoluteClamped", .slot = {0x1E, 0xFF, 0xFF, 0xFF}, .expectPc = 0x1FFFDF},
    {.name = "JmpRelativeBackOneSlot", .slot = {0x1F, 0xF8}, .expectPc = 0},
    {.name = "JmpRelativeSkipsOneSlot", .slot = {0x1F, 16}, .expectPc = 24},
    {.name = "JmpRelativeZeroRepeats", .slot = {0x1F, 0}, .expectPc = 8},
    {.name = "JmpRelativeCountsBytes", .slot = {0x1F, 3}, .expectPc = 11},
    {.name = "JmpRelativeFurthestForward", .slot = {0x1F, 127}, .expectPc = 135},
    {.name = "JmpRelativeFurthestBack", .slot = {0x1F, 0x80}, .expectPc = 8u - 128u},
    {.name = "IncRegisterWrapsAndKeepsFlags",
     .slot = {0x20, 1},
     .regs = {{1, 255}},
     .expectRegs = {{1, 0}}},
    {.name = "IncMemory",
     .slot = {0x21, 0x00, 0x10, 0x00},
     .memory = {{0x1000, 0xFF}},
     .expectMemory = {{0x1000, 0x00}}},
    {.name = "DecRegisterWrapsAndKeepsFlags",
     .slot = {0x22, 1},
     .regs = {{1, 0}},
     .flags = 0,
     .expectRegs = {{1, 255}}},
    {.name = "DecMemory",
     .slot = {0x23, 0x00, 0x10, 0x00},
     .memory = {{0x1000, 0x00}},
     .expectMemory = {{0x1000, 0xFF}}},
    {.name = "CmpLess", .slot = {0x24, 1, 2}, .regs = {{1, 5}, {2, 7}}, .expectFlags = N},
    {.name = "CmpGreater", .slot = {0x24, 1, 2}, .regs = {{1, 7}, {2, 5}}, .expectFlags = 0},
    {.name = "CmpEqual", .slot = {0x24, 1, 2}, .regs = {{1, 5}, {2, 5}}, .expectFlags = Z},
    {.name = "CmpIsUnsigned",
     .slot = {0x24, 1, 2},
     .regs = {{1, 0x01}, {2, 0xFF}},
     .expectFlags = N},
    {.name = "JeTaken", .slot = {0x25, 0x20, 0, 0}, .flags = Z, .expectPc = TAKEN},
    {.name = "JeNotTaken", .slot = {0x25, 0x20, 0, 0}, .flags = N, .expectPc = NOT_TAKEN},
    {.name = "JneTaken", .slot = {0x26, 0x20, 0, 0}, .flags = 0, .expectPc = TAKEN},
    {.name = "JneNotTaken", .slot = {0x26, 0x20, 0, 0}, .flags = Z, .expectPc = NOT_TAKEN},
    {.name = "JmpbsRegisterTaken",
     .slot = {0x27, 1, 3, 0x20, 0, 0},
     .regs = {{1, 0x08}},
     .expectPc = TAKEN},
    {.name = "JmpbsRegisterNotTaken",
     .slot = {0x27, 1, 3, 0x20, 0, 0},
     .regs = {{1, 0xF7}},
     .expectPc = NOT_TAKEN},
    {.name = "JmpbsRegisterBitTwelveIsSeven",
     .slot = {0x27, 1, 12, 0x20, 0, 0},
     .regs = {{1, 0x80}},
     .expectPc = TAKEN},
    {.name = "JmpbsMemoryTaken",
     .slot = {0x28, 0x00, 0x10, 0x00, 3, 0x20, 0, 0},
     .memory = {{0x1000, 0x08}},
     .expectPc = TAKEN},
    {.name = "JmpbsMemoryNotTaken",
     .slot = {0x28, 0x00, 0x10, 0x00, 3, 0x20, 0, 0},
     .memory = {{0x1000, 0xF7}},
     .expectPc = NOT_TAKEN},
    {.name = "JmpbcRegisterTaken",
     .slot = {0x29, 1, 3, 0x20, 0, 0},
     .regs = {{1, 0xF7}},
     .expectPc = TAKEN},
    {.name = "JmpbcRegisterNotTaken",
     .slot = {0x29, 1, 3, 0x20, 0, 0},
     .regs = {{1, 0x08}},
     .expectPc = NOT_TAKEN},
    {.name = "JmpbcMemoryTaken",
     .slot = {0x2A, 0x00, 0x10, 0x00, 0, 0x20, 0, 0},
     .memory = {{0x1000, 0xFE}},
     .expectPc = TAKEN},
    {.name = "JmpbcMemoryNotTaken",
     .slot = {0x2A, 0x00, 0x10, 0x00, 0, 0x20, 0, 0},
     .memory = {{0x1000, 0x01}},
     .expectPc = NOT_TAKEN},
    {.name = "BitsRegister", .slot = {0x2B, 1, 3}, .regs = {{1, 1}}, .expectRegs = {{1, 9}}},
    {.name = "BitsRegisterBitTwelveIsSeven",
     .slot = {0x2B, 1, 12},
     .regs = {{1, 0}},
     .expectRegs = {{1, 0x80}}},
    {.name = "BitsMemory",
     .slot = {0x2C, 0x00, 0x10, 0x00, 3},
     .memory = {{0x1000, 1}},
     .expectMemory = {{0x1000, 9}}},
    {.name = "BitcRegister", .slot = {0x2D, 1, 3}, .regs = {{1, 0xFF}}, .expectRegs = {{1, 0xF7}}},
    {.name = "BitcRegisterBit200IsSeven",
     .slot = {0x2D, 1, 200},
     .regs = {{1, 0xFF}},
     .expectRegs = {{1, 0x7F}}},
    {.name = "BitcMemory",
     .slot = {0x2E, 0x00, 0x10, 0x00, 0},
     .memory = {{0x1000, 0xFF}},
     .expectMemory = {{0x1000, 0xFE}}},
    {.name = "JgTakenWhenBothClear", .slot = {0x2F, 0x20, 0, 0}, .flags = 0, .expectPc = TAKEN},
    {.name = "JgNotTakenOnNegative", .slot = {0x2F, 0x20, 0, 0}, .flags = N, .expectPc = NOT_TAKEN},
    {.name = "JgNotTakenOnZero", .slot = {0x2F, 0x20, 0, 0}, .flags = Z, .expectPc = NOT_TAKEN},
    {.name = "JlTaken", .slot = {0x30, 0x20, 0, 0}, .flags = N, .expectPc = TAKEN},
    {.name = "JlNotTaken", .slot = {0x30, 0x20, 0, 0}, .flags = 0, .expectPc = NOT_TAKEN},
    {.name = "JgeTakenOnZero", .slot = {0x31, 0x20, 0, 0}, .flags = Z, .expectPc = TAKEN},
    {.name = "JgeTakenWhenBothClear", .slot = {0x31, 0x20, 0, 0}, .flags = 0, .expectPc = TAKEN},
    {.name = "JgeNotTakenOnNegative",
     .slot = {0x31, 0x20, 0, 0},
     .flags = N,
     .expectPc = NOT_TAKEN},
    {.name = "JleTakenOnNegative", .slot = {0x32, 0x20, 0, 0}, .flags = N, .expectPc = TAKEN},
    {.name = "JleTakenOnZero", .slot = {0x32, 0x20, 0, 0}, .flags = Z, .expectPc = TAKEN},
    {.name = "JleNotTakenWhenBothClear",
     .slot = {0x32, 0x20, 0, 0},
     .flags = 0,
     .expectPc = NOT_TAKEN},
    {.name = "Call", .slot = {0x33, 0x20, 0, 0}, .expectPc = TAKEN, .expectSp = 18},
    {.name = "RetOnEmptyStackGoesOn", .slot = {0x34}},
    {.name = "UnknownOpcode", .slot = {0x35}, .expectMode = MODE_ERROR},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// OpcodeCase. Without it, a failure would print the raw bytes of the row instead of its name.
void PrintTo(const OpcodeCase &c, std::ostream *os) {
    *os << c.name;
}

// Each row gets its own fixture object, hence a new machine and a fresh SetUp, so rows cannot
// affect one another.
class Opcode : public MachineTest, public testing::WithParamInterface<OpcodeCase> {};

// Sets up the machine, derives the expected registers from that state, runs exactly one step and
// compares. A division by zero does not fit this table, since it leaves the cycle count at 0 and
// the test expects 1.
TEST_P(Opcode, ExecutesAsEncoded) {
    const OpcodeCase &c = GetParam();
    // Fatal on purpose: a longer row would spill into slot 2 when copied.
    ASSERT_LE(c.slot.size(), 8u);
    std::copy(c.slot.begin(), c.slot.end(), &m->memory[8]);
    // Gives the registers the distinct values 0xA0 to 0xDF, so a write to the wrong register shows
    // up. This must come before the row's own registers, which it would otherwise overwrite.
    for (uint32_t i = 0; i < 64; i++)
        m->regs[i] = static_cast<uint8_t>(0xA0 + i); // background
    for (const Reg &r : c.regs)
        m->regs[r.index] = r.value;
    for (const Mem &w : c.memory)
        m->memory[w.address] = w.value;
    m->flags = c.flags;
    // Eight slots, which takes in both the instruction at 8 and the target at 0x20. With a size of
    // 0 the step would start over at address 0 instead of running slot 1.
    m->programSize = 64;
    m->pc = 8;
    // Copied after the row's registers are loaded and before the step, so that an unlisted
    // register is expected to keep its starting value.
    uint8_t expected[64];
    std::memcpy(expected, m->regs, sizeof expected);
    for (const Reg &r : c.expectRegs)
        expected[r.index] = r.value;

    // Keeps the message of an unknown opcode out of the test log. GoogleTest allows one capture at
    // a time, so it must be ended before another begins; the text is dropped here because this
    // test checks state alone.
    testing::internal::CaptureStdout();
    step(m);
    testing::internal::GetCapturedStdout();

    for (int i = 0; i < 64; i++)
        EXPECT_EQ(m->regs[i], expected[i]) << "R" << i;
    EXPECT_EQ(m->flags, c.expectFlags == KEEP ? c.flags : c.expectFlags);
    // Just the listed addresses are compared; the rest of memory is not examined.
    for (const Mem &w : c.expectMemory)
        EXPECT_EQ(m->memory[w.address], w.value) << "memory 0x" << std::hex << w.address;
    EXPECT_EQ(m->pc, c.expectPc);
    EXPECT_EQ(m->mode, c.expectMode);
    EXPECT_EQ(m->sp, c.expectSp);
    // Instructions that stop the machine count too: BRK, HLT and an unknown opcode each add their
    // one cycle.
    EXPECT_EQ(m->cycles, 1u);
}

INSTANTIATE_TEST_SUITE_P(EveryOpcode, Opcode, testing::ValuesIn(cases),
                         [](const testing::TestParamInfo<OpcodeCase> &info) {
                             return std::string(info.param.name);
                         });

// After CMP the branches compare the two registers as unsigned bytes; after an instruction with
// result flags FLAG_NEGATIVE is clear, so JL never branches and JGE always does.
struct BranchAfter {
    const char *name;
    // Runs first to set the flags, and must fit in 8 bytes so as not to reach the branch in slot
    // 1. The rows use operations on R1 and R2, which are loaded from r1 and r2.
    std::vector<uint8_t> first; // the instruction in slot 0
    uint8_t r1, r2;
    bool je, jne, jg, jl, jge, jle; // which of the six branches in slot 1 are taken
};

// Initialized by position, so the six booleans must keep the order JE, JNE, JG, JL, JGE, JLE. They
// form opposite pairs: JE and JNE, JG and JLE, JL and JGE. For 5 and 7, CMP sets FLAG_NEGATIVE and
// JL is taken, but SUB stores 254 with no flag set, so JG and JGE are taken although 5 is less
// than 7.
const BranchAfter branchCases[] = {
    {"CmpFiveSeven", {0x24, 1, 2}, 5, 7, false, true, false, true, false, true},
    {"CmpSevenFive", {0x24, 1, 2}, 7, 5, false, true, true, false, true, false},
    {"CmpFiveFive", {0x24, 1, 2}, 5, 5, true, false, false, false, true, true},
    {"CmpZero255", {0x24, 1, 2}, 0, 255, false, true, false, true, false, true},
    {"Cmp255Zero", {0x24, 1, 2}, 255, 0, false, true, true, false, true, false},
    {"SubToZero", {0x0B, 1, 2}, 5, 5, true, false, false, false, true, true},
    {"SubBelowZero", {0x0B, 1, 2}, 5, 7, false, true, true, false, true, false},
    {"AddNonZero", {0x09, 1, 2}, 1, 1, false, true, true, false, true, false},
};

void PrintTo(const BranchAfter &c, std::ostream *os) {
    *os << c.name;
}

class BranchAfterFlags : public MachineTest, public testing::WithParamInterface<BranchAfter> {};

// Checks the flags through their effect: for each of the six branches it runs the first
// instruction afresh and then the branch, and looks at where pc ends up.
TEST_P(BranchAfterFlags, TakesTheRightBranches) {
    const BranchAfter &c = GetParam();
    const struct {
        uint8_t opcode;
        bool taken;
        const char *name;
    } branches[] = {{0x25, c.je, "JE"}, {0x26, c.jne, "JNE"}, {0x2F, c.jg, "JG"},
                    {0x30, c.jl, "JL"}, {0x31, c.jge, "JGE"}, {0x32, c.jle, "JLE"}};
    for (const auto &b : branches) {
        // Each round needs a fresh start: the last one left pc at 12 or 0x40, and the code below
        // relies on this call to bring it back to 0. The mode is cleared afterwards, as in SetUp,
        // so that no stop bit holds the steps back.
        init_cpu(m);
        m->mode = 0;
        std::copy(c.first.begin(), c.first.end(), &m->memory[0]);
        put(8, {b.opcode, 0x40, 0, 0});
        m->programSize = 128;
        // Loaded again in each round because ADD and SUB overwrite R1; after 5 - 7 it holds 254,
        // which would give the next branch other flags.
        m->regs[1] = c.r1;
        m->regs[2] = c.r2;
        // The first step sets the flags and moves pc from 0 to 8, the second runs the branch
        // there.
        step(m);
        step(m);
        EXPECT_EQ(m->pc, b.taken ? 0x40u : 12u) << b.name;
    }
}

INSTANTIATE_TEST_SUITE_P(CompareAndResult, BranchAfterFlags, testing::ValuesIn(branchCases),
                         [](const testing::TestParamInfo<BranchAfter> &info) {
                             return std::string(info.param.name);
                         });

using MemoryOperand = MachineTest;

// Runs instructions whose operands are device addresses and checks that reads come from the
// devices and stores reach them, including those that read, change and write back one byte.
TEST_F(MemoryOperand, GoesThroughTheBus) {
    // Switches 0 and 1 on: the low byte at 0xDF21 reads 3 and the high byte at 0xDF20 reads 0.
    switchesA.state = 0x0003;
    // INC reads 3 from the switches and stores 4 in memory beneath them. JMPBS then tests bit 1 of
    // the same address, which is set in 3 but clear in 4, so it branches just if it reads the
    // switches and not memory. Its target 0x20 skips the two NOP slots.
    program({
        {0x21, 0x21, 0xDF, 0x00},                // INC [0xDF21]: switch read, then stored
        {0x28, 0x21, 0xDF, 0x00, 1, 0x20, 0, 0}, // JMPBS [0xDF21], 1 -> 0x20
        {0x00},                                  //
        {0x00},                                  //
        {0x05, 1, 0x12, 0xDF, 0x00},             // MOV R1, [0xDF12]: display A
        {0x2C, 0x02, 0xDF, 0x00, 7},             // BITS [0xDF02], 7: voice 0 volume
        {0x06, 0x20, 0xDF, 0x00, 2},             // MOV [0xDF20], R2: switch high byte
        {0x23, 0x00, 0xEF, 0x00},                // DEC [0xEF00]: a pixel
    });
    m->regs[1] = 0x3F;
    // Six steps for eight slots, as the taken branch passes over two. The last one runs the slot
    // at 0x38 and leaves pc at 0x40, the program size, which wraps at the next step and not
    // before.
    for (int i = 0; i < 6; i++)
        step(m);
    EXPECT_EQ(m->memory[0xDF21], 4);
    // The store by INC changed the memory byte but must not change the switches themselves.
    EXPECT_EQ(switchesA.state, 0x0003);
    EXPECT_EQ(displayA.value, 0x3F);
    // BITS read 0, set bit 7 and wrote 0x80 back, and that store has to arrive in the audio data
    // as well as in memory.
    EXPECT_EQ(audioData.tones[0].volume.load(), 0x80);
    EXPECT_EQ(m->regs[2], 0x00);
    EXPECT_EQ(m->memory[0xEF00], 0xFF); // no surface: the byte alone
    EXPECT_EQ(m->pc, 0x40u);
}

} // namespace
