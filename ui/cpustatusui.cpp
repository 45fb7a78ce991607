// The tile row and the status line: two render-target textures summarising the machine, redrawn
// on every state refresh and copied to the window by the frame loop.
//
// Reads the machine record, never changes it. Draws only from the glyph atlases.
//
//   tile i (W x H, W = 4 (N + 1) + 3, H = 2 (N + 1) + (V + 1); N name size, V value size):
//   +---------------------+   x = i W
//   | PCNT                |   name pen at (i W + 4, 4), N x N cells touching each other
//   | 123                 |   value pen at (i W + 4, 8 + N), V x V cells
//   +---------------------+
#include "ui/cpustatusui.h"
#include "ui/layout.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int TILE_CAPACITY = 69; // room in the tile array; the first 23 are filled
constexpr int TILE_COUNT = 23;    // PCNT, SPTR, FLAG, MODE, CYCL, R0 .. R17
constexpr int TILE_MARGIN = 4;
constexpr int NAME_CHARACTERS = 6; // at most this many name glyphs are drawn

// Where a panel is drawn: composed on the CPU in a surface that is then uploaded to the texture
// in one piece, or drawn by the renderer into the texture as a render target, as
// composeOnSurface decides; both ways give the same pixels.
struct Painter {
    SDL_Renderer *renderer;
    SDL_Surface *surface; // the picture being composed, or nullptr to draw on the target
};

// The panels' picture surface: one for both panels (all drawing is on the UI thread), grown to
// the largest and kept to the exit.
SDL_Surface *pictureSurface = nullptr;

// Starts a picture of texture: a cleared surface of its size when the picture is composed on
// the CPU (composeOnSurface decides), else the texture as the render target, cleared.
Painter beginPicture(SDL_Renderer *renderer, SDL_Texture *texture, const GlyphAtlas *first,
                     const GlyphAtlas *second) {
    int w = 0;
    int h = 0;
    if (composeOnSurface(texture, first, second) &&
        SDL_QueryTexture(texture, nullptr, nullptr, &w, &h) == 0) {
        if (pictureSurface != nullptr && (pictureSurface->w < w || pictureSurface->h < h)) {
            if (pictureSurface->w > w) w = pictureSurface->w;
            if (pictureSurface->h > h) h = pictureSurface->h;
            SDL_FreeSurface(pictureSurface);
            pictureSurface = nullptr;
        }
        if (pictureSurface == nullptr)
            pictureSurface = SDL_CreateRGBSurfaceWithFormat(0, w, h, 32, SDL_PIXELFORMAT_RGBA8888);
        if (pictureSurface != nullptr) {
            SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
            const SDL_Rect whole = {0, 0, w, h};
            SDL_SetClipRect(pictureSurface, &whole);
            SDL_FillRect(pictureSurface, &whole, SDL_MapRGBA(pictureSurface->format, 0, 0, 0, 255));
            return Painter{renderer, pictureSurface};
        }
    }
    SDL_SetRenderTarget(renderer, texture);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    return Painter{renderer, nullptr};
}

// Uploads a composed picture to the texture, or gives the window back as the render target.
void endPicture(const Painter &painter, SDL_Texture *texture) {
    if (painter.surface != nullptr) {
        int w = 0;
        int h = 0;
        SDL_QueryTexture(texture, nullptr, nullptr, &w, &h);
        const SDL_Rect whole = {0, 0, w, h};
        SDL_UpdateTexture(texture, &whole, painter.surface->pixels, painter.surface->pitch);
    } else {
        SDL_SetRenderTarget(painter.renderer, nullptr);
    }
}

// An opaque rectangle, filled or as its one-pixel outline.
void fillRect(const Painter &painter, const SDL_Rect &rect, SDL_Color c) {
    if (painter.surface != nullptr) {
        SDL_Rect clipped = rect; // SDL_FillRect clips it
        SDL_FillRect(painter.surface, &clipped,
                     SDL_MapRGBA(painter.surface->format, c.r, c.g, c.b, c.a));
    } else {
        SDL_SetRenderDrawColor(painter.renderer, c.r, c.g, c.b, c.a);
        SDL_RenderFillRect(painter.renderer, &rect);
    }
}

void outlineRect(const Painter &painter, const SDL_Rect &rect, SDL_Color c) {
    if (painter.surface != nullptr) {
        const SDL_Rect sides[4] = {{rect.x, rect.y, rect.w, 1},
                                   {rect.x, rect.y + rect.h - 1, rect.w, 1},
                                   {rect.x, rect.y, 1, rect.h},
                                   {rect.x + rect.w - 1, rect.y, 1, rect.h}};
        for (const SDL_Rect &side : sides)
            fillRect(painter, side, c);
    } else {
        SDL_SetRenderDrawColor(painter.renderer, c.r, c.g, c.b, c.a);
        SDL_RenderDrawRect(painter.renderer, &rect);
    }
}

