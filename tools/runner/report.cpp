// How orlet-run tells the result of one program; see report.h.
#include "tools/runner/report.h"

#include <cstdlib>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "machine/memory.h"
#include "text/hexdump.h"

namespace {

// No default case, so a compiler that warns about unhandled enumerators points here when Outcome
// grows. The empty string after the switch is reached only by a value outside the enumeration.
const char *outcome_name(Outcome outcome) {
    switch (outcome) {
    case Outcome::HALTED:
        return "HLT";
    case Outcome::PAUSED:
        return "BRK";
    case Outcome::ERROR:
        return "error";
    case Outcome::LIMIT:
        return "limit";
    case Outcome::NOT_ASSEMBLED:
        return "assembly";
    case Outcome::UNREADABLE:
        return "unreadable";
    case Outcome::CRASHED:
        return "crash";
    case Outcome::NOT_GRADED:
        return "ungraded";
    case Outcome::TIMED_OUT:
        return "timeout";
    }
    return "";
}

// The line that says how the run ended, without its line feed.
std::string stop_line(const ProgramRun &run) {
    // Only the four outcomes of a program that ran set this and break, to share the step count
    // below: HALTED with 12 steps gives "stopped by HLT after 12 steps". The others return at
    // once, as a step count would say nothing about them.
    const char *how = "";
    switch (run.outcome) {
    case Outcome::HALTED:
        how = "stopped by HLT";
        break;
    case Outcome::PAUSED:
        how = "paused by BRK";
        break;
    case Outcome::ERROR:
        how = "stopped by a machine error";
        break;
    case Outcome::LIMIT:
        how = "step limit reached";
        break;
    case Outcome::NOT_ASSEMBLED:
        return "assembly failed";
    case Outcome::UNREADABLE:
        return "cannot be read";
    case Outcome::CRASHED:
        return "the run crashed";
    case Outcome::NOT_GRADED:
        return "cannot be graded";
    case Outcome::TIMED_OUT:
        return "time limit reached";
    }
    return std::string(how) + " after " + std::to_string(run.steps) + " steps";
}

void print_registers(const CpuState &machine) {
    printf("pc 0x%06x\n", machine.pc);
    printf("sp %u\n", machine.sp);
    printf("flags 0x%02x%s%s\n", machine.flags, machine.flags & FLAG_ZERO ? " zero" : "",
           machine.flags & FLAG_NEGATIVE ? " negative" : "");
    // The names are printed in the order of this table, whatever the bits' values; a bit that has
    // no entry shows only in the hexadecimal number.
    static constexpr struct {
        uint8_t bit;
        const char *name;
    } modeNames[] = {{MODE_PAUSE, "pause"}, {MODE_HALT, "halt"}, {MODE_ERROR, "error"},
                     {MODE_LOOP, "loop"},   {MODE_STEP, "step"}, {MODE_SECOND, "second"},
                     {MODE_FRAME, "frame"}};
    printf("mode 0x%02x", machine.mode);
    for (const auto &m : modeNames)
        if (machine.mode & m.bit) printf(" %s", m.name);
    printf("\n");
    printf("cycles %u\n", machine.cycles);
    // Eight rows of eight registers, labelled R0-R7 to R56-R63.
    for (int row = 0; row < 64; row += 8) {
        printf("R%d-R%d", row, row + 7);
        for (int r = row; r < row + 8; r++)
            printf(" %02x", machine.regs[r]);
        printf("\n");
    }
}

// Dumps the bytes from start up to, not including, start + length. The dump is a heap string that
// this function owns and must free; false, after a message on standard error, makes
// print_text_report stop there.
bool print_range(const CpuState &machine, MemoryRange range) {
    char *dump = hexdump_to_string(machine.memory, range.start, range.start + range.length);
    if (dump == nullptr) {
        fprintf(stderr, "orlet-run: not enough memory to dump %u bytes\n", range.length);
        return false;
    }
    fputs(dump, stdout);
    free(dump);
    return true;
}

// Bits 0 to 6 of a display's value become the letters a to g and bit 7 chooses the background:
// 0x86 has bits 1, 2 and 7 set, so it prints segments bc on cyan.
void print_displays() {
    for (int i = 0; i < 8; i++) {
        uint8_t value = allDisplays[i]->value;
        // Exactly enough for all seven letters and the terminating zero.
        char segments[8];
        int lit = 0;
        for (int bit = 0; bit < 7; bit++)
            if (value & (1u << bit)) segments[lit++] = static_cast<char>('a' + bit);
        // A dash stands for no lit segment, so the line keeps the same number of words for whoever
        // splits it at spaces.
        if (lit == 0) segments[lit++] = '-';
        segments[lit] = '\0';
        printf("display %c 0x%02x segments %s background %s\n", 'A' + i, value, segments,
               value & 0x80 ? "cyan" : "black");
    }
}

// The length of the UTF-8 character that starts at text[at] (2 to 4 bytes) with its code point
// in *code, or 0 when the bytes there are no valid UTF-8 (a stray continuation byte, a sequence
// cut short, an overlong form, a surrogate, a code point past U+10FFFF).
size_t utf8_character(const std::string &text, size_t at, uint32_t *code) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    // Leads start at 0xC2: 0x80 to 0xBF are continuation bytes, and 0xC0 and 0xC1 could only begin
    // overlong forms.
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    // The length is checked against the text before a continuation byte is read, so a character
    // cut short at the end gives 0. On each return of 0 *code keeps the caller's value.
    if (lead > 0xF4 || length == 0 || at + length > text.size()) return 0;
    // The mask keeps the payload bits of the lead: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. The
    // bytes C3 A9 give 3 here, then 3 << 6 | 0x29 = 0xE9.
    uint32_t value = lead & (0x7F >> length);
    for (size_t i = 1; i < length; i++) {
        unsigned char next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) return 0;
        value = value << 6 | (next & 0x3F);
    }
    // Indexed by length: the smallest code point that needs that many bytes. E0 80 80 decodes to
    // 0, below 0x800, and is refused as overlong; ED A0 80 gives 0xD800, a surrogate.
    static constexpr uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return 0;
    *code = value;
    return length;
}

} // namespace

