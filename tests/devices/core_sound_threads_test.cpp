// The audio callback on a thread of its own while the bus, on another, queues samples and keeps
// rewriting the voice registers: every sample arrives once and in order, and the shared fields
// are safe to touch from both sides at once (this is the test ThreadSanitizer watches).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "machine/memory.h"

namespace {

constexpr int SAMPLES = 20000; // queued as 1 .. SAMPLES, so none is 0 or 65535

// With voice 0 a full-volume square wave and the sample channel at full volume, each output is
// (±1 + p / 65535) / 2 while a sample is queued and exactly ±1 while none is: the sign tells the
// square's level, and p can be read back.
bool decode(float out, std::vector<int> &received) {
    if (out == 1.0f || out == -1.0f) return false; // queue empty at this output sample
    double level = out > 0 ? 1.0 : -1.0;
    received.push_back(static_cast<int>(std::lround((2.0 * out - level) * 65535.0)));
    return true;
}

TEST(SoundThreads, CallbackBesideTheBusLosesNoSample) {
    clear_audio_data(&audioData);
    auto machine = std::make_unique<CpuState>();
    CpuState *m = machine.get();
    init_cpu(m);
    write_mem(m, 0xDF11, 255); // sample channel volume
    write_mem(m, 0xDF02, 255); // voice 0: volume, square, 1000 Hz
    write_mem(m, 0xDF03, 1);
    write_mem(m, 0xDF06, 0xE8);
    write_mem(m, 0xDF05, 0x03);

    std::vector<int> received;
    std::atomic<bool> stop{false};
    std::thread audio([&] {
        std::vector<uint8_t> buffer(256 * sizeof(float));
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop.load() && static_cast<int>(received.size()) < SAMPLES &&
               std::chrono::steady_clock::now() < deadline) {
            audio_callback(&audioData, buffer.data(), static_cast<int>(buffer.size()));
            for (size_t i = 0; i < buffer.size(); i += sizeof(float)) {
                float out;
                std::memcpy(&out, &buffer[i], sizeof out);
                decode(out, received);
            }
        }
    });

    for (int sample = 1; sample <= SAMPLES; sample++) {
        while (pcm_buffer_full(&audioData.pcm))
            std::this_thread::yield();
        write_mem(m, 0xDF01, static_cast<uint8_t>(sample));
        write_mem(m, 0xDF00, static_cast<uint8_t>(sample >> 8));
        // Meanwhile the program keeps playing with the voices: voice 0's phase and waveform
        // (still a square), voice 1 with no volume and voice 2 with no frequency, so that
        // neither joins the mix.
        uint8_t x = static_cast<uint8_t>(sample * 31);
        write_mem(m, 0xDF04, x);
        write_mem(m, 0xDF03, 1);
        write_mem(m, 0xDF07, 0);
        write_mem(m, 0xDF08, x);
        write_mem(m, 0xDF0B, x);
        write_mem(m, 0xDF0A, x);
        write_mem(m, 0xDF0C, x);
        write_mem(m, 0xDF0D, x);
        write_mem(m, 0xDF0E, x);
        write_mem(m, 0xDF10, 0);
        write_mem(m, 0xDF0F, 0);
    }
    audio.join();
    stop = true;

    ASSERT_EQ(received.size(), static_cast<size_t>(SAMPLES));
    for (int i = 0; i < SAMPLES; i++)
        ASSERT_EQ(received[i], i + 1) << "output " << i;
    EXPECT_TRUE(pcm_buffer_empty(&audioData.pcm));
}

} // namespace