// Draws text from the atlas at (x, y) into cells of the atlas size, the pen moving by advance;
// a glyph the atlas lacks draws nothing and leaves the pen where it is. At most limit characters.
void drawGlyphs(const Painter &painter, const GlyphAtlas *atlas, const char *text, int limit, int x,
                int y, int advance) {
    for (int i = 0; i < limit && text[i] != 0; i++) {
        const uint8_t byte = static_cast<uint8_t>(text[i]);
        SDL_Texture *glyph = atlas->textures[byte];
        if (glyph == nullptr) continue;
        SDL_Rect cell = {x, y, atlas->size, atlas->size};
        if (painter.surface != nullptr)
            SDL_BlitSurface(atlas->surfaces[byte], nullptr, painter.surface, &cell);
        else
            SDL_RenderCopy(painter.renderer, glyph, nullptr, &cell);
        x += advance;
    }
}

// Creates a w x h RGBA8888 render target; nullptr after printing why.
SDL_Texture *createTarget(SDL_Renderer *renderer, int w, int h) {
    SDL_Texture *texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (texture == nullptr) fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
    return texture;
}

constexpr SDL_Color PANEL_GREY = {TILE_PANEL.r, TILE_PANEL.g, TILE_PANEL.b, 255};
constexpr SDL_Color OUTLINE_WHITE = {255, 255, 255, 255};

} // namespace

void getStats(CpuState *cpu, StatusTile **tiles, int *count) {
    if (cpu == nullptr || tiles == nullptr || count == nullptr) return;
    if (*tiles != nullptr) {
        free(*tiles);
        *tiles = nullptr;
    }
    *tiles = static_cast<StatusTile *>(calloc(TILE_CAPACITY, sizeof(StatusTile)));
    if (*tiles == nullptr) return;
    StatusTile *t = *tiles;
    const struct {
        const char *name;
        uint32_t value;
    } counters[5] = {{"PCNT", cpu->pc},
                     {"SPTR", cpu->sp},
                     {"FLAG", cpu->flags},
                     {"MODE", cpu->mode},
                     {"CYCL", cpu->cycles}};
    for (int i = 0; i < 5; i++) {
        snprintf(t[i].name, sizeof t[i].name, "%s", counters[i].name);
        t[i].value = counters[i].value;
    }
    for (int r = 0; r < 18; r++) {
        snprintf(t[5 + r].name, sizeof t[5 + r].name, "R%d", r);
        t[5 + r].value = cpu->regs[r];
    }
    *count = TILE_COUNT;
}

namespace {

// A tile's width and height in pixels, from the glyph sizes of its name and its value.
SDL_Point tileSize(const GlyphAtlas *nameAtlas, const GlyphAtlas *valueAtlas) {
    const int n = nameAtlas->size;
    return {4 * (n + 1) + 3, 2 * (n + 1) + (valueAtlas->size + 1)};
}

// Tile i of the row, w x h pixels at x = i * w: its panel, outline, name and value.
void drawTile(const Painter &painter, const StatusTile &tile, int i, GlyphAtlas *nameAtlas,
              GlyphAtlas *valueAtlas) {
    const int n = nameAtlas->size;
    const int v = valueAtlas->size;
    const auto [w, h] = tileSize(nameAtlas, valueAtlas);
    SDL_Rect box = {i * w, 0, w, h};
    fillRect(painter, box, PANEL_GREY);
    outlineRect(painter, box, OUTLINE_WHITE);
    drawGlyphs(painter, nameAtlas, tile.name, NAME_CHARACTERS, i * w + TILE_MARGIN, TILE_MARGIN, n);
    char value[12];
    tileValueText(tile.value, (w - TILE_MARGIN - 1) / v, value, sizeof value);
    drawGlyphs(painter, valueAtlas, value, sizeof value, i * w + TILE_MARGIN,
               TILE_MARGIN + TILE_MARGIN + n, v);
}

} // namespace

void renderVals(CpuState *cpu, GlyphAtlas *nameAtlas, GlyphAtlas *valueAtlas,
                SDL_Renderer *renderer, SDL_Texture **texture) {
    StatusTile *tiles = nullptr;
    int count = 0;
    getStats(cpu, &tiles, &count);
    const auto [w, h] = tileSize(nameAtlas, valueAtlas);
    // A first call without tiles has nothing to size the texture by; the next one makes it.
    if (*texture == nullptr && count > 0) *texture = createTarget(renderer, count * w, h);
    if (*texture == nullptr) {
        free(tiles);
        return;
    }
    const Painter painter = beginPicture(renderer, *texture, nameAtlas, valueAtlas);
    for (int i = 0; i < count; i++)
        drawTile(painter, tiles[i], i, nameAtlas, valueAtlas);
    endPicture(painter, *texture);
    free(tiles);
}

