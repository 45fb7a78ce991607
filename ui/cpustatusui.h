// The tile row (pc, sp, flags, mode, cycles, R0..R17) and the status line.
//
// UI thread only, with cpu_mutex held.
#pragma once

#include <SDL.h>
#include <cstdint>

#include "machine/memory.h"
#include "ui/font.h"

struct StatusTile {
    char name[5];   // label, at most 4 characters
    uint32_t value; // shown in decimal
};

// Builds the 23 tiles into a fresh heap array (freeing *tiles first); count receives 23.
void getStats(CpuState *cpu, StatusTile **tiles, int *count);
// Redraws the tile row into *texture, creating it on first use.
void renderVals(CpuState *cpu, GlyphAtlas *nameAtlas, GlyphAtlas *valueAtlas,
                SDL_Renderer *renderer, SDL_Texture **texture);
// Redraws the status line ("HLT ONCE SEC" and the like) into *texture, creating it on first use.
void renderState(CpuState *cpu, GlyphAtlas *atlas, SDL_Renderer *renderer, SDL_Texture **texture);
// The text of a tile value that has room for maxCharacters glyphs: the decimal number when it
// fits, else three significant digits before K, M or G (1.23M, 12.3M, 123M, 1.23G), cut, never
// rounded up. Writes at most size bytes with the zero.
void tileValueText(uint32_t value, int maxCharacters, char *text, size_t size);
// The 12-character status text for a mode byte, written into text (at least 20 bytes).
void statusText(uint8_t mode, char *text);
