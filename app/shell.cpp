// The shell's spine: the application globals, start-up, the frame (events, the UI-side step, the
// refresh of the views) and the shutdown.
//
// Two threads share the machine under cpu_mutex: the UI thread (events, drawing, the UI-side
// step, every view refresh) and the worker (app/worker: steps only, never draws). The UI thread
// holds the lock, through a FrameLock, only while it reads the machine: drawing is queued then
// and rasterized at the present, after the release, and the refresh after a UI-side step draws
// from a copy taken under the lock. The frame loop's own state is one record, reset by init and
// by shutdown. The audio device's thread reads the sound unit without the lock. Key handling and
// assembling live in app/input, files in app/files.
//
// A frame is drawn by the frame composer (app/composer): whole, or where the window keeps its
// picture only where something changed, and not at all when nothing did.
//
// The places are in ui/layout.h:
//
//   (0,0) tiles (9,0) ...................................................... 1280
//   status line (100,46)         framebuffer (544,50) 160x160  message line (696,37) 580x36
//   line numbers  code editor    displays A-D (516..681, 240)  memory view (738,80)
//   (4..39)       (46,80)        displays E-H (516..681, 375)  59 x 70 lines
//                 35 x 48 lines  switches A,B (536/646, 500)
//                                switches C,D (536/646, 610)                   720
#include "app/datafiles.h"
#include "app/main.h"
#include "app/prompt.h"
#include "app/testhooks.h"

#include <SDL_ttf.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/audio.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/memory.h"
#include "text/editorlayout.h"
#include "text/hexdump.h"
#include "ui/cpustatusui.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

uint8_t cursor = 1;
uint32_t frames = 0;
SDL_Window *window = nullptr;
SDL_Renderer *renderer = nullptr;
GlyphAtlas fonts[3];
Editor editors[2];
int activeEditorIndex = 0;
SDL_Texture *cpuStatsTexture = nullptr;
SDL_Texture *cpuStateTexture = nullptr;
bool windowKeepsPicture = false;

