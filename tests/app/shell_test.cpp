// The shell without a window: the status text, the tile list, the speed that decides the pace,
// and the CPU worker's pacing, driven one iteration at a time on a test clock.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/testhooks.h"
#include "machine/debugger.h"
#include "machine/memory.h"
#include "ui/cpustatusui.h"

namespace {

struct StatusCase {
    uint8_t mode;
    const char *text;
};

TEST(StatusText, NamesRunStateLoopAndSpeedByPriority) {
    const StatusCase cases[] = {
        {0x22, "HLT ONCE SEC"},                                 // after a reset
        {0x00, "RUN ONCE BRR"},                                 // running at full speed
        {MODE_FRAME, "RUN ONCE FRM"},                           //
        {MODE_STEP | MODE_PAUSE, "PAU ONCE STP"},               // paused after a single step
        {MODE_LOOP | MODE_SECOND, "RUN LOOP SEC"},              //
        {MODE_ERROR | MODE_HALT, "ERR ONCE BRR"},               // error wins over halt
        {MODE_ERROR | MODE_PAUSE | MODE_FRAME, "ERR ONCE FRM"}, //
        {MODE_HALT | MODE_PAUSE, "HLT ONCE BRR"},               // halt wins over pause
        {MODE_STEP | MODE_SECOND, "RUN ONCE STP"},              // step wins over second
        {MODE_SECOND | MODE_FRAME, "RUN ONCE SEC"},             // second wins over frame
        {MODE_STEP | MODE_SECOND | MODE_FRAME | MODE_LOOP, "RUN LOOP STP"},
        {0xFF, "ERR LOOP STP"},
        {0x80, "RUN ONCE BRR"}, // the unused top bit shows nothing
    };
    for (const StatusCase &c : cases) {
        char text[20];
        memset(text, 'x', sizeof text);
        statusText(c.mode, text);
        EXPECT_STREQ(text, c.text) << "mode 0x" << std::hex << int(c.mode);
        EXPECT_EQ(strlen(text), 12u);
        for (size_t i = 12; i < sizeof text; i++)
            EXPECT_EQ(text[i], 0) << "byte " << i << " of the text buffer is not cleared";
    }
}

TEST(SpeedOf, FirstSpeedBitDecides) {
    const struct {
        uint8_t mode;
        uint8_t speed;
    } cases[] = {
        {0x00, 0},
        {MODE_PAUSE | MODE_HALT | MODE_ERROR | MODE_LOOP, 0},
        {MODE_STEP, MODE_STEP},
        {MODE_SECOND, MODE_SECOND},
        {MODE_FRAME, MODE_FRAME},
        {MODE_STEP | MODE_FRAME, MODE_STEP},
        {MODE_SECOND | MODE_FRAME, MODE_SECOND},
        {0x22, MODE_SECOND},
    };
    for (const auto &c : cases)
        EXPECT_EQ(speedOf(c.mode), c.speed) << "mode " << int(c.mode);
}

TEST(GetStats, ListsCountersThenEighteenRegisters) {
    init_cpu(&cpu);
    cpu.pc = 4096;
    cpu.sp = 36;
    cpu.flags = FLAG_NEGATIVE;
    cpu.cycles = 4000000000u;
    for (int r = 0; r < 64; r++)
        cpu.regs[r] = static_cast<uint8_t>(200 + r);

    StatusTile *tiles = nullptr;
    int count = -1;
    getStats(&cpu, &tiles, &count);
    ASSERT_NE(tiles, nullptr);
    ASSERT_EQ(count, 23);
    const char *names[23] = {"PCNT", "SPTR", "FLAG", "MODE", "CYCL", "R0",  "R1", "R2",
                             "R3",   "R4",   "R5",   "R6",   "R7",   "R8",  "R9", "R10",
                             "R11",  "R12",  "R13",  "R14",  "R15",  "R16", "R17"};
    const uint32_t values[5] = {4096, 36, FLAG_NEGATIVE, 34, 4000000000u};
    for (int i = 0; i < 23; i++) {
        EXPECT_STREQ(tiles[i].name, names[i]) << "tile " << i;
        uint32_t expected = i < 5 ? values[i] : static_cast<uint8_t>(200 + (i - 5));
        EXPECT_EQ(tiles[i].value, expected) << "tile " << names[i];
    }
    // A second call replaces the array it is given (the old one is freed) and stays at 23.
    cpu.regs[17] = 7;
    getStats(&cpu, &tiles, &count);
    ASSERT_NE(tiles, nullptr);
    EXPECT_EQ(count, 23);
    EXPECT_EQ(tiles[22].value, 7u);
    free(tiles);
}

TEST(GetStats, ModeTileShows34AfterReset) {
    init_cpu(&cpu);
    StatusTile *tiles = nullptr;
    int count = 0;
    getStats(&cpu, &tiles, &count);
    ASSERT_EQ(count, 23);
    EXPECT_STREQ(tiles[3].name, "MODE");
    EXPECT_EQ(tiles[3].value, 34u);
    for (int i = 0; i < 23; i++) {
        if (i != 3) {
            EXPECT_EQ(tiles[i].value, 0u) << tiles[i].name;
        }
    }
    free(tiles);
}

TEST(GetStats, MissingPointersChangeNothing) {
    StatusTile *tiles = nullptr;
    int count = 5;
    getStats(nullptr, &tiles, &count);
    EXPECT_EQ(tiles, nullptr);
    EXPECT_EQ(count, 5);
    getStats(&cpu, nullptr, &count);
    EXPECT_EQ(count, 5);
    getStats(&cpu, &tiles, nullptr);
    EXPECT_EQ(tiles, nullptr);
}

// The worker's clock for these tests: time moves only when the worker sleeps.
uint64_t testNow = 0;
std::vector<uint32_t> sleeps;
uint64_t testTicks() {
    return testNow;
}
void testSleep(uint32_t ms) {
    sleeps.push_back(ms);
    testNow += ms;
}

class WorkerPacing : public ::testing::Test {
  protected:
    void SetUp() override {
        savedTicks = workerTicks;
        savedSleep = workerSleep;
        workerTicks = testTicks;
        workerSleep = testSleep;
        testNow = 1000;
        sleeps.clear();
        running = 1;
        // An empty program: every step executes the NOP at address 0.
        init_cpu(&cpu);
    }
    void TearDown() override {
        workerTicks = savedTicks;
        workerSleep = savedSleep;
    }

