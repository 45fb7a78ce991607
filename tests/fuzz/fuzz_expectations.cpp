// Arbitrary bytes as an expectation file (orlet-run --expect).
//
// Whatever the text, parsing either refuses it with a problem on a line the file has, or gives
// expectations that name only registers, displays, pixels and memory that exist; reading each
// expectation's text back gives the same expectation, and checking every one against the
// machine reads nothing outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/peripheraldata.h"
#include "machine/memory.h"
#include "tools/runner/expectations.h"

namespace {

bool same(const Expectation &a, const Expectation &b) {
    if (a.kind != b.kind || a.values != b.values) return false;
    switch (a.kind) {
    case ExpectKind::STOPPED:
        return a.stop == b.stop;
    case ExpectKind::STEPS:
        return a.comparison == b.comparison && a.steps == b.steps;
    default:
        return a.where == b.where;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string text(reinterpret_cast<const char *>(data), size);
    int32_t lines = 1;
    for (char c : text)
        if (c == '\n') lines++;
    int32_t problemLine = 0;
    std::string problem;
    std::vector<Expectation> all = parse_expectations(text, &problemLine, &problem);
    if (!problem.empty()) {
        if (!all.empty() || problemLine < 1 || problemLine > lines) __builtin_trap();
        return 0;
    }
    int32_t previous = 0;
    for (const Expectation &e : all) {
        if (e.line <= previous || e.line > lines || e.text.empty()) __builtin_trap();
        previous = e.line;
        switch (e.kind) {
        case ExpectKind::REGISTER:
            if (e.where >= 64 || e.values.size() != 1) __builtin_trap();
            break;
        case ExpectKind::DISPLAY:
            if (e.where >= 8 || e.values.size() != 1) __builtin_trap();
            break;
        case ExpectKind::PIXEL:
            if (e.where >= FRAMEBUFFER_SIZE || e.values.size() != 1) __builtin_trap();
            break;
        case ExpectKind::MEMORY:
            if (e.values.empty() || e.where + e.values.size() > MEMORY_SIZE) __builtin_trap();
            break;
        case ExpectKind::STOPPED:
        case ExpectKind::STEPS:
            if (!e.values.empty()) __builtin_trap();
            break;
        }
        // The text kept for messages is the expectation itself.
        int32_t again = 0;
        std::string problemAgain;
        std::vector<Expectation> reread = parse_expectations(e.text, &again, &problemAgain);
        if (!problemAgain.empty() || reread.size() != 1 || !same(reread[0], e)) __builtin_trap();
        ExpectationResult result = check_expectation(e, StopKind::LIMIT, 0);
        if (result.got.empty()) __builtin_trap();
    }
    return 0;
}
