// The runner and the window against each other: one random valid program and one random
// orlet-run command line, run three ways that must agree.
//
// 1. The built orlet-run, as a process: its standard output, standard error, exit status and
//    picture.
// 2. The library in this process, the file read and the run made as the README describes the
//    runner, and the report the README describes written from the machine afterwards.
// 3. The window's path: the file loaded into the code editor as Ctrl+L loads it, joined and
//    assembled into a cleared machine as F5 does, then run from address 0 as F5 starts it.
//
// The program's lines hold at most 35 characters (the code editor's width) and every label it
// names is defined, so it always assembles; it may still stop with a machine error, loop until
// the step limit, write the devices or overwrite itself. The fuzz input only steers the choices.
#include <SDL.h>
#include <fcntl.h>
#include <png.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/main.h"
#include "assembler/assembler.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "tests/support/headless_shell.h"

extern char **environ;

namespace {

// The fuzz input read as a stream of choices; past its end every choice is the first one.
struct Choices {
    const uint8_t *data;
    size_t size;
    uint8_t byte() {
        if (size == 0) return 0;
        size--;
        return *data++;
    }
    unsigned below(unsigned n) { return n <= 1 ? 0 : (byte() | unsigned(byte()) << 8) % n; }
    bool chance(unsigned inEight) { return (byte() & 7) < inEight; }
};

std::string hex(unsigned long value) {
    char text[24];
    snprintf(text, sizeof text, "0x%lX", value);
    return text;
}

// A number as the source may write it: decimal or hexadecimal.
std::string number(Choices &c, unsigned long value) {
    return c.chance(4) ? std::to_string(value) : hex(value);
}

std::string reg(Choices &c) {
    return (c.chance(1) ? "r" : "R") + std::to_string(c.below(64));
}

// An address that matters: the program's own slots, the sound unit, the displays, the switches,
// the framebuffer, anywhere in memory, or past its end.
unsigned long address(Choices &c) {
    switch (c.below(6)) {
    case 0:
        return c.below(0x200);
    case 1:
        return 0xDF00 + c.below(0x11);
    case 2:
        return DISPLAY_BASE + c.below(8);
    case 3:
        return SWITCH_BASE + c.below(8);
    case 4:
        return FRAMEBUFFER_BASE + c.below(FRAMEBUFFER_SIZE);
    default:
        return c.below(2) ? c.below(MEMORY_SIZE) : MEMORY_SIZE + c.below(32);
    }
}

std::string memoryOperand(Choices &c) {
    return "[" + number(c, address(c)) + "]";
}

std::string label(unsigned index) {
    return "L" + std::to_string(index);
}

// One instruction that assembles, naming only labels below labelCount.
std::string instruction(Choices &c, unsigned labelCount) {
    static const char *const alu[] = {"ADD", "SUB", "MUL", "DIV", "MOD", "AND", "OR", "XOR"};
    static const char *const jumps[] = {"JE", "JNE", "JG", "JL", "JGE", "JLE", "CALL"};
    static const char *const bare[] = {"NOP", "HLT", "RET", "BRK"};
    auto target = [&]() { return label(c.below(labelCount)); };
    switch (c.below(labelCount > 0 ? 16 : 12)) {
    case 0:
        return bare[c.below(c.chance(7) ? 3 : 4)];
    case 1:
        return "MOV " + number(c, c.below(256)) + " " + reg(c);
    case 2:
        return "MOV " + reg(c) + " " + reg(c);
    case 3:
        return "MOV " + reg(c) + " " + memoryOperand(c);
    case 4:
        return "MOV " + memoryOperand(c) + " " + reg(c);
    case 5:
        return std::string(c.chance(4) ? "SWAP " : "CMP ") + reg(c) + " " + reg(c);
    case 6: {
        static const char *const one[] = {"SWAPN", "NEG", "NOT"};
        return std::string(one[c.below(3)]) + " " + reg(c);
    }
    case 7:
        return std::string(alu[c.below(8)]) + " " + reg(c) + " " +
               (c.chance(4) ? reg(c) : number(c, c.below(256)));
    case 8: {
        static const char *const shifts[] = {"SHL", "SHR", "SAR"};
        return std::string(shifts[c.below(3)]) + " " + reg(c) + " " + std::to_string(c.below(9));
    }
    case 9:
        return std::string(c.chance(4) ? "INC " : "DEC ") +
               (c.chance(5) ? reg(c) : memoryOperand(c));
    case 10:
        return std::string(c.chance(4) ? "BITS " : "BITC ") + reg(c) + " " +
               std::to_string(c.below(8));
    case 11:
        return std::string(jumps[c.below(6)]) + " " + number(c, 8 * c.below(64));
    case 12:
        return "JMP " + target();
    case 13:
        return std::string(jumps[c.below(7)]) + " " + target();
    case 14:
        return std::string(c.chance(4) ? "JMPBS " : "JMPBC ") + reg(c) + " " +
               std::to_string(c.below(8)) + " " + target();
    default:
        return std::string(c.chance(4) ? "JMPBS " : "JMPBC ") + memoryOperand(c) + " " +
               std::to_string(c.below(8)) + " " + target();
    }
}

std::string lowerCased(std::string text) {
    for (char &ch : text)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

// A source file: lines of at most 35 characters (34 before a carriage return), every label
// defined once, comments, blank lines, lower case, CR LF line ends, a missing last line feed.
std::string program(Choices &c) {
    const bool crlf = c.chance(1);
    const size_t width = crlf ? 34 : 35;
    const unsigned labelCount = c.below(6);
    const unsigned lineCount = 1 + c.below(40);
    std::vector<std::string> lines;
    bool instructions = false;
    for (unsigned i = 0; i < lineCount; i++) {
        std::string line;
        switch (c.below(12)) {
        case 0:
            break;
        case 1:
            line = "; A COMMENT";
            break;
        case 2:
            line = "# NOTES";
            break;
        default:
            line = (c.chance(2) ? "    " : "") + instruction(c, labelCount);
            instructions = true;
        }
        if (!line.empty() && c.chance(1)) line += " ; WHY";
        if (c.chance(1)) line = lowerCased(line);
        lines.push_back(line);
    }
    // A text without instructions is no program: the runner refuses it.
    if (!instructions) lines.push_back("HLT");
    for (unsigned l = 0; l < labelCount; l++) {
        const size_t at = c.below(static_cast<unsigned>(lines.size() + 1));
        std::string prefix = (c.chance(1) ? lowerCased(label(l)) : label(l)) + ":";
        // A '#' comment counts only at the start of its line.
        const bool own = at == lines.size() || c.chance(3) ||
                         lines[at].find(':') != std::string::npos || lines[at][0] == '#' ||
                         prefix.size() + 1 + lines[at].size() > width;
        if (own)
            lines.insert(lines.begin() + static_cast<long>(at), prefix);
        else
            lines[at] = prefix + " " + lines[at];
    }
    std::string text;
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].size() > width) lines[i].resize(width);
        text += lines[i];
        if (i + 1 < lines.size() || c.chance(6)) text += crlf ? "\r\n" : "\n";
    }
    return text;
}

