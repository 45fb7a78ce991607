// The interpreter's fast path: decoded slots dispatched by computed goto.
//
// Runs with cpu_mutex held by the caller, allocates nothing and prints nothing itself (the
// machine errors are step's). Includes no SDL header; every device effect comes from the bus.
//
// How a decoded run equals step, instruction by instruction:
//   - pc is taken as step takes it: wrapped to 0 at the end of the program, and the offset of 4
//     that a not-taken branch leaves moves the fetch to the next slot while pc keeps the offset.
//     Every other offset, and a fetch at or beyond programSize, goes to step.
//   - An entry holds what step would read from the slot's eight bytes, so it stands only as long
//     as those bytes: every bus store into a decoded slot clears its entry (write_mem checks
//     decodedCodeEnd), step's stores included, and forget_decoded_slots clears them all.
//   - A slot over the switch window (its bytes are read through the bus), BRK and HLT (step notes
//     each stop in machineStop), an unknown opcode and a division by an immediate 0 are decoded
//     as "hand to step"; a division by a register that holds 0 is handed to step when it happens.
//   - pc, flags and cycles live in locals while the run goes on and are written back before step
//     is called and when the run returns; nothing the bus calls reads them.
#include "machine/fastpath.h"

#include <bit>
#include <cstring>

#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/opcodes.h"

