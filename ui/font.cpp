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

// The atlas of an opened font (or of none: every glyph but the blank one absent); closes it.
GlyphAtlas atlasFromFont(SDL_Renderer *renderer, TTF_Font *font, uint8_t size, uint8_t r, uint8_t g,
                         uint8_t b, uint8_t a) {
    GlyphAtlas atlas{};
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

} // namespace

GlyphAtlas prepText(SDL_Renderer *renderer, uint8_t size, const char *fontPath, uint8_t r,
                    uint8_t g, uint8_t b, uint8_t a) {
    return atlasFromFont(renderer, TTF_OpenFont(fontPath, size), size, r, g, b, a);
}

GlyphAtlas prepTextFromMemory(SDL_Renderer *renderer, uint8_t size, const void *fontData,
                              size_t fontSize, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    // The stream reads the bytes in place; the font closes it when it is closed.
    SDL_RWops *stream = SDL_RWFromConstMem(fontData, static_cast<int>(fontSize));
    TTF_Font *font = stream != nullptr ? TTF_OpenFontRW(stream, 1, size) : nullptr;
    return atlasFromFont(renderer, font, size, r, g, b, a);
}

namespace {

// Whether every glyph of the atlas can be blitted as it is copied: opaque white, a surface of
// exactly one cell behind each glyph texture.
bool blittable(const GlyphAtlas *atlas) {
    const SDL_Color c = atlas->color;
    if (c.r != 255 || c.g != 255 || c.b != 255 || c.a != 255) return false;
    for (int v = 0; v < 256; v++) {
        if (atlas->textures[v] == nullptr) continue;
        const SDL_Surface *glyph = atlas->surfaces[v];
        if (glyph == nullptr || glyph->w != atlas->size || glyph->h != atlas->size) return false;
    }
    return true;
}

} // namespace

bool composeOnSurface(SDL_Texture *texture, const GlyphAtlas *first, const GlyphAtlas *second) {
    Uint32 format = 0;
    if (texture == nullptr || SDL_QueryTexture(texture, &format, nullptr, nullptr, nullptr) != 0 ||
        format != SDL_PIXELFORMAT_RGBA8888)
        return false;
    return blittable(first) && (second == nullptr || blittable(second));
}

void destroyFont(GlyphAtlas *atlas) {
    for (int v = 1; v < 256; v++) {
        if (atlas->textures[v] != nullptr) SDL_DestroyTexture(atlas->textures[v]);
        if (atlas->surfaces[v] != nullptr) SDL_FreeSurface(atlas->surfaces[v]);
    }
}

void drawGlyphs(SDL_Renderer *renderer, GlyphAtlas *atlas, const char *text, int x, int y,
                SDL_Color colour) {
    const int cell = atlas->size + 1;
    for (; *text != '\0'; text++, x += cell) {
        SDL_Texture *glyph = atlas->textures[static_cast<unsigned char>(*text)];
        if (glyph == nullptr) continue;
        SDL_SetTextureColorMod(glyph, colour.r, colour.g, colour.b);
        SDL_Rect at = {x, y, atlas->size, atlas->size};
        SDL_RenderCopy(renderer, glyph, nullptr, &at);
        SDL_SetTextureColorMod(glyph, 255, 255, 255);
    }
}
