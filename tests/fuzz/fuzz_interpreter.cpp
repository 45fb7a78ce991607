// Arbitrary machine state and memory bytes, then a bounded number of steps.
//
// The first bytes of the input set pc, sp, flags, mode, programSize and the registers; the rest
// is laid into memory at an address the input chooses (near the end of memory included).
#include <SDL.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/peripheraldata.h"
#include "machine/core.h"

namespace {

uint32_t take32(const uint8_t *&data, size_t &size) {
    uint32_t value = 0;
    for (int i = 0; i < 4 && size > 0; i++, data++, size--)
        value |= uint32_t(*data) << (8 * i);
    return value;
}

uint8_t take8(const uint8_t *&data, size_t &size) {
    if (size == 0) return 0;
    size--;
    return *data++;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    // The bus draws framebuffer stores into this surface, as in the running program.
    gpuSurf = SDL_CreateRGBSurfaceWithFormat(0, 160, 160, 32, SDL_PIXELFORMAT_RGBA8888);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    init_cpu(&cpu);
    uint32_t pc = take32(data, size);
    uint32_t sp = take32(data, size);
    uint32_t programSize = take32(data, size);
    uint32_t base = take32(data, size);
    uint8_t flags = take8(data, size);
    uint8_t mode = take8(data, size);
    for (int i = 0; i < 64; i++)
        cpu.regs[i] = take8(data, size);
    // Keep pc and the base mostly near interesting places: the start, the device window, the end.
    cpu.pc = pc;
    cpu.sp = (sp % 15) * FRAME_ENTRIES;
    cpu.programSize = programSize;
    cpu.flags = flags & (FLAG_ZERO | FLAG_NEGATIVE);
    cpu.mode = mode & static_cast<uint8_t>(~MODE_STOPPED);
    base %= MEMORY_SIZE;
    size_t room = MEMORY_SIZE - base;
    if (size > 0) memcpy(cpu.memory + base, data, size < room ? size : room);
    for (int i = 0; i < 4000; i++) {
        step(&cpu);
        if (cpu.mode & MODE_STOPPED) break;
    }
    if (cpu.sp % FRAME_ENTRIES != 0 || cpu.sp > 252) __builtin_trap();
    if (cpu.flags & ~(FLAG_ZERO | FLAG_NEGATIVE)) __builtin_trap();
    return 0;
}