namespace {

// What a decoded slot does; the order is that of the handler labels in run_steps.
enum Kind : uint8_t {
    K_DECODE, // not decoded yet: an entry of zeros
    K_STEP,   // handed to step
    K_HOOK,   // hooked: the run returns in front of it
    K_NOP,
    K_MOV_IR,
    K_MOV_RR,
    K_STORE, // MOV r, [a]
    K_LOAD,  // MOV [a], r
    K_SWAP,
    K_SWAPN,
    K_ADD_RR,
    K_ADD_RI,
    K_SUB_RR,
    K_SUB_RI,
    K_MUL_RR,
    K_MUL_RI,
    K_DIV_RR,
    K_DIV_RI,
    K_MOD_RR,
    K_MOD_RI,
    K_NEG,
    K_AND_RR,
    K_AND_RI,
    K_OR_RR,
    K_OR_RI,
    K_XOR_RR,
    K_XOR_RI,
    K_NOT,
    K_SHL,
    K_SHR,
    K_JMP,
    K_INC_R,
    K_INC_M,
    K_DEC_R,
    K_DEC_M,
    K_CMP,
    K_JE,
    K_JNE,
    K_JMPBS_R,
    K_JMPBS_M,
    K_JMPBC_R,
    K_JMPBC_M,
    K_BITS_R,
    K_BITS_M,
    K_BITC_R,
    K_BITC_M,
    K_JG,
    K_JL,
    K_JGE,
    K_JLE,
    K_CALL,
    K_RET,
    KIND_COUNT
};

// One decoded slot. handler is the distance of the kind's label from the decoding label, so an
// entry of zeros (the state of the table at start and after forgetting) means "decode first".
struct DecodedSlot {
    int32_t handler;
    uint32_t address; // the memory operand, clamped; for a jump, branch or call: target_slot
    uint32_t target;  // where a jump, branch or call goes
    uint8_t r1;       // the first register operand, clamped
    uint8_t r2;       // the second register operand, clamped
    uint8_t value;    // an immediate, a bit mask, or a shift count taken modulo 32
    uint8_t kind;     // the Kind, kept for reading the table in a debugger
};
static_assert(sizeof(DecodedSlot) == 16);

// The decoded program. Untouched pages cost no memory, so a small program occupies a few pages
// of the table however large memory is.
DecodedSlot slots[SLOT_COUNT];
uint8_t hooks[SLOT_COUNT];
// The machine the entries were decoded from, and whether by the recording interpreter: each of
// the two has handlers of its own, so an entry holds only for the one that decoded it.
const CpuState *decodedFor = nullptr;
bool decodedRecording = false;

void forget_all() {
    std::memset(slots, 0, decodedCodeEnd / 8 * sizeof(DecodedSlot));
    decodedCodeEnd = 0;
}

uint8_t register_number(uint8_t byte) {
    return byte < 64 ? byte : 0;
}

uint32_t address_operand(uint64_t bytes) {
    const uint32_t address = static_cast<uint32_t>(bytes & 0xFFFFFF);
    return address > MAX_ADDRESS ? MAX_ADDRESS : address;
}

uint8_t bit_mask(uint8_t byte) {
    return static_cast<uint8_t>(1u << (byte > 7 ? 7 : byte));
}

// Whether step reads the slot at fetch in place (not over the switch window). fetch is a slot
// address inside memory.
bool slot_in_place(uint32_t fetch) {
    return fetch - (SWITCH_WINDOW_BEGIN - 7) >= SWITCH_WINDOW_SIZE + 7;
}

// The slot step fetches after a transfer to target when no wrap comes between (an offset of 4
// moves it on by one slot), or MEMORY_SIZE for a target whose fetch is not on a slot boundary.
// A run compares it with the end of the program before it takes it.
uint32_t target_slot(uint32_t target) {
    if (target & 3) return MEMORY_SIZE;
    return target + (target & 4);
}

// Fills entry from the slot at fetch (a slot address below MEMORY_SIZE) and returns its kind.
Kind decode_slot(const CpuState *cpu, uint32_t fetch, DecodedSlot *entry) {
    if (hooks[fetch / 8]) return K_HOOK;
    if (!slot_in_place(fetch)) return K_STEP;
    uint64_t slot;
    std::memcpy(&slot, &cpu->memory[fetch], sizeof slot);
    if constexpr (std::endian::native == std::endian::big) slot = __builtin_bswap64(slot);
    auto b = [slot](int i) { return static_cast<uint8_t>(slot >> (8 * i)); };
    auto a = [slot](int i) { return address_operand(slot >> (8 * i)); };
    auto r = [&](int i) { return register_number(b(i)); };
    DecodedSlot &e = *entry;

    // The operand layouts, as step reads them.
    auto regImm = [&](Kind kind) { // op r imm
        e.r1 = r(1);
        e.value = b(2);
        return kind;
    };
    auto regReg = [&](Kind kind) { // op r1 r2
        e.r1 = r(1);
        e.r2 = r(2);
        return kind;
    };
    auto reg = [&](Kind kind) { // op r
        e.r1 = r(1);
        return kind;
    };
    auto addr = [&](Kind kind) { // op a24
        e.address = a(1);
        return kind;
    };
    auto jump = [&](Kind kind) { // op a24, a transfer
        e.target = a(1);
        e.address = target_slot(e.target);
        return kind;
    };
    auto regBitJump = [&](Kind kind) { // op r bit a24
        e.r1 = r(1);
        e.value = bit_mask(b(2));
        e.target = a(3);
        e.address = target_slot(e.target);
        return kind;
    };
    auto memBitJump = [&](Kind kind) { // op m24 bit a24
        e.address = a(1);
        e.value = bit_mask(b(4));
        e.target = a(5);
        return kind;
    };
    auto regBit = [&](Kind kind) { // op r bit
        e.r1 = r(1);
        e.value = bit_mask(b(2));
        return kind;
    };
    auto memBit = [&](Kind kind) { // op a24 bit
        e.address = a(1);
        e.value = bit_mask(b(4));
        return kind;
    };

    switch (b(0)) {
    case OP_NOP:
        return K_NOP;
    case OP_BRK: // BRK and HLT stop the machine, and step notes the stop (machineStop) as it does
    case OP_HLT:
        return K_STEP;
    case OP_MOV_IMM_REG: // MOV imm, r
        e.value = b(1);
        e.r1 = r(2);
        return K_MOV_IR;
    case OP_MOV_REG_REG:
        return regReg(K_MOV_RR); // MOV r1, r2: r2 = r1
    case OP_MOV_REG_MEM:         // MOV r, [a]
        e.r1 = r(1);
        e.address = a(2);
        return K_STORE;
    case OP_MOV_MEM_REG: // MOV [a], r
        e.address = a(1);
        e.r1 = r(4);
        return K_LOAD;
    case OP_SWAP:
        return regReg(K_SWAP);
    case OP_SWAPN:
        return reg(K_SWAPN);
    case OP_ADD_REG:
        return regReg(K_ADD_RR);
    case OP_ADD_IMM:
        return regImm(K_ADD_RI);
    case OP_SUB_REG:
        return regReg(K_SUB_RR);
    case OP_SUB_IMM:
        return regImm(K_SUB_RI);
    case OP_MUL_REG:
        return regReg(K_MUL_RR);
    case OP_MUL_IMM:
        return regImm(K_MUL_RI);
    case OP_DIV_REG:
        return regReg(K_DIV_RR);
    case OP_DIV_IMM:
        return b(2) == 0 ? K_STEP : regImm(K_DIV_RI);
    case OP_MOD_REG:
        return regReg(K_MOD_RR);
    case OP_MOD_IMM:
        return b(2) == 0 ? K_STEP : regImm(K_MOD_RI);
    case OP_NEG:
        return reg(K_NEG);
    case OP_AND_REG:
        return regReg(K_AND_RR);
    case OP_AND_IMM:
        return regImm(K_AND_RI);
    case OP_OR_REG:
        return regReg(K_OR_RR);
    case OP_OR_IMM:
        return regImm(K_OR_RI);
    case OP_XOR_REG:
        return regReg(K_XOR_RR);
    case OP_XOR_IMM:
        return regImm(K_XOR_RI);
    case OP_NOT:
        return reg(K_NOT);
    case OP_SHL:
        regImm(K_SHL);
        e.value %= 32;
        return K_SHL;
    case OP_SHR:
    case OP_SAR:
        regImm(K_SHR);
        e.value %= 32;
        return K_SHR;
    case OP_JMP:
        return jump(K_JMP);
    case OP_JMP_REL: // JMP +n / -n: a signed byte count from the jump's own slot, wrapping unsigned
        e.target = fetch + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(b(1))));
        e.address = target_slot(e.target);
        return K_JMP;
    case OP_INC_REG:
        return reg(K_INC_R);
    case OP_INC_MEM:
        return addr(K_INC_M);
    case OP_DEC_REG:
        return reg(K_DEC_R);
    case OP_DEC_MEM:
        return addr(K_DEC_M);
    case OP_CMP:
        return regReg(K_CMP);
    case OP_JE:
        return jump(K_JE);
    case OP_JNE:
        return jump(K_JNE);
    case OP_JMPBS_REG:
        return regBitJump(K_JMPBS_R);
    case OP_JMPBS_MEM:
        return memBitJump(K_JMPBS_M);
    case OP_JMPBC_REG:
        return regBitJump(K_JMPBC_R);
    case OP_JMPBC_MEM:
        return memBitJump(K_JMPBC_M);
    case OP_BITS_REG:
        return regBit(K_BITS_R);
    case OP_BITS_MEM:
        return memBit(K_BITS_M);
    case OP_BITC_REG:
        return regBit(K_BITC_R);
    case OP_BITC_MEM:
        return memBit(K_BITC_M);
    case OP_JG:
        return jump(K_JG);
    case OP_JL:
        return jump(K_JL);
    case OP_JGE:
        return jump(K_JGE);
    case OP_JLE:
        return jump(K_JLE);
    case OP_CALL:
        return jump(K_CALL);
    case OP_RET:
        return K_RET;
    default:
        return K_STEP; // unknown: step prints it and stops the machine
    }
}

