// Glyph atlases: every byte value of one font size rendered once into its own texture, so that
// drawing text later is nothing but texture copies into square cells.
//
// Uses the renderer and the text library only at start-up; nothing here knows about the views
// that draw from the atlas.
#include "ui/font.h"

#include <SDL_ttf.h>

namespace {

// Byte 173 (the soft hyphen) has no visible shape; the atlas gets a blank square for it.
constexpr int BLANK_GLYPH = 173;

} // namespace

GlyphAtlas prepText(SDL_Renderer *renderer, uint8_t size, const char *fontPath, uint8_t r,
                    uint8_t g, uint8_t b, uint8_t a) {
    GlyphAtlas atlas{};
    TTF_Font *font = TTF_OpenFont(fontPath, size);
    atlas.size = size;
    atlas.color = SDL_Color{r, g, b, a};
    for (int v = 1; v < 256; v++) {
        SDL_Surface *surface = nullptr;
        if (v == BLANK_GLYPH) {
            // Masks 0: the layer's default 32-bit RGB layout, every pixel zero.
            surface = SDL_CreateRGBSurface(0, size, size, 32, 0, 0, 0, 0);
        } else if (font != nullptr) {
            // The text renderer reads the string as Latin-1, so bytes 128..255 get their own
            // glyphs too.
            const char text[2] = {static_cast<char>(v), 0};
            surface = TTF_RenderText_Solid(font, text, atlas.color);
        }
        atlas.surfaces[v] = surface;
        if (surface != nullptr) atlas.textures[v] = SDL_CreateTextureFromSurface(renderer, surface);
    }
    if (font != nullptr) TTF_CloseFont(font);
    return atlas;
}

void destroyFont(GlyphAtlas *atlas) {
    for (int v = 1; v < 256; v++) {
        if (atlas->textures[v] != nullptr) SDL_DestroyTexture(atlas->textures[v]);
        if (atlas->surfaces[v] != nullptr) SDL_FreeSurface(atlas->surfaces[v]);
    }
}
