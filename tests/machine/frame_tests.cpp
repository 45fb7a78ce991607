// Call frames: what a CALL pushes, how far the stack reaches, and what RET puts back.
#include <algorithm>
#include <array>

#include "machine_fixture.h"

namespace {

class Frames : public MachineTest {
  protected:
    void fillRegisters(uint8_t seed) {
        for (int i = 0; i < 64; i++)
            m->regs[i] = static_cast<uint8_t>(seed + 3 * i);
    }
};

TEST_F(Frames, OneCallPushesEighteenEntries) {
    program({{0x00}, {0x33, 0x40, 0x00, 0x00}}); // slot 1: CALL 0x40
    m->programSize = 0x80;
    fillRegisters(1);
    m->flags = FLAG_NEGATIVE;
    m->pc = 8;
    step(m);
    EXPECT_EQ(m->sp, 18u);
    EXPECT_EQ(m->pc, 0x40u);
    EXPECT_EQ(m->stack[0], 0u) << "entry 0 is never written";
    EXPECT_EQ(m->stack[1], 12u) << "return address: the slot + 4";
    for (uint32_t k = 0; k < 16; k++) {
        uint32_t word = m->regs[4 * k] | m->regs[4 * k + 1] << 8 | m->regs[4 * k + 2] << 16;
        EXPECT_EQ(m->stack[2 + k], word) << "register entry " << k;
    }
    EXPECT_EQ(m->stack[18], uint32_t{FLAG_NEGATIVE});
    EXPECT_EQ(m->stack[19], 0u);
}

TEST_F(Frames, FourteenFramesFitAndAFifteenthPushesNothing) {
    program({{0x33, 0x00, 0x00, 0x00}}); // CALL 0, again and again
    for (int call = 1; call <= 14; call++) {
        step(m);
        ASSERT_EQ(m->sp, 18u * call);
        ASSERT_EQ(m->pc, 0u);
    }
    EXPECT_EQ(m->sp, 252u);
    std::array<uint32_t, STACK_SIZE> before;
    std::copy(std::begin(m->stack), std::end(m->stack), before.begin());
    fillRegisters(9); // would show in a pushed frame
    m->pc = 0;
    step(m);
    EXPECT_EQ(m->sp, 252u);
    EXPECT_EQ(m->pc, 0u) << "the call still transfers";
    EXPECT_EQ(m->cycles, 15u);
    EXPECT_TRUE(std::equal(before.begin(), before.end(), std::begin(m->stack)));
    // A RET then restores the frame below.
    put(0, {0x34});
    step(m);
    EXPECT_EQ(m->sp, 234u);
    EXPECT_EQ(m->pc, 4u);
}

TEST_F(Frames, ReturnRestoresAllButEveryFourthRegister) {
    program({
        {0x33, 0x20, 0x00, 0x00}, // CALL 0x20
        {0x03, 0x55, 9},          // MOV 0x55, R9: where RET continues
        {0x00},
        {0x00},
        {0x34}, // 0x20: RET
    });
    fillRegisters(1);
    m->flags = FLAG_ZERO;
    uint8_t before[64];
    std::memcpy(before, m->regs, sizeof before);
    step(m);
    ASSERT_EQ(m->pc, 0x20u);
    // What the subroutine leaves behind.
    for (int i = 0; i < 64; i++)
        m->regs[i] = static_cast<uint8_t>(200 - i);
    m->flags = FLAG_NEGATIVE;
    step(m);
    EXPECT_EQ(m->sp, 0u);
    EXPECT_EQ(m->pc, 4u) << "the return address, slot + 4";
    EXPECT_EQ(m->flags, FLAG_ZERO);
    for (int i = 0; i < 64; i++) {
        uint8_t expected = i % 4 == 3 ? static_cast<uint8_t>(200 - i) : before[i];
        EXPECT_EQ(m->regs[i], expected) << "R" << i;
    }
    // The next step runs the slot after the CALL.
    step(m);
    EXPECT_EQ(m->regs[9], 0x55);
    EXPECT_EQ(m->pc, 12u);
    // Popped entries keep their values; only sp moved.
    EXPECT_EQ(m->stack[1], 4u);
    EXPECT_EQ(m->stack[18], uint32_t{FLAG_ZERO});
}

TEST_F(Frames, ReturnOnAnEmptyStackGoesOn) {
    program({{0x00}, {0x34}});
    fillRegisters(5);
    m->flags = FLAG_NEGATIVE;
    uint8_t before[64];
    std::memcpy(before, m->regs, sizeof before);
    m->pc = 8;
    step(m);
    EXPECT_EQ(m->pc, 16u);
    EXPECT_EQ(m->sp, 0u);
    EXPECT_EQ(m->flags, FLAG_NEGATIVE);
    EXPECT_EQ(std::memcmp(before, m->regs, sizeof before), 0);
    EXPECT_EQ(m->cycles, 1u);
}

TEST_F(Frames, PushAndPopRefuseWhatTheyCannotDo) {
    m->pc = MAX_ADDRESS + 1;
    write_stack(m);
    EXPECT_EQ(m->sp, 0u) << "no frame for a pc beyond memory";
    m->pc = 0x100;
    m->flags = FLAG_ZERO;
    EXPECT_FALSE(read_stack(m));
    EXPECT_EQ(m->pc, 0x100u);
    EXPECT_EQ(m->flags, FLAG_ZERO);
    write_stack(m);
    EXPECT_EQ(m->sp, 18u);
    m->pc = 0;
    EXPECT_TRUE(read_stack(m));
    EXPECT_EQ(m->pc, 0x100u);
    EXPECT_EQ(m->sp, 0u);
}

TEST_F(Frames, SpThatHoldsNoWholeFrameIsNeverFollowedOutOfTheStack) {
    // sp only moves by whole frames, but a damaged one must not reach past either end.
    for (uint32_t sp : {1u, 17u, 255u, 1000u, 0xFFFFFFFFu}) {
        m->sp = sp;
        m->pc = 0x100;
        EXPECT_FALSE(read_stack(m)) << "sp " << sp;
        EXPECT_EQ(m->pc, 0x100u);
        EXPECT_EQ(m->sp, sp);
    }
    for (uint32_t sp : {237u, 253u, 255u, 1000u, 0xFFFFFFFFu}) {
        m->sp = sp; // no room for a frame
        write_stack(m);
        EXPECT_EQ(m->sp, sp) << "sp " << sp;
    }
}

} // namespace
