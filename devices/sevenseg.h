// The eight seven-segment displays: record and drawing trio.
//
// value is written by the memory bus under cpu_mutex; drawing runs on the UI thread.
#pragma once

#include <cstdint>

struct SDL_Rect;
struct SDL_Texture;
struct SDL_Renderer;

struct SevenSegment {
    uint8_t value;        // segment bits a..g (bits 0..6), bit 7 dark cyan background
    uint8_t drawnValue;   // the value the texture shows
    SDL_Rect *localRect;  // {0, 0, w, h}
    SDL_Rect *screenRect; // {x, y, w, h} in the window
    SDL_Texture *texture; // w x h RGBA8888 render target
};

// Creates a display at (x, y) of w x h and draws it once; false when its texture cannot be
// created, told on standard error.
bool init_seven_segment(SevenSegment *display, SDL_Renderer *renderer, int x, int y, int w, int h);
// Redraws the texture when value changed, then copies it to screenRect.
void render_seven_segment(SevenSegment *display, SDL_Renderer *renderer);
// Draws the picture into the display's texture and restores the window as the target.
void update_display_texture(SDL_Renderer *renderer, SevenSegment *display);
// Draws the picture for value into the current render target.
void render_segment(SDL_Renderer *renderer, SevenSegment *display);
void destroy_seven_segment(SevenSegment *display);