namespace {

constexpr uint32_t FRAMES_PER_SECOND_STEP = 60;
constexpr uint32_t FRAMES_PER_BLINK = 60;

[[maybe_unused]] constexpr SDL_Color BACKGROUND = {WINDOW_BACKGROUND.r, WINDOW_BACKGROUND.g,
                                                   WINDOW_BACKGROUND.b, 255};

SDL_GLContext glContext = nullptr;

// True when the user chose the audio driver (SDL_AUDIODRIVER, or the hint set in the program).
bool audioDriverNamed() {
    const char *named = SDL_GetHint(SDL_HINT_AUDIODRIVER);
    return named != nullptr && named[0] != '\0';
}

// Set when the audio subsystem could not start at all and no driver was named.
bool audioSubsystemMissing = false;
std::string audioMissingWhy;
std::string silentStart; // what the message line says about a start without sound

SDL_AudioDeviceID openOutput() {
    SDL_AudioSpec wanted{};
    wanted.freq = AUDIO_SAMPLE_RATE;
    wanted.format = AUDIO_F32LSB;
    wanted.channels = 1;
    wanted.samples = AUDIO_BUFFER_SAMPLES;
    wanted.callback = audio_callback;
    wanted.userdata = &audioData;
    return SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
}

// A machine without any sound output (a virtual machine, a remote desktop) still runs the
// program: SDL's dummy driver takes the samples and plays them nowhere. Only when the user left
// the driver to SDL; a driver the user named that fails is an error.
SDL_AudioDeviceID openSilentOutput(const std::string &why) {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    SDL_SetHint(SDL_HINT_AUDIODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return 0;
    const SDL_AudioDeviceID device = openOutput();
    if (device != 0) {
        silentStart = "No sound output could be opened (" + why + "): Orlet runs without sound";
        fprintf(stderr, "%s\n", silentStart.c_str());
    }
    return device;
}

// Opens the default output: mono 32-bit float at 44,100 Hz, 4096-sample buffer, the sound
// unit's callback; without a sound output and with the driver left to SDL, the silent one.
// 0 on success; 1 after printing why and shutting the layer down.
int openAudio() {
    clear_audio_data(&audioData);
    SDL_AudioDeviceID device = 0;
    if (audioSubsystemMissing) {
        device = openSilentOutput(audioMissingWhy);
    } else {
        device = openOutput();
        if (device == 0 && !audioDriverNamed()) device = openSilentOutput(SDL_GetError());
    }
    if (device == 0) {
        printf("Failed to open audio: %s\n", SDL_GetError());
        SDL_Quit();
        return 1;
    }
    SDL_PauseAudioDevice(device, 0);
    return 0;
}

// The framebuffer picture: a zeroed RGBA8888 surface the bus paints into and a streaming
// texture, opaque black until the first upload. False when either cannot be made (told on
// standard error), since the pixel store and the frame both rely on them.
bool createFramebuffer() {
    gpuSurf = SDL_CreateRGBSurfaceWithFormat(0, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 32,
                                             SDL_PIXELFORMAT_RGBA8888);
    if (gpuSurf == nullptr) {
        fprintf(stderr, "Failed to create the framebuffer surface: %s\n", SDL_GetError());
        return false;
    }
    gpuTex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STREAMING,
                               FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT);
    if (gpuTex == nullptr) {
        fprintf(stderr, "Failed to create the framebuffer texture: %s\n", SDL_GetError());
        return false;
    }
    // The picture is opaque; drawn without blending, an unwritten pixel shows black.
    SDL_SetTextureBlendMode(gpuTex, SDL_BLENDMODE_NONE);
    static uint32_t black[FRAMEBUFFER_SIZE];
    for (uint32_t &pixel : black)
        pixel = 0x000000FF;
    SDL_UpdateTexture(gpuTex, nullptr, black, FRAMEBUFFER_WIDTH * sizeof(uint32_t));
    gpuSurfDirty = 0;
    return true;
}

// True when the dump lines of text stand, line for line, in the view from line first on.
bool viewShows(const Editor *view, const char *text, int32_t first) {
    if (text == nullptr) return false;
    int32_t line = first;
    while (*text != 0) {
        const char *newline = strchr(text, '\n');
        const size_t length = newline != nullptr ? size_t(newline - text) : strlen(text);
        if (length > size_t(view->lineWidth)) return false;
        if (line >= view->lineCount || !view->lines[line].inUse) return false;
        const char *onLine = view->lines[line].text;
        if (strncmp(onLine, text, length) != 0 || onLine[length] != 0) return false;
        text += length;
        if (*text == '\n') text++;
        line++;
    }
    return true;
}

// The memory view's lines: one for every 16 bytes of memory.
constexpr int32_t DUMP_LINES = MEMORY_SIZE / 16;

// The rows of memory the memory view shows: 16 bytes per dump line from its first visible line,
// never past the end of memory, whatever the scroll position.
struct DumpWindow {
    uint32_t start;
    uint32_t end;
};
DumpWindow visibleDump(const Editor *view) {
    const uint32_t first = static_cast<uint32_t>(view->scrollTop);
    uint32_t start = first * 16;
    uint32_t end = (first + static_cast<uint32_t>(view->visibleLines)) * 16;
    if (end > MEMORY_SIZE) end = MEMORY_SIZE;
    if (start > end) start = end;
    return {start, end};
}

// The machine as the views last showed it, so a frame can tell that the worker moved it on.
struct ViewedMachine {
    uint8_t mode;
    uint32_t cycles;
    uint32_t pc;
};

// The frame loop's own state between frames; UI thread only. Everything but the machine copy
// is reset at once (loopState.marks); the copy is read only while stepCopyPending is set.
struct FrameMarks {
    bool stepCopyPending = false; // stepCopy waits for refreshShownState
    ViewedMachine lastRefresh{};  // what the last refresh of the views showed
};
struct FrameLoopState {
    // What the refresh after a UI-side step shows: the counters, registers and mode, and the
    // memory rows of the memory view, copied with the lock held (the rest is not kept).
    CpuState stepCopy;
    FrameMarks marks;
    // What the tile row's and the status line's textures show, so that a refresh redraws only
    // what changed in them.
    TileRowShown tileRow;
    char statusShown[20];
    int32_t dumpTop = -1; // the memory view's first visible line when its rows were last dumped
};
FrameLoopState loopState;

// The frame loop as a fresh process has it: no frame on screen yet, none queued, nothing
// captured, so the next frame is drawn.
void resetFrameLoop() {
    loopState.marks = FrameMarks{};
    loopState.tileRow = TileRowShown{};
    loopState.statusShown[0] = '\0';
    loopState.dumpTop = -1;
    resetComposer();
}

// Redraws the tiles, the status line and the memory view from a machine record: the live one,
// or the copy a UI-side step left for drawing after the lock is released.
void refreshViews(CpuState *state, bool full) {
    loopState.marks.lastRefresh = {state->mode, state->cycles, state->pc};
    const SDL_Rect tiles = renderChangedVals(state, &fonts[1], &fonts[2], renderer,
                                             &cpuStatsTexture, &loopState.tileRow);
    char status[20];
    statusText(state->mode, status);
    const bool statusRedrawn =
        cpuStateTexture == nullptr || strcmp(status, loopState.statusShown) != 0;
    if (statusRedrawn) {
        renderState(state, &fonts[0], renderer, &cpuStateTexture);
        snprintf(loopState.statusShown, sizeof loopState.statusShown, "%s", status);
    }
    noteViewsRedrawn(tiles, statusRedrawn);
    Editor *view = &editors[1];
    char *text = nullptr;
    // The memory view holds a line for every 16 bytes from the first refresh on; after that only
    // its visible rows are dumped, whatever changed in memory, and the rows outside them are
    // dumped when they come into view (a scroll refreshes, and so does the next frame after one
    // that did not: dumpTop). So an assembly costs the same for a short program as for a long one.
    if (full && view->lineCount != DUMP_LINES) {
        text = hexdump_to_string(state->memory, 0, MEMORY_SIZE);
        fill_editor_from_string(view, text, 0, true, renderer);
    } else {
        const DumpWindow rows = visibleDump(view);
        text = hexdump_to_string(state->memory, rows.start, rows.end);
        // Redrawing the pane is the dearest part of a refresh; while the visible memory did not
        // change (a program looping in its registers at full speed) the lines already show it.
        if (!viewShows(view, text, view->scrollTop))
            replace_editor_lines(view, text, view->scrollTop, renderer);
    }
    loopState.dumpTop = view->scrollTop;
    free(text);
}

// SDL's video drivers that show nothing: SDL falls back to them when no display can be reached
// (DISPLAY unset, no Wayland compositor), and the program would then run unseen until killed.
constexpr const char *INVISIBLE_VIDEO_DRIVERS[] = {"offscreen", "dummy", "evdev"};

// True when the user asked for the video driver by name in SDL_VIDEODRIVER (a comma-separated
// list of names, any case), so that running without a window is what they want.
bool videoDriverNamed(const char *driver) {
    const char *wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    if (wanted == nullptr) return false;
    const size_t length = strlen(driver);
    for (const char *name = wanted; *name != 0;) {
        const char *end = strchr(name, ',');
        const size_t size = end != nullptr ? size_t(end - name) : strlen(name);
        if (size == length && SDL_strncasecmp(name, driver, length) == 0) return true;
        if (end == nullptr) break;
        name = end + 1;
    }
    return false;
}

// The video driver SDL chose when it shows nothing and the user did not name it, else nullptr.
const char *unwantedInvisibleDriver() {
    const char *driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr) return nullptr;
    for (const char *invisible : INVISIBLE_VIDEO_DRIVERS)
        if (SDL_strcasecmp(driver, invisible) == 0 && !videoDriverNamed(invisible)) return driver;
    return nullptr;
}