// The frame of a CALL and a RET, moved as blocks: on a little-endian host register entry k is
// the four bytes R(4k) .. R(4k+3) read as one word with the top byte masked off.
constexpr uint32_t ENTRY_MASK = 0x00FFFFFF;

inline void push_frame(CpuState *cpu, uint32_t returnAddress, uint8_t flags) {
    uint32_t *frame = &cpu->stack[cpu->sp + 1];
    frame[0] = returnAddress;
    uint32_t words[16];
    std::memcpy(words, cpu->regs, sizeof words);
    for (uint32_t &word : words)
        word &= ENTRY_MASK;
    std::memcpy(&frame[1], words, sizeof words);
    frame[17] = flags;
    cpu->sp += FRAME_ENTRIES;
}

// Pops the top frame (sp holds at least one) and returns its flags; pc is frame[0].
inline uint8_t pop_frame(CpuState *cpu, uint32_t *pc) {
    cpu->sp -= FRAME_ENTRIES;
    const uint32_t *frame = &cpu->stack[cpu->sp + 1];
    uint32_t saved[16], words[16];
    std::memcpy(saved, &frame[1], sizeof saved);
    std::memcpy(words, cpu->regs, sizeof words);
    for (int k = 0; k < 16; k++)
        words[k] = (words[k] & ~ENTRY_MASK) | (saved[k] & ENTRY_MASK); // R(4k+3) stays
    std::memcpy(cpu->regs, words, sizeof words);
    *pc = frame[0];
    return static_cast<uint8_t>(frame[17]);
}