// text as a JSON string, quotes included. Valid UTF-8 stays as it is; control characters take
// JSON's escapes; a byte that is no part of valid UTF-8 becomes the lone surrogate U+DC00 + the
// byte (U+DC80 to U+DCFF), as Python's "surrogateescape" reads a file name, so that
// os.fsencode() gives the name's bytes back.
std::string json_string(const std::string &text) {
    std::string out = "\"";
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        uint32_t code = 0;
        // Only a byte from 0x80 up can give length 0. The tests below rely on that: ASCII is
        // settled by c alone and advances by one.
        size_t length = c >= 0x80 ? utf8_character(text, at, &code) : 1;
        char escaped[8];
        if (c == '"') {
            out += "\\\"";
        } else if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (length == 0) {
            snprintf(escaped, sizeof escaped, "\\udc%02x", c);
            out += escaped;
            length = 1;
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out + "\"";
}

namespace {

// A machine error located as the compilers' diagnostics are, FILE:LINE: error: Division by
// zero!, for a message of a run that stopped in error; the message as it stands otherwise.
std::string located_message(const ProgramRun &run, const std::string &message) {
    // Without a stopping line there is no place to name, so the message passes unchanged.
    if (run.outcome != Outcome::ERROR || run.stopLine <= 0) return message;
    const char *text = message.c_str();
    // rfind with position 0 tests for the prefix alone. It is dropped because the located form
    // brings its own "error: ".
    if (message.rfind("Error: ", 0) == 0) text += 7;
    return run.file + ":" + std::to_string(run.stopLine) + ": error: " + text;
}

std::string diagnostic_line(const std::string &file, const Diagnostic &d) {
    std::string where = d.line > 0 ? file + ":" + std::to_string(d.line) : file;
    return where + (d.error ? ": error: " : ": warning: ") + d.text +
           (d.promoted ? " [--Werror]" : "");
}

// The time attribute of a test case: the run's wall-clock seconds.
std::string junit_time(const ProgramRun &run) {
    // Begins with a space because junit_test_case appends it directly after the closing quote of
    // the name attribute.
    char text[48];
    snprintf(text, sizeof text, " time=\"%.3f\"", run.seconds);
    return text;
}

// The warnings of a run as the <system-out> element of its test case, or "" without any.
std::string junit_system_out(const ProgramRun &run) {
    // Errors are left to the body of the failure element. That body takes all diagnostics, so the
    // warnings of a failing run stand in both places.
    std::string lines;
    for (const Diagnostic &d : run.diagnostics)
        if (!d.error) lines += diagnostic_line(run.file, d) + "\n";
    return lines.empty() ? "" : "    <system-out>" + xml_escape(lines) + "</system-out>\n";
}

} // namespace

std::string expectation_failure(const std::string &expectPath, const Expectation &e,
                                const ExpectationResult &result) {
    return expectPath + ":" + std::to_string(e.line) + ": expected " + e.text + ", got " +
           result.got;
}

void print_diagnostics(const ProgramRun &run, const std::string &) {
    for (const Diagnostic &d : run.diagnostics) {
        // An unreadable file has no source line to point at, so the line is led by the runner's
        // name instead of a severity.
        if (run.outcome == Outcome::UNREADABLE)
            fprintf(stderr, "orlet-run: %s: %s\n", run.file.c_str(), d.text.c_str());
        else
            fprintf(stderr, "%s\n", diagnostic_line(run.file, d).c_str());
    }
}

// --profile: "line 3 ran 50 times" for each line with an instruction.
void print_profile(const ProgramRun &run) {
    for (const auto &[line, count] : run.profile)
        printf("line %d ran %llu time%s\n", line, static_cast<unsigned long long>(count),
               count == 1 ? "" : "s");
}

// --profile: ,"profile":[{"line":3,"count":50},...], or null when the program did not run.
std::string json_profile(const ProgramRun &run) {
    // null tells a program that did not run from one that ran, whose list may be compared line by
    // line.
    if (!program_ran(run)) return ",\"profile\":null";
    std::string j = ",\"profile\":[";
    for (size_t i = 0; i < run.profile.size(); i++)
        j += std::string(i ? "," : "") + "{\"line\":" + std::to_string(run.profile[i].first) +
             ",\"count\":" + std::to_string(run.profile[i].second) + "}";
    return j + "]";
}

// False only when a memory dump could not be made; a failed program is still a report printed in
// full. Registers, memory and displays come from the globals, so the call must come before the
// process runs its next program.
bool print_text_report(const ProgramRun &run, const Options &options,
                       const std::vector<Expectation> &expectations) {
    // The reason has its place in print_diagnostics; nothing goes to standard output for such a
    // file.
    if (run.outcome == Outcome::UNREADABLE) return true;
    for (const std::string &message : run.messages)
        printf("%s\n", located_message(run, message).c_str());
    // quiet drops this one line; the machine's messages and the failed expectations still appear.
    if (!options.quiet) printf("%s\n", stop_line(run).c_str());
    // Without a run the results hold at most placeholders and the machine holds no result of this
    // program.
    if (!program_ran(run)) return true;
    // Results are paired with expectations by position. run_program adds a result only where
    // is_check holds, so the list given here has to be the checks alone, in the same order.
    for (size_t i = 0; i < expectations.size() && i < run.results.size(); i++)
        if (!run.results[i].passed)
            printf(
                "%s\n",
                expectation_failure(options.expectPath, expectations[i], run.results[i]).c_str());
    if (options.regs) print_registers(cpu);
    for (MemoryRange range : options.ranges)
        if (!print_range(cpu, range)) return false;
    if (options.displays) print_displays();
    if (options.profile) print_profile(run);
    return true;
}

// Leaves the object without its closing brace, so that a caller can append members of its own
// before closing it, as print_json_report does with the brace and a line feed.
std::string open_json_object(const ProgramRun &run, const Options &options,
                             const std::vector<Expectation> &expectations) {
    bool ran = program_ran(run);
    std::string j = "{\"file\":" + json_string(run.file);
    j += ",\"status\":" + std::to_string(run.status);
    // Follows the exit status, which run_program settles from the checks as well as from the way
    // the run stopped.
    j += ",\"passed\":" + std::string(run.status == 0 ? "true" : "false");
    j += ",\"stopped\":" + json_string(outcome_name(run.outcome));
    j += ",\"steps\":" + std::to_string(run.steps);
    j += ",\"stop_line\":" + (run.stopLine > 0 ? std::to_string(run.stopLine) : "null");
    j += ",\"messages\":[";
    for (size_t i = 0; i < run.messages.size(); i++)
        j += (i ? "," : "") + json_string(run.messages[i]);
    j += "]";
    if (ran) {
        // Large enough at the widest: 59 characters of keys, five numbers of up to 10 digits and
        // two times "false" make 119, plus the terminating zero.
        char text[160];
        snprintf(text, sizeof text,
                 ",\"pc\":%u,\"sp\":%u,\"flags\":%u,\"zero\":%s,\"negative\":%s,\"mode\":%u,"
                 "\"cycles\":%u",
                 cpu.pc, cpu.sp, cpu.flags, cpu.flags & FLAG_ZERO ? "true" : "false",
                 cpu.flags & FLAG_NEGATIVE ? "true" : "false", cpu.mode, cpu.cycles);
        j += text;
        j += ",\"registers\":[";
        for (int r = 0; r < 64; r++)
            j += (r ? "," : "") + std::to_string(cpu.regs[r]);
        j += "],\"memory\":[";
        for (size_t i = 0; i < options.ranges.size(); i++) {
            const MemoryRange &range = options.ranges[i];
            j +=
                (i ? ",{\"start\":" : "{\"start\":") + std::to_string(range.start) + ",\"bytes\":[";
            // No bounds are checked here: a range must already lie within the machine's memory.
            for (uint32_t b = 0; b < range.length; b++)
                j += (b ? "," : "") + std::to_string(cpu.memory[range.start + b]);
            j += "]}";
        }
        j += "],\"displays\":{";
        // The cast is needed because 'A' + i is an int, which cannot be appended to a string with
        // +.
        for (int i = 0; i < 8; i++)
            j += std::string(i ? "," : "") + "\"" + static_cast<char>('A' + i) +
                 "\":" + std::to_string(allDisplays[i]->value);
        j += "}";
    } else {
        // The same keys as in the branch above, each null, so a reader finds them whether or not
        // the program ran.
        j += ",\"pc\":null,\"sp\":null,\"flags\":null,\"zero\":null,\"negative\":null,"
             "\"mode\":null,\"cycles\":null,\"registers\":null,\"memory\":null,\"displays\":null";
    }
    j += ",\"diagnostics\":[";
    for (size_t i = 0; i < run.diagnostics.size(); i++) {
        const Diagnostic &d = run.diagnostics[i];
        j += std::string(i ? "," : "") +
             "{\"line\":" + (d.line > 0 ? std::to_string(d.line) : "null") +
             ",\"severity\":" + (d.error ? "\"error\"" : "\"warning\"") +
             ",\"text\":" + json_string(d.text) + "}";
    }
    j += "],\"expectations\":[";
    for (size_t i = 0; i < expectations.size(); i++) {
        const Expectation &e = expectations[i];
        // ran is tested as well as the index: a program that failed to assemble has a result for
        // each check, with an empty got, and must show null instead.
        bool checked = ran && i < run.results.size();
        j += std::string(i ? "," : "") + "{\"line\":" + std::to_string(e.line) +
             ",\"expected\":" + json_string(e.text) +
             ",\"passed\":" + (checked && run.results[i].passed ? "true" : "false") +
             ",\"got\":" + (checked ? json_string(run.results[i].got) : "null") + "}";
    }
    j += "]";
    if (options.profile) j += json_profile(run);
    return j;
}

void print_json_report(FILE *out, const ProgramRun &run, const Options &options,
                       const std::vector<Expectation> &expectations) {
    // The object stays on one line, since json_string escapes every line feed inside a string;
    // reports written one after another can be read line by line.
    fputs((open_json_object(run, options, expectations) + "}\n").c_str(), out);
}

std::string xml_escape(const std::string &text, bool attribute) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        // Starts as the byte itself, so a failed decoding leaves a value below 0x100 that cannot
        // be mistaken for U+FFFE or U+FFFF; length 0 marks that case.
        uint32_t code = c;
        size_t length = c >= 0x80 ? utf8_character(text, at, &code) : 1;
        if (c == '<') {
            out += "&lt;";
        } else if (c == '>') {
            out += "&gt;";
        } else if (c == '&') {
            out += "&amp;";
        } else if (c == '"') {
            out += "&quot;";
        } else if (c == '\r' || (attribute && (c == '\n' || c == '\t'))) {
            // A parser turns these into spaces in an attribute, and a carriage return into a
            // line feed anywhere; a reference keeps them.
            out += c == '\r' ? "&#13;" : c == '\n' ? "&#10;" : "&#9;";
        } else if ((c < 0x20 && c != '\n' && c != '\t') || length == 0 || code == 0xFFFE ||
                   code == 0xFFFF) {
            // XML 1.0 cannot hold these at all, not even as a reference: each byte is written
            // as the four characters \xHH.
            if (length == 0) length = 1;
            // Covers the whole character, not just its lead: U+FFFE is written as \xef\xbf\xbe, a
            // stray byte E9 as \xe9.
            for (size_t i = 0; i < length; i++) {
                char escaped[8];
                snprintf(escaped, sizeof escaped, "\\x%02x",
                         static_cast<unsigned char>(text[at + i]));
                out += escaped;
            }
        } else {
            out.append(text, at, length);
        }
        at += length;
    }
    return out;
}

