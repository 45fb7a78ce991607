// orlet-run's command line; see options.h.
#include "tools/runner/options.h"

#include <cstdio>

#include "machine/memory.h"

// Turns the command line into an Options and holds the texts printed about it. parse_arguments
// walks argv once and passes values to small helpers, which all read numbers through
// number_problem and parse_number. Problems travel as strings, empty when all is well; the first
// one ends the parse and leaves options partly filled, so a caller must not run with them. Paths,
// names and sources are stored as pointers into argv, not as copies. For --help, main prints
// USAGE, HELP and exit_status_help, in that order.
const char *const USAGE =
    "usage: orlet-run [--max-steps N] [--switches A,B,C,D] [--regs] [--mem START:LENGTH]\n"
    "                 [--displays] [--framebuffer FILE.png] [--expect FILE] [--json]\n"
    "                 [--junit FILE.xml] [-j N] [--no-wrap] [--Werror] [--quiet] [--profile]\n"
    "                 [--csv FILE] [--timeout SECONDS] [--files-from FILE]\n"
    "                 [--framebuffer-dir DIR] [--diff-dir DIR] [--suite NAME] FILE...\n";

// The defaults and limits here are typed by hand: the steps, the switches and the suite name
// repeat the initial values in Options, and 1 to 86400 repeats the bounds parse_arguments passes
// for --timeout. Change both places together.
const char *const HELP =
    "Assembles each FILE as the window loads it and runs it from address 0 until it stops or\n"
    "the step limit is reached. Several files run side by side in worker processes, each on a\n"
    "fresh machine, and their results come in the order given. A FILE that is a folder stands\n"
    "for the .qsm files under it, in byte order.\n"
    "\n"
    "  --max-steps N          steps to run at most (default 10000000; 0 only assembles)\n"
    "  --switches A,B,C,D     the four switch banks, 16 bits each (default 3,3,3,3)\n"
    "  --regs                 print pc, sp, flags, mode, cycles and R0..R63\n"
    "  --mem START:LENGTH     print LENGTH bytes from START as dump lines (may be repeated)\n"
    "  --displays             print the eight display bytes and their lit segments\n"
    "  --framebuffer FILE.png write the 160 x 160 framebuffer as a PNG picture\n"
    "  --expect FILE          check the expectations in FILE after the run (or each of its\n"
    "                         test cases, each with its inputs, on a fresh machine)\n"
    "  --json                 one JSON object per program instead of the text report\n"
    "  --junit FILE.xml       also write a JUnit XML report, one test case per program\n"
    "  -j N, --jobs N         programs run at a time (default: one per core)\n"
    "  --no-wrap              keep lines longer than the code editor's 35 columns whole\n"
    "  --Werror               a warning fails the assembly\n"
    "  --quiet                leave out the line that says how the program stopped\n"
    "  --profile              report how often each line's instruction ran\n"
    "  --csv FILE             write a gradebook: file, points, maximum, status, each case\n"
    "  --timeout SECONDS      end a run that takes longer (wall-clock time, 1 to 86400)\n"
    "  --files-from FILE      also grade the files named in FILE, one a line (- for stdin)\n"
    "  --framebuffer-dir DIR  write each program's framebuffer as DIR/NAME.png\n"
    "  --diff-dir DIR         write a difference picture for a failed picture expectation\n"
    "  --suite NAME           name the JUnit report's test suite (default orlet-run)\n"
    "  --help                 print this text\n"
    "  --version              print the program's version\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x.\n";