struct Range {
    uint32_t start, length;
};

// A runner command line and what it asks for.
struct Command {
    std::vector<std::string> arguments;
    bool valid = true;
    uint64_t maxSteps = 0;
    uint16_t switches[4] = {3, 3, 3, 3};
    bool regs = false, displays = false, quiet = false, picture = false, profile = false;
    std::vector<Range> ranges;
};

const char *const SOURCE = "prog.qsm";
const char *const PICTURE = "pic.png";

Command commandLine(Choices &c) {
    Command command;
    std::vector<std::vector<std::string>> options;
    auto option = [&](const std::string &name, const std::string &value) {
        if (c.chance(4))
            options.push_back({name + "=" + value});
        else
            options.push_back({name, value});
    };
    command.maxSteps = c.chance(1) ? c.below(20) : c.below(4000);
    option("--max-steps", number(c, command.maxSteps));
    if (c.chance(3)) {
        std::string banks;
        for (int i = 0; i < 4; i++) {
            command.switches[i] = static_cast<uint16_t>(c.below(0x10000));
            banks += (i > 0 ? "," : "") + number(c, command.switches[i]);
        }
        option("--switches", banks);
    }
    if (c.chance(5)) options.push_back({"--regs"}), command.regs = true;
    if (c.chance(3)) options.push_back({"--displays"}), command.displays = true;
    if (c.chance(2)) options.push_back({"--quiet"}), command.quiet = true;
    if (c.chance(2)) options.push_back({"--profile"}), command.profile = true;
    if (c.chance(2)) option("--framebuffer", PICTURE), command.picture = true;
    for (unsigned n = c.below(4); n > 0; n--) {
        Range range;
        range.start =
            static_cast<uint32_t>(c.chance(4) ? address(c) % MEMORY_SIZE : c.below(MEMORY_SIZE));
        range.length = 1 + c.below(80);
        if (range.start + range.length > MEMORY_SIZE) range.start = MEMORY_SIZE - range.length;
        command.ranges.push_back(range);
        option("--mem", number(c, range.start) + ":" + number(c, range.length));
    }
    // Now and then a line the runner must refuse.
    if (c.byte() < 12) {
        command.valid = false;
        static const char *const wrong[][2] = {{"--max-steps", "ten"},
                                               {"--switches", "1,2,3"},
                                               {"--mem", "0x1FFFDF:2"},
                                               {"--frobnicate", nullptr},
                                               {"--regs=1", nullptr}};
        const auto &w = wrong[c.below(5)];
        options.insert(options.begin() + c.below(static_cast<unsigned>(options.size() + 1)),
                       w[1] != nullptr ? std::vector<std::string>{w[0], w[1]}
                                       : std::vector<std::string>{w[0]});
    }
    const bool afterDashes = c.chance(1);
    const size_t at = afterDashes ? options.size() : c.below(unsigned(options.size() + 1));
    for (size_t i = 0; i <= options.size(); i++) {
        if (i == at) {
            if (afterDashes) command.arguments.push_back("--");
            command.arguments.push_back(SOURCE);
        }
        if (i < options.size())
            command.arguments.insert(command.arguments.end(), options[i].begin(), options[i].end());
    }
    return command;
}

