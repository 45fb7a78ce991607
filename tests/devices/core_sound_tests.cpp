// The sound unit's arithmetic: the sample ring and what audio_callback mixes from the voices and
// the sample channel.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <vector>

#include "devices/audio.h"

namespace {

// Checks the ring alone through push, pop and the full and empty tests, and the mixer by calling
// audio_callback directly, with no sound device or thread involved. A test sets registers with
// voice() or queues samples on the ring, calls mix() for a number of output samples, and compares
// them with ramp, square and sine, which recompute the expected wave from a phase of 0 to 255.
// Phase and ring indexes live in the shared AudioData and carry on from one mix() to the next, so
// the tests also read them back afterwards.
class Sound : public testing::Test {
  protected:
    // Members are initialised in declaration order, so owned must stay ahead of data, and data
    // ahead of ring; both raw pointers only borrow from it.
    std::unique_ptr<AudioData> owned = std::make_unique<AudioData>();
    AudioData *data = owned.get();
    PcmBuffer *ring = &data->pcm;

    void SetUp() override { clear_audio_data(data); }

    // Also restarts the phase, at 0 unless given, so a repeated call makes the next mix() begin at
    // a known point of the wave.
    void voice(int k, uint8_t volume, uint16_t frequency, uint32_t waveform, uint8_t phase = 0) {
        data->tones[k].volume = volume;
        data->tones[k].frequency = frequency;
        data->tones[k].waveform = waveform;
        data->tones[k].phase = phase;
    }

    // Runs the callback for count output samples and returns them.
    std::vector<float> mix(int count) {
        // The filler is not zero, so a sample the callback failed to write reads as a huge
        // negative float instead of passing for silence.
        std::vector<uint8_t> bytes(static_cast<size_t>(count) * 4, 0xCD);
        audio_callback(data, bytes.data(), static_cast<int>(bytes.size()));
        std::vector<float> out(count);
        std::memcpy(out.data(), bytes.data(), bytes.size());
        return out;
    }
};

// Maps phase 0 to -1 and 255 to +1. The midpoint 127.5 falls between two phases, so the result is
// never exactly 0: phase 128 gives about 0.004.
float ramp(int phase) {
    return static_cast<float>(phase) / 255.0f * 2.0f - 1.0f;
}
float square(int phase) {
    return phase >= 128 ? 1.0f : -1.0f;
}
double sine(int phase) {
    return std::sin(2.0 * std::numbers::pi * phase / 256.0);
}

TEST_F(Sound, EmptyRingPopsZeroAndMovesNothing) {
    EXPECT_TRUE(pcm_buffer_empty(ring));
    EXPECT_FALSE(pcm_buffer_full(ring));
    EXPECT_EQ(pcm_buffer_pop(ring), 0);
    EXPECT_EQ(ring->readIndex.load(), 0u);
    EXPECT_EQ(ring->writeIndex.load(), 0u);
}

// The products stay below 65536 (4094 * 7 = 28658), so each queued value is distinct and a lost or
// swapped sample shows up in the pops.
TEST_F(Sound, RingHoldsFourThousandNinetyFiveSamplesAndDropsTheNext) {
    for (int i = 0; i < 4095; i++) {
        ASSERT_FALSE(pcm_buffer_full(ring)) << "after " << i << " pushes";
        pcm_buffer_push(ring, static_cast<uint16_t>(i * 7));
    }
    EXPECT_TRUE(pcm_buffer_full(ring));
    EXPECT_EQ(ring->writeIndex.load(), 4095u);
    pcm_buffer_push(ring, 0xBEEF);
    EXPECT_EQ(ring->writeIndex.load(), 4095u) << "the 4096th push is dropped";
    for (int i = 0; i < 4095; i++)
        ASSERT_EQ(pcm_buffer_pop(ring), static_cast<uint16_t>(i * 7));
    EXPECT_TRUE(pcm_buffer_empty(ring));
    EXPECT_EQ(pcm_buffer_pop(ring), 0);
}

// Each round drains what it pushed, so the ring never fills while 30000 samples pass through, and
// the 16-bit counters do not overflow.
TEST_F(Sound, RingIndexesWrapRoundInOrder) {
    uint16_t next = 0, expected = 0;
    for (int round = 0; round < 10; round++) {
        for (int i = 0; i < 3000; i++)
            pcm_buffer_push(ring, next++);
        for (int i = 0; i < 3000; i++)
            ASSERT_EQ(pcm_buffer_pop(ring), expected++);
        EXPECT_LT(ring->readIndex.load(), PCM_RING_SIZE);
        EXPECT_LT(ring->writeIndex.load(), PCM_RING_SIZE);
        EXPECT_TRUE(pcm_buffer_empty(ring));
    }
    // Full again after wrapping: still 4095 samples.
    for (int i = 0; i < 5000; i++)
        pcm_buffer_push(ring, 1);
    // Every queued sample is 1, so the sum is the number held; 905 of the 5000 pushes are dropped.
    int held = 0;
    while (!pcm_buffer_empty(ring))
        held += pcm_buffer_pop(ring);
    EXPECT_EQ(held, 4095);
}

TEST_F(Sound, SilenceIsZero) {
    voice(0, 0, 440, 2); // no volume
    voice(1, 255, 0, 2); // no frequency
    ring->volume = 0;    // muted sample channel with a sample queued
    pcm_buffer_push(ring, 40000);
    for (float v : mix(300))
        ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(pcm_buffer_pop(ring), 40000) << "a muted channel does not drain";
}

TEST_F(Sound, CallbackWritesLengthOverFourSamples) {
    // The length passed is 42 bytes, which makes 42 / 4 = 10 whole samples. Byte 40 lies inside
    // the length but belongs to no whole sample, and byte 42 lies past it; both must keep the
    // filler.
    std::vector<uint8_t> bytes(4 * 10 + 3, 0xCD);
    audio_callback(data, bytes.data(), 4 * 10 + 2);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(bytes[i], 0) << i;
    EXPECT_EQ(bytes[40], 0xCD);
    EXPECT_EQ(bytes[42], 0xCD);
}

// 440 Hz moves the phase by 2 per sample, so the ramp wraps after 128 samples and 300 samples
// cover two wraps. The phase is used before it advances, which is why the first output is -1.
TEST_F(Sound, SawtoothStartsAtMinusOneAndStepsByTwo) {
    voice(0, 255, 440, 2);
    std::vector<float> out = mix(300);
    EXPECT_EQ(out[0], -1.0f);
    for (int i = 0; i < 300; i++)
        ASSERT_FLOAT_EQ(out[i], ramp(2 * i % 256)) << "sample " << i;
    EXPECT_EQ(data->tones[0].phase.load(), 2 * 300 % 256);
}

TEST_F(Sound, SquareIsLowForTheFirstHalfOfTheCycle) {
    voice(0, 255, 440, 1);
    std::vector<float> out = mix(256);
    for (int i = 0; i < 256; i++) {
        int phase = 2 * i % 256;
        ASSERT_EQ(out[i], phase < 128 ? -1.0f : 1.0f) << "phase " << phase;
    }
}

TEST_F(Sound, FoldedRampIsOneAtBothEnds) {
    voice(0, 255, 173, 3, 0); // step 1: phases 0, 1, 2, ...
    std::vector<float> out = mix(256);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[255], 1.0f);
    EXPECT_NEAR(out[128], 0.0f, 0.005f);
    for (int phase = 0; phase < 256; phase++)
        ASSERT_FLOAT_EQ(out[phase], std::fabs(ramp(phase)));
}