// exit_status_help prints these rows in this order, so a new status needs a row here to be listed.
// The extern declarations in options.h give the table external linkage; without them a const at
// namespace scope would be private to this source file.
const ExitStatusWords EXIT_STATUS_WORDS[] = {
    {EXIT_HALTED, "stopped by HLT (or as expected)"},
    {EXIT_ASSEMBLY_FAILED, "assembly failed"},
    {EXIT_MACHINE_ERROR, "machine error"},
    {EXIT_STEP_LIMIT, "step limit reached (not with --max-steps 0)"},
    {EXIT_PAUSED, "paused by BRK"},
    {EXIT_EXPECTATION_FAILED, "an expectation failed"},
    {EXIT_TIMED_OUT, "time limit reached"},
    {EXIT_USAGE, "bad arguments or expectations"},
    {EXIT_NO_INPUT, "FILE cannot be read"},
    {EXIT_CRASHED, "the run crashed"},
    {EXIT_NO_MEMORY, "out of memory or file descriptors"},
    {EXIT_CANNOT_CREATE, "picture, report or gradebook cannot be written"},
    {EXIT_OUTPUT_FAILED, "output cannot be written"},
};
// Computed from the array, so a new row needs no other change. Other files see the array declared
// without a length and need this count.
const size_t EXIT_STATUS_WORD_COUNT = sizeof EXIT_STATUS_WORDS / sizeof EXIT_STATUS_WORDS[0];

std::string exit_status_help() {
    std::string words = "Exit status:";
    for (size_t i = 0; i < EXIT_STATUS_WORD_COUNT; i++)
        words += " " + std::to_string(EXIT_STATUS_WORDS[i].status) + " " +
                 EXIT_STATUS_WORDS[i].words + (i + 1 < EXIT_STATUS_WORD_COUNT ? "," : ".");
    words += " With several files: the greatest of their statuses.";
    // Broken at the last space that keeps a line within 92 characters.
    std::string text;
    size_t start = 0;
    // More than 92 characters remain inside the loop, so start + 92 is a valid index; a shorter
    // rest becomes the last line.
    while (words.size() - start > 92) {
        // The search begins one past the last column: a space exactly there still gives a full
        // line of 92. The line break replaces that space, and start moves beyond it. This counts
        // on no single word being longer than a line.
        size_t space = words.rfind(' ', start + 92);
        text += words.substr(start, space - start) + "\n";
        start = space + 1;
    }
    return text + words.substr(start) + "\n";
}

