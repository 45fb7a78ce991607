// orlet-run: assembles one source file and runs it on the machine with no window, then reports
// how it stopped and, on request, the registers, a memory range, the displays and a picture of
// the framebuffer.
//
// Uses only the machine core, the assembler and the dump formatter: no window, no renderer, no
// audio device. The output is plain text in a fixed order so that it can be compared line by
// line with an expected file.
#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wholefile.h"
#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "ui/hexdump.h"

namespace {

// Exit statuses: how the program stopped, or why it did not run.
constexpr int EXIT_HALTED = 0;
constexpr int EXIT_ASSEMBLY_FAILED = 1;
constexpr int EXIT_MACHINE_ERROR = 2;
constexpr int EXIT_STEP_LIMIT = 3;
constexpr int EXIT_PAUSED = 4;
constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_INPUT = 66;
constexpr int EXIT_NO_MEMORY = 71;
constexpr int EXIT_CANNOT_CREATE = 73;
constexpr int EXIT_OUTPUT_FAILED = 74;

constexpr uint64_t DEFAULT_MAX_STEPS = 10000000;
// The code editor holds 35 KB of source and memory 262140 instructions; a file beyond this is
// not a program but a wrong argument, and is refused before it is read whole.
constexpr size_t MAX_SOURCE_BYTES = 16u << 20;

constexpr const char *USAGE =
    "usage: orlet-run FILE [--max-steps N] [--switches A,B,C,D] [--regs] [--mem START:LENGTH]\n"
    "                      [--displays] [--framebuffer FILE.png] [--quiet] [--help]\n";

constexpr const char *HELP =
    "Assembles FILE and runs it from address 0 until it stops or the step limit is reached.\n"
    "\n"
    "  --max-steps N          steps to run at most (default 10000000; 0 only assembles)\n"
    "  --switches A,B,C,D     the four switch banks, 16 bits each (default 3,3,3,3)\n"
    "  --regs                 print pc, sp, flags, mode, cycles and R0..R63\n"
    "  --mem START:LENGTH     print LENGTH bytes from START as dump lines (may be repeated)\n"
    "  --displays             print the eight display bytes and their lit segments\n"
    "  --framebuffer FILE.png write the 160 x 160 framebuffer as a PNG picture\n"
    "  --quiet                leave out the line that says how the program stopped\n"
    "  --help                 print this text\n"
    "  --version              print the program's version\n"
    "\n"
    "Numbers are decimal, or hexadecimal after 0x.\n"
    "Exit status: 0 stopped by HLT, 1 assembly failed, 2 machine error, 3 step limit reached,\n"
    "4 paused by BRK, 64 bad arguments, 66 FILE cannot be read, 73 picture cannot be written,\n"
    "74 output cannot be written.\n";

struct MemoryRange {
    uint32_t start;
    uint32_t length;
};

struct Options {
    const char *sourcePath = nullptr;
    uint64_t maxSteps = DEFAULT_MAX_STEPS;
    uint16_t switches[4] = {3, 3, 3, 3}; // switches 0 and 1 of every bank are on at start-up
    bool regs = false;
    std::vector<MemoryRange> ranges;
    bool displays = false;
    const char *framebufferPath = nullptr;
    bool quiet = false;
    bool help = false;
    bool version = false;
};

// Prints the problem and the usage line on standard error; returns the bad-arguments status.
int usage_error(const std::string &problem) {
    fprintf(stderr, "orlet-run: %s\n%s", problem.c_str(), USAGE);
    return EXIT_USAGE;
}

enum class NumberText { Good, NotANumber, TooLarge };

// A decimal number, or hexadecimal after 0x or 0X; no sign, no spaces, no other characters.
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
            digit = static_cast<unsigned>(*text - 'a' + 10);
        } else if (base == 16 && *text >= 'A' && *text <= 'F') {
            digit = static_cast<unsigned>(*text - 'A' + 10);
        } else {
            return NumberText::NotANumber;
        }
        if (result > (UINT64_MAX - digit) / base) tooLarge = true;
        result = result * base + digit;
    }
    if (tooLarge) return NumberText::TooLarge;
    *value = result;
    return NumberText::Good;
}