    // One worker iteration; also checks that it leaves cpu_mutex free.
    void iterate(uint64_t *mark) {
        cpu_loop_iteration(mark);
        ASSERT_TRUE(cpu_mutex.try_lock()) << "the worker kept cpu_mutex after its iteration";
        cpu_mutex.unlock();
    }

    uint64_t (*savedTicks)() = nullptr;
    void (*savedSleep)(uint32_t) = nullptr;
};

TEST_F(WorkerPacing, NeverStepsWhileStopped) {
    const struct {
        uint8_t mode;
        std::vector<uint32_t> sleeps; // the stopped poll, then the pause of the speed read then
    } cases[] = {
        {MODE_PAUSE, {10}},
        {MODE_HALT, {10}},
        {MODE_ERROR, {10}},
        {MODE_HALT | MODE_SECOND, {10, 1000}},
        {MODE_PAUSE | MODE_STEP, {10}},
        {MODE_PAUSE | MODE_FRAME, {10, 6}}, // 10 ms of the 16 ms window already gone
        {MODE_ERROR | MODE_HALT | MODE_PAUSE | MODE_LOOP, {10}},
    };
    for (const auto &c : cases) {
        init_cpu(&cpu);
        cpu.mode = c.mode;
        sleeps.clear();
        uint64_t mark = testNow;
        iterate(&mark);
        EXPECT_EQ(cpu.cycles, 0u) << "mode " << int(c.mode);
        EXPECT_EQ(cpu.pc, 0u) << "mode " << int(c.mode);
        EXPECT_EQ(sleeps, c.sleeps) << "mode " << int(c.mode);
        EXPECT_EQ(cpu.mode, c.mode);
    }
}

TEST_F(WorkerPacing, FullSpeedStepsBackToBackWithoutSleeping) {
    cpu.mode = 0;
    uint64_t mark = testNow;
    for (int i = 0; i < 100; i++)
        iterate(&mark);
    // Each turn with the lock is a batch of 10,000 instructions; with no frame waiting for the
    // lock, none is cut short.
    EXPECT_EQ(cpu.cycles, 100u * 10000u);
    EXPECT_TRUE(sleeps.empty());
}

// F4 and F10 at STP run flat out until they get there: the worker's turn is a batch, as at
// full speed, not one instruction.
TEST_F(WorkerPacing, RunToALineOrOverACallGoesFlatOutAtStepSpeed) {
    ASSERT_TRUE(init_debugger(&debugger));
    const struct {
        const char *what;
        void (*arm)();
    } cases[] = {
        {"F4, a one-time breakpoint", [] { set_once_breakpoint(&debugger, 5000); }},
        {"F10, a step over", [] { set_step_over(&debugger, 5000 * 8 - 8, cpu.sp); }},
    };
    for (const auto &c : cases) {
        init_cpu(&cpu);
        cpu.programSize = 8 * 6000; // NOPs
        cpu.mode = MODE_STEP;
        c.arm();
        uint64_t mark = testNow;
        iterate(&mark);
        EXPECT_EQ(cpu.cycles, 5000u) << c.what << ": one turn runs until it gets there";
        EXPECT_EQ(cpu.pc, 5000u * 8) << c.what;
        EXPECT_NE(cpu.mode & MODE_PAUSE, 0) << c.what;
        EXPECT_FALSE(running_to(&debugger)) << c.what;
        EXPECT_TRUE(sleeps.empty()) << c.what;
    }
    // Without a run to anything, STP is still one instruction a turn.
    init_cpu(&cpu);
    cpu.programSize = 8 * 6000;
    cpu.mode = MODE_STEP;
    uint64_t mark = testNow;
    iterate(&mark);
    EXPECT_EQ(cpu.cycles, 1u);
    destroy_debugger(&debugger);
}

TEST_F(WorkerPacing, SecondSpeedSleepsASecondAfterEachStep) {
    cpu.mode = MODE_SECOND;
    uint64_t mark = testNow;
    for (int i = 0; i < 3; i++)
        iterate(&mark);
    EXPECT_EQ(cpu.cycles, 3u);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000, 1000, 1000}));
}

