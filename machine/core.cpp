// The instruction interpreter: one 8-byte slot per call of step, through the memory bus.
//
// Runs with cpu_mutex held by the caller, allocates nothing and prints only on machine errors.
// Includes no SDL header; every device effect comes from the bus.
#include "machine/core.h"

#include "machine/isa.h"
#include "machine/operands.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

MachineStop machineStop{};
StackSlips stackSlips{};

void clear_stack_slips() {
    stackSlips = StackSlips{};
}

void note_full_call(const CpuState *cpu, uint32_t fetch) {
    if (stackSlips.fullCalls++ == 0) {
        stackSlips.firstFullCall = fetch;
        stackSlips.fullDepth = cpu->sp / FRAME_ENTRIES;
    }
}

void note_empty_ret(uint32_t fetch) {
    if (stackSlips.emptyRets++ == 0) stackSlips.firstEmptyRet = fetch;
}

namespace {

// Notes a stop for the window; text is the printed message for an error.
[[gnu::cold, gnu::noinline]] void note_stop(uint8_t cause, uint32_t fetch, const char *text) {
    machineStop.count += 1;
    machineStop.cause = cause;
    machineStop.slot = fetch;
    std::snprintf(machineStop.text, sizeof machineStop.text, "%s", text);
}

// Bytes of the instruction of every opcode byte; unknown opcodes count as 1.
constexpr std::array<uint8_t, 256> BYTE_LENGTH = [] {
    std::array<uint8_t, 256> length{};
    for (int op = 0; op < 256; op++)
        length[op] = op < OPCODE_COUNT ? INSTRUCTION_LENGTH[op] : 1;
    return length;
}();

// Whether any instruction is longer than its slot. None is, so the diagnostic for an instruction
// that ran past its slot is left out of step by the compiler; it comes back by itself should a
// longer instruction ever join the table.
constexpr bool SOME_INSTRUCTION_OVERSIZED =
    !std::all_of(BYTE_LENGTH.begin(), BYTE_LENGTH.end(), [](uint8_t n) { return n <= 8; });

// An instruction's operands are decoded from one copy of the eight bytes of its slot
// (machine/operands.h) instead of being read one bus access at a time: reading has no side effect
// and every instruction reads all of its operands before it stores anything, so the bytes are
// the ones read_mem would give one by one. Almost every slot lies in plain memory and is read
// in place; one that touches the switch window or runs past the end of memory goes byte by byte
// through the bus.

// The two machine errors. Both stop the machine; a division by zero also takes back the cycle
// and leaves pc just after the operand bytes, as if the instruction had never finished.
[[gnu::cold, gnu::noinline]] void stop_on_zero_divisor(CpuState *cpu, uint32_t fetch, bool modulo) {
    std::fputs(modulo ? "Error: Modulo by zero!\n" : "Error: Division by zero!\n", stdout);
    cpu->mode |= MODE_ERROR;
    note_stop(MODE_ERROR, fetch, modulo ? "Error: Modulo by zero!" : "Error: Division by zero!");
    cpu->cycles -= 1;
    cpu->pc = fetch + 3;
}

[[gnu::cold, gnu::noinline]] void stop_on_unknown_opcode(CpuState *cpu, uint32_t fetch,
                                                         uint8_t opcode) {
    std::printf("Unknown opcode: %d\n", opcode);
    cpu->mode |= MODE_ERROR;
    char text[sizeof machineStop.text];
    std::snprintf(text, sizeof text, "Unknown opcode: %d", opcode);
    note_stop(MODE_ERROR, fetch, text);
}

// CALL: the frame keeps pc as it stands after the operand; a frame that does not fit is not
// saved, but the call still goes to its target.
[[gnu::noinline]] void call_subroutine(CpuState *cpu, uint32_t returnAddress, uint32_t target) {
    cpu->pc = returnAddress;
    const uint32_t sp = cpu->sp;
    write_stack(cpu);
    if (cpu->sp == sp) [[unlikely]]
        note_full_call(cpu, returnAddress - 4);
    cpu->pc = target;
}

// The rare step whose slot is not plain memory, kept out of the common path.
[[gnu::noinline]] void step_through_bus(CpuState *cpu, uint32_t start, uint32_t fetch);

} // namespace

void set_flags(CpuState *cpu, int value) {
    cpu->flags =
        static_cast<uint8_t>((value == 0 ? FLAG_ZERO : 0) | (value < 0 ? FLAG_NEGATIVE : 0));
}

void start_run(CpuState *cpu, bool fromStart) {
    if ((cpu->mode & (MODE_HALT | MODE_ERROR)) != 0 || fromStart) {
        cpu->pc = 0;
        clear_stack_slips(); // a new run: its own slips
    }
    cpu->mode &= static_cast<uint8_t>(~MODE_STOPPED);
}