constexpr bool LITTLE_ENDIAN_HOST = std::endian::native == std::endian::little;
// The highest sp a frame may end at (entry 0 is never written).
constexpr uint32_t STACK_TOP = STACK_SIZE - 1;
// The stores that may commit a tone frequency lie in this range (the debugger picks them out).
constexpr uint32_t FIRST_COMMITTING_STORE = 0xDF05;
constexpr uint32_t COMMITTING_STORE_SPAN = 0xDF0F - 0xDF05;

} // namespace

// Slots below decodedCodeEnd / 8 may hold entries; everything from there on is zeros.
uint32_t decodedCodeEnd = 0;

void forget_decoded_slot(uint32_t address) {
    slots[address / 8].handler = 0;
}

void forget_decoded_slots(CpuState *cpu) {
    if (cpu == decodedFor) forget_all();
}

void set_slot_hook(CpuState *, uint32_t slot, bool hooked) {
    if (slot >= SLOT_COUNT) return;
    hooks[slot] = hooked ? 1 : 0;
    // The entries belong to whichever machine ran last; its entry of the slot goes either way.
    if (slot * 8 < decodedCodeEnd) slots[slot].handler = 0;
}

void clear_slot_hooks() {
    std::memset(hooks, 0, sizeof hooks);
    forget_all();
}

bool slot_hooked(uint32_t slot) {
    return slot < SLOT_COUNT && hooks[slot] != 0;
}

