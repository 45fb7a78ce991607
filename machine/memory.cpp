// The machine record, the reset, the device side of the memory bus and the call frames.
//
// The bounds test and the range test of every bus access are inline in memory.h; this unit holds
// what lies behind them. It includes no SDL header: a store that reaches a device calls one of
// the functions of devices/peripheraldata.h, which keep the SDL work to themselves.
#include "machine/memory.h"

#include <bit>
#include <cstring>

#include "devices/peripheraldata.h"
#include "machine/fastpath.h"
#include "machine/operands.h"

// The device window of the bus must cover exactly the devices' registers.
static_assert(DEVICE_WINDOW_END == FRAMEBUFFER_BASE + FRAMEBUFFER_SIZE);
static_assert(SWITCH_WINDOW_BEGIN == SWITCH_BASE);
static_assert(SOUND_BASE + SOUND_REGISTER_COUNT == DISPLAY_BASE);

CpuState cpu;

void init_cpu(CpuState *cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->mode = MODE_HALT | MODE_SECOND;
    forget_decoded_slots(cpu);
}

//   SOUND_BASE ..      sound registers (devices/soundregisters.h)
//   0xDF12 .. 0xDF19   displays A..H
//   0xDF1A .. 0xEEFF   plain memory, switches included: a store never moves a switch
//   0xEF00 .. 0x152FF  framebuffer pixels
void device_window_store(CpuState *cpu, uint32_t address, uint8_t value) {
    if (address < DISPLAY_BASE) {
        sound_register_store(address - SOUND_BASE, value, &cpu->memory[SOUND_BASE]);
    } else if (address < DISPLAY_BASE + 8) {
        display_store(address - DISPLAY_BASE, value);
    } else if (address >= FRAMEBUFFER_BASE) {
        framebuffer_store(address - FRAMEBUFFER_BASE, value);
    }
}

namespace {

// Register entries (FRAME_ENTRY_MASK) are moved two at a time: eight registers.
constexpr uint64_t ENTRY_BYTES = uint64_t{FRAME_ENTRY_MASK} << 32 | FRAME_ENTRY_MASK;

inline uint64_t load_registers(const uint8_t *r) {
    uint64_t word;
    std::memcpy(&word, r, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    return word;
}

inline void store_registers(uint8_t *r, uint64_t word) {
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(r, &word, sizeof word);
}

} // namespace

// A frame occupies stack[sp + 1] .. stack[sp + 18] in push order: the return address, register
// entries 0..15, the flags. Pushing it one entry at a time (sp up, then a store at stack[sp]) and
// popping it in reverse (a load at stack[sp], then sp down) come to these same places, so the
// frame is written and read as a block and sp moves once.
void write_stack(CpuState *cpu) {
    if (cpu->pc > MAX_ADDRESS) return;
    // Written as a subtraction so that no sp, however large, can wrap the test round.
    if (cpu->sp > STACK_TOP - FRAME_ENTRIES) return;
    uint32_t *frame = &cpu->stack[cpu->sp + 1];
    frame[0] = cpu->pc;
    for (uint32_t k = 0; k < 16; k += 2) {
        uint64_t pair = load_registers(&cpu->regs[4 * k]) & ENTRY_BYTES;
        frame[1 + k] = static_cast<uint32_t>(pair);
        frame[2 + k] = static_cast<uint32_t>(pair >> 32);
    }
    frame[17] = cpu->flags;
    cpu->sp += FRAME_ENTRIES;
}

bool read_stack(CpuState *cpu) {
    // sp only ever moves by whole frames; one that does not hold a whole frame restores nothing
    // rather than read below entry 1 or past the end of the stack.
    if (cpu->sp < FRAME_ENTRIES || cpu->sp > STACK_TOP) return false;
    cpu->sp -= FRAME_ENTRIES;
    const uint32_t *frame = &cpu->stack[cpu->sp + 1];
    cpu->flags = static_cast<uint8_t>(frame[17]);
    for (uint32_t k = 0; k < 16; k += 2) {
        uint64_t pair = frame[1 + k] | static_cast<uint64_t>(frame[2 + k]) << 32;
        uint64_t kept = load_registers(&cpu->regs[4 * k]) & ~ENTRY_BYTES; // R(4k+3), R(4k+7)
        store_registers(&cpu->regs[4 * k], kept | (pair & ENTRY_BYTES));
    }
    cpu->pc = frame[0];
    return true;
}