int usage_error(const std::string &problem) {
    // The problem may quote an argument, so it is printed through %s, where a percent sign in it
    // stays plain text.
    fprintf(stderr, "orlet-run: %s\n%s", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

// Writes *value only when the result is Good. A leading zero does not change the base, so 010 is
// ten; an empty text and a bare 0x are both NotANumber.
NumberText parse_number(const char *text, uint64_t *value) {
    unsigned base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    if (*text == '\0') return NumberText::NotANumber;
    uint64_t result = 0;
    bool tooLarge = false;
    for (; *text != '\0'; text++) {
        unsigned digit;
        if (*text >= '0' && *text <= '9') {
            digit = static_cast<unsigned>(*text - '0');
        } else if (base == 16 && *text >= 'a' && *text <= 'f') {
            // Letters are digits only after 0x: 0x1f is 31, while 1f is NotANumber.
            digit = static_cast<unsigned>(*text - 'a' + 10);
        } else if (base == 16 && *text >= 'A' && *text <= 'F') {
            digit = static_cast<unsigned>(*text - 'A' + 10);
        } else {
            return NumberText::NotANumber;
        }
        // Tested before the multiplication, which could wrap. At 1844674407370955161 a further
        // digit 5 still fits, as (UINT64_MAX - 5) / 10 is that same number; a 6 lowers the
        // quotient by one and the number is too large.
        if (result > (UINT64_MAX - digit) / base) tooLarge = true;
        result = result * base + digit;
    }
    // Reported only after the whole text was read, so a long run of digits with a stray letter at
    // its end is NotANumber rather than TooLarge.
    if (tooLarge) return NumberText::TooLarge;
    *value = result;
    return NumberText::Good;
}

namespace {

// A range bound for a message, in hexadecimal for addresses and switch bits.
std::string bound(uint64_t value, bool hex) {
    if (!hex) return std::to_string(value);
    // 0x, at most 16 digits and the closing null take 19 bytes.
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The number in text, between min and max; "" when it is good, else the problem, naming the
// option it belongs to.
std::string number_problem(const char *option, const char *text, uint64_t min, uint64_t max,
                           uint64_t *value, bool hex = false) {
    // Parsed into a local first, so *value keeps what it held, such as a default, when the number
    // is refused.
    uint64_t parsed = 0;
    NumberText kind = parse_number(text, &parsed);
    if (kind == NumberText::NotANumber)
        return std::string(option) + ": '" + text + "' is not a number";
    // The kind must be tested as well as the bounds: after TooLarge, parsed is still 0, which
    // would pass any range that starts at 0.
    if (kind == NumberText::TooLarge || parsed < min || parsed > max)
        return std::string(option) + ": " + text + " is out of range (" + bound(min, hex) + " to " +
               bound(max, hex) + ")";
    *value = parsed;
    return "";
}

// Takes one number off the front of rest per bank. Banks before a bad one are already stored by
// the time the problem is returned.
std::string parse_switches(const char *text, Options *options) {
    std::string rest = text;
    for (int bank = 0; bank < 4; bank++) {
        size_t comma = rest.find(',');
        bool last = bank == 3;
        // The first three numbers need a comma after them and the fourth must have none. 1,2,3
        // fails at the third number, 1,2,3,4,5 at the fourth.
        if (last != (comma == std::string::npos))
            return std::string("--switches: '") + text + "' is not four numbers A,B,C,D";
        std::string piece = last ? rest : rest.substr(0, comma);
        uint64_t value;
        std::string problem = number_problem("--switches", piece.c_str(), 0, 0xFFFF, &value, true);
        if (!problem.empty()) return problem;
        options->switches[bank] = static_cast<uint16_t>(value);
        if (!last) rest = rest.substr(comma + 1);
    }
    return "";
}

// Splits at the first colon and checks each half on its own before the two together; a range is
// added only when all checks pass, so repeated --mem options pile up in the order given.
std::string parse_range(const char *text, Options *options) {
    std::string whole = text;
    size_t colon = whole.find(':');
    if (colon == std::string::npos) return std::string("--mem: '") + text + "' is not START:LENGTH";
    std::string startText = whole.substr(0, colon);
    std::string lengthText = whole.substr(colon + 1);
    uint64_t start, length;
    std::string problem = number_problem("--mem", startText.c_str(), 0, MAX_ADDRESS, &start, true);
    if (problem.empty())
        problem = number_problem("--mem", lengthText.c_str(), 1, MEMORY_SIZE, &length, true);
    if (!problem.empty()) return problem;
    // Each half can be in range while their sum is not. Both are bounded 64-bit values here, so
    // the sum cannot wrap; a range that ends exactly at MEMORY_SIZE is accepted.
    if (start + length > MEMORY_SIZE)
        return std::string("--mem: ") + text + " reaches past the end of memory (0x1FFFE0)";
    options->ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(length)});
    return "";
}

// An option that names a file must name one.
std::string file_problem(const std::string &name, const char *value) {
    return *value == '\0' ? name + " needs a file name" : "";
}

} // namespace

// Each argument is tried as a short option, then as a source, then as the -- marker, then as a
// long option. Where an option's value is the next argument, i moves on past it so that it is not
// read again as a source.
std::string parse_arguments(int argc, char **argv, Options *options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        // A lone - is too short to be an option and falls through to the sources.
        if (!optionsEnded && argument.size() > 1 && argument[0] == '-' && argument[1] != '-') {
            // -j N, -jN: the one short option, as make and xargs spell it.
            if (argument.compare(0, 2, "-j") != 0) return "unknown option '" + argument + "'";
            // In -j8 the value starts right after the letter; for a bare -j it is empty, and the
            // next argument is taken instead.
            const char *value = argv[i] + 2;
            if (*value == '\0') {
                if (i + 1 >= argc) return "-j needs a value";
                value = argv[++i];
            }
            uint64_t jobs;
            std::string problem = number_problem("-j", value, 1, 1024, &jobs);
            if (!problem.empty()) return problem;
            options->jobs = static_cast<unsigned>(jobs);
            continue;
        }
        // After -- even a name such as --regs is a source.
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            options->sources.push_back(argv[i]);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // --name VALUE and --name=VALUE are the same.
        std::string name = argument;
        const char *value = nullptr;
        // The first equals sign splits, so --csv=a=b.csv names the file a=b.csv.
        size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            // Points into argv rather than into argument, which is gone after this turn of the
            // loop while options keeps the pointer.
            value = argv[i] + equals + 1;
        }
        // Every long option stands in one of these two lists and again in the chain below. A name
        // added to the lists alone would reach the chain's last branch and turn on help.
        bool takesValue = name == "--max-steps" || name == "--switches" || name == "--mem" ||
                          name == "--framebuffer" || name == "--expect" || name == "--junit" ||
                          name == "--jobs" || name == "--csv" || name == "--timeout" ||
                          name == "--files-from" || name == "--framebuffer-dir" ||
                          name == "--diff-dir" || name == "--suite";
        bool flag = name == "--regs" || name == "--displays" || name == "--quiet" ||
                    name == "--help" || name == "--version" || name == "--json" ||
                    name == "--no-wrap" || name == "--Werror" || name == "--profile";
        if (!takesValue && !flag) return "unknown option '" + name + "'";
        // Tests for null, not for empty text: --regs= is refused too.
        if (flag && value != nullptr) return name + " takes no value";
        // The next argument is taken whatever it begins with, so --suite --json names the suite
        // --json.
        if (takesValue && value == nullptr) {
            if (i + 1 >= argc) return name + " needs a value";
            value = argv[++i];
        }
        std::string problem;
        if (name == "--max-steps") {
            // Every 64-bit number is allowed, so the only number refused is one that parse_number
            // finds too large.
            problem = number_problem("--max-steps", value, 0, UINT64_MAX, &options->maxSteps);
        } else if (name == "--switches") {
            problem = parse_switches(value, options);
        } else if (name == "--mem") {
            problem = parse_range(value, options);
        } else if (name == "--framebuffer") {
            problem = file_problem(name, value);
            options->framebufferPath = value;
        } else if (name == "--expect") {
            // A second --expect is an error, while for the other options with a single value the
            // last one given wins.
            if (options->expectPath != nullptr) problem = "--expect can be given only once";
            if (problem.empty()) problem = file_problem(name, value);
            options->expectPath = value;
        } else if (name == "--junit") {
            problem = file_problem(name, value);
            options->junitPath = value;
        } else if (name == "--csv") {
            problem = file_problem(name, value);
            options->csvPath = value;
        } else if (name == "--timeout") {
            uint64_t seconds;
            problem = number_problem("--timeout", value, 1, 86400, &seconds);
            if (problem.empty()) options->timeoutSeconds = static_cast<unsigned>(seconds);
        } else if (name == "--framebuffer-dir") {
            problem = file_problem(name, value);
            options->framebufferDir = value;
        } else if (name == "--suite") {
            if (*value == '\0') problem = "--suite needs a name";
            options->suite = value;
        } else if (name == "--diff-dir") {
            problem = file_problem(name, value);
            options->differenceDir = value;
        } else if (name == "--files-from") {
            problem = file_problem(name, value);
            options->filesFrom = value;
        } else if (name == "--jobs") {
            uint64_t jobs;
            problem = number_problem("--jobs", value, 1, 1024, &jobs);
            if (problem.empty()) options->jobs = static_cast<unsigned>(jobs);
        } else if (name == "--regs") {
            options->regs = true;
        } else if (name == "--displays") {
            options->displays = true;
        } else if (name == "--quiet") {
            options->quiet = true;
        } else if (name == "--json") {
            options->json = true;
        } else if (name == "--profile") {
            options->profile = true;
        } else if (name == "--no-wrap") {
            options->wrap = false;
        } else if (name == "--Werror") {
            options->werror = true;
        } else if (name == "--version") {
            options->version = true;
        } else {
            // Only --help is left here, since unknown names were returned above.
            options->help = true;
        }
        if (!problem.empty()) return problem;
    }
    // Checked after the loop, so --help or --version works without a FILE. With --files-from the
    // names are not known yet, and main checks for an empty list again after expand_sources.
    if (!options->help && !options->version && options->sources.empty() &&
        options->filesFrom == nullptr)
        return "no FILE to run";
    // Counts the arguments as typed. One folder can stand for several programs, so main repeats
    // this check on the expanded list.
    if (options->sources.size() > 1 && options->framebufferPath != nullptr)
        return "--framebuffer names one picture, so it runs one FILE only";
    return "";
}
