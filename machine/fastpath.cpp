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
//     each stop in machineStop), an unknown opcode, a division by an immediate 0, a store into the
//     instruction's own slot and a transfer to anywhere but a slot boundary (or its offset 4)
//     inside the program are decoded as "hand to step"; a division by a register that holds 0 is
//     handed to step when it happens.
//   - A transfer's target slot is resolved when it is decoded, against the end of the program the
//     table was prepared for; a program of another size prepares the table again.
//   - An ADD, SUB, AND or CMP followed by a branch on the flags runs as a pair in one handler, each
//     instruction with its own record and step of the budget; the pair's entry is forgotten with
//     the branch's (every slot forgotten takes the slot before it along). A pair whose branch goes
//     back to the pair's own first slot is a loop of its own: its handler goes round without a
//     look at the entries, two steps of the budget at a time while two are left (recording, in a
//     loop out of line whose locals are its own).
//   - pc, flags, cycles and the registers live in locals while the run goes on (pc implied by the
//     entry and the offset, cycles by the budget left, the registers as one word each) and are
//     written back before step is called and when the run returns; nothing the bus calls reads
//     them.
#include "machine/fastpath.h"

#include <bit>
#include <cstring>
#include <iterator>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/soundregisters.h"
#include "machine/callframe.h"
#include "machine/core.h"
#include "machine/history.h"
#include "machine/isa.h"
#include "machine/operands.h"

namespace {

// What a decoded slot does; the order is that of the handler labels in run_steps. From K_NOP on
// the kinds follow the opcodes (isa.h): an opcode's kind is K_NOP + opcode.
enum Kind : uint8_t {
    K_DECODE, // not decoded yet: the handler decodes the slot first
    K_STEP,   // handed to step
    K_HOOK,   // hooked: the run returns in front of it
    K_NOP,
    K_BRK, // BRK and HLT stop the machine, and step notes the stop (machineStop): decoded as K_STEP
    K_HLT,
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
    K_SAR, // the same as SHR
    K_JMP,
    K_JMP_REL,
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
// The kind of an opcode's handler.
constexpr Kind kind_of(uint8_t opcode) {
    return static_cast<Kind>(int{K_NOP} + opcode);
}
static_assert(kind_of(OP_MOV_IMM_REG) == K_MOV_IR && kind_of(OP_SAR) == K_SAR &&
                  kind_of(OP_JMP_REL) == K_JMP_REL && kind_of(OP_JMPBC_MEM) == K_JMPBC_M &&
                  kind_of(OP_RET) == K_RET && KIND_COUNT == kind_of(OPCODE_COUNT),
              "a kind for every opcode, in opcode order");

// Pairs run as one handler: an instruction that sets the flags from a register (ADD, SUB, AND,
// CMP) followed, in the next slot, by a branch on the flags (JE, JNE, JG, JL, JGE, JLE), the way
// most loops close and most decisions are made. The pair's handler runs the first instruction
// and goes on into the branch's handler directly, rather than by the indirect jump through the
// next entry, which is the larger part of a simple instruction's cost. Each instruction keeps
// its own entry, record and step of the budget: a run that ends between the two, a transfer to
// the branch itself and a count of either are as they were. The pair's entry stands only as long
// as the branch's: forgetting a slot forgets the slot before it too.
// The kinds that start a pair and the branches that end one, in the order of the pairs' handler
// table (run's PAIRS).
constexpr Kind PAIR_FIRST_KINDS[] = {K_ADD_RR, K_ADD_RI, K_SUB_RR, K_SUB_RI,
                                     K_AND_RR, K_AND_RI, K_CMP};
constexpr Kind PAIR_SECOND_KINDS[] = {K_JE, K_JNE, K_JG, K_JL, K_JGE, K_JLE};
constexpr int PAIR_FIRSTS = std::size(PAIR_FIRST_KINDS);
constexpr int PAIR_SECONDS = std::size(PAIR_SECOND_KINDS);
// The place of kind in one of those lists, -1 when it is not there.
template <size_t N> constexpr int place_among(const Kind (&kinds)[N], Kind kind) {
    for (size_t i = 0; i < N; i++)
        if (kinds[i] == kind) return static_cast<int>(i);
    return -1;
}

// The constant part of the record word of a transfer from the slot at fetch, as an entry keeps it:
// the recording interpreter keeps its flags with the bits of a sequential record word beside
// them (RECORD_SEQUENTIAL | flags << RECORD_FLAGS_SHIFT), so that adding them to this, and taking
// off the offset of 4 of pc, gives the transfer's record word in two additions.
constexpr uint32_t transfer_record(uint32_t fetch) {
    return (fetch << RECORD_PC_SHIFT) - RECORD_SEQUENTIAL;
}

// One decoded slot (32 bytes on a 64-bit host). handler is the label of the kind's handler in the
// interpreter that decoded the table (its decoding label while the slot is not decoded); a transfer
// keeps the entry of the slot it goes to, so a taken branch costs two loads.
struct DecodedSlot {
    const void *handler;
    DecodedSlot *next; // for a transfer: the entry of the slot step fetches after it is taken
    uint32_t address;  // the memory operand, clamped
    uint32_t phase;    // for a transfer: its target's offset of 4 (0 or 4) << RECORD_PC_SHIFT
    uint32_t record;   // transfer_record(the slot's address): the constant part of its record
    uint8_t r1;        // the first register operand, clamped
    uint8_t r2;        // the second register operand, clamped
    uint8_t value;     // an immediate, a bit mask, or a shift count taken modulo 32
    uint8_t kind;      // the Kind, kept for reading the table in a debugger
};
static_assert(sizeof(DecodedSlot) == 16 + 2 * sizeof(void *)); // 32 bytes with 64-bit pointers
static_assert(sizeof(DecodedSlot) == LINE_COUNT_STRIDE * sizeof(uint64_t));

// The decoded program: an entry per slot of the program and one past its end, whose handler
// takes the run to the general fetch (the wrap to 0, the end of the program). Untouched pages
// cost no memory, so a small program occupies a few pages of the table however large memory is.
DecodedSlot slots[SLOT_COUNT + 1];
uint8_t hooks[SLOT_COUNT];
// What the table was prepared for: the machine, the interpreter (bare or recording, watching,
// counting: each has handlers of its own), the end of the program. Entries below the end entry
// hold a handler.
const CpuState *decodedFor = nullptr;
uint8_t decodedVariant = 0;
uint32_t decodedLimit = 0;
bool tableReady = false;
// The decoding label of the interpreter the table was prepared for.
const void *decodeHandler = nullptr;

void forget_all() {
    tableReady = false;
    decodedCodeEnd = 0;
}

// Makes every entry of the program "decode first" and sets the end entry, unless the table is
// already prepared for this machine, interpreter and program end.
inline void prepare_table(const CpuState *cpu, uint8_t variant, uint32_t limit, const void *decode,
                          const void *end) {
    if (tableReady && cpu == decodedFor && variant == decodedVariant && limit == decodedLimit)
        return;
    const uint32_t count = (limit + 7) / 8;
    for (uint32_t i = 0; i <= count; i++) {
        slots[i].handler = decode;
        slots[i].record = transfer_record(i * 8);
    }
    slots[count].handler = end;
    decodeHandler = decode;
    decodedFor = cpu;
    decodedVariant = variant;
    decodedLimit = limit;
    decodedCodeEnd = count * 8;
    tableReady = true;
}

// Fills entry from the slot at fetch (a slot address below limit, the end of the program) and
// returns its kind: the operands as step reads them, by the opcode's layout (isa.h).
Kind decode_slot(const CpuState *cpu, uint32_t fetch, uint32_t limit, DecodedSlot *entry) {
    if (hooks[fetch / 8]) return K_HOOK;
    if (!slot_in_plain_memory(fetch)) return K_STEP; // over the switch window: read by step
    const uint64_t slot = slot_in_place(cpu, fetch);
    const uint8_t opcode = slot_byte(slot, 0);
    // An unknown opcode is step's to print and stop at; BRK and HLT are step's to note.
    if (opcode >= OPCODE_COUNT || ISA[opcode].control == Control::STOP) return K_STEP;
    const Instruction &row = ISA[opcode];
    DecodedSlot &e = *entry;
    e.record = transfer_record(fetch);

    bool firstRegister = true;
    uint32_t target = 0;
    for (const OperandAt &operand : row.operands) {
        const uint8_t byte = slot_byte(slot, operand.at);
        switch (operand.kind) {
        case Operand::NONE:
            break;
        case Operand::REG:
            (firstRegister ? e.r1 : e.r2) = register_number(byte);
            firstRegister = false;
            break;
        case Operand::IMM:
            e.value = byte;
            break;
        case Operand::SHIFT:
            e.value = byte % 32;
            break;
        case Operand::BIT:
        case Operand::BIT_OR_REG:
            e.value = bit_mask(byte);
            break;
        case Operand::MEM:
            e.address = address_operand(slot >> (8 * operand.at));
            break;
        case Operand::TARGET:
        case Operand::LABEL:
            target = address_operand(slot >> (8 * operand.at));
            break;
        case Operand::OFFSET: // a signed byte count from the jump's own slot, wrapping unsigned
            target = fetch + static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(byte)));
            break;
        }
    }
    const Kind kind = kind_of(opcode);
    // A division by an immediate 0 is step's to report (one by a register is found as it runs).
    if (row.divides && row.operands[1].kind == Operand::IMM && e.value == 0) return K_STEP;
    // An instruction that stores into its own slot is handed to step: what the history keeps of
    // an instruction is read off its slot again when it is stepped back over.
    if (row.stores != 0 && e.address - fetch < 8) return K_STEP;
    if (row.control == Control::NEXT || row.control == Control::RET) return kind;
    // A transfer to target is decoded with the entry of the slot step fetches after it (an
    // offset of 4 moves the fetch on by one slot) when that slot lies inside the program and no
    // wrap comes between; one to any other address is handed to step.
    const uint32_t fetched = target + (target & 4);
    if ((target & 3) != 0 || target >= limit || fetched >= limit) return K_STEP;
    e.next = &slots[fetched / 8];
    e.phase = (target & 4) << RECORD_PC_SHIFT;
    return kind;
}

} // namespace

