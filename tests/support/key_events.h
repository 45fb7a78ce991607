// Key events as SDL's X11 back end delivers them, pushed onto SDL's queue for the real event
// handling to read: for the window harness (window_fixture.h) and for the benchmarks that drive
// the real window without GoogleTest.
#pragma once

#include <SDL.h>

#include <cstdint>

namespace orlet_test {

// Pushes a key event of type SDL_KEYDOWN or SDL_KEYUP for key with the modifier mask (KMOD_LCTRL,
// KMOD_LSHIFT, ...) to window; false when SDL's queue refused it (SDL_GetError says why).
inline bool pushKeyEvent(SDL_Window *window, uint32_t type, SDL_Keycode key,
                         uint16_t modifiers = KMOD_NONE) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(window);
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = SDL_GetScancodeFromKey(key);
    event.key.keysym.mod = modifiers;
    return SDL_PushEvent(&event) == 1;
}

} // namespace orlet_test