std::string junit_test_case(const ProgramRun &run, const Options &options,
                            const std::vector<Expectation> &expectations) {
    // The start tag is left open here, as it ends in "/>" when a passing run has no warnings and
    // in ">" otherwise.
    std::string c = "  <testcase classname=\"" + xml_escape(options.suite, true) + "\" name=\"" +
                    xml_escape(run.file, true) + "\"" + junit_time(run);
    std::string out = junit_system_out(run);
    if (run.status == EXIT_HALTED)
        return c + (out.empty() ? "/>\n" : ">\n" + out + "  </testcase>\n");
    c += ">\n";
    // Lines of the body: the diagnostics, then the failed expectations.
    std::string body;
    for (const Diagnostic &d : run.diagnostics)
        body += diagnostic_line(run.file, d) + "\n";
    // The machine's own messages, a machine error located at its line.
    for (const std::string &m : run.messages)
        body += located_message(run, m) + "\n";
    size_t failedCount = 0;
    // A program that did not assemble carries a failed result for each check; without this test
    // all of them would be listed beside the real cause.
    if (program_ran(run))
        for (size_t i = 0; i < expectations.size() && i < run.results.size(); i++)
            if (!run.results[i].passed) {
                // A null path cannot be made into a std::string, so an empty one takes its place.
                body += expectation_failure(options.expectPath ? options.expectPath : "",
                                            expectations[i], run.results[i]) +
                        "\n";
                failedCount++;
            }
    std::string message, type;
    // In JUnit a failure is a test that ran and did not pass, an error one that could not be
    // carried out. A timeout is counted with the failures here.
    bool error = false;
    switch (run.outcome) {
    case Outcome::NOT_ASSEMBLED:
        message = "assembly failed", type = "assembly";
        break;
    case Outcome::UNREADABLE:
        message = "cannot be read", type = "input", error = true;
        break;
    case Outcome::CRASHED:
        message = "the run crashed", type = "crash", error = true;
        break;
    case Outcome::NOT_GRADED:
        message = "cannot be graded", type = "resources", error = true;
        break;
    case Outcome::TIMED_OUT:
        message = "time limit reached", type = "timeout";
        break;
    default:
        // Failed expectations take precedence over the way the run stopped. The plural follows the
        // total, not the failures: "1 of 3 expectations failed".
        if (failedCount > 0) {
            message = std::to_string(failedCount) + " of " + std::to_string(expectations.size()) +
                      (expectations.size() == 1 ? " expectation failed" : " expectations failed");
            type = "expectation";
        } else {
            // Reached by a run whose checks, if there were any, all passed but whose stop earned
            // another status, such as a step limit nobody expected.
            message = stop_line(run);
            type = "stop";
            // Where it stopped, when the machine's own message has not said so.
            if (run.messages.empty() && run.stopLine > 0)
                body += run.file + ":" + std::to_string(run.stopLine) + ": " + message + "\n";
        }
    }
    const char *element = error ? "error" : "failure";
    // The message is escaped as an attribute, the body as element text, which keeps its line feeds
    // as they are. The type needs no escaping, being one of the fixed words above.
    c += std::string("    <") + element + " message=\"" + xml_escape(message, true) + "\" type=\"" +
         type + "\">" + xml_escape(body) + "</" + element + ">\n";
    return c + out + "  </testcase>\n";
}
