// The device globals, and the few functions the memory bus calls to reach a device.
//
// The bus (machine/memory) includes only this header; the SDL work stays behind the functions.
#pragma once

#include <cstdint>

#include "devices/audio.h"
#include "devices/soundregisters.h"

struct SevenSegment;
struct SwitchBank;
struct SDL_Surface;
struct SDL_Texture;

// Displays: value written by the bus, drawn by the frame loop; both under cpu_mutex.
extern SevenSegment displayA, displayB, displayC, displayD, displayE, displayF, displayG, displayH;
// Switch banks: state flipped by clicks, read by the bus; both under cpu_mutex.
extern SwitchBank switchesA, switchesB, switchesC, switchesD;
// The displays A..H and the switch banks A..D in register order, for every loop over them.
extern SevenSegment *const allDisplays[8];
extern SwitchBank *const allSwitchBanks[4];
// Framebuffer: pixels stored by the bus, uploaded by the frame loop; both under cpu_mutex.
extern SDL_Surface *gpuSurf; // 160 x 160 RGBA8888, created at start-up
extern SDL_Texture *gpuTex;  // 160 x 160 streaming texture, created at start-up
extern uint8_t gpuSurfDirty; // 1 when gpuSurf changed since the last upload
// Sound: written by the bus under cpu_mutex, read by the audio callback without it.
extern AudioData audioData;

constexpr uint32_t DISPLAY_BASE = 0xDF12; // displays A..H
constexpr uint32_t SWITCH_BASE = 0xDF20;  // banks A..D, high byte first
constexpr uint32_t FRAMEBUFFER_BASE = 0xEF00;
constexpr uint32_t FRAMEBUFFER_WIDTH = 160;
constexpr uint32_t FRAMEBUFFER_HEIGHT = 160;
constexpr uint32_t FRAMEBUFFER_SIZE = FRAMEBUFFER_WIDTH * FRAMEBUFFER_HEIGHT;

// A store into the sound registers (devices/soundregisters.h): offset is address - SOUND_BASE,
// registers points at memory[SOUND_BASE] (the low bytes the high-byte stores combine with).
void sound_register_store(uint32_t offset, uint8_t value, const uint8_t *registers);
// A store into display register index 0..7.
void display_store(uint32_t index, uint8_t value);
// The 16-bit state of switch bank 0..3.
uint16_t switch_bank_state(uint32_t bank);
// The same state words of banks A..D, read in place by the bus's inline switch loads.
extern const uint16_t *const switchStates[4];
// A store into the framebuffer window: offset = address - 0xEF00 (below 25600). Needs no surface.
void framebuffer_store(uint32_t offset, uint8_t value);
// The RGBA8888 pixel word of an RGB332 byte.
uint32_t rgb332_to_rgba8888(uint8_t value);

// What memory drives, set back to what a memory of zeros means, for a reset that clears memory:
// the eight displays dark, the framebuffer's picture black, the three tone voices silent
// (volume, frequency, waveform and phase 0). The switch states are the user's input and stay;
// the sample queue is left to drain as the audio thread drains it. Under cpu_mutex.
void clear_device_outputs();
