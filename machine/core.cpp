// The instruction interpreter: one 8-byte slot per call of step, through the memory bus.
//
// Runs with cpu_mutex held by the caller, allocates nothing and prints only on machine errors.
// Includes no SDL header; every device effect comes from the bus.
#include "machine/core.h"

#include <cstdio>

namespace {

// How an instruction hands on control once its operation is done.
enum class Control {
    Next,     // continue with the next slot
    Transfer, // continue at the target address
    NotTaken, // a conditional branch whose condition failed
};

// An immediate or bit-number byte at pc.
inline uint8_t read_immediate(CpuState *cpu) {
    uint8_t value = read_mem(cpu, cpu->pc);
    cpu->pc += 1;
    return value;
}

// Bit numbers above 7 name the top bit rather than reach outside the byte.
inline uint8_t read_bit_number(CpuState *cpu) {
    uint8_t bit = read_immediate(cpu);
    return bit > 7 ? 7 : bit;
}

inline uint8_t bit_mask(uint8_t bit) {
    return static_cast<uint8_t>(1u << bit);
}

} // namespace

void set_flags(CpuState *cpu, int value) {
    cpu->flags =
        static_cast<uint8_t>((value == 0 ? FLAG_ZERO : 0) | (value < 0 ? FLAG_NEGATIVE : 0));
}

