// Glyph atlases: one font size pre-rendered as one texture per byte value.
//
// Built once at start-up on the UI thread and only read afterwards.
#pragma once

#include <SDL.h>
#include <cstdint>

struct GlyphAtlas {
    SDL_Texture *textures[256]; // textures[v] draws byte v; slot 0 stays empty
    SDL_Surface *surfaces[256]; // the surfaces the textures were made from
    uint8_t size;               // pixel size, also the side of every glyph cell
    SDL_Color color;            // colour the glyphs were rendered in
};

// Renders bytes 1..255 of the font at size pixels in the colour; glyphs that cannot be made
// (or a font that cannot be opened) stay absent.
GlyphAtlas prepText(SDL_Renderer *renderer, uint8_t size, const char *fontPath, uint8_t r,
                    uint8_t g, uint8_t b, uint8_t a);
// Releases the atlas's textures and surfaces.
void destroyFont(GlyphAtlas *atlas);
