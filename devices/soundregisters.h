// The sound unit's register map, named once: where its registers sit in the device window, the
// five registers of each voice, and the stores that commit a tone.
//
//   0xDF00          sample high byte: queues high << 8 | the low byte at 0xDF01
//   0xDF01          sample low byte
//   0xDF02 + 5k ..  voice k (0..2): volume, waveform, phase, frequency high, frequency low; the
//   0xDF06 + 5k     frequency high byte commits high << 8 | the low byte after it
//   0xDF11          sample channel volume
//
// The bus hands each store here to sound_register_store (devices/peripheraldata.h); the history
// keeps a committed tone's whole frequency so that stepping back sets it exactly, and the fast
// path picks the committing stores out for it. Includes nothing.
#pragma once

#include <cstdint>

constexpr uint32_t SOUND_BASE = 0xDF00; // the first sound register and of the device window

// Register offsets from SOUND_BASE.
constexpr uint32_t SAMPLE_HIGH = 0x00;
constexpr uint32_t SAMPLE_LOW = 0x01;
constexpr uint32_t VOICE_BASE = 0x02;   // voice 0's first register
constexpr uint32_t VOICE_REGISTERS = 5; // registers of a voice, the stride from voice to voice
constexpr uint32_t VOICE_COUNT = 3;
constexpr uint32_t SAMPLE_VOLUME = VOICE_BASE + VOICE_COUNT * VOICE_REGISTERS;
constexpr uint32_t SOUND_REGISTER_COUNT = SAMPLE_VOLUME + 1;

// A voice's registers, in the order they follow each other.
enum VoiceRegister : uint32_t {
    VOICE_VOLUME,
    VOICE_WAVEFORM,
    VOICE_PHASE,
    VOICE_FREQUENCY_HIGH,
    VOICE_FREQUENCY_LOW,
};

constexpr uint32_t voice_register_address(uint32_t voice, VoiceRegister reg) {
    return SOUND_BASE + VOICE_BASE + voice * VOICE_REGISTERS + reg;
}

constexpr uint32_t SAMPLE_HIGH_ADDRESS = SOUND_BASE + SAMPLE_HIGH; // a store queues a sample
constexpr uint32_t SAMPLE_VOLUME_ADDRESS = SOUND_BASE + SAMPLE_VOLUME;

// The stores that commit a tone's frequency, the voices' frequency high bytes, all lie from
// FIRST_COMMITTING_STORE to FIRST_COMMITTING_STORE + COMMITTING_STORE_SPAN.
constexpr uint32_t FIRST_COMMITTING_STORE = voice_register_address(0, VOICE_FREQUENCY_HIGH);
constexpr uint32_t COMMITTING_STORE_SPAN =
    voice_register_address(VOICE_COUNT - 1, VOICE_FREQUENCY_HIGH) - FIRST_COMMITTING_STORE;

// Whether a store at address may commit a tone: a quick range test, true for every committing
// store (committing_voice then says which) and for the few registers between them.
constexpr bool may_commit_tone(uint32_t address) {
    return address - FIRST_COMMITTING_STORE <= COMMITTING_STORE_SPAN;
}

// The voice whose frequency a store at address commits, or -1 for any other address.
constexpr int committing_voice(uint32_t address) {
    for (uint32_t v = 0; v < VOICE_COUNT; v++)
        if (address == voice_register_address(v, VOICE_FREQUENCY_HIGH)) return static_cast<int>(v);
    return -1;
}
