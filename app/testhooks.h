// What the tests (and the benchmarks) reach into beside the shell's face (app/main.h): the
// pieces of a frame on their own, the worker's body and its clock, the clocks of the session
// and the autosave writer, and the editors as start-up makes them.
#pragma once

#include <SDL.h>
#include <cstdint>

#include "app/composer.h"
#include "app/main.h"

// The UI-side stepping rule, with cpu_mutex held and frames already advanced by this frame.
// Instead of refreshing the views itself it captures what the refresh shows for
// refreshShownState; true when it stepped. A stopped machine whose state moved on since the
// last refresh (the worker ran into HLT, BRK or an error) is captured once so that it is shown.
bool stepFromFrame();
// The refresh of the last captured state (tiles, status line, visible dump), if one is due; UI
// thread, no lock needed. Any updateState in between supersedes it.
void refreshShownState();
// The two editors as start-up makes them, on renderer: the code editor in fonts[1] and in its
// words' colours, the memory view in fonts[2], at their places (ui/layout.h). False after a
// failure told on standard error.
bool initEditors();

// The CPU worker's thread body: iterations until running is found cleared; returns nullptr.
void *cpu_loop(void *arg);
// Sleeps ms milliseconds.
void msleep(uint32_t ms);

// Maps keypad key codes onto the keys they stand for; 0 for keys that stand for none.
SDL_Keycode ConvertKPToNonKP(SDL_Keycode keyCode);

// The clock of the autosave, SDL's millisecond ticks; replaceable by tests.
extern uint64_t (*sessionTicks)();
// The autosave writer's fsync; replaceable by tests (a slow disk).
extern int (*autosaveSync)(int fd);