// A range bound for a message, in hexadecimal for addresses and switch bits.
std::string bound(uint64_t value, bool hex) {
    if (!hex) return std::to_string(value);
    char text[24];
    snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// The number in text, between min and max; "" when it is good, else the problem, naming the
// option it belongs to.
std::string number_problem(const char *option, const char *text, uint64_t min, uint64_t max,
                           uint64_t *value, bool hex = false) {
    uint64_t parsed = 0;
    NumberText kind = parse_number(text, &parsed);
    if (kind == NumberText::NotANumber)
        return std::string(option) + ": '" + text + "' is not a number";
    if (kind == NumberText::TooLarge || parsed < min || parsed > max)
        return std::string(option) + ": " + text + " is out of range (" + bound(min, hex) + " to " +
               bound(max, hex) + ")";
    *value = parsed;
    return "";
}

std::string parse_switches(const char *text, Options *options) {
    std::string rest = text;
    for (int bank = 0; bank < 4; bank++) {
        size_t comma = rest.find(',');
        bool last = bank == 3;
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
    if (start + length > MEMORY_SIZE)
        return std::string("--mem: ") + text + " reaches past the end of memory (0x1FFFE0)";
    options->ranges.push_back({static_cast<uint32_t>(start), static_cast<uint32_t>(length)});
    return "";
}

// Fills options from the command line; "" when it is good, else the problem.
std::string parse_arguments(int argc, char **argv, Options *options) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; i++) {
        std::string argument = argv[i];
        if (optionsEnded || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            if (!optionsEnded && argument.size() > 1 && argument[0] == '-')
                return "unknown option '" + argument + "'";
            if (options->sourcePath != nullptr) return "only one FILE can be run at a time";
            options->sourcePath = argv[i];
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        // --name VALUE and --name=VALUE are the same.
        std::string name = argument;
        const char *value = nullptr;
        size_t equals = argument.find('=');
        if (equals != std::string::npos) {
            name = argument.substr(0, equals);
            value = argv[i] + equals + 1;
        }
        bool takesValue = name == "--max-steps" || name == "--switches" || name == "--mem" ||
                          name == "--framebuffer";
        bool flag = name == "--regs" || name == "--displays" || name == "--quiet" ||
                    name == "--help" || name == "--version";
        if (!takesValue && !flag) return "unknown option '" + name + "'";
        if (flag && value != nullptr) return name + " takes no value";
        if (takesValue && value == nullptr) {
            if (i + 1 >= argc) return name + " needs a value";
            value = argv[++i];
        }
        std::string problem;
        if (name == "--max-steps") {
            problem = number_problem("--max-steps", value, 0, UINT64_MAX, &options->maxSteps);
        } else if (name == "--switches") {
            problem = parse_switches(value, options);
        } else if (name == "--mem") {
            problem = parse_range(value, options);
        } else if (name == "--framebuffer") {
            if (*value == '\0') problem = "--framebuffer needs a file name";
            options->framebufferPath = value;
        } else if (name == "--regs") {
            options->regs = true;
        } else if (name == "--displays") {
            options->displays = true;
        } else if (name == "--quiet") {
            options->quiet = true;
        } else if (name == "--version") {
            options->version = true;
        } else {
            options->help = true;
        }
        if (!problem.empty()) return problem;
    }
    if (!options->help && !options->version && options->sourcePath == nullptr)
        return "no FILE to run";
    return "";
}

// Reads the whole source, pipes included; nullptr after a message on standard error.
// Reading stops at MAX_SOURCE_BYTES + 1, so a huge file is refused without being read whole.
char *read_source(const char *path) {
    FileText read = read_whole_file(path, MAX_SOURCE_BYTES, FileEnd::READ_TO_END);
    if (read.error == EFBIG)
        fprintf(stderr, "orlet-run: %s: too large for a source file (more than %zu bytes)\n", path,
                MAX_SOURCE_BYTES);
    else if (read.text == nullptr)
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(read.error));
    return read.text;
}

void print_registers(const CpuState &machine) {
    printf("pc 0x%06x\n", machine.pc);
    printf("sp %u\n", machine.sp);
    printf("flags 0x%02x%s%s\n", machine.flags, machine.flags & FLAG_ZERO ? " zero" : "",
           machine.flags & FLAG_NEGATIVE ? " negative" : "");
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
    for (int row = 0; row < 64; row += 8) {
        printf("R%d-R%d", row, row + 7);
        for (int r = row; r < row + 8; r++)
            printf(" %02x", machine.regs[r]);
        printf("\n");
    }
}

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

void print_displays() {
    for (int i = 0; i < 8; i++) {
        uint8_t value = allDisplays[i]->value;
        char segments[8];
        int lit = 0;
        for (int bit = 0; bit < 7; bit++)
            if (value & (1u << bit)) segments[lit++] = static_cast<char>('a' + bit);
        if (lit == 0) segments[lit++] = '-';
        segments[lit] = '\0';
        printf("display %c 0x%02x segments %s background %s\n", 'A' + i, value, segments,
               value & 0x80 ? "cyan" : "black");
    }
}

