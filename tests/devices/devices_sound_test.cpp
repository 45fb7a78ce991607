// The sound a program makes, as the real start-up's output device plays it: SDL's disk driver
// writes the mono float stream at 44,100 samples per second to a file in real time, and the
// test searches that stream for the waveforms the stored registers ask for.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "assembler/assembler.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "tests/support/programs.h"
#include "tests/support/window_fixture.h"

namespace {

constexpr size_t BUFFER = 4096; // samples the device asks for at a time

using orlet_test::Store;
using orlet_test::storeProgram;

// Square and sawtooth values of a phase, as the mixer computes them.
float square(uint32_t phase) {
    return (phase & 0xFF) >= 128 ? 1.0f : -1.0f;
}
float sawtooth(uint32_t phase) {
    return float(phase & 0xFF) / 255.0f * 2.0f - 1.0f;
}

bool near(float got, float want) {
    return std::fabs(got - want) <= 1e-6f;
}

class DeviceSound : public orlet_test::WindowTest {
  protected:
    void SetUp() override {
        char name[] = "/tmp/orlet-sound-XXXXXX";
        const int fd = mkstemp(name);
        ASSERT_GE(fd, 0);
        close(fd);
        streamFile = name;
        setenv("SDL_DISKAUDIOFILE", streamFile.c_str(), 1);
        // The harness names the dummy driver in the environment; an overriding hint wins over it.
        SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "disk", SDL_HINT_OVERRIDE);
        WindowTest::SetUp();
    }

    void TearDown() override {
        WindowTest::TearDown();
        unsetenv("SDL_DISKAUDIOFILE");
        if (!streamFile.empty()) remove(streamFile.c_str());
    }

    // Samples written to the stream so far.
    size_t written() {
        struct stat info {};
        if (stat(streamFile.c_str(), &info) != 0) return 0;
        return size_t(info.st_size) / sizeof(float);
    }