SDL_Rect renderChangedVals(CpuState *cpu, GlyphAtlas *nameAtlas, GlyphAtlas *valueAtlas,
                           SDL_Renderer *renderer, SDL_Texture **texture, TileRowShown *shown) {
    StatusTile *tiles = nullptr;
    int count = 0;
    getStats(cpu, &tiles, &count);
    const auto [w, h] = tileSize(nameAtlas, valueAtlas);
    SDL_Rect redrawn = {0, 0, 0, 0};
    const bool fresh = *texture == nullptr;
    if (fresh || !shown->valid || count != TILE_COUNT ||
        !composeOnSurface(*texture, nameAtlas, valueAtlas)) {
        // A new texture, a row never drawn whole, or one the renderer draws: all of it.
        renderVals(cpu, nameAtlas, valueAtlas, renderer, texture);
        shown->valid = *texture != nullptr && count == TILE_COUNT;
        for (int i = 0; i < count && i < TILE_COUNT; i++)
            shown->values[i] = tiles[i].value;
        if (*texture != nullptr)
            SDL_QueryTexture(*texture, nullptr, nullptr, &redrawn.w, &redrawn.h);
        free(tiles);
        return redrawn;
    }
    int first = count;
    int last = -1;
    for (int i = 0; i < count; i++)
        if (tiles[i].value != shown->values[i]) {
            if (first == count) first = i;
            last = i;
        }
    if (last < 0) {
        free(tiles);
        return redrawn;
    }
    // The tiles from the first changed one to the last are composed and uploaded in one piece.
    redrawn = {first * w, 0, (last - first + 1) * w, h};
    const Painter painter = beginPicture(renderer, *texture, nameAtlas, valueAtlas);
    if (painter.surface == nullptr) {
        // No surface to compose on: beginPicture made the texture the target; all of it then.
        endPicture(painter, *texture);
        renderVals(cpu, nameAtlas, valueAtlas, renderer, texture);
        for (int i = 0; i < count; i++)
            shown->values[i] = tiles[i].value;
        SDL_QueryTexture(*texture, nullptr, nullptr, &redrawn.w, &redrawn.h);
        free(tiles);
        return {0, 0, redrawn.w, redrawn.h};
    }
    for (int i = first; i <= last; i++) {
        drawTile(painter, tiles[i], i, nameAtlas, valueAtlas);
        shown->values[i] = tiles[i].value;
    }
    const SDL_Surface *surface = painter.surface;
    const auto *pixels = static_cast<const uint8_t *>(surface->pixels) +
                         redrawn.y * surface->pitch + redrawn.x * surface->format->BytesPerPixel;
    SDL_UpdateTexture(*texture, &redrawn, pixels, surface->pitch);
    free(tiles);
    return redrawn;
}

void tileValueText(uint32_t value, int maxCharacters, char *text, size_t size) {
    snprintf(text, size, "%u", value);
    if (static_cast<int>(strlen(text)) <= maxCharacters) return;
    // A cycle count of seven digits would run into the next tile; three digits and a unit fit.
    constexpr struct {
        uint32_t size;
        char letter;
    } units[3] = {{1000000000u, 'G'}, {1000000u, 'M'}, {1000u, 'K'}};
    for (const auto &unit : units) {
        if (value < unit.size) continue;
        const uint32_t whole = value / unit.size;
        const uint32_t rest = value % unit.size;
        if (whole >= 100)
            snprintf(text, size, "%u%c", whole, unit.letter);
        else if (whole >= 10)
            snprintf(text, size, "%u.%u%c", whole, rest / (unit.size / 10), unit.letter);
        else
            snprintf(text, size, "%u.%02u%c", whole, rest / (unit.size / 100), unit.letter);
        return;
    }
}

void statusText(uint8_t mode, char *text) {
    const char *state = (mode & MODE_ERROR)   ? "ERR "
                        : (mode & MODE_HALT)  ? "HLT "
                        : (mode & MODE_PAUSE) ? "PAU "
                                              : "RUN ";
    const char *loop = (mode & MODE_LOOP) ? "LOOP " : "ONCE ";
    const uint8_t pace = speedOf(mode);
    const char *speed = pace == MODE_STEP     ? "STP"
                        : pace == MODE_SECOND ? "SEC"
                        : pace == MODE_FRAME  ? "FRM"
                                              : "BRR";
    memset(text, 0, 20);
    snprintf(text, 20, "%s%s%s", state, loop, speed);
}

void renderState(CpuState *cpu, GlyphAtlas *atlas, SDL_Renderer *renderer, SDL_Texture **texture) {
    char text[20];
    statusText(cpu->mode, text);
    const int length = static_cast<int>(strlen(text));
    const int cell = atlas->size + 1;
    const int w = cell * length;
    const int h = cell;
    if (*texture == nullptr) *texture = createTarget(renderer, w, h);
    if (*texture == nullptr) return;
    const Painter painter = beginPicture(renderer, *texture, atlas, atlas);
    SDL_Rect all = {0, 0, w, h};
    fillRect(painter, all, PANEL_GREY);
    drawGlyphs(painter, atlas, text, length, 0, 0, cell);
    endPicture(painter, *texture);
}