#ifndef __EMSCRIPTEN__
// Whether a present leaves the window's back buffer as it was drawn: two presents of two
// colours, then one of nothing, and the back buffer must still show the second colour at its
// corners and its middle. Drivers that exchange buffers show the first, or leave the buffer
// undefined. Draws nothing the first frame does not cover (the second colour is the background).
bool probeKeptBackBuffer() {
    int w = 0;
    int h = 0;
    if (SDL_GetRendererOutputSize(renderer, &w, &h) != 0 || w <= 0 || h <= 0) return false;
    const SDL_Color first = {BACKGROUND.r, BACKGROUND.g, static_cast<Uint8>(BACKGROUND.b + 1), 255};
    SDL_SetRenderDrawColor(renderer, first.r, first.g, first.b, first.a);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    SDL_SetRenderDrawColor(renderer, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b, BACKGROUND.a);
    SDL_RenderClear(renderer);
    SDL_RenderPresent(renderer);
    const SDL_Point probes[3] = {{0, 0}, {w / 2, h / 2}, {w - 1, h - 1}};
    const Uint32 expected =
        Uint32{BACKGROUND.r} << 24 | Uint32{BACKGROUND.g} << 16 | Uint32{BACKGROUND.b} << 8 | 0xFF;
    for (int round = 0; round < 2; round++) {
        if (round == 1) SDL_RenderPresent(renderer);
        for (const SDL_Point &at : probes) {
            Uint32 pixel = 0;
            const SDL_Rect one = {at.x, at.y, 1, 1};
            if (SDL_RenderReadPixels(renderer, &one, SDL_PIXELFORMAT_RGBA8888, &pixel, 4) != 0 ||
                (pixel | 0xFF) != expected)
                return false;
        }
    }
    return true;
}
#endif

} // namespace

