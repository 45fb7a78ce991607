// The sound unit: three tone voices and a sample ring, mixed by audio_callback on the audio
// device's thread.
//
// The fields shared with the audio thread are atomics: the ring indexes use release on the side
// that advances an index and acquire on the side that reads the other's; the voice fields are
// relaxed. The callback takes no lock, allocates nothing and calls nothing outside this unit.
// No SDL header here: opening the device lives with the shell.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

constexpr int AUDIO_SAMPLE_RATE = 44100;
constexpr int AUDIO_BUFFER_SAMPLES = 4096;
constexpr size_t PCM_RING_SIZE = 4096; // holds at most 4095 samples: one entry stays free

struct ToneChannel {
    std::atomic<uint8_t> volume;     // voice contributes volume / 255 of its waveform
    std::atomic<uint16_t> frequency; // hertz; 0 silences the voice
    std::atomic<uint8_t> phase;      // 256 steps per cycle, advanced by the callback
    std::atomic<uint32_t> waveform;  // 1 square, 2 sawtooth, 3 |ramp|, 4 noise, else sine
};

struct PcmBuffer {
    std::atomic<uint8_t> volume;     // 0 mutes the channel and stops its queue draining
    uint16_t samples[PCM_RING_SIZE]; // queued unsigned samples
    std::atomic<size_t> readIndex;   // oldest queued sample; advanced by the callback only
    std::atomic<size_t> writeIndex;  // next free entry; advanced by the bus only
};

struct AudioData {
    ToneChannel tones[3];
    PcmBuffer pcm;
};

// Sets every voice silent, waveform and phase 0, the ring empty and the sample volume 0.
void clear_audio_data(AudioData *data);

bool pcm_buffer_empty(PcmBuffer *ring);
bool pcm_buffer_full(PcmBuffer *ring);
// Queues a sample; a full ring drops it.
void pcm_buffer_push(PcmBuffer *ring, uint16_t sample);
// The oldest queued sample, or 0 when the ring is empty.
uint16_t pcm_buffer_pop(PcmBuffer *ring);

// Fills stream with length / 4 mono float samples mixed from userdata (an AudioData).
void audio_callback(void *userdata, uint8_t *stream, int length);
