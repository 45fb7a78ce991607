// The machine record, the reset, the device side of the memory bus and the call frames.
//
// The bounds test and the range test of every bus access are inline in memory.h; this unit holds
// what lies behind them. It includes no SDL header: a store that reaches a device calls one of
// the functions of devices/peripheraldata.h, which keep the SDL work to themselves.
#include "machine/memory.h"

#include <cstring>

#include "devices/peripheraldata.h"
#include "machine/callframe.h"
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

// The frame is written and read as a block (machine/callframe.h) and sp moves once: pushing it
// one entry at a time (sp up, then a store at stack[sp]) and popping it in reverse (a load at
// stack[sp], then sp down) come to the same places.
void write_stack(CpuState *cpu) {
    if (cpu->pc > MAX_ADDRESS || !frame_fits(cpu->sp)) return;
    push_frame_bytes(&cpu->stack[cpu->sp + 1], cpu->regs, cpu->pc, cpu->flags);
    cpu->sp += FRAME_ENTRIES;
}

bool read_stack(CpuState *cpu) {
    if (!frame_held(cpu->sp)) return false;
    cpu->sp -= FRAME_ENTRIES;
    const uint32_t *frame = &cpu->stack[cpu->sp + 1];
    pop_frame_bytes(frame, cpu->regs);
    cpu->flags = static_cast<uint8_t>(frame[FRAME_ENTRIES - 1]);
    cpu->pc = frame[0];
    return true;
}