// Writes the framebuffer bytes of memory as a 160 x 160 RGB picture in the display's colours.
bool write_framebuffer(const CpuState &machine, const char *path) {
    std::vector<png_byte> pixels(FRAMEBUFFER_SIZE * 3);
    for (uint32_t i = 0; i < FRAMEBUFFER_SIZE; i++) {
        uint32_t word = rgb332_to_rgba8888(machine.memory[FRAMEBUFFER_BASE + i]);
        pixels[i * 3 + 0] = static_cast<png_byte>(word >> 24);
        pixels[i * 3 + 1] = static_cast<png_byte>(word >> 16);
        pixels[i * 3 + 2] = static_cast<png_byte>(word >> 8);
    }
    std::vector<png_bytep> rows(FRAMEBUFFER_HEIGHT);
    for (uint32_t y = 0; y < FRAMEBUFFER_HEIGHT; y++)
        rows[y] = pixels.data() + y * FRAMEBUFFER_WIDTH * 3;

    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: libpng reports a failure by jumping back to the setjmp below.
    volatile bool done = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        done = true;
    }
    png_destroy_write_struct(&png, &info);
    int failure = errno;
    if (fflush(file) != 0 || ferror(file)) {
        failure = errno;
        done = false;
    }
    if (fclose(file) != 0 && done) {
        failure = errno;
        done = false;
    }
    if (!done) {
        fprintf(stderr, "orlet-run: %s: cannot write the picture: %s\n", path, strerror(failure));
        remove(path);
    }
    return done;
}

} // namespace

int main(int argc, char **argv) {
    // Line by line, so the runner's lines and the machine's messages keep their order when both
    // streams go to one file.
    setvbuf(stdout, nullptr, _IOLBF, 0);

    Options options;
    std::string problem = parse_arguments(argc, argv, &options);
    if (!problem.empty()) return usage_error(problem);
    if (options.help) {
        fputs(USAGE, stdout);
        fputs(HELP, stdout);
        return 0;
    }
    if (options.version) {
        fputs("orlet-run " ORLET_VERSION "\n", stdout);
        return 0;
    }

    char *text = read_source(options.sourcePath);
    if (text == nullptr) return EXIT_NO_INPUT;
    // Prepared as a load into the editor prepares it: the text ends at its first zero byte,
    // letters are upper-cased and carriage returns become spaces.
    toUpperCase(text);

    for (int i = 0; i < 4; i++)
        allSwitchBanks[i]->state = options.switches[i];

    init_cpu(&cpu);
    // A program size is a multiple of 8, so 1 can only mean an error.
    int32_t assembled = completePass(text, &cpu, 1);
    free(text);
    if (assembled == 1) {
        if (!options.quiet) printf("assembly failed\n");
        return EXIT_ASSEMBLY_FAILED;
    }

    // Run from the start, as F5 does on the halted machine a reset leaves.
    start_run(&cpu, false);
    uint64_t steps = 0;
    while (steps < options.maxSteps && (cpu.mode & MODE_STOPPED) == 0) {
        step(&cpu);
        steps++;
    }

    int status;
    const char *how;
    if (cpu.mode & MODE_ERROR) {
        status = EXIT_MACHINE_ERROR;
        how = "stopped by a machine error";
    } else if (cpu.mode & MODE_HALT) {
        status = EXIT_HALTED;
        how = "stopped by HLT";
    } else if (cpu.mode & MODE_PAUSE) {
        status = EXIT_PAUSED;
        how = "paused by BRK";
    } else {
        status = EXIT_STEP_LIMIT;
        how = "step limit reached";
    }
    if (!options.quiet)
        printf("%s after %llu steps\n", how, static_cast<unsigned long long>(steps));

    if (options.regs) print_registers(cpu);
    for (MemoryRange range : options.ranges)
        if (!print_range(cpu, range)) return EXIT_NO_MEMORY;
    if (options.displays) print_displays();
    if (options.framebufferPath != nullptr && !write_framebuffer(cpu, options.framebufferPath))
        return EXIT_CANNOT_CREATE;
    // A report cut short by a full disk must not pass for a complete one.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        fprintf(stderr, "orlet-run: cannot write the output: %s\n", strerror(errno));
        return EXIT_OUTPUT_FAILED;
    }
    return status;
}
