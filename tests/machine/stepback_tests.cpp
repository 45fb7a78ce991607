// Stepping back against a saved copy of the machine (tests/support/stepback.h): random machines,
// their programs changing themselves, storing into the devices and nesting calls, run n
// instructions and step back n, and must be the saved copy again; also once the record ring has
// wrapped past its 2^20 records. Each round names its seed, so a failure can be run again.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "tests/support/stepback.h"

namespace {

class StepBackToASavedCopy : public ::testing::Test {
  protected:
    void SetUp() override {
        machine = std::make_unique<CpuState>();
        saved = std::make_unique<CpuState>();
        dbg = std::make_unique<Debugger>();
        ASSERT_TRUE(init_debugger(dbg.get()));
    }
    void TearDown() override { destroy_debugger(dbg.get()); }

    // rounds rounds from consecutive seeds, each of plan with its counts drawn below the plan's:
    // every one must come back to its copy, and most must have been compared at all.
    void rounds(uint64_t firstSeed, int count, const stepback::Plan &limits) {
        int compared = 0;
        for (int i = 0; i < count; i++) {
            const uint64_t seed = firstSeed + static_cast<uint64_t>(i);
            differential::Random rng{seed};
            stepback::Plan plan = limits;
            plan.warmUp = limits.warmUp == 0 ? rng.below(2000) : limits.warmUp + rng.below(1000);
            plan.count = 1 + rng.below(static_cast<uint32_t>(limits.count));
            plan.callChains = limits.callChains || rng.chance(30);
            bool done = false;
            const std::string difference =
                stepback::round(rng, plan, machine.get(), saved.get(), dbg.get(), &done);
            ASSERT_EQ(difference, "") << "seed " << seed;
            if (done) compared++;
        }
        EXPECT_GE(compared, count * 9 / 10) << "the history held too few of the runs to compare";
    }

    std::unique_ptr<CpuState> machine;
    std::unique_ptr<CpuState> saved;
    std::unique_ptr<Debugger> dbg;
};

TEST_F(StepBackToASavedCopy, ShortRunsOfManyMachines) {
    rounds(1, 1500, {0, 3000, false, 500});
}

TEST_F(StepBackToASavedCopy, LongRunsThroughNestedCalls) {
    rounds(10000, 40, {0, 150000, true, 40000});
}

TEST_F(StepBackToASavedCopy, AfterTheRecordRingWrapped) {
    rounds(20000, 5, {HISTORY_RECORDS + 1000, 200000, false, 60000});
    EXPECT_GT(dbg->history.recordTop, uint64_t(HISTORY_RECORDS)) << "the ring never wrapped";
}

} // namespace
