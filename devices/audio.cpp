// The sound unit's arithmetic: the sample ring and the mixing callback.
//
// audio_callback runs on the audio device's thread while the bus writes the same fields under
// cpu_mutex on another. It takes no lock, allocates nothing and calls nothing outside this unit.
// The ring has one producer (the bus, which alone advances writeIndex) and one consumer (the
// callback, which alone advances readIndex); each side publishes its own index with release and
// reads the other's with acquire, so a sample is written before the consumer can see it and read
// before the producer can overwrite it. Opening the device lives with the shell; this unit includes
// no SDL header.
#include "devices/audio.h"

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr auto relaxed = std::memory_order_relaxed;

size_t next_index(size_t index) {
    return (index + 1) % PCM_RING_SIZE;
}

// The noise source: a linear congruential generator giving 0..32767 from the high bits of its
// state. Only the callback draws from it, so only the audio thread touches the state.
uint32_t noiseState = 1;

uint32_t next_noise() {
    noiseState = noiseState * 1103515245u + 12345u;
    return (noiseState >> 16) & 0x7FFF;
}

// sin(2 pi phase / 256) for every phase, worked out by the compiler from the Taylor series of
// the sine around 0 (the angle first brought into -pi .. pi), so the callback looks a table up
// instead of calling into the maths library.
constexpr std::array<float, 256> SINE = [] {
    std::array<float, 256> table{};
    constexpr double pi = std::numbers::pi;
    for (int phase = 0; phase < 256; phase++) {
        double x = 2.0 * pi * phase / 256.0;
        if (x > pi) x -= 2.0 * pi;
        double term = x;
        double sum = x;
        for (int n = 1; n < 30; n++) {
            term *= -x * x / ((2.0 * n) * (2.0 * n + 1.0));
            sum += term;
        }
        table[phase] = static_cast<float>(sum);
    }
    return table;
}();

// The value of a waveform at a phase, before the volume: -1 .. +1.
float waveform_value(uint32_t waveform, uint8_t phase) {
    float ramp = static_cast<float>(phase) / 255.0f * 2.0f - 1.0f; // -1 at 0, +1 at 255
    switch (waveform) {
    case 1: // square
        return ramp >= 0.0f ? 1.0f : -1.0f;
    case 2: // sawtooth
        return ramp;
    case 3: // the ramp folded: 1 at both ends of the cycle, near 0 in its middle
        return std::fabs(ramp);
    case 4: // noise, a fresh draw at every sample
        return static_cast<float>(next_noise()) / 32767.0f * 2.0f - 1.0f;
    default: // 0 and 5..255: sine
        return SINE[phase];
    }
}

} // namespace

void clear_audio_data(AudioData *data) {
    for (ToneChannel &voice : data->tones) {
        voice.volume.store(0, relaxed);
        voice.frequency.store(0, relaxed);
        voice.phase.store(0, relaxed);
        voice.waveform.store(0, relaxed);
    }
    data->pcm.volume.store(0, relaxed);
    std::memset(data->pcm.samples, 0, sizeof data->pcm.samples);
    data->pcm.readIndex.store(0, std::memory_order_release);
    data->pcm.writeIndex.store(0, std::memory_order_release);
}

bool pcm_buffer_empty(PcmBuffer *ring) {
    return ring->readIndex.load(std::memory_order_acquire) ==
           ring->writeIndex.load(std::memory_order_acquire);
}

bool pcm_buffer_full(PcmBuffer *ring) {
    return next_index(ring->writeIndex.load(std::memory_order_acquire)) ==
           ring->readIndex.load(std::memory_order_acquire);
}

// One entry always stays free, so that a full ring and an empty one look different.
void pcm_buffer_push(PcmBuffer *ring, uint16_t sample) {
    size_t write = ring->writeIndex.load(relaxed); // only this side moves it
    if (next_index(write) == ring->readIndex.load(std::memory_order_acquire)) return;
    ring->samples[write] = sample;
    ring->writeIndex.store(next_index(write), std::memory_order_release);
}

uint16_t pcm_buffer_pop(PcmBuffer *ring) {
    size_t read = ring->readIndex.load(relaxed); // only this side moves it
    if (read == ring->writeIndex.load(std::memory_order_acquire)) return 0;
    uint16_t sample = ring->samples[read];
    ring->readIndex.store(next_index(read), std::memory_order_release);
    return sample;
}

// Each output sample is the average of the sources active at that sample, not their sum: a
// voice is active when both its volume and frequency are non-zero, the sample channel when its
// volume is non-zero and a sample is queued.
void audio_callback(void *userdata, uint8_t *stream, int length) {
    AudioData *data = static_cast<AudioData *>(userdata);
    int count = length > 0 ? length / static_cast<int>(sizeof(float)) : 0;
    for (int i = 0; i < count; i++) {
        float sum = 0.0f;
        int sources = 0;
        for (ToneChannel &voice : data->tones) {
            uint8_t volume = voice.volume.load(relaxed);
            uint16_t frequency = voice.frequency.load(relaxed);
            if (volume == 0 || frequency == 0) continue;
            uint8_t phase = voice.phase.load(relaxed);
            float value = waveform_value(voice.waveform.load(relaxed), phase);
            // 256 phase steps per cycle, in whole steps: the pitch is quantised to 44100/256 Hz.
            uint32_t stepSize = static_cast<uint32_t>(frequency) * 256u / AUDIO_SAMPLE_RATE;
            voice.phase.store(static_cast<uint8_t>(phase + stepSize), relaxed);
            sum += static_cast<float>(volume) / 255.0f * value;
            sources += 1;
        }
        uint8_t sampleVolume = data->pcm.volume.load(relaxed);
        if (sampleVolume != 0 && !pcm_buffer_empty(&data->pcm)) {
            float sample = static_cast<float>(pcm_buffer_pop(&data->pcm)) / 65535.0f;
            sum += static_cast<float>(sampleVolume) / 255.0f * sample;
            sources += 1;
        }
        float out = sources == 0 ? 0.0f : sum / static_cast<float>(sources);
        std::memcpy(stream + static_cast<size_t>(i) * sizeof(float), &out, sizeof out);
    }
}