int init() {
    // The frame loop and the globals the frames advance as a fresh process has them, so a
    // start-up after a shutdown in the same process begins like the first.
    resetFrameLoop();
    running = 1;
    cursor = 1;
    frames = 0;
    activeEditorIndex = 0;
    // Every line the program prints reaches a log file or a pipe as soon as it is printed.
    fflush(stdout);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    // Where OpenGL is Mesa's software rasterizer, it splits each frame over one thread per core
    // and waits for the slowest; with the worker keeping a core busy at full speed, that wait
    // costs most of a frame. Two rasterizer threads keep the frame rate; a value the user set
    // wins, and a hardware driver ignores it.
    setenv("LP_NUM_THREADS", "2", 0);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, nullptr);
    SDL_SetHint(SDL_HINT_VIDEO_HIGHDPI_DISABLED, "1");
#ifdef __EMSCRIPTEN__
    // In the browser the renderer is OpenGL ES 2 on the canvas's WebGL context, which it
    // creates itself: a page's canvas has one context.
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengles2");
#else
    SDL_SetHint(SDL_HINT_RENDER_DRIVER, "opengl");
#endif
    // Naming the driver turns SDL's command batching off unless asked for; with it a frame's
    // drawing is only queued while cpu_mutex is held and rasterized at the present, after the
    // release. Nothing here calls OpenGL directly, which is what batching would disturb.
    SDL_SetHint(SDL_HINT_RENDER_BATCHING, "1");

    audioSubsystemMissing = false;
    silentStart.clear();
    if (SDL_Init(SDL_INIT_AUDIO | SDL_INIT_VIDEO) < 0) {
        // No sound driver at all: without a named one the program runs silent (openAudio).
        audioMissingWhy = SDL_GetError();
        if (audioDriverNamed() || SDL_Init(SDL_INIT_VIDEO) < 0) {
            printf("SDL could not initialize! SDL_Error: %s\n", SDL_GetError());
            return 1;
        }
        audioSubsystemMissing = true;
    }
    if (const char *driver = unwantedInvisibleDriver()) {
        printf("SDL could not initialize! No display: SDL found only its %s video driver, which "
               "shows no window (set DISPLAY, or SDL_VIDEODRIVER=%s to run unseen)\n",
               driver, driver);
        SDL_Quit();
        return 1;
    }
    remove_stale_save_files();
    if (TTF_Init() == -1) {
        printf("SDL_ttf could not initialize! SDL_ttf Error: %s\n", TTF_GetError());
        return 1;
    }

    window = SDL_CreateWindow("Orlet simulator", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                              SCREEN_WIDTH, SCREEN_HEIGHT, SDL_WINDOW_SHOWN | SDL_WINDOW_RESIZABLE);
    if (window == nullptr) {
        printf("Window could not be created! SDL_Error: %s\n", SDL_GetError());
        return 1;
    }
    renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    if (renderer == nullptr) {
        printf("Renderer could not be created SDL_Error: %s\n", SDL_GetError());
        return 1;
    }
#ifndef __EMSCRIPTEN__
    glContext = SDL_GL_CreateContext(window);
    if (glContext == nullptr) {
        fprintf(stderr, "SDL_GL_CreateContext failed: %s\n", SDL_GetError());
        return 1;
    }
    SDL_GL_MakeCurrent(window, glContext);
    // ORLET_WHOLE_FRAMES=1 draws every frame whole, as where the buffer is not kept (to compare).
    const char *wholeFrames = getenv("ORLET_WHOLE_FRAMES");
    windowKeepsPicture =
        (wholeFrames == nullptr || strcmp(wholeFrames, "1") != 0) && probeKeptBackBuffer();