// The entries of the slots below decodedCodeEnd hold a handler; everything from there on is
// either the end entry or not read.
uint32_t decodedCodeEnd = 0;

// The slot before may run this one's branch as a pair with its own instruction: it goes too.
inline void forget_slot_and_pair(uint32_t slot) {
    slots[slot].handler = decodeHandler;
    if (slot > 0) slots[slot - 1].handler = decodeHandler;
}

void forget_decoded_slot(uint32_t address) {
    if (address < decodedCodeEnd) forget_slot_and_pair(address / 8);
}

void forget_decoded_slots(CpuState *cpu) {
    if (cpu == decodedFor) forget_all();
}

void set_slot_hook(CpuState *, uint32_t slot, bool hooked) {
    if (slot >= SLOT_COUNT) return;
    hooks[slot] = hooked ? 1 : 0;
    // The entries belong to whichever machine ran last; its entry of the slot goes either way.
    if (slot * 8 < decodedCodeEnd) forget_slot_and_pair(slot);
}

void clear_slot_hooks() {
    std::memset(hooks, 0, sizeof hooks);
    forget_all();
}

bool slot_hooked(uint32_t slot) {
    return slot < SLOT_COUNT && hooks[slot] != 0;
}

namespace {

// Recording, the rounds of a loop of a pair alone (run's RECORDED_ROUNDS): from the register's
// value and the flags as they stand, round after round, each round's two record words at
// records (the first instruction's, then the branch's: transfer plus the flags it saw), until the
// branch is not taken or records reaches last. round(x, y) gives the register's new value and the
// flags from its value x and the operand y; keeps: whether the first instruction writes the
// register (its record keeps the value it overwrote). Returns where the records end and the value
// and flags after the last round.
//
// Out of line, with its state as arguments and results rather than the run's locals: inside the
// run every register of the host is taken, and the loop kept its operand, its end and the
// branch's record word on the stack.
struct RoundResult {
    uint32_t value;
    uint32_t flags;
};
struct RoundsDone {
    uint32_t *records;
    uint32_t value;
    uint32_t flags;
};
template <bool keeps, class Round, class Taken>
[[gnu::noinline]] RoundsDone recorded_rounds(uint32_t *records, const uint32_t *last,
                                             uint32_t value, uint32_t y, uint32_t flags,
                                             uint32_t transfer, Round round, Taken taken) {
    for (;;) {
        const uint32_t x = value;
        const auto [v, g] = round(x, y);
        records[0] = flags | (keeps ? x : 0);
        records[1] = transfer + g;
        records += 2;
        value = v;
        flags = g;
        if (!taken(g) || records >= last) [[unlikely]]
            return {records, value, flags};
    }
}

// The interpreter, once bare and once keeping the probes' history (RECORD): each handler writes
// the record of its instruction before it runs it, exactly as history_step records it; the rare
// cases go to history_step itself.
//
// Between instructions the run is in one of two states. Mostly e is the entry of the slot the
// next instruction is fetched from and pc is not kept: it is that slot's address less the offset
// of 4 that a not-taken branch leaves (phase, kept shifted as the record keeps pc), which rides
// along until the next transfer. After a RET, a step or on entry, pc is kept instead and the run
// goes through dispatch_pc, which works out the entry from it. left counts the budget down; the
// cycles counter is bias - left while the run goes on.
// The run's helpers are inlined wherever they are used: a helper left out of line would take the
// address of the locals it reaches (the record pointer, the flags), which then live in memory
// for the whole run instead of in registers.
#define INLINE __attribute__((always_inline))
// What follows such a label is the rare way: the registers go to the handlers. (GCC reads
// the attribute on labels; clang has it for functions only.)
#if defined(__clang__)
#define COLD
#else
#define COLD __attribute__((cold))
#endif

// WATCH: after every store, a look at the watch filter; COUNT: the line counters kept (how
// control moves, fastpath.h). The probes each of them uses are never null then.
template <bool RECORD, bool WATCH, bool COUNT>
RunResult run(CpuState *cpu, const RunProbes &probes, uint32_t maxSteps) {
    [[maybe_unused]] History *const hist = probes.history;
    if (cpu->mode & MODE_STOPPED) return {0, RUN_STOPPED, cpu->pc};
    if (maxSteps == 0) return {0, RUN_BUDGET, cpu->pc};

    static const void *const HANDLERS[KIND_COUNT] = {
        &&op_decode,  &&op_step_here, &&op_hook,    &&op_nop,     &&op_step_here, &&op_step_here,
        &&op_mov_ir,  &&op_mov_rr,    &&op_store,   &&op_load,    &&op_swap,      &&op_swapn,
        &&op_add_rr,  &&op_add_ri,    &&op_sub_rr,  &&op_sub_ri,  &&op_mul_rr,    &&op_mul_ri,
        &&op_div_rr,  &&op_div_ri,    &&op_mod_rr,  &&op_mod_ri,  &&op_neg,       &&op_and_rr,
        &&op_and_ri,  &&op_or_rr,     &&op_or_ri,   &&op_xor_rr,  &&op_xor_ri,    &&op_not,
        &&op_shl,     &&op_shr,       &&op_shr,     &&op_jmp,     &&op_jmp,       &&op_inc_r,
        &&op_inc_m,   &&op_dec_r,     &&op_dec_m,   &&op_cmp,     &&op_je,        &&op_jne,
        &&op_jmpbs_r, &&op_jmpbs_m,   &&op_jmpbc_r, &&op_jmpbc_m, &&op_bits_r,    &&op_bits_m,
        &&op_bitc_r,  &&op_bitc_m,    &&op_jg,      &&op_jl,      &&op_jge,       &&op_jle,
        &&op_call,    &&op_ret,
    };
    // The pairs' handlers, by whether the branch goes back to the pair's first instruction (the
    // loops of a pair alone) and by their places in PAIR_FIRST_KINDS and PAIR_SECOND_KINDS.
#define PAIR_ROW(first, loop)                                                                      \
    {                                                                                              \
        &&op_##first##_je##loop, &&op_##first##_jne##loop, &&op_##first##_jg##loop,                \
            &&op_##first##_jl##loop, &&op_##first##_jge##loop, &&op_##first##_jle##loop            \
    }
#define PAIR_ROWS(loop)                                                                            \
    {                                                                                              \
        PAIR_ROW(add_rr, loop), PAIR_ROW(add_ri, loop), PAIR_ROW(sub_rr, loop),                    \
            PAIR_ROW(sub_ri, loop), PAIR_ROW(and_rr, loop), PAIR_ROW(and_ri, loop),                \
            PAIR_ROW(cmp, loop)                                                                    \
    }
    static const void *const PAIRS[2][PAIR_FIRSTS][PAIR_SECONDS] = {PAIR_ROWS(), PAIR_ROWS(_loop)};
#undef PAIR_ROWS
#undef PAIR_ROW

    // The end of the program inside memory: pc at or past it starts over at 0, a slot from it on
    // is fetched by step.
    const uint32_t limit = cpu->programSize < MEMORY_SIZE ? cpu->programSize : MEMORY_SIZE;
    prepare_table(cpu, RECORD | WATCH << 1 | COUNT << 2, limit, &&op_decode, &&op_end);
    [[maybe_unused]] const uint8_t *const watchFilter = WATCH ? probes.watchFilter : nullptr;
    // A slot's counters lie this far from its entry (LINE_COUNT_STRIDE).
    // (As addresses: the counters lie in another object than the entries.)
    [[maybe_unused]] const uintptr_t countAt =
        COUNT ? reinterpret_cast<uintptr_t>(probes.lineCounts) - reinterpret_cast<uintptr_t>(slots)
              : 0;

    // The registers as words while the run goes on (machine/callframe.h says why), the machine
    // record's bytes again whenever it returns or hands an instruction to step.
    uint32_t reg[64];
    for (uint32_t i = 0; i < 64; i++)
        reg[i] = cpu->regs[i];
    // A register is read as the word it was stored as: the compiler would otherwise fold the
    // load into a byte operation, whose load the host does not forward at once.
    auto word_of = [](const uint32_t &at) INLINE {
        uint32_t word = at;
#if defined(__x86_64__) || defined(__i386__)
        asm("" : "+r"(word));
#endif
        return word;
    };
#define REG(r) word_of(reg[r])
// Hides from the compiler what it knows of a value, so that it keeps the value it was given.
#if defined(__x86_64__) || defined(__i386__)
#define OPAQUE(x) asm("" : "+r"(x))
#else
#define OPAQUE(x) (void)(x)
#endif
    uint32_t pc = cpu->pc;
    // The flags, kept where the record word keeps them while recording.
    constexpr uint32_t FS = RECORD ? RECORD_FLAGS_SHIFT : 0;
    constexpr uint32_t FZ = FLAG_ZERO << FS;
    constexpr uint32_t FN = FLAG_NEGATIVE << FS;
    // ...with the bits of a sequential record word beside them, which are then flags | byte.
    // Flags with bits beyond the two a record keeps (only a machine set up from outside has
    // them) are kept without those: such a machine runs through the recording step until an
    // instruction sets the flags.
    constexpr uint32_t FBASE = RECORD ? RECORD_SEQUENTIAL : 0;
    constexpr uint32_t CLEAN = FBASE & RECORD_WHOLE; // bit 31, which no flags byte reaches
    auto flags_of = [](uint8_t byte) {
        return uint32_t(byte) << FS | (byte <= (FLAG_ZERO | FLAG_NEGATIVE) ? FBASE : 0);
    };
    uint32_t flags = flags_of(cpu->flags);
    auto machine_flags = [&]() INLINE {
        if constexpr (RECORD)
            if (flags & CLEAN) return static_cast<uint8_t>((flags >> FS) & 3);
        return static_cast<uint8_t>(flags >> FS);
    };
    // GCC keeps phase on the stack in the recording interpreter, a load and a store at every
    // transfer, which cost it a twentieth of its rate on the mixed loop and a fifth on the count
    // loop; a callee-saved register of its own keeps phase in place across the bus calls too.
    // (Any other compiler allocates it freely.)
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
    register uint32_t phase __asm__("r15") = 0;
#else
    uint32_t phase = 0;
#endif
    RunStop stop = RUN_BUDGET;
    uint32_t stopPc = pc; // every stop bit is set by step, from the pc recorded here
    DecodedSlot *e = slots;
    // The entry the last taken transfer went to. A transfer that goes there again (a loop's
    // closing branch, round after round) continues with this copy rather than with the entry it
    // loaded: the comparison is predicted, so the next instruction need not wait for the load.
    // (Recording, the register it takes costs more than the wait.)
    [[maybe_unused]] DecodedSlot *lastTarget = nullptr;

    auto fetch_of = [](const DecodedSlot *entry) {
        return static_cast<uint32_t>(entry - slots) * 8;
    };
    // The budget left. Bare, left counts it down. Recording, every instruction writes one record
    // word, so the budget is where the record pointer rp stops, rpEnd: the words are written in
    // pieces that end at a block's end at the latest (after is what is left beyond the piece),
    // so a record is one store and the budget one comparison. The ring's top is topBase +
    // (rp - ring).
    uint32_t left = maxSteps;
    uint32_t *const ring = RECORD ? hist->records : nullptr;
    uint32_t *rp = nullptr;
    uint32_t *rpEnd = nullptr;
    uint64_t topBase = 0;
    uint32_t after = 0;
    auto remaining = [&]() INLINE {
        if constexpr (RECORD) return static_cast<uint32_t>(rpEnd - rp);
        return left;
    };
    // Starts a piece of at most `budget` records where the ring's top stands. A piece ends at a
    // multiple of 1 << HISTORY_BLOCK_SHIFT records at the latest, where the payload top is
    // noted.
    auto start_piece = [&](uint32_t budget) INLINE {
        const uint64_t top = RECORD ? hist->recordTop : 0;
        rp = ring + (top & (HISTORY_RECORDS - 1));
        topBase = top - (top & (HISTORY_RECORDS - 1));
        constexpr uint32_t BLOCK = 1u << HISTORY_BLOCK_SHIFT;
        const uint32_t room = BLOCK - static_cast<uint32_t>(top & (BLOCK - 1));
        const uint32_t take = budget < room ? budget : room;
        rpEnd = rp + take;
        after = budget - take;
    };
    if constexpr (RECORD) start_piece(maxSteps);
    // Recording, a RET whose frame holds every register it restores as the register stands
    // changes nothing, and keeps nothing. Comparing the registers with the frame means reading
    // them right after the instructions before the RET wrote some of them, which waits for those
    // writes (on the mixed loop of the benchmarks nearly as long as the CALL, the subroutine and
    // the RET take together); it is done only when one of the frame's registers may have been
    // written since its CALL. written has a bit for every register an instruction wrote since the
    // CALL of the top frame (every bit, when that CALL came before the run or a step came between),
    // and writtenAt[sp / FRAME_ENTRIES] is what written was when the CALL at depth sp pushed its
    // frame: after its RET, the registers written since the CALL before it are both.
    [[maybe_unused]] uint64_t written = ~uint64_t{0};
    [[maybe_unused]] static constexpr bool noteWrites = true; // (WRITTEN)
    [[maybe_unused]] uint64_t rounds = 0; // of a loop of a pair alone, counting (AROUND)
    [[maybe_unused]] uint64_t writtenAt[STACK_SIZE / FRAME_ENTRIES + 1];
    auto forget_written = [&]() INLINE {
        written = ~uint64_t{0};
        for (uint64_t &at : writtenAt)
            at = ~uint64_t{0};
    };
    if constexpr (RECORD) forget_written();
    uint32_t bias = cpu->cycles + remaining();
    auto sync_out = [&]() INLINE {
        for (uint32_t i = 0; i < 64; i++)
            cpu->regs[i] = static_cast<uint8_t>(reg[i]);
        cpu->pc = pc;
        cpu->flags = machine_flags();
        cpu->cycles = bias - remaining();
        if constexpr (RECORD) {
            const uint64_t top = topBase + static_cast<uint64_t>(rp - ring);
            hist->recordTop = top;
            if (top - hist->recordFloor > HISTORY_RECORDS)
                hist->recordFloor = top - HISTORY_RECORDS;
            note_block(hist);
            raise_word_floor(hist);
        }
    };
    // After a step, which wrote its record word at the ring's top (inside the piece).
    auto sync_in = [&]() INLINE {
        for (uint32_t i = 0; i < 64; i++)
            reg[i] = cpu->regs[i];
        pc = cpu->pc;
        flags = flags_of(cpu->flags);
        if constexpr (RECORD) {
            rp = ring + (hist->recordTop - topBase);
            forget_written(); // the step may have written a register, or moved a frame
        }
        bias = cpu->cycles + remaining();
    };
    // The piece of the budget is spent but more is left: the records go on at the ring's start.
    auto next_piece = [&]() INLINE {
        if constexpr (RECORD) {
            if (after == 0) return false;
            hist->recordTop = topBase + static_cast<uint64_t>(rp - ring);
            if (hist->recordTop - hist->recordFloor > HISTORY_RECORDS)
                hist->recordFloor = hist->recordTop - HISTORY_RECORDS;
            note_block(hist);
            start_piece(after);
            bias += remaining();
            return true;
        }
        return false;
    };

// The line counters of entry `at` (LINE_COUNT_STRIDE): it was entered other than from the entry
// before it, left by a taken transfer, or reached and not run.
#define COUNT_AT(at, which) COUNT_AT_BY(at, which, 1)
#define COUNT_AT_BY(at, which, n)                                                                  \
    do {                                                                                           \
        if constexpr (COUNT)                                                                       \
            *reinterpret_cast<uint64_t *>(reinterpret_cast<uintptr_t>(at) + countAt +              \
                                          8 * (which)) += (n);                                     \
    } while (0)
// The history record of the instruction about to run: flags as they stand and the one byte it
// overwrites (a register, a memory byte; for CALL and RET whether a frame moves), with pc for a
// jump, a branch, CALL and RET.
#define RECORD_SEQ(old)                                                                            \
    do {                                                                                           \
        if constexpr (RECORD) *rp++ = flags | uint8_t(old);                                        \
    } while (0)
#define RECORD_TRANSFER(old)                                                                       \
    do {                                                                                           \
        if constexpr (RECORD) *rp++ = (e->record + flags - phase) | uint8_t(old);                  \
    } while (0)
// A store's record: a committing tone store keeps the voice's whole frequency in the payload
// ring, as history_step does.
#define RECORD_STORE(address)                                                                      \
    do {                                                                                           \
        RECORD_SEQ(cpu->memory[address]);                                                          \
        if constexpr (RECORD)                                                                      \
            if (may_commit_tone(address)) [[unlikely]]                                             \
                history_note_store(hist, (address));                                               \
    } while (0)
// The instruction is done: one step of the budget is spent, and the next is that of entry `to`.
// Every handler ends with a copy of this, so each has an indirect jump of its own for the branch
// predictor to learn. Recording, the instruction's record word was its step of the budget.
#define SPENT() (RECORD ? rp == rpEnd : --left == 0)
#define GO(to)                                                                                     \
    do {                                                                                           \
        e = (to);                                                                                  \
        if (SPENT()) goto done;                                                                    \
        goto * e->handler;                                                                         \
    } while (0)
// pc moved on by 8 (the phase stays): the next slot, or the end entry after the last one.
#define NEXT() GO(e + 1)
// A taken transfer, to the slot it was decoded with.
#define TAKE()                                                                                     \
    do {                                                                                           \
        phase = e->phase;                                                                          \
        COUNT_AT(e, LINE_LEFT);                                                                    \
        COUNT_AT(e->next, LINE_ENTERED);                                                           \
        DecodedSlot *const to_ = e->next;                                                          \
        if (!RECORD && to_ == lastTarget) {                                                        \
            DecodedSlot *same_ = lastTarget;                                                       \
            OPAQUE(same_);                                                                         \
            GO(same_);                                                                             \
        }                                                                                          \
        if constexpr (!RECORD) lastTarget = to_;                                                   \
        GO(to_);                                                                                   \
    } while (0)
// Whatever the branch's length, a not-taken branch leaves pc at its slot + 4.
#define BRANCH(condition)                                                                          \
    do {                                                                                           \
        RECORD_TRANSFER(0);                                                                        \
        if (condition) TAKE();                                                                     \
        phase = 4 << RECORD_PC_SHIFT;                                                              \
        NEXT();                                                                                    \
    } while (0)
// Register r is written (recording, written notes it: on x86-64 in one bit-set instruction, which
// GCC does not choose of itself).
#if defined(__x86_64__)
#define NOTE_WRITTEN(r) asm("btsq %1, %0" : "+r"(written) : "r"(uint64_t{r}) : "cc")
#else
#define NOTE_WRITTEN(r) (written |= uint64_t{1} << (r))
#endif
// (Inside a loop of a pair alone the bit is set once, before the first round: noteWrites is off
// there.)
#define WRITTEN(r)                                                                                 \
    do {                                                                                           \
        if constexpr (RECORD && noteWrites) NOTE_WRITTEN(r);                                       \
    } while (0)
// The flags an 8-bit result v sets (FLAG_NEGATIVE never), and those a CMP of x with y sets.
#define RESULT_FLAGS(v) (((v) == 0 ? FZ : 0) | FBASE)
#define COMPARE_FLAGS(x, y) (uint32_t((x) == (y)) * FZ | uint32_t((x) < (y)) * FN | FBASE)
// An 8-bit result into register r, setting the flags from it (FLAG_NEGATIVE never), then on to
// the next instruction by `then`.
#define RESULT_THEN(r, value, then)                                                                \
    do {                                                                                           \
        const uint8_t result_ = static_cast<uint8_t>(value);                                       \
        RECORD_SEQ(REG(r));                                                                        \
        WRITTEN(r);                                                                                \
        reg[r] = result_;                                                                          \
        flags = RESULT_FLAGS(result_);                                                             \
        then;                                                                                      \
    } while (0)
#define RESULT(r, value) RESULT_THEN(r, value, NEXT())
// The first instruction of a pair is done: on to the branch in the next slot, whose handler's
// code follows in the pair's own handler.
#define ONTO(condition)                                                                            \
    do {                                                                                           \
        e = e + 1;                                                                                 \
        if (SPENT()) goto done;                                                                    \
        BRANCH(condition);                                                                         \
    } while (0)
// The same for a pair whose branch goes back to the pair's own first instruction (a loop of the
// two alone): its handler starts with the pair's handler when fewer than two steps of the budget
// are left, so that a round of the loop needs no look at the budget between the two; taken, the
// run goes on with this entry again, at this same handler, with no entry to load and no indirect
// jump. (Nothing the pair runs can change the two slots' entries.) Counting, the rounds taken are
// counted in rounds and added to the two counters a taken branch adds to when the loop ends.
#define AROUND(condition, self)                                                                    \
    do {                                                                                           \
        if constexpr (!RECORD) left--;                                                             \
        e = e + 1;                                                                                 \
        RECORD_TRANSFER(0);                                                                        \
        if (condition) {                                                                           \
            if constexpr (COUNT) rounds++;                                                         \
            e = e - 1;                                                                             \
            if constexpr (!RECORD) left--;                                                         \
            goto self;                                                                             \
        }                                                                                          \
        ROUNDS_COUNTED(e - 1);                                                                     \
        phase = 4 << RECORD_PC_SHIFT;                                                              \
        NEXT();                                                                                    \
    } while (0)
// The loop at entry first is left: its rounds go to the counters.
#define ROUNDS_COUNTED(first)                                                                      \
    do {                                                                                           \
        COUNT_AT_BY((first) + 1, LINE_LEFT, rounds);                                               \
        COUNT_AT_BY(first, LINE_ENTERED, rounds);                                                  \
    } while (0)
#define TWO_LEFT() (RECORD ? rp + 1 < rpEnd : left >= 2)
// A loop's handler: entered with the offset 4 in pc, it runs the pair's own handler for one round
// (from the second on the offset is 0); then round after round.
#define LOOPED(FIRST, pair, round, condition)                                                      \
    if (phase != 0) goto pair;                                                                     \
    if constexpr (RECORD) NOTE_WRITTEN(e->r1); /* (a CMP's r1 too, which does no harm) */          \
    if constexpr (RECORD) FIRST##_ROUNDS(pair, condition);                                         \
    {                                                                                              \
        [[maybe_unused]] static constexpr bool noteWrites = false;                                 \
        if constexpr (COUNT) rounds = 0;                                                           \
    round:                                                                                         \
        AROUND_START(pair);                                                                        \
        FIRST(AROUND(condition(flags), round));                                                    \
    }
// Recording, the rounds of such a loop go on in a loop of their own (recorded_rounds), the
// register, the flags and the branch's record word in its locals. FIRST##_ROUNDS says what the
// first instruction is: ROUND(x, op, y, v, f) gives its result v and flags f from the register's
// value x and the operand y, keeps whether it writes the register. A register operand that is the
// loop's register itself (byRegister) goes the general way, the block after this one, as does a
// budget of fewer than two steps.
#define RECORDED_ROUNDS(pair, condition, ROUND, op, operand, byRegister, keeps)                     \
    do {                                                                                           \
        if (byRegister && e->r2 == e->r1) break;                                                   \
        uint32_t *const last_ = rpEnd - 1;                                                         \
        if (rp >= last_) break;                                                                    \
        const uint32_t r_ = e->r1;                                                                 \
        const RoundsDone done_ = recorded_rounds<keeps>(                                           \
            rp, last_, REG(r_), operand, flags, e[1].record,                                       \
            [](uint32_t x_, uint32_t y_) INLINE {                                                  \
                uint32_t v_, g_;                                                                   \
                ROUND(x_, op, y_, v_, g_);                                                         \
                return RoundResult{v_, g_};                                                        \
            },                                                                                     \
            [](uint32_t g_) INLINE { return bool(condition(g_)); });                               \
        flags = done_.flags;                                                                       \
        reg[r_] = done_.value;                                                                     \
        const bool taken_ = condition(flags);                                                      \
        if constexpr (COUNT) rounds = static_cast<uint64_t>((done_.records - rp) / 2 - !taken_);   \
        rp = done_.records;                                                                        \
        if (taken_) {                                                                              \
            ROUNDS_COUNTED(e);                                                                     \
            if (rp == rpEnd) goto done;                                                            \
            goto pair;                                                                             \
        }                                                                                          \
        e = e + 1;                                                                                 \
        ROUNDS_COUNTED(e - 1);                                                                     \
        phase = 4 << RECORD_PC_SHIFT;                                                              \
        NEXT();                                                                                    \
    } while (0)
#define RESULT_ROUND(x, op, y, v, f)                                                               \
    do {                                                                                           \
        v = static_cast<uint8_t>((x)op(y));                                                        \
        f = RESULT_FLAGS(v);                                                                       \
    } while (0)
#define COMPARE_ROUND(x, op, y, v, f)                                                              \
    do {                                                                                           \
        v = (x);                                                                                   \
        f = COMPARE_FLAGS(x, y);                                                                   \
    } while (0)
// The start of such a loop's handler: with fewer than two steps left, the pair's own handler, or
// the end when none is.
#define AROUND_START(pair)                                                                         \
    do {                                                                                           \
        if (!TWO_LEFT()) [[unlikely]] {                                                            \
            ROUNDS_COUNTED(e);                                                                     \
            if (RECORD ? rp == rpEnd : left == 0) goto done;                                       \
            goto pair;                                                                             \
        }                                                                                          \
    } while (0)
// When the branches on the flags are taken.
#define IF_JE(f) ((f) & FZ)
#define IF_JNE(f) (!((f) & FZ))
#define IF_JG(f) (!((f) & (FN | FZ)))
#define IF_JL(f) ((f) & FN)
#define IF_JGE(f) (((f) & FZ) || !((f) & FN))
#define IF_JLE(f) ((f) & (FN | FZ))
// A register that changes without touching the flags.
#define SET(r, value)                                                                              \
    do {                                                                                           \
        const uint8_t result_ = static_cast<uint8_t>(value);                                       \
        RECORD_SEQ(REG(r));                                                                        \
        WRITTEN(r);                                                                                \
        reg[r] = result_;                                                                          \
        NEXT();                                                                                    \
    } while (0)
// A bus store by an instruction; one into a decoded slot forgets it (write_mem sees to that).
// Watching, a store whose address passes the filter and that changed a watched byte ends the
// run after it.
#define STORE(address, value)                                                                      \
    do {                                                                                           \
        RECORD_STORE(address);                                                                     \
        if constexpr (WATCH) {                                                                     \
            const uint32_t at_ = (address);                                                        \
            const uint8_t before_ = cpu->memory[at_];                                              \
            write_mem(cpu, at_, static_cast<uint8_t>(value));                                      \
            if (watchFilter[at_ % WATCH_FILTER_SIZE] != 0) [[unlikely]]                            \
                if (probes.watchStore(probes.owner, at_, before_, cpu->memory[at_],                \
                                      fetch_of(e))) {                                              \
                    e = e + 1;                                                                     \
                    goto watched;                                                                  \
                }                                                                                  \
        } else {                                                                                   \
            write_mem(cpu, (address), static_cast<uint8_t>(value));                                \
        }                                                                                          \
        NEXT();                                                                                    \
    } while (0)

    goto dispatch_pc;

op_end:
    COLD;
    // Past the last slot of the program: pc as it stands goes the general way.
    pc = fetch_of(e) - (phase >> RECORD_PC_SHIFT);
dispatch_pc:
    // pc as step takes it: wrapped at the end of the program, an offset of 4 moving the fetch to
    // the next slot. Every other offset, and the byte at the end of the program, go to step.
    {
        if constexpr (RECORD)
            if (!(flags & CLEAN)) goto op_step;
        const uint32_t start = pc < limit ? pc : 0;
        if (start & 3) goto op_step;
        const uint32_t fetch = start + (start & 4);
        if (fetch >= limit) goto op_step;
        if (start != pc) {
            // Wrapped, once a pass through the program: step takes it from pc as it stands (so
            // stopPc is that pc), unless slot 0 is hooked.
            if (hooks[fetch / 8]) {
                stop = RUN_HOOKED;
                goto done_pc;
            }
            goto op_step;
        }
        e = slots + fetch / 8;
        phase = (start & 4) << RECORD_PC_SHIFT;
        COUNT_AT(e, LINE_ENTERED);
        goto * e->handler;
    }

op_decode:
    COLD;
    {
        const uint32_t fetch = fetch_of(e);
        const Kind kind = decode_slot(cpu, fetch, limit, e);
        e->kind = kind;
        e->handler = HANDLERS[kind];
        // A first instruction of a pair, with a slot of the program after it: that slot is
        // decoded now too, and when it is a branch on the flags the two run as a pair.
        const int first = place_among(PAIR_FIRST_KINDS, kind);
        if (first >= 0 && fetch + 8 < limit) {
            DecodedSlot *const then = e + 1;
            if (then->handler == decodeHandler) {
                const Kind thenKind = decode_slot(cpu, fetch + 8, limit, then);
                then->kind = thenKind;
                then->handler = HANDLERS[thenKind];
            }
            const int second = place_among(PAIR_SECOND_KINDS, static_cast<Kind>(then->kind));
            if (second >= 0) e->handler = PAIRS[then->next == e && then->phase == 0][first][second];
        }
        goto * e->handler;
    }
op_step_here:
    COLD;
    COUNT_AT(e, LINE_UNRUN); // step runs it, and counts it
    pc = fetch_of(e) - (phase >> RECORD_PC_SHIFT);
op_step:
    COLD;
    {
        // A hooked slot fetched off its boundary (or at the end of the program) is the caller's
        // too.
        const uint32_t start = pc <= MAX_ADDRESS && pc < cpu->programSize ? pc : 0;
        const uint32_t fetchedSlot = (start + start % 8) >> 3;
        if (fetchedSlot < SLOT_COUNT && hooks[fetchedSlot]) {
            stop = RUN_HOOKED;
            goto done_pc;
        }
    }
    stopPc = pc;
    sync_out();
    {
        const uint32_t start = pc <= MAX_ADDRESS && pc < cpu->programSize ? pc : 0;
        const uint32_t fetch = start + start % 8;
        [[maybe_unused]] uint8_t watchedBefore[WATCH_LIMIT];
        if constexpr (WATCH) probes.watchedBytes(probes.owner, cpu, watchedBefore);
        if constexpr (COUNT)
            if (fetch / 8 < SLOT_COUNT) probes.lineCounts[LINE_COUNT_WORDS + fetch / 8]++;
        // step's stores forget the slots they hit, as every bus store does.
        if constexpr (RECORD)
            history_step(hist, cpu);
        else
            step(cpu);
        if constexpr (!RECORD) left--; // a failed division counts no cycle, but it is a step
        sync_in();
        if (cpu->mode & MODE_STOPPED) {
            stop = RUN_STOPPED;
            goto done_pc;
        }
        if constexpr (WATCH)
            if (probes.watchedBytesChanged(probes.owner, cpu, watchedBefore, fetch)) {
                cpu->mode |= MODE_PAUSE;
                stop = RUN_WATCHED;
                goto done_pc;
            }
    }
    if (remaining() == 0) goto done_pc;
    goto dispatch_pc;
op_hook:
    COLD;
    stop = RUN_HOOKED;
    goto done;
watched: // (a label the interpreters without watches never use)
    __attribute__((unused)) COLD;
    // The store was the run's last instruction, and it spent its step of the budget.
    if constexpr (!RECORD) left--;
    cpu->mode |= MODE_PAUSE;
    stop = RUN_WATCHED;
    goto done;
op_nop:
    RECORD_SEQ(0);
    NEXT();
op_mov_ir:
    SET(e->r1, e->value);
op_mov_rr:
    SET(e->r2, REG(e->r1));
op_store:
    STORE(e->address, REG(e->r1));
op_load:
    SET(e->r1, read_mem(cpu, e->address));
op_swap : {
    RECORD_SEQ(0); // a SWAP is undone by itself
    WRITTEN(e->r1);
    WRITTEN(e->r2);
    const uint8_t first = REG(e->r1);
    reg[e->r1] = REG(e->r2);
    reg[e->r2] = first;
    NEXT();
}
op_swapn:
    SET(e->r1, REG(e->r1) << 4 | REG(e->r1) >> 4);
// The instructions that may start a pair, each with what follows it.
#define ADD_RR(then) RESULT_THEN(e->r1, REG(e->r1) + REG(e->r2), then)
#define ADD_RI(then) RESULT_THEN(e->r1, REG(e->r1) + e->value, then)
#define SUB_RR(then) RESULT_THEN(e->r1, REG(e->r1) - REG(e->r2), then)
#define SUB_RI(then) RESULT_THEN(e->r1, REG(e->r1) - e->value, then)
#define AND_RR(then) RESULT_THEN(e->r1, REG(e->r1) & REG(e->r2), then)
#define AND_RI(then) RESULT_THEN(e->r1, REG(e->r1) & e->value, then)
// ...and the same inside a loop of a pair alone, recording (RECORDED_ROUNDS).
#define ADD_RR_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, +, REG(e->r2), true, true)
#define ADD_RI_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, +, uint32_t{e->value}, false, true)
#define SUB_RR_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, -, REG(e->r2), true, true)
#define SUB_RI_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, -, uint32_t{e->value}, false, true)
#define AND_RR_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, &, REG(e->r2), true, true)
#define AND_RI_ROUNDS(pair, condition)                                                             \
    RECORDED_ROUNDS(pair, condition, RESULT_ROUND, &, uint32_t{e->value}, false, true)
#define CMP_ROUNDS(pair, condition)                                                                \
    RECORDED_ROUNDS(pair, condition, COMPARE_ROUND, , REG(e->r2), false, false)
#define CMP(then)                                                                                  \
    do {                                                                                           \
        RECORD_SEQ(0);                                                                             \
        const uint8_t x_ = REG(e->r1);                                                             \
        const uint8_t y_ = REG(e->r2);                                                             \
        flags = COMPARE_FLAGS(x_, y_);                                                             \
        then;                                                                                      \
    } while (0)
// A pair's handler and the handler of the same pair looping alone.
#define PAIR_WITH(first, FIRST, branch, condition)                                                 \
    op_##first##_##branch : FIRST(ONTO(condition(flags)));                                         \
    op_##first##_##branch##_loop                                                                   \
        : LOOPED(FIRST, op_##first##_##branch, op_##first##_##branch##_round, condition);
#define PAIRED(first, FIRST)                                                                       \
    op_##first : FIRST(NEXT());                                                                    \
    PAIR_WITH(first, FIRST, je, IF_JE)                                                             \
    PAIR_WITH(first, FIRST, jne, IF_JNE)                                                           \
    PAIR_WITH(first, FIRST, jg, IF_JG)                                                             \
    PAIR_WITH(first, FIRST, jl, IF_JL)                                                             \
    PAIR_WITH(first, FIRST, jge, IF_JGE)                                                           \
    PAIR_WITH(first, FIRST, jle, IF_JLE)
    PAIRED(add_rr, ADD_RR)
    PAIRED(add_ri, ADD_RI)
    PAIRED(sub_rr, SUB_RR)
    PAIRED(sub_ri, SUB_RI)
    PAIRED(and_rr, AND_RR)
    PAIRED(and_ri, AND_RI)
    PAIRED(cmp, CMP)
#undef PAIRED
#undef PAIR_WITH
#undef ADD_RR
#undef ADD_RI
#undef SUB_RR
#undef SUB_RI
#undef AND_RR
#undef AND_RI
#undef CMP
#undef ADD_RR_ROUNDS
#undef ADD_RI_ROUNDS
#undef SUB_RR_ROUNDS
#undef SUB_RI_ROUNDS
#undef AND_RR_ROUNDS
#undef AND_RI_ROUNDS
#undef CMP_ROUNDS
op_mul_rr:
    RESULT(e->r1, REG(e->r1) * REG(e->r2));
op_mul_ri:
    RESULT(e->r1, REG(e->r1) * e->value);
op_div_rr:
    if (REG(e->r2) == 0) goto op_step_here; // step reports the error
    RESULT(e->r1, REG(e->r1) / REG(e->r2));
op_div_ri:
    RESULT(e->r1, REG(e->r1) / e->value);
op_mod_rr:
    if (REG(e->r2) == 0) goto op_step_here;
    RESULT(e->r1, REG(e->r1) % REG(e->r2));
op_mod_ri:
    RESULT(e->r1, REG(e->r1) % e->value);
op_neg:
    RESULT(e->r1, 256u - REG(e->r1));
op_or_rr:
    RESULT(e->r1, REG(e->r1) | REG(e->r2));
op_or_ri:
    RESULT(e->r1, REG(e->r1) | e->value);
op_xor_rr:
    RESULT(e->r1, REG(e->r1) ^ REG(e->r2));
op_xor_ri:
    RESULT(e->r1, REG(e->r1) ^ e->value);
op_not:
    RESULT(e->r1, 255u - REG(e->r1));
op_shl:
    RESULT(e->r1, static_cast<uint32_t>(REG(e->r1)) << e->value);
op_shr:
    RESULT(e->r1, static_cast<uint32_t>(REG(e->r1)) >> e->value);
op_jmp:
    RECORD_TRANSFER(0);
    TAKE();
op_inc_r:
    SET(e->r1, REG(e->r1) + 1);
op_inc_m:
    STORE(e->address, read_mem(cpu, e->address) + 1);
op_dec_r:
    SET(e->r1, REG(e->r1) - 1);
op_dec_m:
    STORE(e->address, read_mem(cpu, e->address) - 1);
op_je:
    BRANCH(IF_JE(flags));
op_jne:
    BRANCH(IF_JNE(flags));
op_jmpbs_r:
    BRANCH(REG(e->r1) & e->value);
op_jmpbc_r:
    BRANCH(!(REG(e->r1) & e->value));
op_jmpbs_m:
    BRANCH(read_mem(cpu, e->address) & e->value);
op_jmpbc_m:
    BRANCH(!(read_mem(cpu, e->address) & e->value));
op_bits_r:
    SET(e->r1, REG(e->r1) | e->value);
op_bits_m:
    STORE(e->address, read_mem(cpu, e->address) | e->value);
op_bitc_r:
    SET(e->r1, REG(e->r1) & static_cast<uint8_t>(~e->value));
op_bitc_m:
    STORE(e->address, read_mem(cpu, e->address) & static_cast<uint8_t>(~e->value));
op_jg:
    BRANCH(IF_JG(flags));
op_jl:
    BRANCH(IF_JL(flags));
op_jge:
    BRANCH(IF_JGE(flags));
op_jle:
    BRANCH(IF_JLE(flags));
op_call : {
    // The frame keeps the slot + 4 as its return address; one that does not fit is not saved,
    // and the call goes to its target either way. The record says whether a frame was pushed.
    const uint32_t spBefore = cpu->sp;
    if (!frame_fits(spBefore)) {
        note_full_call(cpu, fetch_of(e));
        RECORD_TRANSFER(0);
        TAKE();
    }
    // The record word is written once it is known what of the frame went into the payload (the
    // flags stay as they were).
    if constexpr (RECORD) {
        writtenAt[spBefore / FRAME_ENTRIES] = written;
        written = 0;
        const uint8_t kept = history_push_frame(hist, cpu, reg, fetch_of(e) + 4, machine_flags());
        *rp++ = (e->record + flags - phase) | RECORD_FRAME_MOVED | kept;
    } else {
        push_frame_words(&cpu->stack[spBefore + 1], reg, fetch_of(e) + 4, machine_flags());
        cpu->sp = spBefore + FRAME_ENTRIES;
    }
    TAKE();
}
op_ret : {
    // A restored frame brings its pc and flags; an empty stack leaves pc at the next slot. The
    // record says whether a frame was popped.
    if (!frame_held(cpu->sp)) {
        note_empty_ret(fetch_of(e));
        RECORD_TRANSFER(0);
        NEXT();
    }
    if constexpr (RECORD) {
        // The record word is composed before the frame brings its flags, and written once it is
        // known whether the registers went into the payload.
        const uint32_t word = e->record + flags - phase;
        uint8_t kept = 0;
        const uint32_t depth = (cpu->sp - FRAME_ENTRIES) / FRAME_ENTRIES;
        const bool unchanged = (written & FRAME_REGISTERS) == 0;
        flags = flags_of(history_pop_frame(hist, cpu, reg, &pc, &kept, unchanged));
        written |= writtenAt[depth];
        *rp++ = word | RECORD_FRAME_MOVED | kept;
    } else {
        cpu->sp -= FRAME_ENTRIES;
        const uint32_t *const frame = &cpu->stack[cpu->sp + 1];
        pop_frame_words(frame, reg);
        pc = frame[0];
        flags = flags_of(static_cast<uint8_t>(frame[FRAME_ENTRIES - 1]));
    }
    COUNT_AT(e, LINE_LEFT);
    if (SPENT()) goto done_pc;
    goto dispatch_pc;
}

done:
    COLD;
    if (stop == RUN_BUDGET && next_piece()) goto * e->handler;
    COUNT_AT(e, LINE_UNRUN); // the run ends in front of it
    pc = fetch_of(e) - (phase >> RECORD_PC_SHIFT);
    goto finish;
done_pc:
    COLD;
    if (stop == RUN_BUDGET && remaining() == 0 && next_piece()) goto dispatch_pc;
finish:
    COLD;
    sync_out();
#undef COUNT_AT
#undef REG
#undef OPAQUE
#undef RECORD_SEQ
#undef RECORD_TRANSFER
#undef RECORD_STORE
#undef SPENT
#undef INLINE
#undef COLD
#undef GO
#undef NEXT
#undef TAKE
#undef BRANCH
#undef RESULT_THEN
#undef RESULT_FLAGS
#undef COMPARE_FLAGS
#undef WRITTEN
#undef RESULT
#undef ONTO
#undef IF_JE
#undef IF_JNE
#undef IF_JG
#undef IF_JL
#undef IF_JGE
#undef IF_JLE
#undef SET
#undef STORE
    return {maxSteps - remaining() - after, stop, stopPc};
}

} // namespace

RunResult run_steps(CpuState *cpu, uint32_t maxSteps) {
    return run<false, false, false>(cpu, RunProbes{}, maxSteps);
}

RunResult run_steps_probed(CpuState *cpu, const RunProbes &probes, uint32_t maxSteps) {
    const bool record = probes.history != nullptr;
    const bool watch = probes.watchFilter != nullptr;
    const bool count = probes.lineCounts != nullptr;
#if defined(__EMSCRIPTEN__)
    // In the browser each interpreter stays a function of its own, called through this table:
    // inlined into their callers they make one function too large for the browser to compile
    // with its optimizing compiler in good time, and the page ran them on its baseline
    // compiler's code, at about 0.6 times the rate.
    static RunResult (*const RUNS[8])(CpuState *, const RunProbes &, uint32_t) = {
        run<false, false, false>, run<true, false, false>, run<false, true, false>,
        run<true, true, false>,   run<false, false, true>, run<true, false, true>,
        run<false, true, true>,   run<true, true, true>,
    };
    return RUNS[record | watch << 1 | count << 2](cpu, probes, maxSteps);
#else
    switch (record | watch << 1 | count << 2) {
    case 0:
        return run<false, false, false>(cpu, probes, maxSteps);
    case 1:
        return run<true, false, false>(cpu, probes, maxSteps);
    case 2:
        return run<false, true, false>(cpu, probes, maxSteps);
    case 3:
        return run<true, true, false>(cpu, probes, maxSteps);
    case 4:
        return run<false, false, true>(cpu, probes, maxSteps);
    case 5:
        return run<true, false, true>(cpu, probes, maxSteps);
    case 6:
        return run<false, true, true>(cpu, probes, maxSteps);
    default:
        return run<true, true, true>(cpu, probes, maxSteps);
    }
#endif
}