std::string readWhole(const char *path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeWhole(const char *path, const std::string &bytes) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) abort();
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) abort();
    if (fclose(file) != 0) abort();
}

struct Outcome {
    std::string out, err;
    int status = -1;
    // The library's standard output as the runner reports it: a machine error's lines located
    // at the stopping instruction's line, FILE:LINE: error: Division by zero!
    std::string located;
};

Outcome runRunner(const Command &command) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "runner.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "runner.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {ORLET_RUN_PATH};
    all.insert(all.end(), command.arguments.begin(), command.arguments.end());
    std::vector<char *> argv;
    for (std::string &a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid;
    if (posix_spawn(&pid, ORLET_RUN_PATH, &actions, nullptr, argv.data(), environ) != 0) abort();
    posix_spawn_file_actions_destroy(&actions);
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0)
        if (errno != EINTR) abort();
    Outcome outcome;
    // A runner killed by a signal (or a sanitizer) is a disagreement of its own.
    if (!WIFEXITED(wstatus)) {
        fprintf(stderr, "orlet-run ended by signal %d\n", WTERMSIG(wstatus));
        __builtin_trap();
    }
    outcome.status = WEXITSTATUS(wstatus);
    outcome.out = readWhole("runner.out");
    outcome.err = readWhole("runner.err");
    return outcome;
}