#else
    // A WebGL canvas is cleared after the browser shows it: every frame is drawn whole.
    windowKeepsPicture = false;
#endif

    if (openAudio() != 0) return 1;

    for (int i = 0; i < 8; i++)
        if (!init_seven_segment(allDisplays[i], renderer, DISPLAY_AT[i].x, DISPLAY_AT[i].y,
                                DISPLAY_W, DISPLAY_H))
            return 1;
    for (int i = 0; i < 4; i++)
        if (!init_switches(allSwitchBanks[i], renderer, SWITCHES_AT[i].x, SWITCHES_AT[i].y,
                           SWITCHES_W, SWITCHES_H))
            return 1;
    if (!createFramebuffer()) return 1;

    SDL_Rect whole = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
    SDL_RenderSetViewport(renderer, &whole);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);

    // The working directory's font, else the copy installed beside the program, else the copy
    // compiled into it: a start from any folder shows text.
    const FontSource font = choose_font();
    const uint8_t fontSizes[3] = {16, 12, 8};
    for (int i = 0; i < 3; i++)
        fonts[i] = font.path[0] != '\0'
                       ? prepText(renderer, fontSizes[i], font.path, 255, 255, 255, 255)
                       : prepTextFromMemory(renderer, fontSizes[i], FONT_DATA, FONT_DATA_SIZE, 255,
                                            255, 255, 255);
    if (fonts[0].textures[static_cast<unsigned char>('A')] == nullptr)
        fprintf(stderr, "The font could not be opened: %s\n", TTF_GetError());

    if (!initEditors()) return 1;
    initMessages();

    SDL_RenderSetLogicalSize(renderer, SCREEN_WIDTH, SCREEN_HEIGHT);

    generate_string_display(&editors[0], renderer);
    init_cpu(&cpu);
    init_debugger(&debugger); // without its history if that cannot be had
    compile(1);
    // The empty start-up program is no news; a start without sound is (and so is an earlier
    // run's autosave file, which beginSession tells).
    if (silentStart.empty())
        clearMessage();
    else
        showMessage(MessageKind::Warning, "%s", silentStart.c_str());
    beginSession();
    return 0;
}

bool initEditors() {
    if (!init_editor(&editors[0], &fonts[1], CODE_PANE_AT.x, CODE_PANE_AT.y, renderer,
                     CODE_LINE_WIDTH, CODE_MAX_LINES, CODE_VISIBLE_LINES, 0) ||
        !init_editor(&editors[1], &fonts[2], MEMORY_PANE_AT.x, MEMORY_PANE_AT.y, renderer,
                     MEMORY_LINE_WIDTH, MEMORY_MAX_LINES, MEMORY_VISIBLE_LINES, 1))
        return false;
    editor_use_code_colours(&editors[0], true, renderer);
    return true;
}

namespace {

// Advances frames and inverts the caret blink on every 60th frame.
void advanceFrame() {
    frames++;
    if (frames % FRAMES_PER_BLINK == 0) cursor = cursor ? 0 : 1;
}

// Copies what a refresh shows (counters, registers, mode, the memory view's rows); cpu_mutex held.
void captureShownState() {
    CpuState &copy = loopState.stepCopy;
    std::memcpy(copy.regs, cpu.regs, sizeof copy.regs);
    copy.pc = cpu.pc;
    copy.sp = cpu.sp;
    copy.flags = cpu.flags;
    copy.programSize = cpu.programSize;
    copy.mode = cpu.mode;
    copy.cycles = cpu.cycles;
    const DumpWindow rows = visibleDump(&editors[1]);
    std::memcpy(copy.memory + rows.start, cpu.memory + rows.start, rows.end - rows.start);
    loopState.marks.stepCopyPending = true;
}

} // namespace

bool stepFromFrame() {
    if (cpu.mode & MODE_STOPPED) {
        // The worker may have stopped the machine (HLT, BRK, an error) after the last refresh;
        // show the stopped state once instead of leaving RUN and old counters on screen.
        const ViewedMachine &viewed = loopState.marks.lastRefresh;
        if (cpu.mode != viewed.mode || cpu.cycles != viewed.cycles || cpu.pc != viewed.pc)
            captureShownState();
        return false;
    }
    if (speedOf(cpu.mode) == MODE_SECOND && frames % FRAMES_PER_SECOND_STEP != 0) return false;
    debug_step(&debugger, &cpu);
    // A single step pauses again in the same locked frame, before the worker can see the
    // machine running; a run to the caret line or over a call goes on at full speed instead
    // until it gets there, the speed staying STP.
    if ((cpu.mode & MODE_STEP) && !running_to(&debugger)) cpu.mode |= MODE_PAUSE;
    captureShownState();
    return true;
}