TEST_F(Sound, OtherWaveformsAreASine) {
    for (uint32_t waveform : {0u, 5u, 200u, 255u, 1000u}) {
        voice(0, 255, 173, waveform, 0);
        std::vector<float> out = mix(256);
        for (int phase = 0; phase < 256; phase++)
            ASSERT_NEAR(out[phase], sine(phase), 1e-6)
                << "waveform " << waveform << " phase " << phase;
    }
}

TEST_F(Sound, NoiseStaysInRangeAndKeepsChanging) {
    voice(0, 255, 440, 4);
    std::vector<float> out = mix(8192);
    double sum = 0;
    int changes = 0;
    for (size_t i = 0; i < out.size(); i++) {
        ASSERT_GE(out[i], -1.0f);
        ASSERT_LE(out[i], 1.0f);
        sum += out[i];
        if (i > 0 && out[i] != out[i - 1]) changes++;
    }
    // The mean of 8192 uniform values strays by about 0.006, so 0.05 leaves ample room for chance.
    EXPECT_NEAR(sum / out.size(), 0.0, 0.05) << "uniform over -1 .. 1";
    EXPECT_GT(changes, 8000);
    EXPECT_EQ(data->tones[0].phase.load(), 8192 * 2 % 256) << "the phase still moves";
}

TEST_F(Sound, VolumeScalesTheWaveform) {
    voice(0, 51, 440, 2);
    std::vector<float> out = mix(3);
    EXPECT_FLOAT_EQ(out[0], -0.2f);
    EXPECT_FLOAT_EQ(out[2], 0.2f * ramp(4));
}

// The square starts at phase 128, its high half, so sample 0 is (-1 + 1) / 2 = 0; at sample 64 it
// wraps to its low half.
TEST_F(Sound, ActiveVoicesAreAveragedNotSummed) {
    voice(0, 255, 440, 2);
    voice(1, 255, 440, 1, 128);
    std::vector<float> out = mix(100);
    for (int i = 0; i < 100; i++) {
        float expected = (ramp(2 * i % 256) + square((128 + 2 * i) % 256)) / 2.0f;
        ASSERT_FLOAT_EQ(out[i], expected) << "sample " << i;
    }
}

