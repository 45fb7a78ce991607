// The four switch banks: record, cell geometry, clicks and drawing trio.
//
// state is changed by clicks and read by the memory bus, both under cpu_mutex.
#pragma once

#include <SDL_rect.h>
#include <cstdint>

struct SDL_Texture;
struct SDL_Renderer;

struct SwitchBank {
    uint16_t state;               // bit k = switch k, 1 = on
    uint16_t drawnState;          // the state the texture shows
    SDL_Rect *localRect;          // {0, 0, w, h}
    SDL_Rect *screenRect;         // {x, y, w, h} in the window
    SDL_Texture *texture;         // w x h RGBA8888 render target
    SDL_Rect cellRects[16];       // cell k in texture coordinates
    SDL_Rect screenCellRects[16]; // cell k in window (logical) coordinates, for clicks
};

// Creates a bank at (x, y) of w x h with switches 0 and 1 on; false when its texture cannot be
// created, told on standard error.
bool init_switches(SwitchBank *bank, SDL_Renderer *renderer, int x, int y, int w, int h);
void generate_switch_rects(SwitchBank *bank);
// Flips every switch whose screen cell intersects area.
void toggle_switch(SDL_Rect area, SwitchBank *bank);
// Redraws the texture when state changed, then copies it to screenRect.
void render_switches_segment(SwitchBank *bank, SDL_Renderer *renderer);
void update_switches_texture(SDL_Renderer *renderer, SwitchBank *bank);
void render_switch_matrix(SDL_Renderer *renderer, SwitchBank *bank);
void destroy_switches_segment(SwitchBank *bank);
