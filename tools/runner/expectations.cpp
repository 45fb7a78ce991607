// Expectation files; see expectations.h.
#include "tools/runner/expectations.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/memory.h"
#include "tools/runner/options.h"
#include "tools/runner/picture.h"

namespace {

// A cursor over one line of an expectation file.
struct Reader {
    // Borrows the text of a string it does not own, so that string must stay alive and unchanged
    // while the Reader is in use. The terminating zero stops each scan.
    const char *p;

    void skipSpace() {
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    bool atEnd() {
        // Moves p past the blanks as well as testing, so after a false answer p stands on the
        // first leftover character, which is what the "follows the value" messages print.
        skipSpace();
        return *p == '\0';
    }
    // The next word: letters, digits, x and the characters of a number or a register name.
    std::string word() {
        // Comes back empty, with p on the offending character, when the next character cannot be
        // in a word. '.', ']' and '=' end a word, so "0x300..0x303" reads as two words with ".."
        // between them, while '-' belongs to one so that "-5" stays whole.
        skipSpace();
        const char *start = p;
        while (isalnum(static_cast<unsigned char>(*p)) || *p == '_' || *p == '-')
            ++p;
        return std::string(start, p);
    }
    // Takes text when it comes next, after any space.
    bool take(const char *text) {
        skipSpace();
        // A failed take consumes no more than blanks, so alternatives can be tried one after
        // another from the same place. Matching is by prefix: the longer of two signs has to be
        // tried first.
        size_t n = strlen(text);
        if (strncmp(p, text, n) != 0) return false;
        p += n;
        return true;
    }
};

// Keywords and names are compared in upper case, which is what lets them be written in either
// case. Messages built from the result show the upper case form, not the one in the file.
std::string upper(std::string text) {
    for (char &c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

// A number of a position (decimal or 0x hexadecimal) up to max; false with problem set.
bool position(const std::string &text, uint64_t max, const char *what, uint64_t *value,
              std::string *problem) {
    // A missing word arrives here as "", because word() returns that at the end of the line or
    // before a sign. It gets its own message instead of "'' is not a number".
    if (text.empty()) {
        *problem = std::string("a number is missing for ") + what;
        return false;
    }
    NumberText kind = parse_number(text.c_str(), value);
    if (kind == NumberText::NotANumber) {
        *problem = "'" + text + "' is not a number";
        return false;
    }
    // Both ways of being too large share one message: a number parse_number cannot hold, and one
    // it can hold that is above max. The limit max itself is accepted.
    if (kind == NumberText::TooLarge || *value > max) {
        char range[64];
        snprintf(range, sizeof range, " (0 to %llu)", static_cast<unsigned long long>(max));
        *problem = text + " is out of range for " + what + range;
        return false;
    }
    return true;
}

// One byte value: 0..255 in decimal or 0x hexadecimal, or -128..-1 for its two's complement.
bool byte_value(const std::string &text, uint8_t *value, std::string *problem) {
    if (text.empty()) {
        *problem = "a value is missing after '='";
        return false;
    }
    // The sign is taken off here and only the digits after it go to parse_number, so the range
    // check below works on a magnitude.
    bool negative = text[0] == '-';
    uint64_t number = 0;
    NumberText kind = parse_number(text.c_str() + (negative ? 1 : 0), &number);
    if (kind == NumberText::NotANumber) {
        *problem = "'" + text + "' is not a number";
        return false;
    }
    // A negative magnitude must be 1 to 128, so "-0" and "-129" are refused, as is 256 without a
    // sign. The subtraction from 256 then gives the two's complement: -1 becomes 255 and -128
    // becomes 128 (0x80).
    if (kind == NumberText::TooLarge || (negative ? number > 128 || number == 0 : number > 255)) {
        *problem = text + " does not fit in a byte (0 to 255, or -128 to -1)";
        return false;
    }
    *value = static_cast<uint8_t>(negative ? 256 - number : number);
    return true;
}

// Bytes as the dump writes them: one or two hexadecimal digits each.
bool dump_byte(const std::string &text, uint8_t *value) {
    // Two digits at most keep v within 255, so the cast at the end loses nothing. "a5" runs as 10,
    // then 10 * 16 + 5 = 165. A "0x" prefix is refused, since x is not a hexadecimal digit.
    if (text.empty() || text.size() > 2) return false;
    unsigned v = 0;
    for (char c : text) {
        if (!isxdigit(static_cast<unsigned char>(c))) return false;
        v = v * 16 + static_cast<unsigned>(isdigit(static_cast<unsigned char>(c))
                                               ? c - '0'
                                               : toupper(static_cast<unsigned char>(c)) - 'A' + 10);
    }
    *value = static_cast<uint8_t>(v);
    return true;
}

// The number that ends a line, up to max; false with problem set.
bool last_number(Reader &r, uint64_t max, const char *what, uint64_t *value, std::string *problem) {
    if (!position(r.word(), max, what, value, problem)) return false;
    // Anything after the number is an error, so "steps <= 10 20" is reported instead of being read
    // as 10.
    if (!r.atEnd()) {
        *problem = std::string("'") + r.p + "' follows the number";
        return false;
    }
    return true;
}

// The most points a case or a file may carry.
constexpr uint64_t MAX_POINTS = 1000000;

// The index of the first case line, or the number of lines.
size_t first_case(const std::vector<Expectation> &all) {
    // The result equals all.size() when no line is a case; has_cases and split_cases both rely on
    // that value to recognise a file without cases.
    size_t i = 0;
    while (i < all.size() && all[i].kind != ExpectKind::CASE)
        i++;
    return i;
}

// The expectation on one line (comment and blanks already removed); false with problem set.
bool parse_line(const std::string &text, Expectation *e, std::string *problem) {
    // Fills only the fields its kind uses, so the caller passes a value-initialized Expectation:
    // input starts false and steps 0. After a false return e may be partly filled and is to be
    // dropped.
    Reader r{text.c_str()};
    std::string single; // the value after '=' for the forms of one byte
    // Shared ending of the forms that expect one byte: '=', a value, end of line. It appends to
    // e->values, so a successful line of these forms has exactly one element there, which
    // apply_inputs and check_expectation read as values[0].
    auto one_byte = [&]() {
        if (!r.take("=")) {
            *problem = "'=' is missing";
            return false;
        }
        std::string value = r.word();
        if (!byte_value(value, &e->values.emplace_back(), problem)) return false;
        if (!r.atEnd()) {
            *problem = std::string("'") + r.p + "' follows the value";
            return false;
        }
        return true;
    };

    // Tested before any word is read, because word() would return "" at '['.
    if (r.take("[")) {
        e->kind = ExpectKind::MEMORY;
        uint64_t first, last;
        if (!position(r.word(), MAX_ADDRESS, "an address", &first, problem)) return false;
        // A single address is a range of one until ".." shows otherwise, which lets the order
        // check below serve both forms.
        last = first;
        bool range = r.take("..");
        if (range && !position(r.word(), MAX_ADDRESS, "an address", &last, problem)) return false;
        if (!r.take("]")) {
            *problem = "']' is missing after the address";
            return false;
        }
        if (last < first) {
            *problem = "the range ends before it starts";
            return false;
        }
        e->where = static_cast<uint32_t>(first);
        // The two forms read numbers differently: "[0x300] = 10" is decimal 10, whereas
        // "[0x300..0x300] = 10" is a dump byte, 0x10 or 16.
        if (!range) return one_byte();
        if (!r.take("=")) {
            *problem = "'=' is missing";
            return false;
        }
        // Both ends are included: 0x300..0x303 gives 0x303 - 0x300 + 1 = 4. The order check above
        // keeps this unsigned subtraction from wrapping.
        uint64_t count = last - first + 1;
        // Each turn either consumes a word or returns, so the loop ends. A sign such as '+' yields
        // an empty piece, and the message then shows the character at p, which exists because
        // atEnd was false.
        while (!r.atEnd()) {
            std::string piece = r.word();
            uint8_t value;
            if (!dump_byte(piece, &value)) {
                *problem = "'" + (piece.empty() ? std::string(r.p, 1) : piece) +
                           "' is not a byte in hexadecimal like 0f";
                return false;
            }
            e->values.push_back(value);
        }
        // Too few and too many bytes are both errors. As count is at least 1, an accepted range
        // never has empty values.
        if (e->values.size() != count) {
            *problem = "the range holds " + std::to_string(count) + " bytes but " +
                       std::to_string(e->values.size()) + " are given";
            return false;
        }
        return true;
    }

    std::string head = upper(r.word());
    if (head.size() >= 2 && head[0] == 'R' && isdigit(static_cast<unsigned char>(head[1]))) {
        e->kind = ExpectKind::REGISTER;
        uint64_t number;
        // A leading zero is refused, so "R07" is an error while "R0" is accepted through its
        // length of 2. The bound of 63 is what makes where usable as an index into cpu.regs.
        if (parse_number(head.c_str() + 1, &number) != NumberText::Good || number > 63 ||
            (head.size() > 2 && head[1] == '0')) {
            *problem = head + " is not a register (R0 to R63)";
            return false;
        }
        e->where = static_cast<uint32_t>(number);
        return one_byte();
    }
    if (head == "DISPLAY") {
        e->kind = ExpectKind::DISPLAY;
        std::string name = upper(r.word());
        if (name.size() != 1 || name[0] < 'A' || name[0] > 'H') {
            *problem = "'" + name + "' is not a display (A to H)";
            return false;
        }
        e->where = static_cast<uint32_t>(name[0] - 'A');
        return one_byte();
    }
    if (head == "PIXEL") {
        e->kind = ExpectKind::PIXEL;
        uint64_t x, y;
        if (!position(r.word(), FRAMEBUFFER_WIDTH - 1, "x", &x, problem)) return false;
        if (!position(r.word(), FRAMEBUFFER_HEIGHT - 1, "y", &y, problem)) return false;
        // Row-major offset from the start of the framebuffer: pixel 10 20 becomes 20 * 160 + 10 =
        // 3210. check_expectation adds FRAMEBUFFER_BASE. The limits on x and y above keep it
        // inside the picture.
        e->where = static_cast<uint32_t>(y * FRAMEBUFFER_WIDTH + x);
        return one_byte();
    }
    if (head == "STOPPED") {
        e->kind = ExpectKind::STOPPED;
        if (upper(r.word()) != "BY") {
            *problem = "'stopped' is followed by 'by' and HLT, BRK, error or limit";
            return false;
        }
        std::string how = upper(r.word());
        if (how == "HLT")
            e->stop = StopKind::HLT;
        else if (how == "BRK")
            e->stop = StopKind::BRK;
        else if (how == "ERROR")
            e->stop = StopKind::ERROR;
        else if (how == "LIMIT")
            e->stop = StopKind::LIMIT;
        else {
            *problem = "'" + how + "' is not a way to stop (HLT, BRK, error or limit)";
            return false;
        }
        if (!r.atEnd()) {
            *problem = std::string("'") + r.p + "' follows the way to stop";
            return false;
        }
        return true;
    }
    if (head == "STEPS") {
        e->kind = ExpectKind::STEPS;
        // "<=" and ">=" come before "<" and ">". The other way round, "<" would match the start of
        // "<= 1000" and leave "= 1000", where no number can be read.
        if (r.take("<="))
            e->comparison = Comparison::AT_MOST;
        else if (r.take(">="))
            e->comparison = Comparison::AT_LEAST;
        else if (r.take("<"))
            e->comparison = Comparison::LESS;
        else if (r.take(">"))
            e->comparison = Comparison::GREATER;
        else if (r.take("="))
            e->comparison = Comparison::EQUAL;
        else {
            *problem = "'steps' is followed by <=, <, =, >= or > and a number";
            return false;
        }
        return last_number(r, UINT64_MAX, "steps", &e->steps, problem);
    }
    if (head == "SET") {
        // A copy of everything after "set". The switches form is tried on it with a Reader of its
        // own, so when the first word is something else the whole of rest can still be handed to
        // parse_line.
        std::string rest = r.p;
        Reader bank{rest.c_str()};
        if (upper(bank.word()) == "SWITCHES") {
            e->kind = ExpectKind::SWITCHES;
            e->input = true;
            std::string name = upper(bank.word());
            if (name.size() != 1 || name[0] < 'A' || name[0] > 'D') {
                *problem = "'" + name + "' is not a switch bank (A to D)";
                return false;
            }
            e->where = static_cast<uint32_t>(name[0] - 'A');
            if (!bank.take("=")) {
                *problem = "'=' is missing";
                return false;
            }
            // A bank has 16 bits and does not fit in values, so it travels in steps: 0x00ff is
            // stored as 255. The limit here makes the narrowing in apply_inputs lossless.
            if (!position(bank.word(), 0xFFFF, "a switch bank", &e->steps, problem)) return false;
            if (!bank.atEnd()) {
                *problem = std::string("'") + bank.p + "' follows the value";
                return false;
            }
            return true;
        }
        // The rest of the line is parsed as an ordinary expectation, then turned into an input by
        // the flag below. Registers, bytes and ranges thus have the same syntax and limits in both
        // roles.
        if (!parse_line(rest, e, problem)) return false;
        // Refuses kinds that cannot be set, such as "set display A = 1". The test of input catches
        // "set set R1 = 1", where the inner call has already marked the line.
        if ((e->kind != ExpectKind::REGISTER && e->kind != ExpectKind::MEMORY) || e->input) {
            *problem = "'set' is followed by a register, a memory byte or range, or switches";
            return false;
        }
        e->input = true;
        return true;
    }
    if (head == "MAX") {
        e->kind = ExpectKind::STEP_LIMIT;
        if (upper(r.word()) != "STEPS") {
            *problem = "'max' is followed by 'steps' and a number";
            return false;
        }
        return last_number(r, UINT64_MAX, "max steps", &e->steps, problem);
    }
    if (head == "POINTS") {
        e->kind = ExpectKind::POINTS;
        return last_number(r, MAX_POINTS, "points", &e->steps, problem);
    }
    if (head == "PICTURE") {
        e->kind = ExpectKind::PICTURE;
        r.skipSpace();
        std::string rest = r.p;
        // The name is all but a last "within N": a name may hold spaces.
        size_t within = upper(rest).rfind(" WITHIN ");
        if (within != std::string::npos) {
            // 8 is the length of " within " with both its spaces, which puts the cursor on the
            // number.
            Reader tolerance{rest.c_str() + within + 8};
            if (!last_number(tolerance, FRAMEBUFFER_SIZE, "differing pixels", &e->steps, problem))
                return false;
            // Also drops further spaces between the name and "within". Without a "within" part
            // steps keeps its 0, and the picture must match exactly.
            rest.resize(rest.find_last_not_of(' ', within) + 1);
        }
        e->name = rest;
        if (e->name.empty()) {
            *problem = "'picture' is followed by the name of a PNG file";
            return false;
        }
        return true;
    }
    if (head == "CASE") {
        e->kind = ExpectKind::CASE;
        r.skipSpace();
        // The name is the whole remainder of the line, inner spaces and letter case included.
        e->name = r.p;
        if (e->name.empty()) {
            *problem = "'case' is followed by the case's name";
            return false;
        }
        return true;
    }
    *problem = "not an expectation (R2 = 55, [0x300] = 0xa5, display A = 0x3f, pixel 10 20 = "
               "0xe0, stopped by HLT, steps <= 1000, picture a.png), an input (set R1 = 10, max "
               "steps 100) or a case line (case NAME, points 2)";
    return false;
}

// The rules that span lines: case names are unique, a case has at most one points and one max
// steps line, and points before the first case are only for a file without cases. "" when the
// lines keep them, else the problem with its line.
std::string structure_problem(const std::vector<Expectation> &all, int32_t *problemLine) {
    bool anyCase = has_cases(all);
    const Expectation *points = nullptr, *limit = nullptr;
    for (size_t i = 0; i < all.size(); i++) {
        // problemLine follows the line being examined, so it is also written when no problem is
        // found; it means something only together with a non-empty result.
        const Expectation &e = all[i];
        *problemLine = e.line;
        if (e.kind == ExpectKind::CASE) {
            // Names are compared exactly, so "Ten" and "ten" are two cases.
            for (size_t j = 0; j < i; j++)
                if (all[j].kind == ExpectKind::CASE && all[j].name == e.name)
                    return "'" + e.text + "': a case of that name comes on line " +
                           std::to_string(all[j].line);
            // Each case starts a new count. A "max steps" among the shared lines and another
            // inside a case are therefore both allowed, and the later one wins in apply_inputs.
            points = limit = nullptr;
        } else if (e.kind == ExpectKind::POINTS) {
            if (anyCase && i < first_case(all))
                return "'" + e.text + "': points before the first case; give each case its own";
            if (points != nullptr)
                return "'" + e.text + "': the points are given on line " +
                       std::to_string(points->line);
            points = &e;
        } else if (e.kind == ExpectKind::STEP_LIMIT) {
            if (limit != nullptr)
                return "'" + e.text + "': the step limit is given on line " +
                       std::to_string(limit->line);
            limit = &e;
        }
    }
    return "";
}

// 165 gives "0xa5 (165)". The longest result has 10 characters, so the buffer always suffices.
std::string byte_text(uint8_t value) {
    char text[16];
    snprintf(text, sizeof text, "0x%02x (%u)", value, value);
    return text;
}

} // namespace

std::vector<Expectation> parse_expectations(const std::string &text, int32_t *problemLine,
                                            std::string *problem) {
    std::vector<Expectation> all;
    // An empty result alone does not mean failure, as a file of comments gives one too. Callers
    // tell the two apart by problem, which is why it is cleared first.
    problem->clear();
    size_t at = 0;
    int32_t line = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a newline ends at the end of the text; at then becomes size + 1,
        // which ends the loop.
        if (end == std::string::npos) end = text.size();
        std::string content = text.substr(at, end - at);
        at = end + 1;
        ++line;
        // Cut before the printable check, so a comment may hold any bytes. It also means that '#'
        // cannot be part of a case name or a picture name.
        size_t hash = content.find('#');
        if (hash != std::string::npos) content.resize(hash);
        // Turning '\r' into a space lets the trimming below remove it, so files with CRLF line
        // ends read the same.
        for (char &c : content)
            if (c == '\r' || c == '\t') c = ' ';
        size_t first = content.find_first_not_of(' ');
        if (first == std::string::npos) continue;
        content = content.substr(first, content.find_last_not_of(' ') - first + 1);
        for (char c : content) {
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                *problemLine = line;
                *problem = "holds a byte that is not printable text";
                return {};
            }
        }
        Expectation e{};
        e.line = line;
        e.text = content;
        // parse_line gives only the reason; the text of the line is put in front of it here, once,
        // so the recursive call for "set" does not quote it twice.
        if (!parse_line(content, &e, problem)) {
            *problemLine = line;
            *problem = "'" + content + "': " + *problem;
            return {};
        }
        all.push_back(std::move(e));
    }
    *problem = structure_problem(all, problemLine);
    if (!problem->empty()) return {};
    return all;
}

bool is_check(const Expectation &e) {
    // Inputs need the flag, not the kind, since REGISTER and MEMORY serve both as inputs and as
    // checks. SWITCHES is excluded because parse_line always marks it as an input.
    return !e.input && e.kind != ExpectKind::STEP_LIMIT && e.kind != ExpectKind::CASE &&
           e.kind != ExpectKind::POINTS;
}

std::vector<Expectation> checks_of(const std::vector<Expectation> &lines) {
    std::vector<Expectation> checks;
    for (const Expectation &e : lines)
        if (is_check(e)) checks.push_back(e);
    return checks;
}

bool has_cases(const std::vector<Expectation> &lines) {
    return first_case(lines) < lines.size();
}

std::vector<TestCase> split_cases(const std::vector<Expectation> &lines) {
    size_t first = first_case(lines);
    // One case exists from the start. It serves a file without cases, and the first case line
    // reuses it; later case lines append a new one. With "set R1 = 1", "case a", "R2 = 5", "case
    // b", "R2 = 6", first is 1 and each case gets the set line followed by its own check.
    std::vector<TestCase> cases(1);
    for (size_t i = 0; i < lines.size(); i++) {
        const Expectation &e = lines[i];
        if (e.kind == ExpectKind::CASE) {
            if (i > first) cases.emplace_back();
            cases.back().name = e.name;
            // The shared lines come first: the case's own inputs and limit are set after them.
            for (size_t j = 0; j < first; j++)
                if (lines[j].kind != ExpectKind::POINTS) cases.back().lines.push_back(lines[j]);
        } else if (e.kind == ExpectKind::POINTS) {
            cases.back().points = e.steps;
        } else if (i > first || first == lines.size()) {
            cases.back().lines.push_back(e);
        }
    }
    return cases;
}

uint64_t apply_inputs(const std::vector<Expectation> &lines, uint64_t maxSteps) {
    // Lines take effect in order, so a case's own input overwrites a shared one for the same
    // place, and its own limit replaces a shared one: 100 then 50 returns 50.
    for (const Expectation &e : lines) {
        if (e.kind == ExpectKind::STEP_LIMIT) maxSteps = e.steps;
        if (!e.input) continue;
        if (e.kind == ExpectKind::REGISTER)
            cpu.regs[e.where] = e.values[0];
        else if (e.kind == ExpectKind::SWITCHES)
            allSwitchBanks[e.where]->state = static_cast<uint16_t>(e.steps);
        else
            // Through the bus, as a program's stores: a display or a pixel shows the byte too.
            for (size_t i = 0; i < e.values.size(); i++)
                write_mem(&cpu, e.where + static_cast<uint32_t>(i), e.values[i]);
    }
    return maxSteps;
}

const char *stop_name(StopKind stop) {
    // Spellings match what parse_line accepts after "stopped by". A new StopKind needs an entry in
    // both places; the final return covers values outside the enumeration.
    switch (stop) {
    case StopKind::HLT:
        return "HLT";
    case StopKind::BRK:
        return "BRK";
    case StopKind::ERROR:
        return "error";
    case StopKind::LIMIT:
        return "limit";
    }
    return "";
}

ExpectationResult check_expectation(const Expectation &e, StopKind stop, uint64_t steps) {
    // Meant for lines that pass is_check. The indices in where are used without a further test,
    // relying on the limits parse_line enforced.
    switch (e.kind) {
    case ExpectKind::REGISTER: {
        uint8_t got = cpu.regs[e.where];
        return {got == e.values[0], byte_text(got)};
    }
    case ExpectKind::DISPLAY: {
        uint8_t got = allDisplays[e.where]->value;
        return {got == e.values[0], byte_text(got)};
    }
    case ExpectKind::PIXEL: {
        uint8_t got = cpu.memory[FRAMEBUFFER_BASE + e.where];
        return {got == e.values[0], byte_text(got)};
    }
    case ExpectKind::MEMORY: {
        // One byte is reported as "0xa5 (165)", several as a dump like "01 02 03", even when the
        // single byte was written as a range.
        if (e.values.size() == 1) {
            uint8_t got = cpu.memory[e.where];
            return {got == e.values[0], byte_text(got)};
        }
        // Memory is read directly, not through the bus. The whole range is compared at once, and
        // the loop below only builds the text, so all bytes are shown whether or not they match.
        bool same = memcmp(cpu.memory + e.where, e.values.data(), e.values.size()) == 0;
        std::string got;
        for (size_t i = 0; i < e.values.size(); i++) {
            char piece[4];
            snprintf(piece, sizeof piece, "%02x", cpu.memory[e.where + i]);
            if (i > 0) got += ' ';
            got += piece;
        }
        return {same, got};
    }
    case ExpectKind::STOPPED:
        return {stop == e.stop, stop_name(stop)};
    // The left side is the run's count and the right side the file's number: "steps <= 1000"
    // passes at 1000 and fails at 1001.
    case ExpectKind::STEPS: {
        bool passed = false;
        switch (e.comparison) {
        case Comparison::LESS:
            passed = steps < e.steps;
            break;
        case Comparison::AT_MOST:
            passed = steps <= e.steps;
            break;
        case Comparison::EQUAL:
            passed = steps == e.steps;
            break;
        case Comparison::AT_LEAST:
            passed = steps >= e.steps;
            break;
        case Comparison::GREATER:
            passed = steps > e.steps;
            break;
        }
        return {passed, std::to_string(steps)};
    }
    case ExpectKind::PICTURE: {
        // The picture pointer is null until the PNG has been loaded. Checking the size as well,
        // 160 * 160 * 3 = 76800 bytes, makes this an ordinary failed check instead of a comparison
        // of buffers of different lengths.
        if (e.picture == nullptr || e.picture->size() != FRAMEBUFFER_SIZE * 3)
            return {false, "no picture to compare"};
        uint64_t differing = differing_pixels(cpu, *e.picture, nullptr);
        return {differing <= e.steps,
                std::to_string(differing) +
                    (differing == 1 ? " differing pixel" : " differing pixels")};
    }
    case ExpectKind::SWITCHES:
    case ExpectKind::STEP_LIMIT:
    case ExpectKind::CASE:
    case ExpectKind::POINTS:
        break; // not checked: see is_check
    }
    return {false, ""};
}
