// Arbitrary bytes as an expectation file (orlet-run --expect).
//
// Whatever the text, parsing either refuses it with a problem on a line the file has, or gives
// expectations that name only registers, displays, pixels, switch banks and memory that exist;
// reading each line's text back gives the same line, the cases split out of the lines hold each
// line where it belongs, and setting every input on the machine and checking every expectation
// against it touches nothing outside it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "devices/peripheraldata.h"
#include "machine/memory.h"
#include "tools/runner/expectations.h"

namespace {

bool same(const Expectation &a, const Expectation &b) {
    if (a.kind != b.kind || a.values != b.values || a.input != b.input) return false;
    switch (a.kind) {
    case ExpectKind::STOPPED:
        return a.stop == b.stop;
    case ExpectKind::STEPS:
        return a.comparison == b.comparison && a.steps == b.steps;
    case ExpectKind::STEP_LIMIT:
    case ExpectKind::POINTS:
        return a.steps == b.steps;
    case ExpectKind::SWITCHES:
        return a.where == b.where && a.steps == b.steps;
    case ExpectKind::CASE:
        return a.name == b.name;
    case ExpectKind::PICTURE:
        return a.name == b.name && a.steps == b.steps;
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
        case ExpectKind::STEP_LIMIT:
            if (!e.values.empty()) __builtin_trap();
            break;
        case ExpectKind::SWITCHES:
            if (!e.input || e.where >= 4 || e.steps > 0xFFFF || !e.values.empty()) __builtin_trap();
            break;
        case ExpectKind::POINTS:
            if (e.steps > 1000000) __builtin_trap();
            break;
        case ExpectKind::PICTURE:
            // Parsing names the file; only load_pictures reads it.
            if (e.name.empty() || e.steps > FRAMEBUFFER_SIZE || e.picture != nullptr ||
                !e.values.empty())
                __builtin_trap();
            break;
        case ExpectKind::CASE:
            if (e.name.empty()) __builtin_trap();
            for (const Expectation &other : all)
                if (&other != &e && other.kind == ExpectKind::CASE && other.name == e.name)
                    __builtin_trap();
            break;
        }
        if (e.input && e.kind != ExpectKind::REGISTER && e.kind != ExpectKind::MEMORY &&
            e.kind != ExpectKind::SWITCHES)
            __builtin_trap();
        // The text kept for messages is the expectation itself.
        int32_t again = 0;
        std::string problemAgain;
        std::vector<Expectation> reread = parse_expectations(e.text, &again, &problemAgain);
        if (!problemAgain.empty() || reread.size() != 1 || !same(reread[0], e)) __builtin_trap();
        if (!is_check(e)) continue;
        ExpectationResult result = check_expectation(e, StopKind::LIMIT, 0);
        if (result.got.empty()) __builtin_trap();
    }

    // Each case holds the shared lines and its own, never a case or points line; there are as
    // many cases as case lines (one for a file without any).
    size_t caseLines = 0, shared = 0, own = 0;
    for (const Expectation &e : all)
        if (e.kind == ExpectKind::CASE)
            caseLines++;
        else if (e.kind != ExpectKind::POINTS)
            (caseLines == 0 ? shared : own)++;
    std::vector<TestCase> cases = split_cases(all);
    if (cases.size() != (caseLines == 0 ? 1 : caseLines) || has_cases(all) != (caseLines > 0))
        __builtin_trap();
    size_t held = 0;
    for (const TestCase &c : cases) {
        if (c.lines.size() < (caseLines == 0 ? 0 : shared) || c.points > 1000000) __builtin_trap();
        for (const Expectation &e : c.lines)
            if (e.kind == ExpectKind::CASE || e.kind == ExpectKind::POINTS) __builtin_trap();
        held += c.lines.size() - (caseLines == 0 ? 0 : shared);
        // The inputs go into the machine, within it; the checks read it back.
        uint64_t limit = apply_inputs(c.lines, 77);
        for (const Expectation &e : c.lines) {
            if (e.kind == ExpectKind::STEP_LIMIT && limit != e.steps) {
                bool later = false;
                for (const Expectation &after : c.lines)
                    if (&after > &e && after.kind == ExpectKind::STEP_LIMIT) later = true;
                if (!later) __builtin_trap();
            }
        }
        for (const Expectation &e : checks_of(c.lines))
            if (!is_check(e)) __builtin_trap();
    }
    if (held != (caseLines == 0 ? shared : own)) __builtin_trap();
    return 0;
}