// For example 65535 Hz gives step 380, so three samples move phase 10 to 1150 % 256 = 126. At
// 44100 Hz the step is a whole cycle and the phase appears to stand still.
TEST_F(Sound, FrequencyIsQuantisedToWholePhaseSteps) {
    struct Pitch {
        uint16_t frequency;
        int step;
    };
    // step = frequency * 256 / 44100, truncated; the phase moves modulo 256.
    const Pitch pitches[] = {{1, 0},       {172, 0},     {173, 1},     {440, 2},
                             {22050, 128}, {44100, 256}, {44445, 258}, {65535, 380}};
    for (const Pitch &p : pitches) {
        voice(0, 255, p.frequency, 2, 10);
        mix(3);
        EXPECT_EQ(data->tones[0].phase.load(), (10 + 3 * p.step) % 256) << p.frequency << " Hz";
    }
}

// 172 Hz truncates to step 0, but volume and frequency are both non-zero, so the voice stays in
// the divisor. Left out, the output would be +1 instead of 0.
TEST_F(Sound, HeldPhaseStillCountsInTheAverage) {
    voice(0, 255, 172, 2, 0);   // held at -1
    voice(1, 255, 440, 1, 128); // +1 for the first 64 samples
    std::vector<float> out = mix(10);
    for (float v : out)
        ASSERT_FLOAT_EQ(v, 0.0f);
    EXPECT_EQ(data->tones[0].phase.load(), 0);
}

TEST_F(Sound, SilentVoiceKeepsItsPhase) {
    voice(0, 0, 440, 2, 17);
    voice(1, 255, 0, 2, 33);
    for (int call = 0; call < 3; call++)
        mix(100);
    EXPECT_EQ(data->tones[0].phase.load(), 17);
    EXPECT_EQ(data->tones[1].phase.load(), 33);
}

// Samples map to 0 .. 1, not to -1 .. 1 as the voices do: 0 is silence and 65535 is full scale.
TEST_F(Sound, SampleChannelAddsItsQueuedSamples) {
    ring->volume = 255;
    for (uint16_t s : {65535, 0, 32768})
        pcm_buffer_push(ring, s);
    std::vector<float> out = mix(5);
    EXPECT_FLOAT_EQ(out[0], 1.0f);
    EXPECT_FLOAT_EQ(out[1], 0.0f);
    EXPECT_FLOAT_EQ(out[2], 32768.0f / 65535.0f);
    EXPECT_EQ(out[3], 0.0f) << "drained: no source";
    EXPECT_TRUE(pcm_buffer_empty(ring));
}

// The divisor is chosen per output sample: two sources give (-1 + 0.2) / 2 = -0.4, and once the
// queue runs dry within the same call the voice is divided by 1.
TEST_F(Sound, SampleChannelVolumeAndTheAverageWithAVoice) {
    ring->volume = 51;
    voice(0, 255, 440, 2); // -1, then ramp(2), ...
    for (int i = 0; i < 2; i++)
        pcm_buffer_push(ring, 65535);
    std::vector<float> out = mix(3);
    EXPECT_FLOAT_EQ(out[0], (-1.0f + 0.2f) / 2.0f);
    EXPECT_FLOAT_EQ(out[1], (ramp(2) + 0.2f) / 2.0f);
    EXPECT_FLOAT_EQ(out[2], ramp(4)) << "queue empty: the voice alone";
}

TEST_F(Sound, SampleChannelTakesOneSamplePerOutputSample) {
    ring->volume = 1;
    for (int i = 0; i < 10; i++)
        pcm_buffer_push(ring, 100);
    mix(4);
    int left = 0;
    while (!pcm_buffer_empty(ring))
        left += pcm_buffer_pop(ring) == 100;
    EXPECT_EQ(left, 6);
}

TEST_F(Sound, ClearSilencesEverythingAndEmptiesTheRing) {
    voice(2, 200, 1000, 3, 99);
    ring->volume = 7;
    for (int i = 0; i < 100; i++)
        pcm_buffer_push(ring, 5);
    // Moves the read index off zero, so that the check after the clear proves both indexes are
    // reset.
    pcm_buffer_pop(ring);
    clear_audio_data(data);
    for (const ToneChannel &t : data->tones) {
        EXPECT_EQ(t.volume.load(), 0);
        EXPECT_EQ(t.frequency.load(), 0);
        EXPECT_EQ(t.phase.load(), 0);
        EXPECT_EQ(t.waveform.load(), 0u);
    }
    EXPECT_EQ(ring->volume.load(), 0);
    EXPECT_EQ(ring->readIndex.load(), 0u);
    EXPECT_EQ(ring->writeIndex.load(), 0u);
    for (float v : mix(10))
        EXPECT_EQ(v, 0.0f);
}

} // namespace