    // Waits until the device has written count more samples than at mark.
    void waitFor(size_t mark, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (written() < mark + count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_GE(written(), mark + count) << "the sound device stopped writing";
    }

    // Runs a program on this thread to its HLT; the number of samples written before it ran.
    size_t runProgram(const std::vector<Store> &stores) {
        const std::string text = storeProgram(stores);
        size_t mark = 0;
        int32_t size = 0;
        uint8_t mode = 0;
        {
            FrameLock lock;
            mark = written();
            size = completePass(text.c_str(), &cpu, 1);
            cpu.pc = 0;
            cpu.mode &= uint8_t(~MODE_STOPPED);
            for (int i = 0; i < 1000 && (cpu.mode & MODE_STOPPED) == 0; i++)
                step(&cpu);
            mode = cpu.mode;
        }
        EXPECT_NE(size, 1) << text;
        EXPECT_EQ(mode & MODE_STOPPED, MODE_HALT);
        return mark;
    }

    std::vector<float> stream() {
        std::vector<float> samples(written());
        FILE *in = fopen(streamFile.c_str(), "rb");
        if (in == nullptr) return {};
        samples.resize(fread(samples.data(), sizeof(float), samples.size(), in));
        fclose(in);
        return samples;
    }

    std::string streamFile;
};

using Model = std::function<float(size_t)>;

// Checks that samples [from, to) follow model; reports the first sample that does not.
void expectFollows(const std::vector<float> &s, size_t from, size_t to, const Model &model,
                   const char *what) {
    ASSERT_LE(from, to) << what;
    ASSERT_LE(to, s.size()) << what;
    for (size_t i = from; i < to; i++)
        if (!near(s[i], model(i))) {
            ADD_FAILURE() << what << ": sample " << i << " (" << i - from << " into the span) is "
                          << s[i] << " instead of " << model(i);
            return;
        }
}

// The first sample in [from, to) that does not follow model, or to when all do.
size_t firstMismatch(const std::vector<float> &s, size_t from, size_t to, const Model &model) {
    for (size_t i = from; i < to && i < s.size(); i++)
        if (!near(s[i], model(i))) return i;
    return to;
}

// The first sample in [from, to) from which the rest of the span follows model, or to when none.
size_t switchPoint(const std::vector<float> &s, size_t from, size_t to, const Model &model) {
    size_t start = to;
    for (size_t i = to; i-- > from;) {
        if (!near(s[i], model(i))) break;
        start = i;
    }
    return start;
}

TEST_F(DeviceSound, VoicesAndSamplesMixIntoTheStreamTheRegistersAskFor) {
    // Voice 0: volume 255, square wave, then the frequency 440 (low byte first).
    const size_t squareOn =
        runProgram({{0xDF02, 255}, {0xDF03, 1}, {0xDF06, 0xB8}, {0xDF05, 0x01}});
    waitFor(squareOn, 6 * BUFFER);
    // Voice 1 joins with a sawtooth at the same pitch.
    const size_t sawOn = runProgram({{0xDF07, 255}, {0xDF08, 2}, {0xDF0B, 0xB8}, {0xDF0A, 0x01}});
    waitFor(sawOn, 6 * BUFFER);
    // Voice 0's volume to 0: it drops out of the mix.
    const size_t squareOff = runProgram({{0xDF02, 0}});
    waitFor(squareOff, 6 * BUFFER);
    // Voice 1 as well: silence.
    const size_t sawOff = runProgram({{0xDF07, 0}});
    waitFor(sawOff, 6 * BUFFER);
    // The sample channel at volume 128, four samples queued (low byte, then the high byte).
    const uint16_t queued[] = {0xFFFF, 0x8000, 0x0001, 0x4000};
    std::vector<Store> stores = {{0xDF11, 128}};
    for (uint16_t p : queued) {
        stores.push_back({0xDF01, uint8_t(p & 0xFF)});
        stores.push_back({0xDF00, uint8_t(p >> 8)});
    }
    const size_t samplesOn = runProgram(stores);
    waitFor(samplesOn, 6 * BUFFER);

    const std::vector<float> s = stream();
    ASSERT_GE(s.size(), samplesOn + 6 * BUFFER);

    // Silence until voice 0 starts at phase 0 with -1.0; the start lies within two buffers of
    // the store, as the device may have mixed one buffer ahead of what it wrote.
    size_t start = squareOn;
    while (start < s.size() && s[start] == 0.0f)
        start++;
    for (size_t i = 0; i < start; i++)
        ASSERT_EQ(s[i], 0.0f) << "sample " << i << " before any voice plays";
    ASSERT_LT(start, squareOn + 3 * BUFFER) << "voice 0 never started";
    EXPECT_EQ(s[start], -1.0f);

    // Step 2 per sample: 64 samples of -1.0, then 64 of +1.0, a cycle of 128 samples (344.5 Hz).
    const Model squareAlone = [start](size_t i) { return square(uint32_t(2 * (i - start))); };
    const size_t changed =
        firstMismatch(s, sawOn, std::min(sawOn + 3 * BUFFER, s.size()), squareAlone);
    ASSERT_LT(changed, sawOn + 3 * BUFFER) << "voice 1 never joined";
    expectFollows(s, start, changed, squareAlone, "voice 0 alone");
    ASSERT_GT(changed - start, 2 * 128u);
    for (size_t i = start; i < changed; i++)
        ASSERT_TRUE(s[i] == 1.0f || s[i] == -1.0f) << "sample " << i << " is " << s[i];
    for (size_t i = start; i + 128 < changed; i += 128) {
        ASSERT_EQ(s[i + 63], -1.0f) << i;
        ASSERT_EQ(s[i + 64], 1.0f) << i;
        ASSERT_EQ(s[i + 127], 1.0f) << i;
    }

    // Voice 1 starts at phase 0 with -1.0; where the square is -1.0 as well their average is
    // -1.0 too, so the first sample that differs from voice 0 alone is voice 1's first or second.
    const auto both = [start](size_t first) -> Model {
        return [start, first](size_t i) {
            return (square(uint32_t(2 * (i - start))) + sawtooth(uint32_t(2 * (i - first)))) / 2;
        };
    };
    const size_t saw = firstMismatch(s, changed, changed + 512, both(changed)) == changed + 512
                           ? changed
                           : changed - 1;
    expectFollows(s, saw, squareOff, both(saw), "voices 0 and 1");
    float largest = 0;
    for (size_t i = saw; i < squareOff; i++)
        largest = std::max(largest, std::fabs(s[i]));
    EXPECT_LE(largest, 1.0f) << "the voices were summed";

    const Model sawAlone = [saw](size_t i) { return sawtooth(uint32_t(2 * (i - saw))); };
    const size_t squareGone = switchPoint(s, squareOff, squareOff + 4 * BUFFER, sawAlone);
    EXPECT_LT(squareGone, squareOff + 3 * BUFFER) << "voice 0 did not drop out";
    expectFollows(s, squareOff, squareGone, both(saw), "voices 0 and 1 before the volume store");
    expectFollows(s, squareGone, sawOff, sawAlone, "voice 1 alone");

    const Model silence = [](size_t) { return 0.0f; };
    const size_t sawGone = switchPoint(s, sawOff, samplesOn, silence);
    EXPECT_LT(sawGone, sawOff + 3 * BUFFER) << "voice 1 did not drop out";
    expectFollows(s, sawOff, sawGone, sawAlone, "voice 1 before its volume store");

    // The sample channel alone: each queued sample once, scaled by 128/255, then silence again.
    std::vector<float> want;
    for (uint16_t p : queued)
        want.push_back(128.0f / 255.0f * (float(p) / 65535.0f));
    size_t first = samplesOn;
    while (first < s.size() && s[first] == 0.0f)
        first++;
    ASSERT_LT(first, samplesOn + 3 * BUFFER) << "the queued samples never played";
    ASSERT_LE(first + want.size(), s.size());
    for (size_t k = 0; k < want.size(); k++)
        EXPECT_TRUE(near(s[first + k], want[k]))
            << "queued sample " << k << " plays as " << s[first + k] << " instead of " << want[k];
    expectFollows(s, sawGone, first, silence, "silence before the samples");
    expectFollows(s, first + want.size(), s.size(), silence, "silence after the samples");
}

} // namespace
