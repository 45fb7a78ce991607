// The shell without a window: a software renderer drawing into a plain surface of the canvas's
// size, glyph atlases of the start-up's sizes without glyphs (the panes draw empty cells), and
// the two editors as start-up makes them (initEditors). For the tests and fuzz targets that
// drive the shell's own functions (keys, loads, assembling) without an X server.
//
//     orlet_test::HeadlessShell shell;
//     ASSERT_TRUE(shell.open()) << SDL_GetError();   // renderer and atlases
//     ASSERT_TRUE(shell.makeEditors());              // editors[0] and editors[1]
//     ...
//     shell.destroyEditors();
//     shell.close();
#pragma once

#include <SDL.h>

#include "app/main.h"
#include "app/testhooks.h"

namespace orlet_test {

struct HeadlessShell {
    SDL_Surface *surface = nullptr;

    // The renderer (the shell's global) on a fresh surface, and the three atlases; false when
    // SDL could not make them (SDL_GetError says why).
    bool open() {
        surface = SDL_CreateRGBSurfaceWithFormat(0, SCREEN_WIDTH, SCREEN_HEIGHT, 32,
                                                 SDL_PIXELFORMAT_RGBA8888);
        if (surface == nullptr) return false;
        renderer = SDL_CreateSoftwareRenderer(surface);
        if (renderer == nullptr) return false;
        const uint8_t sizes[3] = {16, 12, 8};
        for (int i = 0; i < 3; ++i) {
            fonts[i] = GlyphAtlas{};
            fonts[i].size = sizes[i];
            fonts[i].color = SDL_Color{255, 255, 255, 255};
        }
        return true;
    }

    // The editors as start-up makes them.
    bool makeEditors() { return initEditors(); }

    void destroyEditors() {
        destroy_editor(&editors[0]);
        destroy_editor(&editors[1]);
        editors[0] = Editor{};
        editors[1] = Editor{};
    }

    // The textures the refreshes made, the renderer and the surface.
    void close() {
        for (SDL_Texture **texture : {&cpuStatsTexture, &cpuStateTexture}) {
            if (*texture != nullptr) SDL_DestroyTexture(*texture);
            *texture = nullptr;
        }
        if (renderer != nullptr) SDL_DestroyRenderer(renderer);
        renderer = nullptr;
        if (surface != nullptr) SDL_FreeSurface(surface);
        surface = nullptr;
    }
};

} // namespace orlet_test
