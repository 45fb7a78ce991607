// The CPU worker beside the frame loop, in a private X server: the frames always get the
// machine, the worker adds its own steps at full speed, and never steps at single-step speed.
#include <gtest/gtest.h>

#include "machine/memory.h"
#include "tests/support/window_fixture.h"

namespace {

class ShellThreads : public orlet_test::WindowTest {
  protected:
    void setMode(uint8_t mode) {
        FrameLock lock;
        cpu.mode = mode;
    }
    uint32_t cycles() {
        FrameLock lock;
        return cpu.cycles;
    }
};

TEST_F(ShellThreads, FramesGetTheMachineWhileTheWorkerRunsFlatOut) {
    setMode(0); // full speed, running, the empty program: NOP after NOP
    startCpuWorker();
    // Every frame takes the lock; with a starving worker this would never finish.
    runFrames(30);
    EXPECT_EQ(frames, 30u);
    uint32_t done = cycles();
    EXPECT_GT(done, 30u) << "the worker added no steps of its own";
    runFrames(5);
    EXPECT_GT(cycles(), done);
}

TEST_F(ShellThreads, WorkerNeverStepsAtSingleStepSpeed) {
    setMode(MODE_STEP | MODE_PAUSE);
    startCpuWorker();
    for (int request = 1; request <= 3; request++) {
        pushKey(SDLK_F7); // run: one instruction on the UI thread, paused in the same frame
        for (int i = 0; i < 5; i++) {
            runFrame();
            SDL_Delay(15); // the worker polls a stopped machine every 10 ms
        }
        EXPECT_EQ(cycles(), uint32_t(request));
    }
}

TEST_F(ShellThreads, QuitStopsTheWorkerAndTheFrames) {
    setMode(MODE_FRAME);
    startCpuWorker();
    runFrames(3);
    pushQuit();
    runFrames(1);
    EXPECT_EQ(running.load(), 0);
    // The shutdown of the fixture joins the worker, which leaves at its next check of running.
}

TEST_F(ShellThreads, HaltStopsBothThreads) {
    {
        FrameLock lock;
        cpu.memory[0] = 0x20; // INC R0
        cpu.memory[8] = 0x02; // HLT
        cpu.programSize = 16;
        cpu.mode = 0;
    }
    startCpuWorker();
    runFrames(5);
    SDL_Delay(20);
    uint32_t done = cycles();
    EXPECT_EQ(done, 2u) << "INC then HLT, whoever stepped them";
    runFrames(5);
    SDL_Delay(20);
    EXPECT_EQ(cycles(), done);
    {
        FrameLock lock;
        EXPECT_EQ(cpu.regs[0], 1);
        EXPECT_NE(cpu.mode & MODE_HALT, 0);
    }
}

} // namespace
