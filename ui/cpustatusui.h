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
// What the tile row's texture shows, tile by tile, so that a refresh redraws only the tiles that
// changed (valid is false until a whole row was drawn).
struct TileRowShown {
    bool valid = false;
    uint32_t values[23] = {};
};
// renderVals for the tiles whose values differ from *shown (every tile when *shown is not valid
// or the texture is new), recording what the texture then shows in *shown. The redrawn tiles
// lie in the rectangle of the texture returned (empty when no tile changed), the rest of the
// texture is left as it was; the same pixels as renderVals.
SDL_Rect renderChangedVals(CpuState *cpu, GlyphAtlas *nameAtlas, GlyphAtlas *valueAtlas,
                           SDL_Renderer *renderer, SDL_Texture **texture, TileRowShown *shown);
// Redraws the status line ("HLT ONCE SEC" and the like) into *texture, creating it on first use.
void renderState(CpuState *cpu, GlyphAtlas *atlas, SDL_Renderer *renderer, SDL_Texture **texture);
// The text of a tile value that has room for maxCharacters glyphs: the decimal number when it
// fits, else three significant digits before K, M or G (1.23M, 12.3M, 123M, 1.23G), cut, never
// rounded up. Writes at most size bytes with the zero.
void tileValueText(uint32_t value, int maxCharacters, char *text, size_t size);
// The 12-character status text for a mode byte, written into text (at least 20 bytes).
void statusText(uint8_t mode, char *text);
