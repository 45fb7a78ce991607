// The switch banks: a 4 x 4 grid of cells per bank, green for a switch that is on and red for one
// that is off, flipped by mouse clicks.
//
// Each bank paints its cells into a texture of its own, only when its state differs from the
// state the texture shows, and copies the texture into the window every frame. Clicks are tested
// against the cells in window coordinates. This unit never touches the machine; the memory bus
// reads state on its own.
//
//   switch k sits in row k / 4, column k % 4      cw = w / 4, ch = h / 4
//   +--+--+--+--+                                 each cell is inset 2 pixels from the top and
//   | 0| 1| 2| 3|                                 left of its cw x ch share, so neighbours are
//   | 4| 5| 6| 7|                                 2 pixels apart and the right and bottom
//   | 8| 9|10|11|                                 edges have no gap
//   |12|13|14|15|
//   +--+--+--+--+
#include "devices/switches.h"

#include <SDL.h>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr SDL_Color BACKGROUND = {0, 0, 0, 255};
constexpr SDL_Color SWITCH_ON = {0, 255, 0, 255};
constexpr SDL_Color SWITCH_OFF = {255, 0, 0, 255};
constexpr uint16_t INITIAL_STATE = 3; // switches 0 and 1 on
constexpr int GRID_SIZE = 4;
constexpr int CELL_INSET = 2;

void set_colour(SDL_Renderer *renderer, SDL_Color colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
}

} // namespace

bool init_switches(SwitchBank *bank, SDL_Renderer *renderer, int x, int y, int w, int h) {
    bank->localRect = new SDL_Rect{0, 0, w, h};
    bank->screenRect = new SDL_Rect{x, y, w, h};
    bank->state = 0;
    bank->texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (bank->texture == nullptr) {
        fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
        return false;
    }
    bank->state = INITIAL_STATE;
    generate_switch_rects(bank);
    // drawnState stays as it was (zero at start-up), so the first frame paints the bank again.
    update_switches_texture(renderer, bank);
    return true;
}

void generate_switch_rects(SwitchBank *bank) {
    if (bank->localRect == nullptr || bank->screenRect == nullptr) {
        return;
    }
    const int cw = bank->localRect->w / GRID_SIZE;
    const int ch = bank->localRect->h / GRID_SIZE;
    for (int r = 0; r < GRID_SIZE; ++r) {
        for (int c = 0; c < GRID_SIZE; ++c) {
            const int k = GRID_SIZE * r + c;
            const int x = cw * c + CELL_INSET;
            const int y = ch * r + CELL_INSET;
            bank->cellRects[k] = {x, y, cw - CELL_INSET, ch - CELL_INSET};
            bank->screenCellRects[k] = {bank->screenRect->x + x, bank->screenRect->y + y,
                                        cw - CELL_INSET, ch - CELL_INSET};
        }
    }
}

void toggle_switch(SDL_Rect area, SwitchBank *bank) {
    // A rectangle of zero width or height intersects nothing, so an empty area flips nothing.
    for (int k = 0; k < 16; ++k) {
        if (SDL_HasIntersection(&area, &bank->screenCellRects[k])) {
            bank->state = static_cast<uint16_t>(bank->state ^ (1u << k));
        }
    }
}

void render_switches_segment(SwitchBank *bank, SDL_Renderer *renderer) {
    if (bank->drawnState != bank->state) {
        bank->drawnState = bank->state;
        update_switches_texture(renderer, bank);
    }
    if (bank->texture != nullptr) {
        SDL_RenderCopy(renderer, bank->texture, nullptr, bank->screenRect);
    }
}

void update_switches_texture(SDL_Renderer *renderer, SwitchBank *bank) {
    // Without its own texture as the target the cells would land in the window instead.
    if (bank->texture == nullptr || SDL_SetRenderTarget(renderer, bank->texture) != 0) {
        return;
    }
    render_switch_matrix(renderer, bank);
    SDL_SetRenderTarget(renderer, nullptr);
}

void render_switch_matrix(SDL_Renderer *renderer, SwitchBank *bank) {
    set_colour(renderer, BACKGROUND);
    SDL_RenderClear(renderer);
    for (int k = 0; k < 16; ++k) {
        set_colour(renderer, ((bank->state >> k) & 1) != 0 ? SWITCH_ON : SWITCH_OFF);
        SDL_RenderFillRect(renderer, &bank->cellRects[k]);
    }
}

void destroy_switches_segment(SwitchBank *bank) {
    if (bank->texture != nullptr) {
        SDL_DestroyTexture(bank->texture);
        bank->texture = nullptr;
    }
    delete bank->localRect;
    bank->localRect = nullptr;
    delete bank->screenRect;
    bank->screenRect = nullptr;
}
