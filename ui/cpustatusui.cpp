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

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int TILE_CAPACITY = 69; // room in the tile array; the first 23 are filled
constexpr int TILE_COUNT = 23;    // PCNT, SPTR, FLAG, MODE, CYCL, R0 .. R17
constexpr int TILE_MARGIN = 4;
constexpr int NAME_CHARACTERS = 6; // at most this many name glyphs are drawn

// Draws text from the atlas at (x, y) into cells of the atlas size, the pen moving by advance;
// a glyph the atlas lacks draws nothing and leaves the pen where it is. At most limit characters.
void drawGlyphs(SDL_Renderer *renderer, const GlyphAtlas *atlas, const char *text, int limit, int x,
                int y, int advance) {
    for (int i = 0; i < limit && text[i] != 0; i++) {
        SDL_Texture *glyph = atlas->textures[static_cast<uint8_t>(text[i])];
        if (glyph == nullptr) continue;
        SDL_Rect cell = {x, y, atlas->size, atlas->size};
        SDL_RenderCopy(renderer, glyph, nullptr, &cell);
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

void renderVals(CpuState *cpu, GlyphAtlas *nameAtlas, GlyphAtlas *valueAtlas,
                SDL_Renderer *renderer, SDL_Texture **texture) {
    StatusTile *tiles = nullptr;
    int count = 0;
    getStats(cpu, &tiles, &count);
    const int n = nameAtlas->size;
    const int v = valueAtlas->size;
    const int w = 4 * (n + 1) + 3;
    const int h = 2 * (n + 1) + (v + 1);
    // A first call without tiles has nothing to size the texture by; the next one makes it.
    if (*texture == nullptr && count > 0) *texture = createTarget(renderer, count * w, h);
    if (*texture == nullptr) {
        free(tiles);
        return;
    }
    SDL_SetRenderTarget(renderer, *texture);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    for (int i = 0; i < count; i++) {
        SDL_Rect tile = {i * w, 0, w, h};
        SDL_SetRenderDrawColor(renderer, 50, 50, 50, 255);
        SDL_RenderFillRect(renderer, &tile);
        SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
        SDL_RenderDrawRect(renderer, &tile);
        drawGlyphs(renderer, nameAtlas, tiles[i].name, NAME_CHARACTERS, i * w + TILE_MARGIN,
                   TILE_MARGIN, n);
        char value[12];
        snprintf(value, sizeof value, "%u", tiles[i].value);
        drawGlyphs(renderer, valueAtlas, value, sizeof value, i * w + TILE_MARGIN,
                   TILE_MARGIN + TILE_MARGIN + n, v);
    }
    SDL_SetRenderTarget(renderer, nullptr);
    free(tiles);
}

void statusText(uint8_t mode, char *text) {
    const char *state = (mode & MODE_ERROR)   ? "ERR "
                        : (mode & MODE_HALT)  ? "HLT "
                        : (mode & MODE_PAUSE) ? "PAU "
                                              : "RUN ";
    const char *loop = (mode & MODE_LOOP) ? "LOOP " : "ONCE ";
    const char *speed = (mode & MODE_STEP)     ? "STP"
                        : (mode & MODE_SECOND) ? "SEC"
                        : (mode & MODE_FRAME)  ? "FRM"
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
    SDL_SetRenderTarget(renderer, *texture);
    SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
    SDL_RenderClear(renderer);
    SDL_Rect all = {0, 0, w, h};
    SDL_SetRenderDrawColor(renderer, 50, 50, 50, 255);
    SDL_RenderFillRect(renderer, &all);
    drawGlyphs(renderer, atlas, text, length, 0, 0, cell);
    SDL_SetRenderTarget(renderer, nullptr);
}
