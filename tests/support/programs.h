// Short programs the tests assemble and run, written the way a student would type them.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace orlet_test {

// The source text of a program that stores each value at its address in order through R1,
// then halts.
struct Store {
    uint32_t address;
    uint8_t value;
};
inline std::string storeProgram(const std::vector<Store> &stores) {
    std::string text;
    char line[64];
    for (const Store &s : stores) {
        snprintf(line, sizeof line, "MOV 0X%02X R1\nMOV R1 [0X%X]\n", s.value, s.address);
        text += line;
    }
    return text + "HLT\n";
}

} // namespace orlet_test