void refreshShownState() {
    if (!loopState.marks.stepCopyPending) return;
    loopState.marks.stepCopyPending = false;
    refreshViews(&loopState.stepCopy, false);
}

void runFrame() {
    {
        FrameLock lock;
        SDL_Event event;
        bool handled = false;
        while (SDL_PollEvent(&event)) {
            handled = true;
            // After an expose, a resize, a restore or a lost render target the window's
            // contents are not trusted: the frame draws whole.
            if (event.type == SDL_WINDOWEVENT || event.type == SDL_RENDER_TARGETS_RESET ||
                event.type == SDL_RENDER_DEVICE_RESET)
                forgetWindowPicture();
            // A close request with unsaved text that cannot be saved leaves the window open.
            if (processEvent(&event) == 0 && quitRequested()) running = 0;
        }
        // A quit signal ends the program as closing the window does; on the way out unsaved
        // text is saved.
        if (handled) updateWindowTitle();
        if (quitSignal != 0) running = 0;
        if (!running) endSession();
        // Only the frame's commands are queued here; the rasterizing, the refresh after the
        // step and the present happen after the release, so the worker waits no longer than the
        // machine work of the frame. A frame that would show nothing new is neither drawn nor
        // presented (frames and the blink still advance); an event always draws one, and so
        // does news of the machine.
        const bool noticed = noticeMachine();
        // A memory view scrolled since its rows were last dumped shows the rows of its place.
        if (editors[1].scrollTop != loopState.dumpTop) updateState(false);
        composeChangedFrame(handled || noticed, false);
        advanceFrame();
        stepFromFrame();
    }
    refreshShownState();
    if (running) autosaveIfDue(); // the editors are the UI thread's alone: no lock needed
    presentFrame();
}

void frameLoop() {
    while (running) {
        uint64_t start = SDL_GetTicks64();
        runFrame();
        uint32_t elapsed = static_cast<uint32_t>(SDL_GetTicks64()) - static_cast<uint32_t>(start);
        if (elapsed < delayNeeded) SDL_Delay(delayNeeded - elapsed);
    }
}

void updateState(bool full) {
    // A refresh of the live machine supersedes one captured earlier.
    loopState.marks.stepCopyPending = false;
    refreshViews(&cpu, full);
}

void shutdown() {
    closePrompt();    // its handler may still look at the editors
    resetFrameLoop(); // the next window starts with a drawn frame
    endAutosave();
    destroy_editor(&editors[0]);
    destroy_editor(&editors[1]);
    destroyMessages();
    for (GlyphAtlas &atlas : fonts)
        destroyFont(&atlas);
    printf("%s\n", SDL_GetError());
    fflush(stdout);
    if (cpuStatsTexture != nullptr) SDL_DestroyTexture(cpuStatsTexture);
    if (cpuStateTexture != nullptr) SDL_DestroyTexture(cpuStateTexture);
    cpuStatsTexture = nullptr;
    cpuStateTexture = nullptr;
    for (SwitchBank *bank : allSwitchBanks)
        destroy_switches_segment(bank);
    for (SevenSegment *display : allDisplays)
        destroy_seven_segment(display);
    if (cpu_thread.joinable()) cpu_thread.join();
    destroy_debugger(&debugger);
    // The worker is gone: nothing paints into the picture any more.
    if (gpuTex != nullptr) SDL_DestroyTexture(gpuTex);
    gpuTex = nullptr;
    if (gpuSurf != nullptr) SDL_FreeSurface(gpuSurf);
    gpuSurf = nullptr;
    if (renderer != nullptr) SDL_DestroyRenderer(renderer);
    renderer = nullptr;
    if (glContext != nullptr) SDL_GL_DeleteContext(glContext);
    glContext = nullptr;
    if (window != nullptr) SDL_DestroyWindow(window);
    window = nullptr;
    TTF_Quit();
    SDL_Quit();
}