// Standard output and standard error of this process, gathered in files while it runs code
// that prints (the assembler's and the machine's messages).
struct Captured {
    int savedOut = -1, savedErr = -1;
    void start() {
        fflush(stdout);
        fflush(stderr);
        savedOut = dup(1);
        savedErr = dup(2);
        int out = open("inprocess.out", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open("inprocess.err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (savedOut < 0 || savedErr < 0 || out < 0 || err < 0) abort();
        dup2(out, 1);
        dup2(err, 2);
        close(out);
        close(err);
    }
    Outcome stop() {
        fflush(stdout);
        fflush(stderr);
        dup2(savedOut, 1);
        dup2(savedErr, 2);
        close(savedOut);
        close(savedErr);
        Outcome outcome;
        outcome.out = readWhole("inprocess.out");
        outcome.err = readWhole("inprocess.err");
        return outcome;
    }
};

// The machine as a fresh process has it, with the switches of the command line.
void freshMachine(const Command &command) {
    init_cpu(&cpu);
    for (SevenSegment *display : allDisplays)
        display->value = 0;
    for (int i = 0; i < 4; i++)
        allSwitchBanks[i]->state = command.switches[i];
}

// Runs from address 0 as F5 and the runner start a halted machine: until a stop bit is set or
// the step limit is reached; the steps made.
// How often each slot's instruction ran in the last runFromStart, counted here by the slot each
// step fetches from (pc wrapped to 0 past the program, an offset of 4 moving it on a slot).
std::vector<uint64_t> slotRuns(SLOT_COUNT);
// The address the last step of runFromStart fetched its instruction from.
uint32_t lastFetch = 0;

uint64_t runFromStart(uint64_t maxSteps) {
    if (cpu.mode & (MODE_HALT | MODE_ERROR)) cpu.pc = 0;
    cpu.mode &= static_cast<uint8_t>(~MODE_STOPPED);
    std::fill(slotRuns.begin(), slotRuns.end(), 0);
    uint64_t steps = 0;
    while (steps < maxSteps && (cpu.mode & MODE_STOPPED) == 0) {
        uint32_t start = cpu.pc;
        if (start > MAX_ADDRESS || start >= cpu.programSize) start = 0;
        if ((start + start % 8) / 8 < SLOT_COUNT) slotRuns[(start + start % 8) / 8]++;
        lastFetch = start + start % 8;
        step(&cpu);
        steps++;
    }
    return steps;
}

std::string format(const char *pattern, unsigned long value) {
    char text[64];
    snprintf(text, sizeof text, pattern, value);
    return text;
}

// The report as the README describes it, from the machine after a run of steps; the status.
std::string report(const Command &command, uint64_t steps, int *status) {
    std::string text;
    const char *how;
    if (cpu.mode & MODE_ERROR)
        how = "stopped by a machine error", *status = 2;
    else if (cpu.mode & MODE_HALT)
        how = "stopped by HLT", *status = 0;
    else if (cpu.mode & MODE_PAUSE)
        how = "paused by BRK", *status = 4;
    else // --max-steps 0 only assembles, and a program that assembles did all that was asked
        how = "step limit reached", *status = command.maxSteps == 0 ? 0 : 3;
    // The steps are the instructions completed, the count cycles keeps: a division by zero stops
    // the machine before its instruction completes.
    (void)steps;
    if (!command.quiet)
        text += std::string(how) + " after " + std::to_string(cpu.cycles) + " steps\n";
    if (command.regs) {
        text += format("pc 0x%06lx\n", cpu.pc);
        text += "sp " + std::to_string(cpu.sp) + "\n";
        text += format("flags 0x%02lx", cpu.flags);
        if (cpu.flags & FLAG_ZERO) text += " zero";
        if (cpu.flags & FLAG_NEGATIVE) text += " negative";
        text += format("\nmode 0x%02lx", cpu.mode);
        static const char *const modeNames[8] = {"pause", "halt",   "error", "loop",
                                                 "step",  "second", "frame", nullptr};
        for (int bit = 0; bit < 8; bit++)
            if ((cpu.mode >> bit & 1) && modeNames[bit] != nullptr)
                text += std::string(" ") + modeNames[bit];
        text += "\ncycles " + std::to_string(cpu.cycles) + "\n";
        for (int row = 0; row < 64; row += 8) {
            text += "R" + std::to_string(row) + "-R" + std::to_string(row + 7);
            for (int r = row; r < row + 8; r++)
                text += format(" %02lx", cpu.regs[r]);
            text += "\n";
        }
    }
    // Dump lines: seven hexadecimal digits, three spaces, sixteen "xx " bytes with one more
    // space after the eighth, bytes past the range blank; rows from START on, 16 bytes apart.
    for (const Range &range : command.ranges) {
        const uint32_t end = range.start + range.length;
        for (uint32_t row = range.start; row < end; row += 16) {
            text += format("%07lx   ", row);
            for (uint32_t i = 0; i < 16; i++) {
                text += row + i < end ? format("%02lx ", cpu.memory[row + i]) : "   ";
                if (i == 7) text += " ";
            }
            text += "\n";
        }
    }
    if (command.displays) {
        for (int i = 0; i < 8; i++) {
            const uint8_t value = allDisplays[i]->value;
            std::string lit;
            for (int bit = 0; bit < 7; bit++)
                if (value >> bit & 1) lit += static_cast<char>('a' + bit);
            text += std::string("display ") + static_cast<char>('A' + i) +
                    format(" 0x%02lx segments ", value) + (lit.empty() ? "-" : lit) +
                    " background " + (value & 0x80 ? "cyan" : "black") + "\n";
        }
    }
    // --profile: the lines with an instruction, in order (the generated lines are never cut, so
    // the code editor's line is the file's), with how often their slots ran.
    if (command.profile) {
        std::vector<std::pair<uint32_t, uint64_t>> lines;
        for (uint32_t s = 0; s < cpu.programSize / 8 && s < SLOT_COUNT; s++) {
            if (lines.empty() || lines.back().first != cpu.lineMap[s])
                lines.push_back({cpu.lineMap[s], 0});
            lines.back().second += slotRuns[s];
        }
        for (const auto &[line, count] : lines)
            text += "line " + std::to_string(line + 1) + " ran " + std::to_string(count) +
                    (count == 1 ? " time\n" : " times\n");
    }
    return text;
}

// The runner's way: the file's bytes up to the first zero, upper-cased, carriage returns as
// spaces, assembled into a cleared machine and run from address 0.
Outcome libraryRun(const Command &command, const std::string &source, uint64_t *steps) {
    std::string text = source.substr(0, strlen(source.c_str()));
    toUpperCase(text.data());
    freshMachine(command);
    Captured captured;
    captured.start();
    if (completePass(text.c_str(), &cpu, 1) == 1) {
        Outcome failed = captured.stop();
        fprintf(stderr, "a generated program did not assemble:\n%s\n%s", source.c_str(),
                failed.err.c_str());
        __builtin_trap();
    }
    lastFetch = 0;
    *steps = runFromStart(command.maxSteps);
    Outcome outcome = captured.stop();
    outcome.located = outcome.out;
    if ((cpu.mode & MODE_ERROR) && lastFetch / 8 < SLOT_COUNT) {
        const std::string where = std::string(SOURCE) + ":" +
                                  std::to_string(cpu.lineMap[lastFetch / 8] + 1) + ": error: ";
        outcome.located.clear();
        for (size_t at = 0; at < outcome.out.size();) {
            size_t end = outcome.out.find('\n', at);
            end = end == std::string::npos ? outcome.out.size() : end + 1;
            std::string line = outcome.out.substr(at, end - at);
            if (line.rfind("Error: ", 0) == 0) line = line.substr(7);
            outcome.located += where + line;
            at = end;
        }
    }
    const std::string stopped = report(command, *steps, &outcome.status);
    outcome.out += stopped;
    outcome.located += stopped;
    return outcome;
}

// The window's way: Ctrl+L on a caret line naming the file, then F5's join and assembly into a
// cleared machine, then the run F5 starts.
Outcome windowRun(const Command &command, uint64_t *steps) {
    fill_editor_from_string(&editors[0], "PROG\n", 0, true, renderer);
    move_cursor(&editors[0], 0, 0, false, renderer);
    freshMachine(command);
    Captured captured;
    captured.start();
    load_source_file();
    generate_string(&editors[0]);
    completePass(editors[0].joinedText, &cpu, 1);
    *steps = runFromStart(command.maxSteps);
    Outcome outcome = captured.stop();
    outcome.out += report(command, *steps, &outcome.status);
    return outcome;
}

// The picture's pixels as RGB bytes, or empty when it cannot be read as a 160 x 160 PNG.
std::vector<uint8_t> pictureOf(const char *path) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path)) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (image.width != FRAMEBUFFER_WIDTH || image.height != FRAMEBUFFER_HEIGHT ||
        !png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return pixels;
}

