// The device globals and the functions by which the memory bus reaches a device.
//
// The bus calls these with cpu_mutex held. The sound registers are the exception among the
// devices: the audio callback reads them at the same time without the mutex, so they are
// atomics (devices/audio.h). Nothing here draws; drawing belongs to the devices' own units.
#include "devices/peripheraldata.h"

#include <SDL.h>
#include <array>

#include "devices/sevenseg.h"
#include "devices/switches.h"

SevenSegment displayA, displayB, displayC, displayD, displayE, displayF, displayG, displayH;
SwitchBank switchesA, switchesB, switchesC, switchesD;
SDL_Surface *gpuSurf = nullptr;
SDL_Texture *gpuTex = nullptr;
uint8_t gpuSurfDirty = 0;
AudioData audioData;

SevenSegment *const allDisplays[8] = {&displayA, &displayB, &displayC, &displayD,
                                      &displayE, &displayF, &displayG, &displayH};
SwitchBank *const allSwitchBanks[4] = {&switchesA, &switchesB, &switchesC, &switchesD};

namespace {

// RGB332 to RGBA8888: red 0..252 and green 0..252 in steps of 36, blue 0, 85, 170, 255, opaque.
constexpr std::array<uint32_t, 256> RGB332_TO_RGBA8888 = [] {
    std::array<uint32_t, 256> table{};
    for (uint32_t v = 0; v < 256; v++) {
        uint32_t red = (v >> 5) * 36;
        uint32_t green = ((v >> 2) & 7) * 36;
        uint32_t blue = (v & 3) * 85;
        table[v] = red << 24 | green << 16 | blue << 8 | 255;
    }
    return table;
}();

} // namespace

const uint16_t *const switchStates[4] = {&switchesA.state, &switchesB.state, &switchesC.state,
                                         &switchesD.state};

void sound_register_store(uint32_t offset, uint8_t value, const uint8_t *registers) {
    if (offset == SAMPLE_HIGH) {
        pcm_buffer_push(&audioData.pcm, static_cast<uint16_t>(value << 8 | registers[SAMPLE_LOW]));
        return;
    }
    if (offset == SAMPLE_VOLUME) {
        audioData.pcm.volume.store(value, std::memory_order_relaxed);
        return;
    }
    if (offset < VOICE_BASE || offset >= VOICE_BASE + VOICE_COUNT * VOICE_REGISTERS) return;
    ToneChannel &voice = audioData.tones[(offset - VOICE_BASE) / VOICE_REGISTERS];
    switch ((offset - VOICE_BASE) % VOICE_REGISTERS) {
    case VOICE_VOLUME:
        voice.volume.store(value, std::memory_order_relaxed);
        break;
    case VOICE_WAVEFORM:
        voice.waveform.store(value, std::memory_order_relaxed);
        break;
    case VOICE_PHASE:
        voice.phase.store(value, std::memory_order_relaxed);
        break;
    case VOICE_FREQUENCY_HIGH:
        // Committed by the high byte, with whatever low byte the program stored before it.
        voice.frequency.store(static_cast<uint16_t>(value << 8 | registers[offset + 1]),
                              std::memory_order_relaxed);
        break;
    case VOICE_FREQUENCY_LOW: // waits in memory for the high byte
        break;
    }
}

void display_store(uint32_t index, uint8_t value) {
    if (index < 8) allDisplays[index]->value = value;
}

uint16_t switch_bank_state(uint32_t bank) {
    return bank < 4 ? *switchStates[bank] : 0;
}

uint32_t rgb332_to_rgba8888(uint8_t value) {
    return RGB332_TO_RGBA8888[value];
}

// Without a surface (start-up not done, or it failed) there is nothing to colour and nothing to
// upload, so the dirty flag is left alone too: the frame loop never uploads a surface that is
// not there. The byte itself is kept in memory by the bus either way.
void framebuffer_store(uint32_t offset, uint8_t value) {
    if (offset >= FRAMEBUFFER_SIZE || gpuSurf == nullptr) return;
    uint32_t x = offset % FRAMEBUFFER_WIDTH;
    uint32_t y = offset / FRAMEBUFFER_WIDTH;
    if (x >= static_cast<uint32_t>(gpuSurf->w) || y >= static_cast<uint32_t>(gpuSurf->h)) return;
    auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(gpuSurf->pixels) +
                                             static_cast<size_t>(y) * gpuSurf->pitch);
    row[x] = RGB332_TO_RGBA8888[value];
    gpuSurfDirty = 1;
}

void clear_device_outputs() {
    for (SevenSegment *display : allDisplays)
        display->value = 0;
    for (ToneChannel &voice : audioData.tones) {
        voice.volume.store(0, std::memory_order_relaxed);
        voice.frequency.store(0, std::memory_order_relaxed);
        voice.waveform.store(0, std::memory_order_relaxed);
        voice.phase.store(0, std::memory_order_relaxed);
    }
    if (gpuSurf == nullptr) return;
    const uint32_t black = RGB332_TO_RGBA8888[0];
    for (int y = 0; y < gpuSurf->h; y++) {
        auto *row = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(gpuSurf->pixels) +
                                                 static_cast<size_t>(y) * gpuSurf->pitch);
        for (int x = 0; x < gpuSurf->w; x++)
            row[x] = black;
    }
    gpuSurfDirty = 1;
}
