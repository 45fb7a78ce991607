// The application shell: start-up, the frame loop, the CPU worker, input and files.
//
// One header for the whole shell; its units are app/shell (start-up, frames, worker, refresh),
// app/input (events, key bindings, assembling) and app/files (source and memory files).
#pragma once

#include <SDL.h>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "ui/font.h"
#include "ui/texteditor.h"

constexpr int SCREEN_WIDTH = 1280;
constexpr int SCREEN_HEIGHT = 720;
constexpr int targetFPS = 60;
constexpr uint32_t delayNeeded = 16; // frame budget in milliseconds

extern std::atomic<uint8_t> running; // cleared by the UI thread on quit; the worker reads it
extern uint8_t cursor;               // caret blink phase; UI thread only
extern std::mutex cpu_mutex;         // guards cpu, the device state and the views
extern std::thread cpu_thread;       // the CPU worker
extern uint32_t frames;              // frames presented; UI thread only
extern SDL_Window *window;           // the application window
extern SDL_Renderer *renderer;       // its renderer; UI thread only
extern GlyphAtlas fonts[3];          // 16, 12 and 8 pixel white glyphs; read-only after init
extern Editor editors[2];            // code editor and memory view; UI thread, under cpu_mutex
extern int activeEditorIndex;        // focused editor; UI thread only
extern SDL_Texture *cpuStatsTexture; // tile row, made by the first refresh
extern SDL_Texture *cpuStateTexture; // status line, made by the first refresh

// Start-up: window, renderer, audio, devices, atlases, editors, first assembly. 0 on success,
// 1 after a reported failure.
int init();
// Draws one frame, then advances frames and the caret blink.
void render();
// Sleeps ms milliseconds.
void msleep(uint32_t ms);
// The CPU worker's thread body.
void *cpu_loop(void *arg);

// Refreshes the tiles, the status line and the memory view (whole, or its visible window).
void updateState(bool full);

// The pieces of main, each usable on its own (the window tests drive them frame by frame).
//
// Starts the CPU worker on cpu_loop; false (after one line on standard error) when the thread
// cannot be created.
bool startWorker();
// Runs frames until running is cleared, sleeping out each 16 ms frame.
void frameLoop();
// One frame without the sleep: lock, drain the events through processEvent, draw the frame and
// advance frames, apply the UI-side stepping rule, unlock; then the refresh after the step and
// the present, which need no lock since only this thread touches views and renderer.
void runFrame();
// The UI-side stepping rule, with cpu_mutex held and frames already advanced by this frame.
// Instead of refreshing the views itself it captures what the refresh shows (captureShownState)
// for refreshShownState; true when it stepped. A stopped machine whose state moved on since the
// last refresh (the worker ran into HLT, BRK or an error) is captured once so that it is shown.
bool stepFromFrame();
// Copies what a refresh shows (counters, registers, mode, the memory view's rows); cpu_mutex held.
void captureShownState();
// The refresh of the last captured state (tiles, status line, visible dump), if one is due; UI
// thread, no lock needed. Any updateState in between supersedes it.
void refreshShownState();
// Everything render draws, without presenting and without advancing frames or the caret blink.
void drawFrame();
// Advances frames and inverts the caret blink on every 60th frame.
void advanceFrame();
// Releases what init created and joins the worker; prints the layer's last error on stdout.
void shutdown();
// The speed that decides the pace of mode: MODE_STEP, MODE_SECOND or MODE_FRAME (the first of
// them that is set), or 0 for full speed.
uint8_t speedOf(uint8_t mode);

// Takes cpu_mutex for the UI thread. At full speed the worker relocks the mutex right after each
// release; it checks this hand-off after every release and waits until the UI thread holds the
// lock, so a frame never waits more than one instruction. A worker already waiting for the lock
// gets one turn first, so back-to-back frames leave it steps too.
void lockForFrame();
// One iteration of the worker: lock, step when the machine runs, unlock once, then sleep as the
// speed asks. mark is the frame-speed pacing mark, in ticks of workerTicks.
void cpu_loop_iteration(uint64_t *mark);
// The worker's clock and sleep: SDL's millisecond ticks and msleep, replaceable by tests that
// check the pacing without waiting.
extern uint64_t (*workerTicks)();
extern void (*workerSleep)(uint32_t ms);

// Handles one event with cpu_mutex held; 0 for a quit request, 1 otherwise.
int processEvent(SDL_Event *event);
// Maps keypad key codes onto the keys they stand for; 0 for keys that stand for none.
SDL_Keycode ConvertKPToNonKP(SDL_Keycode keyCode);
// Assembles the code editor's text (clearing the machine first when reset is set) and
// refreshes every view.
void compile(uint8_t reset);

// Ctrl+S: saves the code editor's text as "orlet<time>.qsm"; with withMemoryImage (Ctrl+Shift+S)
// also writes memory to "orlet<time>.mem". A failed save leaves what was on disk untouched.
void save_source_file(bool withMemoryImage);
// Ctrl+L: loads "<first word of the caret line, lower-cased>.qsm" into the code editor.
void load_source_file();
// Reads a whole file into a malloc'ed zero-terminated buffer, or nullptr after printing why.
char *read_file_as_string(const char *path);
