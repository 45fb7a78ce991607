// The machine record, the reset, the device side of the memory bus and the call frames.
//
// The bounds test and the range test of every bus access are inline in memory.h; this unit holds
// what lies behind them. It includes no SDL header: a store that reaches a device calls one of
// the functions of devices/peripheraldata.h, which keep the SDL work to themselves.
#include "machine/memory.h"

#include <cstring>

#include "devices/peripheraldata.h"

// The device window of the bus must cover exactly the devices' registers.
static_assert(DEVICE_WINDOW_BEGIN == SOUND_BASE);
static_assert(DEVICE_WINDOW_END == FRAMEBUFFER_BASE + FRAMEBUFFER_SIZE);
static_assert(SWITCH_WINDOW_BEGIN == SWITCH_BASE);
static_assert(SAMPLE_VOLUME_ADDRESS + 1 == DISPLAY_BASE);

CpuState cpu;

void init_cpu(CpuState *cpu) {
    std::memset(cpu, 0, sizeof *cpu);
    cpu->mode = MODE_HALT | MODE_SECOND;
}

//   0xDF00 .. 0xDF11   sound registers (sample, three voices, sample volume)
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

// The highest sp a frame may end at: entry 0 is never written, so frames fill entries 1..254
// and at most 14 of them fit (252 entries).
constexpr uint32_t STACK_TOP = STACK_SIZE - 1;

// Each push first moves sp up one and then stores at stack[sp]; a pop reads stack[sp] and moves
// sp down, leaving the entry as it was. sp is worked on in a local and stored once.
void write_stack(CpuState *cpu) {
    if (cpu->pc > MAX_ADDRESS) return;
    // Written as a subtraction so that no sp, however large, can wrap the test round.
    if (cpu->sp > STACK_TOP - FRAME_ENTRIES) return;
    uint32_t *entry = &cpu->stack[cpu->sp + 1];
    *entry++ = cpu->pc;
    for (uint32_t k = 0; k < 16; k++) {
        const uint8_t *r = &cpu->regs[4 * k];
        *entry++ = r[0] | r[1] << 8 | r[2] << 16;
    }
    *entry = cpu->flags;
    cpu->sp += FRAME_ENTRIES;
}

bool read_stack(CpuState *cpu) {
    // sp only ever moves by whole frames; one that does not hold a whole frame restores nothing
    // rather than read below entry 1 or past the end of the stack.
    if (cpu->sp < FRAME_ENTRIES || cpu->sp > STACK_TOP) return false;
    const uint32_t *entry = &cpu->stack[cpu->sp];
    cpu->flags = static_cast<uint8_t>(*entry--);
    for (uint32_t k = 16; k-- > 0;) {
        uint32_t word = *entry--;
        uint8_t *r = &cpu->regs[4 * k];
        r[0] = static_cast<uint8_t>(word);
        r[1] = static_cast<uint8_t>(word >> 8);
        r[2] = static_cast<uint8_t>(word >> 16);
    }
    cpu->pc = *entry;
    cpu->sp -= FRAME_ENTRIES;
    return true;
}
