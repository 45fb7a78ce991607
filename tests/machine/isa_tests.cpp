// The instruction set's table (machine/isa.h) against step: what the table says of an opcode is
// what its instruction does. The history takes an instruction back by what the table says it
// writes, and the fast path decodes by its layouts, so a row that says less than step does would
// lose state there.
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <string>

#include "machine/fastpath.h"
#include "machine/isa.h"
#include "machine/operands.h"
#include "machine_fixture.h"

namespace {

using InstructionSet = MachineTest;

constexpr uint32_t SLOT = 8;         // the instruction's slot
constexpr uint32_t PROGRAM = 0x4000; // the program's size: every target below it is inside

// What a machine holds before the instruction: the registers, the memory the program covers
// (the instruction in its slot), the stack and the flags.
struct Before {
    uint8_t regs[64];
    uint8_t memory[PROGRAM];
    uint32_t stack[STACK_SIZE];
    uint32_t sp;
    uint8_t flags;
};

// A random instruction of the row's opcode in the slot: registers and bytes of every kind,
// addresses inside the program but for a few beyond memory (clamped), and random bytes after
// its length.
void randomInstruction(std::mt19937 &rng, const Instruction &row, uint8_t *slot) {
    for (int i = 1; i < 8; i++)
        slot[i] = static_cast<uint8_t>(rng());
    slot[0] = row.opcode;
    for (const OperandAt &operand : row.operands) {
        uint32_t address = 0x100 + rng() % (PROGRAM - 0x100);
        switch (operand.kind) {
        case Operand::REG:
            slot[operand.at] = static_cast<uint8_t>(rng() % 70); // 64 and up read as R0
            break;
        case Operand::BIT:
        case Operand::BIT_OR_REG:
            slot[operand.at] = static_cast<uint8_t>(rng() % 12);
            break;
        case Operand::MEM:
        case Operand::TARGET:
        case Operand::LABEL:
            if (rng() % 8 == 0) address = 0xFFFFFF;
            if (operand.kind != Operand::MEM && rng() % 2 == 0) address &= ~7u;
            slot[operand.at] = static_cast<uint8_t>(address);
            slot[operand.at + 1] = static_cast<uint8_t>(address >> 8);
            slot[operand.at + 2] = static_cast<uint8_t>(address >> 16);
            break;
        default:
            break;
        }
    }
}

void randomBefore(std::mt19937 &rng, const Instruction &row, Before *b) {
    for (uint8_t &r : b->regs)
        r = static_cast<uint8_t>(rng() % 4 == 0 ? 0 : rng());
    for (uint8_t &byte : b->memory)
        byte = static_cast<uint8_t>(rng());
    b->flags = static_cast<uint8_t>(rng() % 3);
    b->sp = rng() % 15 * FRAME_ENTRIES;
    for (uint32_t &entry : b->stack)
        entry = rng() % PROGRAM;
    randomInstruction(rng, row, &b->memory[SLOT]);
    // A division by 0 is an error, not the row's effect.
    const uint8_t divisor = b->memory[SLOT + 2];
    if (row.divides && row.operands[1].kind == Operand::IMM && divisor == 0)
        b->memory[SLOT + 2] = 1;
    if (row.divides && row.operands[1].kind == Operand::REG &&
        b->regs[register_number(divisor)] == 0)
        b->regs[register_number(divisor)] = 1;
}

void startFrom(CpuState *m, const Before &b) {
    std::memcpy(m->regs, b.regs, sizeof b.regs);
    std::memcpy(m->memory, b.memory, sizeof b.memory);
    m->memory[MAX_ADDRESS] = 0; // where a clamped address stores
    std::memcpy(m->stack, b.stack, sizeof b.stack);
    m->sp = b.sp;
    m->flags = b.flags;
    m->programSize = PROGRAM;
    m->pc = SLOT;
    m->mode = 0;
    m->cycles = 0;
    forget_decoded_slots(m);
}

TEST_F(InstructionSet, EachRowSaysWhatItsInstructionChanges) {
    std::mt19937 rng(25);
    auto b = std::make_unique<Before>();
    auto again = std::make_unique<CpuState>();
    init_cpu(again.get());
    for (const Instruction &row : ISA) {
        for (int round = 0; round < 40; round++) {
            SCOPED_TRACE(std::string(row.mnemonic) + " opcode " + std::to_string(row.opcode) +
                         " round " + std::to_string(round));
            randomBefore(rng, row, b.get());
            startFrom(m, *b);
            uint64_t slot;
            std::memcpy(&slot, &b->memory[SLOT], sizeof slot);
            auto reg = [&](int i) { return register_number(slot_byte(slot, row.operands[i].at)); };
            step(m);

            // The registers it writes (a RET all of its frame's), and the byte it stores.
            std::set<int> written;
            for (uint8_t at : row.writes)
                if (at != 0) written.insert(register_number(slot_byte(slot, at)));
            for (int r = 0; r < 64; r++) {
                if (m->regs[r] == b->regs[r] || written.count(r) != 0) continue;
                EXPECT_EQ(row.control, Control::RET) << "R" << r << " changed";
            }
            const uint32_t stored =
                row.stores != 0 ? address_operand(slot >> (8 * row.stores)) : MEMORY_SIZE;
            for (uint32_t a = 0; a < PROGRAM; a++) {
                if (a != stored) {
                    ASSERT_EQ(m->memory[a], b->memory[a]) << "the byte at " << a << " changed";
                }
            }
            if (stored != MAX_ADDRESS) {
                EXPECT_EQ(m->memory[MAX_ADDRESS], 0);
            }

            // The flags.
            if (row.flags == Flags::KEPT) {
                EXPECT_EQ(m->flags, b->flags);
            } else if (row.flags == Flags::RESULT) {
                EXPECT_EQ(m->flags, m->regs[*written.begin()] == 0 ? FLAG_ZERO : 0);
            } else if (row.flags == Flags::COMPARE) {
                const uint8_t x = m->regs[reg(0)], y = m->regs[reg(1)];
                EXPECT_EQ(m->flags, (x == y ? FLAG_ZERO : 0) | (x < y ? FLAG_NEGATIVE : 0));
            }

            // Where control goes.
            uint32_t target = 0;
            for (const OperandAt &operand : row.operands) {
                if (operand.kind == Operand::TARGET || operand.kind == Operand::LABEL)
                    target = address_operand(slot >> (8 * operand.at));
                if (operand.kind == Operand::OFFSET)
                    target = SLOT + static_cast<uint32_t>(static_cast<int8_t>(slot_byte(slot, 1)));
            }
            EXPECT_EQ(m->mode != 0, row.control == Control::STOP);
            switch (row.control) {
            case Control::NEXT:
            case Control::STOP:
                EXPECT_EQ(m->pc, SLOT + 8);
                break;
            case Control::JUMP:
            case Control::CALL:
                EXPECT_EQ(m->pc, target);
                break;
            case Control::BRANCH:
                EXPECT_TRUE(m->pc == target || m->pc == SLOT + 4) << m->pc;
                break;
            case Control::RET: {
                const uint32_t back =
                    b->sp >= FRAME_ENTRIES ? b->stack[b->sp - FRAME_ENTRIES + 1] : SLOT + 8;
                EXPECT_EQ(m->pc, back);
                break;
            }
            }

            // The bytes after its length are not its own: others give the same machine.
            for (uint32_t i = row.length; i < 8; i++)
                b->memory[SLOT + i] ^= 0x5A;
            startFrom(again.get(), *b);
            step(again.get());
            for (uint32_t i = row.length; i < 8; i++)
                again->memory[SLOT + i] ^= 0x5A;
            EXPECT_EQ(std::memcmp(again->regs, m->regs, sizeof m->regs), 0);
            EXPECT_EQ(std::memcmp(again->memory, m->memory, PROGRAM), 0);
            EXPECT_EQ(again->memory[MAX_ADDRESS], m->memory[MAX_ADDRESS]);
            EXPECT_EQ(again->pc, m->pc);
            EXPECT_EQ(again->sp, m->sp);
            EXPECT_EQ(again->flags, m->flags);
        }
    }
}

} // namespace