namespace {

// Carries out the instruction of the slot fetched at fetch (start is pc as the step found it).
[[gnu::always_inline]] inline void execute(CpuState *cpu, uint32_t start, uint32_t fetch,
                                           uint64_t slot) {
    auto b = [slot](int i) { return slot_byte(slot, i); };               // byte i of the slot
    auto a = [slot](int i) { return address_operand(slot >> (8 * i)); }; // address at byte i
    uint8_t *reg = cpu->regs;
    auto r = [&](int i) -> uint8_t & { return reg[register_number(b(i))]; }; // register at byte i
    const uint8_t opcode = b(0);

    if constexpr (SOME_INSTRUCTION_OVERSIZED) {
        if (BYTE_LENGTH[opcode] > 8)
            std::fputs("HELP, INSTRUCTION SIZE SMALLER THAN INSTRUCTION", stdout);
    }

    // The end of the instruction is settled before its operation runs, so that an instruction
    // whose last act is a bus store or a call frame can end with it: the cycle counts, and pc
    // moves to the next slot unless the instruction transfers control or fails.
    cpu->cycles += 1;
    cpu->pc = start + 8;

    // Results are taken modulo 256 and set the flags from that 8-bit value.
    auto result = [cpu](uint8_t &destination, uint32_t value) {
        destination = static_cast<uint8_t>(value);
        set_flags(cpu, destination);
    };
    // Whatever the branch's length, a not-taken branch leaves pc at its slot + 4.
    auto branch = [cpu, fetch](bool condition, uint32_t target) {
        cpu->pc = condition ? target : fetch + 4;
    };

    switch (opcode) {
    case OP_NOP:
        return;
    case OP_BRK:
        cpu->mode |= MODE_PAUSE;
        return note_stop(MODE_PAUSE, fetch, "");
    case OP_HLT:
        cpu->mode |= MODE_HALT;
        return note_stop(MODE_HALT, fetch, "");
    case OP_MOV_IMM_REG: // MOV imm, r
        r(2) = b(1);
        return;
    case OP_MOV_REG_REG: // MOV r1, r2
        r(2) = r(1);
        return;
    case OP_MOV_REG_MEM: // MOV r, [a]
        write_mem(cpu, a(2), r(1));
        return;
    case OP_MOV_MEM_REG: // MOV [a], r
        r(4) = read_mem(cpu, a(1));
        return;
    case OP_SWAP: { // SWAP r1, r2
        uint8_t first = r(1);
        r(1) = r(2);
        r(2) = first;
        return;
    }
    case OP_SWAPN: // SWAPN r
        r(1) = static_cast<uint8_t>(r(1) << 4 | r(1) >> 4);
        return;
    case OP_ADD_REG: // ADD r1, r2
        result(r(1), r(1) + r(2));
        return;
    case OP_ADD_IMM: // ADD r, imm
        result(r(1), r(1) + b(2));
        return;
    case OP_SUB_REG: // SUB r1, r2
        result(r(1), r(1) - r(2));
        return;
    case OP_SUB_IMM: // SUB r, imm
        result(r(1), r(1) - b(2));
        return;
    case OP_MUL_REG: // MUL r1, r2
        result(r(1), r(1) * r(2));
        return;
    case OP_MUL_IMM: // MUL r, imm
        result(r(1), r(1) * b(2));
        return;
    case OP_DIV_REG:   // DIV r1, r2
    case OP_DIV_IMM:   // DIV r, imm
    case OP_MOD_REG:   // MOD r1, r2
    case OP_MOD_IMM: { // MOD r, imm
        bool byRegister = opcode == OP_DIV_REG || opcode == OP_MOD_REG;
        bool modulo = opcode == OP_MOD_REG || opcode == OP_MOD_IMM;
        uint8_t divisor = byRegister ? r(2) : b(2);
        if (divisor == 0) [[unlikely]]
            return stop_on_zero_divisor(cpu, fetch, modulo);
        result(r(1), modulo ? r(1) % divisor : r(1) / divisor);
        return;
    }
    case OP_NEG: // NEG r
        result(r(1), 256u - r(1));
        return;
    case OP_AND_REG: // AND r1, r2
        result(r(1), r(1) & r(2));
        return;
    case OP_AND_IMM: // AND r, imm
        result(r(1), r(1) & b(2));
        return;
    case OP_OR_REG: // OR r1, r2
        result(r(1), r(1) | r(2));
        return;
    case OP_OR_IMM: // OR r, imm
        result(r(1), r(1) | b(2));
        return;
    case OP_XOR_REG: // XOR r1, r2
        result(r(1), r(1) ^ r(2));
        return;
    case OP_XOR_IMM: // XOR r, imm
        result(r(1), r(1) ^ b(2));
        return;
    case OP_NOT: // NOT r
        result(r(1), 255u - r(1));
        return;
    case OP_SHL: // SHL r, imm
        result(r(1), static_cast<uint32_t>(r(1)) << (b(2) % 32));
        return;
    case OP_SHR: // SHR r, imm
    case OP_SAR: // SAR r, imm: the same logical shift, zeros come in from the top
        result(r(1), static_cast<uint32_t>(r(1)) >> (b(2) % 32));
        return;
    case OP_JMP: // JMP a
        cpu->pc = a(1);
        return;
    case OP_JMP_REL: // JMP +n / -n: a signed byte count from the jump's own slot
        // Unsigned wrap-around: a target before address 0 or past the program lands at or beyond
        // programSize, and the next step starts over at 0.
        cpu->pc = fetch + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b(1))));
        return;
    case OP_INC_REG: // INC r
        r(1) = static_cast<uint8_t>(r(1) + 1);
        return;
    case OP_INC_MEM: // INC [a]
        write_mem(cpu, a(1), static_cast<uint8_t>(read_mem(cpu, a(1)) + 1));
        return;
    case OP_DEC_REG: // DEC r
        r(1) = static_cast<uint8_t>(r(1) - 1);
        return;
    case OP_DEC_MEM: // DEC [a]
        write_mem(cpu, a(1), static_cast<uint8_t>(read_mem(cpu, a(1)) - 1));
        return;
    case OP_CMP: // CMP r1, r2
        set_flags(cpu, static_cast<int>(r(1)) - static_cast<int>(r(2)));
        return;
    case OP_JE: // JE a
        branch(cpu->flags & FLAG_ZERO, a(1));
        return;
    case OP_JNE: // JNE a
        branch(!(cpu->flags & FLAG_ZERO), a(1));
        return;
    case OP_JMPBS_REG: // JMPBS r, bit, a
        branch(r(1) & bit_mask(b(2)), a(3));
        return;
    case OP_JMPBS_MEM: // JMPBS [m], bit, a
        branch(read_mem(cpu, a(1)) & bit_mask(b(4)), a(5));
        return;
    case OP_JMPBC_REG: // JMPBC r, bit, a
        branch(!(r(1) & bit_mask(b(2))), a(3));
        return;
    case OP_JMPBC_MEM: // JMPBC [m], bit, a
        branch(!(read_mem(cpu, a(1)) & bit_mask(b(4))), a(5));
        return;
    case OP_BITS_REG: // BITS r, bit
        r(1) |= bit_mask(b(2));
        return;
    case OP_BITS_MEM: // BITS [a], bit
        write_mem(cpu, a(1), read_mem(cpu, a(1)) | bit_mask(b(4)));
        return;
    case OP_BITC_REG: // BITC r, bit
        r(1) &= static_cast<uint8_t>(~bit_mask(b(2)));
        return;
    case OP_BITC_MEM: // BITC [a], bit
        write_mem(cpu, a(1), read_mem(cpu, a(1)) & static_cast<uint8_t>(~bit_mask(b(4))));
        return;
    case OP_JG: // JG a
        branch(!(cpu->flags & (FLAG_NEGATIVE | FLAG_ZERO)), a(1));
        return;
    case OP_JL: // JL a
        branch(cpu->flags & FLAG_NEGATIVE, a(1));
        return;
    case OP_JGE: // JGE a
        branch((cpu->flags & FLAG_ZERO) || !(cpu->flags & FLAG_NEGATIVE), a(1));
        return;
    case OP_JLE: // JLE a
        branch(cpu->flags & (FLAG_NEGATIVE | FLAG_ZERO), a(1));
        return;
    case OP_CALL: // CALL a: the return address is the slot + 4
        return call_subroutine(cpu, fetch + 4, a(1));
    case OP_RET: // RET: a restored frame brings its pc; an empty stack leaves pc at the next slot
        if (!read_stack(cpu)) [[unlikely]]
            note_empty_ret(fetch);
        return;
    default:
        return stop_on_unknown_opcode(cpu, fetch, opcode);
    }
}

