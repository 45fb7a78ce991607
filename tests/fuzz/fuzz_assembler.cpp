// Arbitrary text through the assembler, then a bounded run of what it wrote.
//
// Whatever the text, an assembly must stay inside memory and the line map, and the program it
// leaves must run without reading or writing outside the machine.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "assembler/assembler.h"
#include "machine/core.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    init_cpu(&cpu);
    int32_t result = completePass(text.data(), &cpu, 1);
    if (result != 1 && (result < 0 || static_cast<uint32_t>(result) > MEMORY_SIZE ||
                        result % 8 != 0 || static_cast<uint32_t>(result) != cpu.programSize)) {
        __builtin_trap();
    }
    if (labelCount < 0 || labelCount > MAX_LABELS) __builtin_trap();
    for (int32_t i = 0; i < labelCount; i++) {
        if (memchr(labels[i].name, 0, sizeof labels[i].name) == nullptr) __builtin_trap();
    }
    cpu.mode &= static_cast<uint8_t>(~MODE_STOPPED);
    for (int i = 0; i < 2000; i++) {
        step(&cpu);
        if (cpu.mode & MODE_STOPPED) break;
    }
    return 0;
}
