// Assembling in a test: one machine record shared by the tests of a program (it is a few
// megabytes, so it is kept off the stack), and what an assembly returned and printed.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "assembler/assembler.h"

namespace orlet_test {

inline CpuState &machine() {
    static auto state = std::make_unique<CpuState>();
    return *state;
}

struct Outcome {
    int32_t result;
    std::string out; // standard output
    std::string err; // standard error
};

// completePass over the shared machine, with what it printed captured.
inline Outcome assemble(const std::string &source, uint8_t reset = 1) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int32_t result = completePass(source.c_str(), &machine(), reset);
    std::string out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    return {result, out, err};
}

// Bytes of one slot, as a vector for readable failure messages.
inline std::vector<uint8_t> slotBytes(uint32_t slot) {
    const uint8_t *p = machine().memory + slot * 8;
    return {p, p + 8};
}

} // namespace orlet_test
