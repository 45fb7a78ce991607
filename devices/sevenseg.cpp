// The seven-segment displays: each display paints the bits of its value into a texture of its
// own and copies that texture into the window every frame.
//
// Every bit drives one part of the picture; nothing here decodes digits. The texture is redrawn
// only when value differs from the value it shows, because a redraw switches the render target.
// This unit draws on the renderer it is handed and never touches the machine.
//
//        a
//      +----+        a = w / 4, b = h / 10
//    f |    | b      top, middle and bottom bars: 2a wide, b high, from x = a
//      +-g--+        side bars: b wide, 3.5 b long, left at x = 0, right at x = 3a + 4
//    e |    | c
//      +----+
//        d
#include "devices/sevenseg.h"

#include <SDL.h>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr SDL_Color BLACK_BACKGROUND = {0, 0, 0, 255};
constexpr SDL_Color CYAN_BACKGROUND = {0, 64, 64, 255}; // bit 7 of value
constexpr SDL_Color SEGMENT_RED = {255, 0, 0, 255};
constexpr uint8_t BACKGROUND_BIT = 0x80;

// Truncates a fractional multiple of the bar thickness toward zero, as the geometry wants.
int bars(double multiple, int b) {
    return static_cast<int>(multiple * b);
}

// The rectangles of bits 0..6 inside area, in the order of the bits.
std::array<SDL_Rect, 7> segment_rects(const SDL_Rect &area) {
    const int a = area.w / 4;
    const int b = area.h / 10;
    const int x = area.x;
    const int y = area.y;
    const int rightX = 3 * a + 4; // one column past a 60-pixel texture: the edge cuts it off
    const int sideLength = bars(3.5, b);
    const int lowerTop = bars(5.5, b);
    return {{
        {a, y, 2 * a, b},                  // 0: a, top
        {rightX, b, b, sideLength},        // 1: b, upper right
        {rightX, lowerTop, b, sideLength}, // 2: c, lower right
        {a, 9 * b, 2 * a, b},              // 3: d, bottom
        {x, lowerTop, b, sideLength},      // 4: e, lower left
        {x, b, b, sideLength},             // 5: f, upper left
        {a, bars(4.5, b), 2 * a, b},       // 6: g, middle
    }};
}

void set_colour(SDL_Renderer *renderer, SDL_Color colour) {
    SDL_SetRenderDrawColor(renderer, colour.r, colour.g, colour.b, colour.a);
}

} // namespace

bool init_seven_segment(SevenSegment *display, SDL_Renderer *renderer, int x, int y, int w, int h) {
    display->localRect = new SDL_Rect{0, 0, w, h};
    display->screenRect = new SDL_Rect{x, y, w, h};
    display->value = 0;
    display->texture =
        SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, w, h);
    if (display->texture == nullptr) {
        fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
        return false;
    }
    update_display_texture(renderer, display);
    return true;
}

void render_seven_segment(SevenSegment *display, SDL_Renderer *renderer) {
    if (display->drawnValue != display->value) {
        display->drawnValue = display->value;
        update_display_texture(renderer, display);
    }
    if (display->texture != nullptr) {
        SDL_RenderCopy(renderer, display->texture, nullptr, display->screenRect);
    }
}

void update_display_texture(SDL_Renderer *renderer, SevenSegment *display) {
    // Without its own texture as the target the picture would land in the window instead.
    if (display->texture == nullptr || SDL_SetRenderTarget(renderer, display->texture) != 0) {
        return;
    }
    render_segment(renderer, display);
    SDL_SetRenderTarget(renderer, nullptr);
}

void render_segment(SDL_Renderer *renderer, SevenSegment *display) {
    const uint8_t value = display->value;
    set_colour(renderer, (value & BACKGROUND_BIT) != 0 ? CYAN_BACKGROUND : BLACK_BACKGROUND);
    SDL_RenderClear(renderer);
    if (display->localRect == nullptr) {
        return;
    }
    set_colour(renderer, SEGMENT_RED);
    const std::array<SDL_Rect, 7> rects = segment_rects(*display->localRect);
    for (size_t bit = 0; bit < rects.size(); ++bit) {
        if ((value >> bit) & 1) {
            SDL_RenderFillRect(renderer, &rects[bit]);
        }
    }
}

void destroy_seven_segment(SevenSegment *display) {
    if (display->texture != nullptr) {
        SDL_DestroyTexture(display->texture);
        display->texture = nullptr;
    }
    delete display->localRect;
    display->localRect = nullptr;
    delete display->screenRect;
    display->screenRect = nullptr;
}