namespace {

// The interpreter, once bare and once keeping dbg's history (RECORD): each handler writes the
// record of its instruction before it runs it, the one register, memory byte or flags it
// overwrites, exactly as debug_step records it; the rare cases go to the debugger's own
// recording step.
template <bool RECORD> RunResult run(CpuState *cpu, Debugger *dbg, uint32_t maxSteps) {
    if (cpu->mode & MODE_STOPPED) return {0, RUN_STOPPED, cpu->pc};
    if (cpu != decodedFor || decodedRecording != RECORD) {
        forget_all();
        decodedFor = cpu;
        decodedRecording = RECORD;
    }

    // The handler of each kind, as its distance from op_decode (so a zero entry decodes).
#define LABEL(name)                                                                                \
    int32_t(static_cast<const char *>(&&name) - static_cast<const char *>(&&op_decode))
    static const int32_t HANDLERS[KIND_COUNT] = {
        0,
        LABEL(op_step),
        LABEL(op_hook),
        LABEL(op_nop),
        LABEL(op_mov_ir),
        LABEL(op_mov_rr),
        LABEL(op_store),
        LABEL(op_load),
        LABEL(op_swap),
        LABEL(op_swapn),
        LABEL(op_add_rr),
        LABEL(op_add_ri),
        LABEL(op_sub_rr),
        LABEL(op_sub_ri),
        LABEL(op_mul_rr),
        LABEL(op_mul_ri),
        LABEL(op_div_rr),
        LABEL(op_div_ri),
        LABEL(op_mod_rr),
        LABEL(op_mod_ri),
        LABEL(op_neg),
        LABEL(op_and_rr),
        LABEL(op_and_ri),
        LABEL(op_or_rr),
        LABEL(op_or_ri),
        LABEL(op_xor_rr),
        LABEL(op_xor_ri),
        LABEL(op_not),
        LABEL(op_shl),
        LABEL(op_shr),
        LABEL(op_jmp),
        LABEL(op_inc_r),
        LABEL(op_inc_m),
        LABEL(op_dec_r),
        LABEL(op_dec_m),
        LABEL(op_cmp),
        LABEL(op_je),
        LABEL(op_jne),
        LABEL(op_jmpbs_r),
        LABEL(op_jmpbs_m),
        LABEL(op_jmpbc_r),
        LABEL(op_jmpbc_m),
        LABEL(op_bits_r),
        LABEL(op_bits_m),
        LABEL(op_bitc_r),
        LABEL(op_bitc_m),
        LABEL(op_jg),
        LABEL(op_jl),
        LABEL(op_jge),
        LABEL(op_jle),
        LABEL(op_call),
        LABEL(op_ret),
    };
#undef LABEL
    const char *const base = static_cast<const char *>(&&op_decode);

    uint8_t *const reg = cpu->regs;
    uint32_t pc = cpu->pc;
    uint8_t flags = cpu->flags;
    uint32_t cycles = cpu->cycles;
    const uint32_t cyclesBefore = cycles;
    // Every instruction but a failed division counts a cycle, so the budget is a cycle count to
    // stop at; a failed division stops the run and is added to the steps by itself.
    const uint32_t stopAt = cycles + maxSteps;
    uint32_t uncounted = 0;
    RunStop stop = RUN_BUDGET;
    uint32_t stopPc = pc; // every stop bit is set by step, from the pc recorded here
    // The end of the program inside memory: pc at or past it starts over at 0, a slot from it on
    // is fetched by step, and the entries of the slots before it end at endEntry.
    const uint32_t limit = cpu->programSize < MEMORY_SIZE ? cpu->programSize : MEMORY_SIZE;
    DecodedSlot *const endEntry = slots + (limit + 7) / 8;
    // The entry of the slot the next instruction is fetched from. Between instructions either
    // pc is where step would start (below limit, an offset of 0 or 4) and e is the slot it
    // fetches, or the run goes through dispatch_pc, which works both out from pc.
    DecodedSlot *e = slots;

    auto fetch_of = [](const DecodedSlot *entry) {
        return static_cast<uint32_t>(entry - slots) * 8;
    };
    // The record ring's top in a local while the run goes on: the register stores would
    // otherwise make the compiler read it back from dbg after each of them.
    HistoryRecord *const ring = RECORD ? dbg->records : nullptr;
    uint64_t top = RECORD ? dbg->recordTop : 0;
    auto sync_out = [&] {
        cpu->pc = pc;
        cpu->flags = flags;
        cpu->cycles = cycles;
        if constexpr (RECORD) {
            dbg->recordTop = top;
            if (top - dbg->recordFloor > HISTORY_RECORDS) dbg->recordFloor = top - HISTORY_RECORDS;
        }
    };
    auto sync_in = [&] {
        pc = cpu->pc;
        flags = cpu->flags;
        cycles = cpu->cycles;
        if constexpr (RECORD) top = dbg->recordTop;
    };
    // The history record of the instruction about to run, as the machine stands before it:
    // composed as two words and stored as such (field by field it costs ten stores).
    auto record = [&](uint8_t regA, uint8_t oldA, uint8_t regB, uint8_t oldB, uint32_t address,
                      uint8_t oldByte) {
        if constexpr (RECORD) {
            HistoryRecord *const at = &ring[top & (HISTORY_RECORDS - 1)];
            top++;
            if constexpr (LITTLE_ENDIAN_HOST) {
                const uint64_t low = pc | uint64_t(address) << 32;
                const uint64_t high =
                    oldByte | uint64_t(flags) << 8 | uint64_t(static_cast<uint8_t>(cpu->sp)) << 16 |
                    uint64_t(static_cast<uint8_t>(cycles)) << 24 | uint64_t(regA) << 32 |
                    uint64_t(oldA) << 40 | uint64_t(regB) << 48 | uint64_t(oldB) << 56;
                std::memcpy(reinterpret_cast<char *>(at), &low, sizeof low);
                std::memcpy(reinterpret_cast<char *>(at) + 8, &high, sizeof high);
            } else {
                *at = HistoryRecord{pc,
                                    address,
                                    oldByte,
                                    flags,
                                    static_cast<uint8_t>(cpu->sp),
                                    static_cast<uint8_t>(cycles),
                                    regA,
                                    oldA,
                                    regB,
                                    oldB};
            }
        }
    };

// Jumps to the handler of e, unless the budget is spent. Every handler ends with a copy of this,
// so each has an indirect jump of its own for the branch predictor to learn. Here is also the
// place of a per-instruction history record, should one ever be kept on this path: pc, flags
// and cycles stand as step would leave them after the previous instruction.
#define GO()                                                                                       \
    do {                                                                                           \
        if (cycles == stopAt) goto done;                                                           \
        goto *static_cast<const void *>(base + e->handler);                                        \
    } while (0)
// The instruction is done and pc moved on by 8 or to its slot + 4: the next fetch is the next
// slot, while that lies inside the program.
#define TO_FOLLOWING_SLOT()                                                                        \
    do {                                                                                           \
        cycles++;                                                                                  \
        if (e + 1 >= endEntry) goto dispatch_pc;                                                   \
        e++;                                                                                       \
        GO();                                                                                      \
    } while (0)
#define NEXT_SLOT()                                                                                \
    do {                                                                                           \
        pc += 8;                                                                                   \
        TO_FOLLOWING_SLOT();                                                                       \
    } while (0)
// A transfer to e->target, whose slot (when it is one the fast path fetches) is e->address.
#define JUMP()                                                                                     \
    do {                                                                                           \
        pc = e->target;                                                                            \
        cycles++;                                                                                  \
        if (e->address >= limit) goto dispatch_pc;                                                 \
        e = slots + e->address / 8;                                                                \
        GO();                                                                                      \
    } while (0)
// Whatever the branch's length, a not-taken branch leaves pc at its slot + 4.
#define BRANCH(condition)                                                                          \
    do {                                                                                           \
        RECORD_NONE();                                                                             \
        if (condition) JUMP();                                                                     \
        pc = fetch_of(e) + 4;                                                                      \
        TO_FOLLOWING_SLOT();                                                                       \
    } while (0)
// An 8-bit result into register r, setting the flags from it (FLAG_NEGATIVE never).
#define RESULT(r, value)                                                                           \
    do {                                                                                           \
        const uint8_t result_ = static_cast<uint8_t>(value);                                       \
        RECORD_REG(r);                                                                             \
        reg[r] = result_;                                                                          \
        flags = result_ == 0 ? FLAG_ZERO : 0;                                                      \
        NEXT_SLOT();                                                                               \
    } while (0)
// A bus store by an instruction; one into a decoded slot forgets it (write_mem sees to that).
#define STORE(address, value) write_mem(cpu, (address), static_cast<uint8_t>(value))
// The history record of an instruction that overwrites nothing but pc, flags and cycles; of one
// that overwrites register r; of one that stores the byte at address (a committing tone store
// keeps the voice's whole frequency in the payload ring, as the debugger does).
#define RECORD_NONE() record(NO_REGISTER, 0, NO_REGISTER, 0, NO_STORE, 0)
#define RECORD_REG(r) record((r), reg[r], NO_REGISTER, 0, NO_STORE, 0)
#define RECORD_STORE(address)                                                                      \
    do {                                                                                           \
        record(NO_REGISTER, 0, NO_REGISTER, 0, (address), cpu->memory[address]);                   \
        if constexpr (RECORD)                                                                      \
            if ((address)-FIRST_COMMITTING_STORE <= COMMITTING_STORE_SPAN) [[unlikely]]            \
                history_note_store(dbg, (address));                                                \
    } while (0)

dispatch_pc:
    // pc as step takes it: wrapped at the end of the program, an offset of 4 moving the fetch to
    // the next slot. Every other offset, and the byte at the end of the program, go to step.
    if (cycles == stopAt) goto done;
    {
        const uint32_t start = pc < limit ? pc : 0;
        if (start & 3) goto op_step;
        const uint32_t fetch = start + (start & 4);
        if (fetch >= limit) goto op_step;
        e = slots + fetch / 8;
        if (start != pc) {
            // Wrapped, once a pass through the program: step takes it from pc as it stands (so
            // stopPc is that pc), unless slot 0 is hooked.
            if (hooks[fetch / 8]) {
                stop = RUN_HOOKED;
                goto done;
            }
            goto op_step;
        }
        goto *static_cast<const void *>(base + e->handler);
    }

op_decode : {
    const uint32_t fetch = fetch_of(e);
    const Kind kind = decode_slot(cpu, fetch, e);
    e->kind = kind;
    e->handler = HANDLERS[kind];
    if (fetch + 8 > decodedCodeEnd) decodedCodeEnd = fetch + 8;
    goto *static_cast<const void *>(base + e->handler);
}
op_step : {
    // A hooked slot fetched off its boundary (or at the end of the program) is the caller's too.
    const uint32_t start = pc <= MAX_ADDRESS && pc < cpu->programSize ? pc : 0;
    const uint32_t fetchedSlot = (start + start % 8) >> 3;
    if (fetchedSlot < SLOT_COUNT && hooks[fetchedSlot]) {
        stop = RUN_HOOKED;
        goto done;
    }
}
    stopPc = pc;
    sync_out();
    // step's stores forget the slots they hit, as every bus store does.
    if constexpr (RECORD)
        history_step(dbg, cpu);
    else
        step(cpu);
    if (cpu->cycles == cycles) uncounted++; // a failed division counts no cycle
    sync_in();
    if (cpu->mode & MODE_STOPPED) goto stopped;
    goto dispatch_pc;
op_hook:
    stop = RUN_HOOKED;
    goto done;
op_nop:
    RECORD_NONE();
    NEXT_SLOT();
op_mov_ir:
    RECORD_REG(e->r1);
    reg[e->r1] = e->value;
    NEXT_SLOT();
op_mov_rr:
    RECORD_REG(e->r2);
    reg[e->r2] = reg[e->r1];
    NEXT_SLOT();
op_store:
    RECORD_STORE(e->address);
    STORE(e->address, reg[e->r1]);
    NEXT_SLOT();
op_load:
    RECORD_REG(e->r1);
    reg[e->r1] = read_mem(cpu, e->address);
    NEXT_SLOT();
op_swap : {
    record(e->r1, reg[e->r1], e->r2, reg[e->r2], NO_STORE, 0);
    const uint8_t first = reg[e->r1];
    reg[e->r1] = reg[e->r2];
    reg[e->r2] = first;
    NEXT_SLOT();
}
op_swapn : {
    RECORD_REG(e->r1);
    const uint8_t v = reg[e->r1];
    reg[e->r1] = static_cast<uint8_t>(v << 4 | v >> 4);
    NEXT_SLOT();
}
op_add_rr:
    RESULT(e->r1, reg[e->r1] + reg[e->r2]);
op_add_ri:
    RESULT(e->r1, reg[e->r1] + e->value);
op_sub_rr:
    RESULT(e->r1, reg[e->r1] - reg[e->r2]);
op_sub_ri:
    RESULT(e->r1, reg[e->r1] - e->value);
op_mul_rr:
    RESULT(e->r1, reg[e->r1] * reg[e->r2]);
op_mul_ri:
    RESULT(e->r1, reg[e->r1] * e->value);
op_div_rr:
    if (reg[e->r2] == 0) goto op_step; // step reports the error
    RESULT(e->r1, reg[e->r1] / reg[e->r2]);
op_div_ri:
    RESULT(e->r1, reg[e->r1] / e->value);
op_mod_rr:
    if (reg[e->r2] == 0) goto op_step;
    RESULT(e->r1, reg[e->r1] % reg[e->r2]);
op_mod_ri:
    RESULT(e->r1, reg[e->r1] % e->value);
op_neg:
    RESULT(e->r1, 256u - reg[e->r1]);
op_and_rr:
    RESULT(e->r1, reg[e->r1] & reg[e->r2]);
op_and_ri:
    RESULT(e->r1, reg[e->r1] & e->value);
op_or_rr:
    RESULT(e->r1, reg[e->r1] | reg[e->r2]);
op_or_ri:
    RESULT(e->r1, reg[e->r1] | e->value);
op_xor_rr:
    RESULT(e->r1, reg[e->r1] ^ reg[e->r2]);
op_xor_ri:
    RESULT(e->r1, reg[e->r1] ^ e->value);
op_not:
    RESULT(e->r1, 255u - reg[e->r1]);
op_shl:
    RESULT(e->r1, static_cast<uint32_t>(reg[e->r1]) << e->value);
op_shr:
    RESULT(e->r1, static_cast<uint32_t>(reg[e->r1]) >> e->value);
op_jmp:
    RECORD_NONE();
    JUMP();
op_inc_r:
    RECORD_REG(e->r1);
    reg[e->r1] = static_cast<uint8_t>(reg[e->r1] + 1);
    NEXT_SLOT();
op_inc_m:
    RECORD_STORE(e->address);
    STORE(e->address, read_mem(cpu, e->address) + 1);
    NEXT_SLOT();
op_dec_r:
    RECORD_REG(e->r1);
    reg[e->r1] = static_cast<uint8_t>(reg[e->r1] - 1);
    NEXT_SLOT();
op_dec_m:
    RECORD_STORE(e->address);
    STORE(e->address, read_mem(cpu, e->address) - 1);
    NEXT_SLOT();
op_cmp : {
    RECORD_NONE();
    const uint8_t x = reg[e->r1];
    const uint8_t y = reg[e->r2];
    flags = static_cast<uint8_t>((x == y ? FLAG_ZERO : 0) | (x < y ? FLAG_NEGATIVE : 0));
    NEXT_SLOT();
}
op_je:
    BRANCH(flags & FLAG_ZERO);
op_jne:
    BRANCH(!(flags & FLAG_ZERO));
op_jmpbs_r:
    BRANCH(reg[e->r1] & e->value);
op_jmpbc_r:
    BRANCH(!(reg[e->r1] & e->value));
// The memory forms keep their operand address in e->address, so a taken one finds its target's
// slot through dispatch_pc.
op_jmpbs_m:
    RECORD_NONE();
    if (read_mem(cpu, e->address) & e->value) {
        pc = e->target;
        cycles++;
        goto dispatch_pc;
    }
    pc = fetch_of(e) + 4;
    TO_FOLLOWING_SLOT();
op_jmpbc_m:
    RECORD_NONE();
    if (!(read_mem(cpu, e->address) & e->value)) {
        pc = e->target;
        cycles++;
        goto dispatch_pc;
    }
    pc = fetch_of(e) + 4;
    TO_FOLLOWING_SLOT();
op_bits_r:
    RECORD_REG(e->r1);
    reg[e->r1] |= e->value;
    NEXT_SLOT();
op_bits_m:
    RECORD_STORE(e->address);
    STORE(e->address, read_mem(cpu, e->address) | e->value);
    NEXT_SLOT();
op_bitc_r:
    RECORD_REG(e->r1);
    reg[e->r1] &= static_cast<uint8_t>(~e->value);
    NEXT_SLOT();
op_bitc_m:
    RECORD_STORE(e->address);
    STORE(e->address, read_mem(cpu, e->address) & static_cast<uint8_t>(~e->value));
    NEXT_SLOT();
op_jg:
    BRANCH(!(flags & (FLAG_NEGATIVE | FLAG_ZERO)));
op_jl:
    BRANCH(flags & FLAG_NEGATIVE);
op_jge:
    BRANCH((flags & FLAG_ZERO) || !(flags & FLAG_NEGATIVE));
op_jle:
    BRANCH(flags & (FLAG_NEGATIVE | FLAG_ZERO));
op_call:
    // The frame keeps the slot + 4 as its return address; one that does not fit is not saved,
    // and the call goes to its target either way.
    RECORD_NONE();
    if (cpu->sp <= STACK_TOP - FRAME_ENTRIES) {
        const uint32_t spBefore = cpu->sp;
        if constexpr (RECORD)
            std::memcpy(dbg->frameBefore, &cpu->stack[spBefore + 1], sizeof dbg->frameBefore);
        if constexpr (LITTLE_ENDIAN_HOST) {
            push_frame(cpu, fetch_of(e) + 4, flags);
        } else {
            cpu->pc = fetch_of(e) + 4;
            cpu->flags = flags;
            write_stack(cpu);
        }
        if constexpr (RECORD) history_call_frame(dbg, cpu, spBefore);
    }
    JUMP();
op_ret:
    // A restored frame brings its pc and flags; an empty stack leaves pc at the next slot.
    RECORD_NONE();
    if (cpu->sp < FRAME_ENTRIES || cpu->sp > STACK_TOP) NEXT_SLOT();
    if constexpr (RECORD) std::memcpy(dbg->regsBefore, cpu->regs, sizeof dbg->regsBefore);
    if constexpr (LITTLE_ENDIAN_HOST) {
        flags = pop_frame(cpu, &pc);
    } else {
        read_stack(cpu);
        pc = cpu->pc;
        flags = cpu->flags;
    }
    if constexpr (RECORD) history_restored_registers(dbg, cpu);
    cycles++;
    goto dispatch_pc;

stopped:
    stop = RUN_STOPPED;
done:
    sync_out();
#undef GO
#undef TO_FOLLOWING_SLOT
#undef NEXT_SLOT
#undef JUMP
#undef BRANCH
#undef RESULT
#undef STORE
#undef RECORD_NONE
#undef RECORD_REG
#undef RECORD_STORE
    return {cycles - cyclesBefore + uncounted, stop, stopPc};
}

} // namespace

RunResult run_steps(CpuState *cpu, uint32_t maxSteps) {
    return run<false>(cpu, nullptr, maxSteps);
}

RunResult run_steps_recorded(CpuState *cpu, Debugger *dbg, uint32_t maxSteps) {
    if (dbg->records == nullptr || dbg->words == nullptr) return run<false>(cpu, nullptr, maxSteps);
    return run<true>(cpu, dbg, maxSteps);
}