// The framebuffer of memory in the display's colours, as RGB bytes.
std::vector<uint8_t> framebufferColours() {
    std::vector<uint8_t> pixels(FRAMEBUFFER_SIZE * 3);
    for (uint32_t i = 0; i < FRAMEBUFFER_SIZE; i++) {
        const uint32_t word = rgb332_to_rgba8888(cpu.memory[FRAMEBUFFER_BASE + i]);
        pixels[i * 3] = static_cast<uint8_t>(word >> 24);
        pixels[i * 3 + 1] = static_cast<uint8_t>(word >> 16);
        pixels[i * 3 + 2] = static_cast<uint8_t>(word >> 8);
    }
    return pixels;
}

void disagree(const char *what, const std::string &source, const Command &command,
              const std::string &a, const std::string &b) {
    fprintf(stderr, "%s disagree\nprogram:\n%s\ncommand line:", what, source.c_str());
    for (const std::string &argument : command.arguments)
        fprintf(stderr, " %s", argument.c_str());
    fprintf(stderr, "\n--- first:\n%s\n--- second:\n%s\n", a.c_str(), b.c_str());
    __builtin_trap();
}

orlet_test::HeadlessShell shell; // no glyphs: the panes draw empty cells
CpuState *afterLibraryRun;

char directory[] = "/tmp/orlet-fuzz-differential-XXXXXX";