void step_through_bus(CpuState *cpu, uint32_t start, uint32_t fetch) {
    execute(cpu, start, fetch, slot_through_bus(cpu, fetch));
}

} // namespace

bool step_unless_flagged(CpuState *cpu, const uint8_t *slotFlags) {
    if (cpu->mode & MODE_STOPPED) return true;
    const uint32_t start = start_address(cpu->pc, cpu->programSize);
    const uint32_t fetch = next_fetch(cpu);
    if ((fetch >> 3) < SLOT_COUNT && slotFlags[fetch >> 3] != 0) [[unlikely]]
        return false;
    if (!slot_in_plain_memory(fetch)) [[unlikely]] {
        step_through_bus(cpu, start, fetch);
        return true;
    }
    execute(cpu, start, fetch, slot_in_place(cpu, fetch));
    return true;
}

void step(CpuState *cpu) {
    if (cpu->mode & MODE_STOPPED) return;
    // Execution stays inside the assembled program and starts over at 0 after its last slot.
    const uint32_t start = start_address(cpu->pc, cpu->programSize);

    // A not-taken branch leaves pc at its slot + 4; adding the offset once more lands on the
    // following slot, and the offset rides along in pc until the next transfer.
    const uint32_t fetch = next_fetch(cpu);
    if (!slot_in_plain_memory(fetch)) [[unlikely]]
        return step_through_bus(cpu, start, fetch);
    execute(cpu, start, fetch, slot_in_place(cpu, fetch));
}