TEST_F(WorkerPacing, SecondSpeedStillSleepsAfterAStepThatHalts) {
    cpu.memory[0] = 0x02; // HLT
    cpu.programSize = 8;
    cpu.mode = MODE_SECOND;
    uint64_t mark = testNow;
    iterate(&mark);
    EXPECT_EQ(cpu.cycles, 1u);
    EXPECT_NE(cpu.mode & MODE_HALT, 0);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{1000}));
    iterate(&mark);
    EXPECT_EQ(cpu.cycles, 1u) << "the worker stepped a halted machine";
}

TEST_F(WorkerPacing, FrameSpeedRunsAtMostTwoStepsPerSixteenMilliseconds) {
    cpu.mode = MODE_FRAME;
    uint64_t mark = testNow;
    const uint64_t start = testNow;
    // The first step comes at once; the mark moves only once 16 ms have passed.
    iterate(&mark);
    EXPECT_EQ(cpu.cycles, 1u);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{16}));
    iterate(&mark);
    EXPECT_EQ(cpu.cycles, 2u);
    EXPECT_EQ(mark, start + 16) << "the mark did not move after 16 ms";
    EXPECT_EQ(sleeps.size(), 1u) << "the step that moves the mark sleeps no more";
    // Over 160 ms: one step at the start, then two at each of the nine following marks.
    while (testNow < start + 160)
        iterate(&mark);
    EXPECT_EQ(cpu.cycles, 19u) << "160 ms at frame speed";
}

TEST_F(WorkerPacing, FrameSpeedSleepsOnlyTheRestOfTheWindow) {
    cpu.mode = MODE_FRAME;
    uint64_t mark = testNow - 5;
    iterate(&mark);
    EXPECT_EQ(sleeps, (std::vector<uint32_t>{11}));
    mark = testNow - 40; // a late worker steps at once and starts a new window
    sleeps.clear();
    iterate(&mark);
    EXPECT_TRUE(sleeps.empty());
    EXPECT_EQ(mark, testNow);
}

TEST_F(WorkerPacing, LoopEndsWhenRunningIsCleared) {
    cpu.mode = 0;
    running = 0;
    EXPECT_EQ(cpu_loop(nullptr), nullptr);
    EXPECT_EQ(cpu.cycles, 0u);
    running = 1;
}

TEST(MSleep, SleepsWholeSecondsAndTheRest) {
    auto start = std::chrono::steady_clock::now();
    msleep(1005);
    auto slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count(), 1005);
    start = std::chrono::steady_clock::now();
    msleep(30);
    slept = std::chrono::steady_clock::now() - start;
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(slept).count(), 30);
}

} // namespace
