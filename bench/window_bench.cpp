// Answer times of the window program, in the real program after the real start-up (init): the
// assembly of a 1000-line source with its full memory refresh, and single frames.
//
// Runs on the X display named by DISPLAY (tools/bench.sh starts its own Xvfb), in a working
// directory holding "PublicPixel.ttf". Every benchmark runs a fixed number of iterations; the
// times are wall-clock times, since Mesa's software renderer draws on threads of its own.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "assembler/assembler.h"
#include "bench/programs.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "ui/texteditor.h"

namespace {

// Puts the lines into the code editor as if typed: one editor line each, the rest unused.
void setSource(const std::vector<std::string> &source) {
    Editor *code = &editors[0];
    if (static_cast<int32_t>(source.size()) > code->maxLines) {
        fprintf(stderr, "window_bench: %zu lines do not fit the code editor\n", source.size());
        std::abort();
    }
    for (int32_t i = 0; i < code->maxLines; i++) {
        EditorLine &line = code->lines[i];
        std::memset(line.text, 0, static_cast<size_t>(code->lineWidth) + 1);
        line.inUse = 0;
        if (i < static_cast<int32_t>(source.size())) {
            if (source[i].size() > static_cast<size_t>(code->lineWidth)) {
                fprintf(stderr, "window_bench: line %d is longer than an editor line\n", i);
                std::abort();
            }
            std::strncpy(line.text, source[i].c_str(), static_cast<size_t>(code->lineWidth));
            line.inUse = 1;
        }
    }
    code->lineCount = source.empty() ? 1 : static_cast<int32_t>(source.size());
    code->cursorLine = 0;
    code->cursorColumn = 0;
    code->scrollTop = 0;
    generate_string_display(code, renderer);
}

std::vector<std::string> linesOf(const char *text) {
    std::vector<std::string> lines;
    std::string line;
    for (const char *p = text; *p != '\0'; p++) {
        if (*p == '\n') {
            lines.push_back(line);
            line.clear();
        } else {
            line += *p;
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The source assembles without error into the expected number of slots.
void checkAssembled(int32_t result, int32_t slots) {
    if (result != slots * 8) {
        fprintf(stderr, "window_bench: the program assembled to %d instead of %d bytes\n", result,
                slots * 8);
        std::abort();
    }
}

// F5's assembly of a 1000-line source: join the lines, assemble with reset, refresh every view
// with the whole memory dumped, all under the lock a frame holds.
void BM_CompileThousandLines(benchmark::State &state) {
    setSource(orlet_bench::thousandLineProgram());
    for (auto _ : state) {
        FrameLock lock;
        compile(1);
    }
    checkAssembled(static_cast<int32_t>(cpu.programSize), 900);
}
BENCHMARK(BM_CompileThousandLines)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its first half: completePass over the joined text.
void BM_AssembleThousandLines(benchmark::State &state) {
    setSource(orlet_bench::thousandLineProgram());
    generate_string(&editors[0]);
    int32_t result = 0;
    for (auto _ : state)
        result = completePass(editors[0].joinedText, &cpu, 1);
    checkAssembled(result, 900);
}
BENCHMARK(BM_AssembleThousandLines)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its second half: updateState(true), the tiles, the status line and the memory view, after a
// store into the visible rows each time, so that they are drawn again as after an assembly.
void BM_FullRefresh(benchmark::State &state) {
    setSource(orlet_bench::thousandLineProgram());
    compile(1);
    uint8_t stored = 0;
    for (auto _ : state) {
        cpu.memory[0x100] = ++stored;
        updateState(true);
    }
}
BENCHMARK(BM_FullRefresh)->Iterations(20)->Unit(benchmark::kMillisecond)->UseRealTime();

// F5 on a short program, as its key-down comes through processEvent under the frame's lock:
// the assembly into a cleared machine, the refresh of the views and the start of the run. The
// mixed loop and the count loop take turns (put into the code editor outside the timing), so
// that every F5 shows other bytes in the memory view, as an F5 after an edit does. What it costs
// beyond the assembly and the visible rows is the refresh's fixed part.
void BM_F5ShortProgram(benchmark::State &state) {
    const std::vector<std::string> programs[2] = {linesOf(orlet_bench::mixedProgram()),
                                                  linesOf(orlet_bench::countLoopProgram())};
    SDL_Event press{};
    press.type = SDL_KEYDOWN;
    press.key.state = SDL_PRESSED;
    press.key.keysym.sym = SDLK_F5;
    press.key.keysym.scancode = SDL_SCANCODE_F5;
    int turn = 0;
    for (auto _ : state) {
        state.PauseTiming();
        setSource(programs[turn]);
        turn = 1 - turn;
        state.ResumeTiming();
        FrameLock lock;
        processEvent(&press);
    }
    if (cpu.mode & MODE_STOPPED) state.SkipWithError("F5 did not start the machine");
    cpu.mode = MODE_HALT | MODE_SECOND;
}
BENCHMARK(BM_F5ShortProgram)->Iterations(50)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame of the frame loop with nothing changed: the machine halted, no events; the frame
// locks, polls, renders and presents.
void BM_IdleFrame(benchmark::State &state) {
    setSource(linesOf(orlet_bench::mixedProgram()));
    compile(1);
    runFrame(); // the first frame after a change may redraw; the rest are idle
    for (auto _ : state)
        runFrame();
}
BENCHMARK(BM_IdleFrame)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame at frame speed: render, then the UI-side step and updateState(false), as every frame
// does while the mixed loop runs at FRM.
void BM_StepFrame(benchmark::State &state) {
    setSource(linesOf(orlet_bench::mixedProgram()));
    compile(1);
    cpu.mode = MODE_FRAME; // running, paced by the frame
    cpu.pc = 0;
    const uint32_t before = cpu.cycles;
    for (auto _ : state)
        runFrame();
    if (cpu.cycles - before != state.iterations() || (cpu.mode & MODE_STOPPED))
        state.SkipWithError("the frames did not step the machine once each");
    cpu.mode = MODE_HALT | MODE_SECOND;
}
BENCHMARK(BM_StepFrame)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// One frame after an edit of the code editor, which redraws its pane: a character typed at the
// caret and, the next frame, taken back with Backspace, the 48 lines of the thousand-line source
// in view. As users run it, the words in their colours.
void typingFrame(bool typeNow) {
    SDL_Event event{};
    if (typeNow) {
        event.type = SDL_TEXTINPUT;
        std::strcpy(event.text.text, "X");
    } else {
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_BACKSPACE;
    }
    SDL_PushEvent(&event);
    runFrame();
}

void BM_TypingFrame(benchmark::State &state) {
    setSource(orlet_bench::thousandLineProgram());
    move_cursor(&editors[0], 10, 5, false, renderer);
    bool typeNow = true;
    for (auto _ : state) {
        typingFrame(typeNow);
        typeNow = !typeNow;
    }
}
BENCHMARK(BM_TypingFrame)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same frames with the words in colour and in white in turn, 20 frames of each, in one run:
// the share is the coloured frames' time over the white ones', in per cent. On a shared machine
// one run differs from the next by more than the colours cost, so the two are timed in the same
// minutes.
void BM_TypingFrameColourShare(benchmark::State &state) {
    setSource(orlet_bench::thousandLineProgram());
    move_cursor(&editors[0], 10, 5, false, renderer);
    double seconds[2] = {0, 0}; // white, coloured
    bool coloured = false;
    for (auto _ : state) {
        editor_use_code_colours(&editors[0], coloured, renderer);
        runFrame();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 20; i++)
            typingFrame(i % 2 == 0);
        seconds[coloured ? 1 : 0] +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        coloured = !coloured;
    }
    editor_use_code_colours(&editors[0], true, renderer);
    if (seconds[0] > 0) state.counters["share"] = seconds[1] / seconds[0] * 100;
    const double frames = static_cast<double>(state.iterations()) / 2 * 20;
    state.counters["white_ms"] = seconds[0] / frames * 1e3;
    state.counters["coloured_ms"] = seconds[1] / frames * 1e3;
}
BENCHMARK(BM_TypingFrameColourShare)->Iterations(40)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    if (getenv("DISPLAY") == nullptr) {
        fprintf(stderr, "window_bench: no DISPLAY; run it through tools/bench.sh\n");
        return 2;
    }
    if (init() != 0) return 2;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    running = 0;
    shutdown();
    return 0;
}