// The working directory goes with the process: its few files, then the directory.
void removeDirectory() {
    if (chdir("/") != 0) return;
    for (const char *name :
         {SOURCE, PICTURE, "runner.out", "runner.err", "inprocess.out", "inprocess.err"})
        unlink((std::string(directory) + "/" + name).c_str());
    rmdir(directory);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    if (mkdtemp(directory) == nullptr || chdir(directory) != 0) abort();
    atexit(removeDirectory);
    if (!shell.open() || !shell.makeEditors()) abort();
    afterLibraryRun = static_cast<CpuState *>(malloc(sizeof(CpuState)));
    if (afterLibraryRun == nullptr) abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Choices choices{data, size};
    const std::string source = program(choices);
    const Command command = commandLine(choices);
    writeWhole(SOURCE, source);
    unlink(PICTURE);

    const Outcome runner = runRunner(command);
    // ORLET_FUZZ_SHOW=1 shows each case, to look at a reproducer by hand.
    static const bool show = getenv("ORLET_FUZZ_SHOW") != nullptr;
    if (show) {
        fprintf(stderr, "program:\n%s\ncommand line:", source.c_str());
        for (const std::string &argument : command.arguments)
            fprintf(stderr, " %s", argument.c_str());
        fprintf(stderr, "\nstatus %d\n%s%s\n", runner.status, runner.out.c_str(),
                runner.err.c_str());
    }
    if (!command.valid) {
        // Bad arguments: nothing runs, the problem and the usage line go to standard error.
        if (runner.status != 64 || !runner.out.empty() ||
            runner.err.find("\nusage: orlet-run ") == std::string::npos)
            disagree("a refused command line and the runner", source, command,
                     "status 64, no output, the usage line",
                     "status " + std::to_string(runner.status) + "\n" + runner.out + runner.err);
        return 0;
    }

    uint64_t librarySteps = 0, windowSteps = 0;
    const Outcome library = libraryRun(command, source, &librarySteps);
    memcpy(afterLibraryRun, &cpu, sizeof(CpuState));
    const std::vector<uint8_t> expectedPicture = framebufferColours();
    const Outcome window = windowRun(command, &windowSteps);

    auto describe = [](const Outcome &o) {
        return "status " + std::to_string(o.status) + "\nstdout:\n" + o.out + "stderr:\n" + o.err;
    };
    // The runner also warns, on standard error, where a line may not mean what it says (an
    // address beyond memory, say); the window shows those on its message line instead.
    std::string runnerErr;
    for (size_t at = 0; at < runner.err.size();) {
        size_t end = runner.err.find('\n', at);
        end = end == std::string::npos ? runner.err.size() : end + 1;
        const std::string line = runner.err.substr(at, end - at);
        if (line.rfind(std::string(SOURCE) + ":", 0) != 0 ||
            line.find(": warning: ") == std::string::npos)
            runnerErr += line;
        at = end;
    }
    if (runner.status != library.status || runner.out != library.located ||
        runnerErr != library.err)
        disagree("the runner and the README's report", source, command, describe(runner),
                 describe(library));
    if (window.status != library.status || window.out != library.out || window.err != library.err ||
        windowSteps != librarySteps)
        disagree("the window's path and the runner's", source, command, describe(window),
                 describe(library));
    // Beyond the report: the whole machine after both runs in this process.
    if (memcmp(afterLibraryRun->memory, cpu.memory, MEMORY_SIZE) != 0 ||
        memcmp(afterLibraryRun->regs, cpu.regs, sizeof cpu.regs) != 0 ||
        afterLibraryRun->pc != cpu.pc || afterLibraryRun->sp != cpu.sp ||
        afterLibraryRun->flags != cpu.flags || afterLibraryRun->mode != cpu.mode ||
        afterLibraryRun->cycles != cpu.cycles || afterLibraryRun->programSize != cpu.programSize)
        disagree("the machines after the window's and the runner's ways", source, command,
                 "library run", "window run");
    if (command.picture && pictureOf(PICTURE) != expectedPicture)
        disagree("the runner's picture and the framebuffer", source, command, "picture", "memory");
    return 0;
}