void step(CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return;
    // Execution stays inside the assembled program and starts over at 0 after its last slot.
    if (cpu->pc > MAX_ADDRESS || cpu->pc >= cpu->programSize) cpu->pc = 0;

    // A not-taken branch leaves pc at its slot + 4; adding the offset once more lands on the
    // following slot, and the offset rides along in pc until the next transfer.
    const uint32_t start = cpu->pc;
    cpu->pc += start % 8;
    const uint32_t fetch = cpu->pc;
    const uint8_t opcode = read_immediate(cpu);

    uint8_t *reg = cpu->regs;
    Control control = Control::Next;
    uint32_t target = 0;

    // Results are taken modulo 256 and set the flags from that 8-bit value.
    auto result = [&](uint8_t r, uint32_t value) {
        reg[r] = static_cast<uint8_t>(value);
        set_flags(cpu, reg[r]);
    };
    auto branch = [&](bool condition, uint32_t address) {
        control = condition ? Control::Transfer : Control::NotTaken;
        target = address;
    };
    auto division_by_zero = [&](const char *message) {
        std::fputs(message, stdout);
        cpu->mode |= MODE_ERROR;
    };

    switch (opcode) {
    case 0: // NOP
        break;
    case 1: // BRK
        cpu->mode |= MODE_PAUSE;
        break;
    case 2: // HLT
        cpu->mode |= MODE_HALT;
        break;
    case 3: { // MOV imm, r
        uint8_t value = read_immediate(cpu);
        reg[read_reg_number(cpu)] = value;
        break;
    }
    case 4: { // MOV r1, r2
        uint8_t from = read_reg_number(cpu);
        reg[read_reg_number(cpu)] = reg[from];
        break;
    }
    case 5: { // MOV r, [a]
        uint8_t from = read_reg_number(cpu);
        write_mem(cpu, read_address_argument(cpu), reg[from]);
        break;
    }
    case 6: { // MOV [a], r
        uint32_t address = read_address_argument(cpu);
        reg[read_reg_number(cpu)] = read_mem(cpu, address);
        break;
    }
    case 7: { // SWAP r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        uint8_t value = reg[r1];
        reg[r1] = reg[r2];
        reg[r2] = value;
        break;
    }
    case 8: { // SWAPN r
        uint8_t r = read_reg_number(cpu);
        reg[r] = static_cast<uint8_t>(reg[r] << 4 | reg[r] >> 4);
        break;
    }
    case 9: { // ADD r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] + reg[r2]);
        break;
    }
    case 10: { // ADD r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] + read_immediate(cpu));
        break;
    }
    case 11: { // SUB r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] - reg[r2]);
        break;
    }
    case 12: { // SUB r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] - read_immediate(cpu));
        break;
    }
    case 13: { // MUL r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] * reg[r2]);
        break;
    }
    case 14: { // MUL r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] * read_immediate(cpu));
        break;
    }
    case 15:   // DIV r1, r2
    case 16:   // DIV r, imm
    case 17:   // MOD r1, r2
    case 18: { // MOD r, imm
        uint8_t r = read_reg_number(cpu);
        uint8_t divisor = opcode % 2 == 1 ? reg[read_reg_number(cpu)] : read_immediate(cpu);
        bool modulo = opcode >= 17;
        if (divisor == 0) {
            // The machine stops on the spot: pc just after the operands, no cycle counted.
            division_by_zero(modulo ? "Error: Modulo by zero!\n" : "Error: Division by zero!\n");
            return;
        }
        result(r, modulo ? reg[r] % divisor : reg[r] / divisor);
        break;
    }
    case 19: { // NEG r
        uint8_t r = read_reg_number(cpu);
        result(r, 256u - reg[r]);
        break;
    }
    case 20: { // AND r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] & reg[r2]);
        break;
    }
    case 21: { // AND r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] & read_immediate(cpu));
        break;
    }
    case 22: { // OR r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] | reg[r2]);
        break;
    }
    case 23: { // OR r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] | read_immediate(cpu));
        break;
    }
    case 24: { // XOR r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        result(r1, reg[r1] ^ reg[r2]);
        break;
    }
    case 25: { // XOR r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, reg[r] ^ read_immediate(cpu));
        break;
    }
    case 26: { // NOT r
        uint8_t r = read_reg_number(cpu);
        result(r, 255u - reg[r]);
        break;
    }
    case 27: { // SHL r, imm
        uint8_t r = read_reg_number(cpu);
        result(r, static_cast<uint32_t>(reg[r]) << (read_immediate(cpu) % 32));
        break;
    }
    case 28:   // SHR r, imm
    case 29: { // SAR r, imm: the same logical shift, zeros come in from the top
        uint8_t r = read_reg_number(cpu);
        result(r, static_cast<uint32_t>(reg[r]) >> (read_immediate(cpu) % 32));
        break;
    }
    case 30: // JMP a
        control = Control::Transfer;
        target = read_address_argument(cpu);
        break;
    case 31: { // JMP +n / -n: a signed byte count from the jump's own slot
        int8_t offset = static_cast<int8_t>(read_immediate(cpu));
        control = Control::Transfer;
        // Unsigned wrap-around: a target before address 0 or past the program lands beyond
        // programSize, and the next step starts over at 0.
        target = fetch + static_cast<uint32_t>(static_cast<int32_t>(offset));
        break;
    }
    case 32: { // INC r
        uint8_t r = read_reg_number(cpu);
        reg[r] = static_cast<uint8_t>(reg[r] + 1);
        break;
    }
    case 33: { // INC [a]
        uint32_t address = read_address_argument(cpu);
        write_mem(cpu, address, static_cast<uint8_t>(read_mem(cpu, address) + 1));
        break;
    }
    case 34: { // DEC r
        uint8_t r = read_reg_number(cpu);
        reg[r] = static_cast<uint8_t>(reg[r] - 1);
        break;
    }
    case 35: { // DEC [a]
        uint32_t address = read_address_argument(cpu);
        write_mem(cpu, address, static_cast<uint8_t>(read_mem(cpu, address) - 1));
        break;
    }
    case 36: { // CMP r1, r2
        uint8_t r1 = read_reg_number(cpu);
        uint8_t r2 = read_reg_number(cpu);
        set_flags(cpu, static_cast<int>(reg[r1]) - static_cast<int>(reg[r2]));
        break;
    }
    case 37: // JE a
        branch(cpu->flags & FLAG_ZERO, read_address_argument(cpu));
        break;
    case 38: // JNE a
        branch(!(cpu->flags & FLAG_ZERO), read_address_argument(cpu));
        break;
    case 39:   // JMPBS r, bit, a
    case 41: { // JMPBC r, bit, a
        uint8_t value = reg[read_reg_number(cpu)];
        bool set = value & bit_mask(read_bit_number(cpu));
        branch(opcode == 39 ? set : !set, read_address_argument(cpu));
        break;
    }
    case 40:   // JMPBS [m], bit, a
    case 42: { // JMPBC [m], bit, a
        uint8_t value = read_mem(cpu, read_address_argument(cpu));
        bool set = value & bit_mask(read_bit_number(cpu));
        branch(opcode == 40 ? set : !set, read_address_argument(cpu));
        break;
    }
    case 43: { // BITS r, bit
        uint8_t r = read_reg_number(cpu);
        reg[r] |= bit_mask(read_bit_number(cpu));
        break;
    }
    case 44: { // BITS [a], bit
        uint32_t address = read_address_argument(cpu);
        uint8_t mask = bit_mask(read_bit_number(cpu));
        write_mem(cpu, address, read_mem(cpu, address) | mask);
        break;
    }
    case 45: { // BITC r, bit
        uint8_t r = read_reg_number(cpu);
        reg[r] &= static_cast<uint8_t>(~bit_mask(read_bit_number(cpu)));
        break;
    }
    case 46: { // BITC [a], bit
        uint32_t address = read_address_argument(cpu);
        uint8_t mask = bit_mask(read_bit_number(cpu));
        write_mem(cpu, address, read_mem(cpu, address) & static_cast<uint8_t>(~mask));
        break;
    }
    case 47: // JG a
        branch(!(cpu->flags & (FLAG_NEGATIVE | FLAG_ZERO)), read_address_argument(cpu));
        break;
    case 48: // JL a
        branch(cpu->flags & FLAG_NEGATIVE, read_address_argument(cpu));
        break;
    case 49: // JGE a
        branch((cpu->flags & FLAG_ZERO) || !(cpu->flags & FLAG_NEGATIVE),
               read_address_argument(cpu));
        break;
    case 50: // JLE a
        branch(cpu->flags & (FLAG_NEGATIVE | FLAG_ZERO), read_address_argument(cpu));
        break;
    case 51: // CALL a: the frame holds the address after the operand, slot + 4
        target = read_address_argument(cpu);
        write_stack(cpu);
        // A frame that does not fit is not saved, but the call still goes to its target.
        control = Control::Transfer;
        break;
    case 52: // RET
        if (read_stack(cpu)) {
            control = Control::Transfer;
            target = cpu->pc;
        }
        break;
    default:
        std::printf("Unknown opcode: %d\n", opcode);
        cpu->mode |= MODE_ERROR;
        break;
    }

    switch (control) {
    case Control::Transfer:
        cpu->pc = target;
        break;
    case Control::NotTaken:
        // Whatever the branch's length: the next step adds the 4 again and reaches the next slot.
        cpu->pc = fetch + 4;
        break;
    case Control::Next:
        if (cpu->pc - fetch > 8)
            std::fputs("HELP, INSTRUCTION SIZE SMALLER THAN INSTRUCTION", stdout);
        cpu->pc = start + 8;
        break;
    }
    cpu->cycles += 1;
}
