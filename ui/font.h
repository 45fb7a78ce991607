// Glyph atlases: one font size pre-rendered as one texture per byte value.
//
// Built once at start-up on the UI thread and only read afterwards.
#pragma once

#include <SDL.h>
#include <cstddef>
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
// The same from a TrueType font held in memory (fontSize bytes at fontData, which must stay
// valid only during the call).
GlyphAtlas prepTextFromMemory(SDL_Renderer *renderer, uint8_t size, const void *fontData,
                              size_t fontSize, uint8_t r, uint8_t g, uint8_t b, uint8_t a);
// Releases the atlas's textures and surfaces.
void destroyFont(GlyphAtlas *atlas);
// Draws text with the renderer from (x, y), one glyph per cell of (size + 1) pixels, tinted
// colour (the atlas is left untinted); bytes without a glyph leave their cell empty.
void drawGlyphs(SDL_Renderer *renderer, GlyphAtlas *atlas, const char *text, int x, int y,
                SDL_Color colour);

// Whether a picture of glyphs from the atlases (second may be nullptr) is composed on the CPU,
// the glyph surfaces blitted into a surface that is uploaded to texture in one piece, rather
// than drawn by the renderer into texture as a render target. A software rasterizer spends far
// more on thousands of small copies than on their pixels, so the views compose whenever both
// ways give the same pixels: texture is RGBA8888, and every atlas is opaque white with a surface
// of exactly one cell behind each glyph texture it has.
bool composeOnSurface(SDL_Texture *texture, const GlyphAtlas *first, const GlyphAtlas *second);
