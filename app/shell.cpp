// The shell's spine: the application globals, start-up, the frame (events, drawing, the UI-side
// step, the refresh of the views, the skipping of unchanged frames) and the shutdown.
//
// Two threads share the machine under cpu_mutex: the UI thread (events, drawing, the UI-side
// step, every view refresh) and the worker (app/worker: steps only, never draws). The UI thread
// holds the lock, through a FrameLock, only while it reads the machine: drawing is queued then
// and rasterized at the present, after the release, and the refresh after a UI-side step draws
// from a copy taken under the lock. The frame loop's own state is one record, reset by init and
// by shutdown. The audio device's thread reads the sound unit without the lock. Key handling and
// assembling live in app/input, files in app/files.
//
// Where the window's back buffer keeps its picture across a present (init finds out with a
// probe: Mesa's software rasterizer copies the back buffer to the window and keeps it), a frame
// of the frame loop redraws, from the background up and clipped to each area, only where
// something changed (a pane's focus or scroll: the pane; a changed line of text, a moved bar,
// caret or breakpoint mark: its row; the tiles, the status line, a device, the message line, the
// framebuffer: their rectangles) straight into the window, and leaves the rest as the last frame
// drew it. Every other frame is drawn whole: where the buffer is not kept (the browser, drivers
// that flip buffers), the first frame, frames after a window event (an expose, a resize, a
// restore), a window of another size than the canvas, and drawFrame's.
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

constexpr SDL_Color BACKGROUND = {32, 32, 32, 255};
constexpr SDL_Point STATS_AT = {9, 0};
constexpr SDL_Point STATE_AT = {100, 46};
constexpr SDL_Point FRAMEBUFFER_PLACE = {FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y};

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
// texture, opaque black until the first upload. Ends the process when either cannot be made,
// since the pixel store and the frame both rely on them.
void createFramebuffer() {
    gpuSurf = SDL_CreateRGBSurfaceWithFormat(0, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 32,
                                             SDL_PIXELFORMAT_RGBA8888);
    if (gpuSurf == nullptr) {
        fprintf(stderr, "Failed to create the framebuffer surface: %s\n", SDL_GetError());
        exit(1);
    }
    gpuTex = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_STREAMING,
                               FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT);
    if (gpuTex == nullptr) {
        fprintf(stderr, "Failed to create the framebuffer texture: %s\n", SDL_GetError());
        exit(1);
    }
    // The picture is opaque; drawn without blending, an unwritten pixel shows black.
    SDL_SetTextureBlendMode(gpuTex, SDL_BLENDMODE_NONE);
    static uint32_t black[FRAMEBUFFER_SIZE];
    for (uint32_t &pixel : black)
        pixel = 0x000000FF;
    SDL_UpdateTexture(gpuTex, nullptr, black, FRAMEBUFFER_WIDTH * sizeof(uint32_t));
    gpuSurfDirty = 0;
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

// Whether a frame would show anything new. Every picture a frame copies changes only through a
// view's redraw (a refresh, or the editing and assembling that events bring), a device whose
// value the machine changed, or a framebuffer upload; the rest it reads live: the highlight from
// pc and the line map, the focus frame, the caret and its blink. While the machine is stopped
// and none of these moved, the frame on screen is still right, and drawing and presenting it
// again only costs a software rasterizer its whole frame budget: such a frame is skipped. These
// are the inputs compared.
struct FrameInputs {
    uint32_t pc;
    uint32_t pcLine; // the code editor line the highlight marks
    uint8_t mode;
    uint32_t cycles; // moves with every step, so a device a step changed is drawn
    uint8_t cursor;
    int active;
    int32_t scroll[2];
    int32_t caretLine[2];
    int32_t caretColumn[2];
    bool operator==(const FrameInputs &) const = default;
};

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
    bool viewsChanged = true;     // a view was redrawn since the last frame was queued
    FrameInputs queued{};         // the inputs of the frame queued and not yet presented
    bool presentDue = false;      // a queued frame waits for presentFrame
    FrameInputs onScreen{};       // the inputs of the frame last presented
    bool onScreenValid = false;   // onScreen holds a presented frame (none after start-up)
};
// What an editor pane shows in the window's picture, as far as its drawing depends on it.
struct PaneShown {
    std::string text; // the visible lines the pane texture shows, one per row
    bool focused = false;
    int32_t scrollTop = 0;
    int32_t barRow = -1; // the execution bar's row, -1 when none shows
    uint32_t barHalf = 0;
    int32_t errorRow = -1;
    std::vector<bool> marks;           // breakpoint marks of the visible rows
    std::vector<uint8_t> diagnostics;  // the error and warning bars of the visible rows
    std::vector<std::string> overlays; // watch marks and line counts of the visible rows
    bool caretShown = false;
    SDL_Rect caret{};
    bool selected = false; // the code editor's selection, drawn over its pane
    EditorPlace selectedFrom{0, 0};
    EditorPlace selectedTo{0, 0};
};

// What the window's back buffer shows, so that the next frame redraws only what differs.
struct WindowPicture {
    bool valid = false; // the back buffer holds the whole frame described here
    PaneShown panes[2];
    SDL_Rect tilesRedrawn{};         // where tiles were redrawn since, in the window
    bool statusRedrawn = false;      // the status line was redrawn since
    bool framebufferChanged = false; // the framebuffer texture was uploaded since
    bool helpShown = false;
    bool listShown = false; // the file list covers the picture
    uint8_t displays[8] = {};
    uint16_t switches[4] = {};
    std::string message;
    MessageKind messageKind = MessageKind::Info;
    std::string prompt; // the prompt drawn over the message line (promptPicture)
};

// The filter each picture the frame copies was last given, so that it is set only when the
// window's scale asks for another one or a picture was made anew.
struct ScaleFilters {
    SDL_Texture *textures[24] = {};
    SDL_ScaleMode modes[24] = {};
    bool atlasesSet = false;
    SDL_ScaleMode atlasMode = SDL_ScaleModeNearest;
};

struct FrameLoopState {
    // What the refresh after a UI-side step shows: the counters, registers and mode, and the
    // memory rows of the memory view, copied with the lock held (the rest is not kept).
    CpuState stepCopy;
    FrameMarks marks;
    WindowPicture picture;
    // What the tile row's and the status line's textures show, so that a refresh redraws only
    // what changed in them.
    TileRowShown tileRow;
    char statusShown[20];
    ScaleFilters filters;
};
FrameLoopState loopState;

// The frame loop as a fresh process has it: no frame on screen yet, none queued, nothing
// captured, so the next frame is drawn.
void resetFrameLoop() {
    loopState.marks = FrameMarks{};
    loopState.picture = WindowPicture{};
    loopState.tileRow = TileRowShown{};
    loopState.statusShown[0] = '\0';
    loopState.filters = ScaleFilters{};
}

FrameInputs frameInputs() {
    FrameInputs inputs{};
    const int32_t line = next_line(&cpu);
    inputs.pc = cpu.pc;
    inputs.pcLine = line >= 0 ? static_cast<uint32_t>(line) : 0;
    inputs.mode = cpu.mode;
    inputs.cycles = cpu.cycles;
    inputs.cursor = cursor;
    inputs.active = activeEditorIndex;
    for (int i = 0; i < 2; i++) {
        inputs.scroll[i] = editors[i].scrollTop;
        inputs.caretLine[i] = editors[i].cursorLine;
        inputs.caretColumn[i] = editors[i].cursorColumn;
    }
    return inputs;
}

// Redraws the tiles, the status line and the memory view from a machine record: the live one,
// or the copy a UI-side step left for drawing after the lock is released.
void refreshViews(CpuState *state, bool full) {
    loopState.marks.lastRefresh = {state->mode, state->cycles, state->pc};
    loopState.marks.viewsChanged = true;
    WindowPicture &picture = loopState.picture;
    const SDL_Rect tiles = renderChangedVals(state, &fonts[1], &fonts[2], renderer,
                                             &cpuStatsTexture, &loopState.tileRow);
    if (!SDL_RectEmpty(&tiles)) {
        const SDL_Rect inWindow = {STATS_AT.x + tiles.x, STATS_AT.y + tiles.y, tiles.w, tiles.h};
        SDL_UnionRect(&picture.tilesRedrawn, &inWindow, &picture.tilesRedrawn);
    }
    char status[20];
    statusText(state->mode, status);
    if (cpuStateTexture == nullptr || strcmp(status, loopState.statusShown) != 0) {
        renderState(state, &fonts[0], renderer, &cpuStateTexture);
        snprintf(loopState.statusShown, sizeof loopState.statusShown, "%s", status);
        picture.statusRedrawn = true;
    }
    Editor *view = &editors[1];
    char *text = nullptr;
    if (full) {
        text = hexdump_to_string(state->memory, 0, MEMORY_SIZE);
        fill_editor_from_string(view, text, 0, true, renderer);
    } else {
        const DumpWindow rows = visibleDump(view);
        text = hexdump_to_string(state->memory, rows.start, rows.end);
        // Redrawing the pane is the dearest part of a refresh; while the visible memory did not
        // change (a program looping in its registers at full speed) the lines already show it.
        if (!viewShows(view, text, view->scrollTop))
            fill_editor_from_string(view, text, view->scrollTop, false, renderer);
    }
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

// Copies a texture to (at.x, at.y) at its own size.
void copyAt(SDL_Texture *texture, SDL_Point at) {
    SDL_Rect place = {at.x, at.y, 0, 0};
    SDL_QueryTexture(texture, nullptr, nullptr, &place.w, &place.h);
    SDL_RenderCopy(renderer, texture, nullptr, &place);
}

SDL_Rect placeOf(SDL_Texture *texture, SDL_Point at) {
    SDL_Rect place = {at.x, at.y, 0, 0};
    if (texture != nullptr) SDL_QueryTexture(texture, nullptr, nullptr, &place.w, &place.h);
    return place;
}

// The part of the window a pane draws on: the pane with its 6-pixel focus frame, over which the
// breakpoint marks lie too, and for the code editor the gutter of its line numbers.
SDL_Rect paneBounds(const Editor &view) {
    const SDL_Rect &screen = *view.screenRect;
    const int gutter = &view == &editors[0] ? LINE_NUMBER_GUTTER : 0;
    return {screen.x - 6 - gutter, screen.y - 6, screen.w + 12 + gutter, screen.h + 12};
}

// The strip of a pane's row across its bounds: the bars and the breakpoint mark of that row.
SDL_Rect rowStrip(const Editor &view, int32_t row) {
    const SDL_Rect bounds = paneBounds(view);
    const int s = view.atlas->size;
    return {bounds.x, view.screenRect->y + (s + 1) * row + 1, bounds.w, s + 2};
}

// The pane as editor_render draws it now.
PaneShown paneNow(int index) {
    const Editor &view = editors[index];
    PaneShown shown;
    shown.text = view.displayText != nullptr ? view.displayText : "";
    shown.focused = activeEditorIndex == index;
    shown.scrollTop = view.scrollTop;
    const uint32_t slot = next_slot(&cpu);
    int64_t line = -1;
    if (index == 0) {
        line = next_line(&cpu);
    } else {
        line = slot / 2;
        shown.barHalf = slot % 2;
    }
    const auto rowOf = [&](int64_t at) {
        const int64_t row = at - view.scrollTop;
        return row >= 0 && row < view.visibleLines ? static_cast<int32_t>(row) : -1;
    };
    if (line >= 0) shown.barRow = rowOf(line);
    if (view.errorMarked) shown.errorRow = rowOf(view.errorLine);
    int32_t end = view.scrollTop + view.visibleLines;
    if (end > view.lineCount) end = view.lineCount;
    for (int32_t at = view.scrollTop; at < end; at++)
        shown.marks.push_back((view.lines[at].inUse & LINE_BREAKPOINT) != 0);
    for (int32_t at = view.scrollTop; at < end; at++)
        shown.diagnostics.push_back(diagnostic_mark(&view, at));
    shown.caretShown = shown.focused && cursor != 0 && rowOf(view.cursorLine) >= 0;
    shown.caret = *view.caretRect;
    if (index == 0) shown.selected = selectionRange(&shown.selectedFrom, &shown.selectedTo);
    shown.overlays = paneOverlays(index);
    return shown;
}

// The window areas where the pane's picture differs between two frames.
void paneDamage(const Editor &view, const PaneShown &was, const PaneShown &now,
                std::vector<SDL_Rect> *damage) {
    if (was.caretShown != now.caretShown || !SDL_RectEquals(&was.caret, &now.caret)) {
        if (was.caretShown) damage->push_back(was.caret);
        if (now.caretShown) damage->push_back(now.caret);
    }
    const bool selectionMoved =
        was.selected != now.selected || (now.selected && (!(was.selectedFrom == now.selectedFrom) ||
                                                          !(was.selectedTo == now.selectedTo)));
    if (was.focused != now.focused || was.scrollTop != now.scrollTop ||
        was.marks.size() != now.marks.size() || selectionMoved) {
        damage->push_back(paneBounds(view));
        return;
    }
    // Row by row, the rows whose text changed (the memory view after a store, a line typed).
    if (was.text != now.text) {
        size_t wasAt = 0;
        size_t nowAt = 0;
        for (int32_t row = 0; wasAt < was.text.size() || nowAt < now.text.size(); row++) {
            const size_t wasEnd = std::min(was.text.find('\n', wasAt), was.text.size());
            const size_t nowEnd = std::min(now.text.find('\n', nowAt), now.text.size());
            if (was.text.compare(wasAt, wasEnd - wasAt, now.text, nowAt, nowEnd - nowAt) != 0)
                damage->push_back(rowStrip(view, row));
            wasAt = std::min(wasEnd + 1, was.text.size());
            nowAt = std::min(nowEnd + 1, now.text.size());
            if (wasEnd == was.text.size() && nowEnd == now.text.size()) break;
        }
    }
    const auto rows = [&](int32_t before, int32_t after) {
        if (before >= 0) damage->push_back(rowStrip(view, before));
        if (after >= 0 && after != before) damage->push_back(rowStrip(view, after));
    };
    if (was.barRow != now.barRow || was.barHalf != now.barHalf) rows(was.barRow, now.barRow);
    if (was.errorRow != now.errorRow) rows(was.errorRow, now.errorRow);
    for (size_t row = 0; row < now.marks.size(); row++)
        if (was.marks[row] != now.marks[row]) damage->push_back(rowStrip(view, int32_t(row)));
    for (size_t row = 0; row < now.diagnostics.size() && row < was.diagnostics.size(); row++)
        if (was.diagnostics[row] != now.diagnostics[row])
            damage->push_back(rowStrip(view, int32_t(row)));
    const size_t overlaid = std::max(was.overlays.size(), now.overlays.size());
    for (size_t row = 0; row < overlaid; row++) {
        const std::string none;
        const std::string &before = row < was.overlays.size() ? was.overlays[row] : none;
        const std::string &after = row < now.overlays.size() ? now.overlays[row] : none;
        if (before != after) damage->push_back(rowStrip(view, int32_t(row)));
    }
}

// Redraws the textures of the devices, the message line and the framebuffer that are behind
// what they show, before a frame copies them.
void prepareTextures() {
    for (SevenSegment *display : allDisplays)
        if (display->drawnValue != display->value) {
            display->drawnValue = display->value;
            update_display_texture(renderer, display);
        }
    for (SwitchBank *bank : allSwitchBanks)
        if (bank->drawnState != bank->state) {
            bank->drawnState = bank->state;
            update_switches_texture(renderer, bank);
        }
    update_message_line(&messageView, renderer, messageLine, messageKind);
    if (gpuSurfDirty && gpuSurf != nullptr && gpuTex != nullptr) {
        SDL_UpdateTexture(gpuTex, nullptr, gpuSurf->pixels, gpuSurf->pitch);
        gpuSurfDirty = 0;
        loopState.picture.framebufferChanged = true;
    }
}

bool touches(const SDL_Rect *area, const SDL_Rect &bounds) {
    return area == nullptr || SDL_HasIntersection(area, &bounds);
}

// The devices' labels, in the gaps beside them, in 8-pixel glyphs: each display's letter above
// it, each switch bank's letter under it, and left of each row of switches the bit of the
// row's first switch (rows of four from bit 0 at the top left), so that a student sees which
// switch is which without clicking.
//
//        A       B       C       D          displays, letters above (y 229 and 364)
//      [   ]   [   ]   [   ]   [   ]
//    0 [][][][]    0 [][][][]                banks, bit numbers left of the rows
//   12 [][][][]   12 [][][][]
//         A             B                    bank letters under the banks
constexpr int LABEL_SIZE = 8; // fonts[2]
constexpr SDL_Color LABEL_COLOUR = {150, 150, 150, 255};

struct DeviceLabel {
    SDL_Point at;
    char text[3];
};

std::vector<DeviceLabel> deviceLabels() {
    std::vector<DeviceLabel> labels;
    const int cell = LABEL_SIZE + 1;
    for (int i = 0; i < 8; i++) {
        DeviceLabel label{
            {DISPLAY_AT[i].x + (DISPLAY_W - LABEL_SIZE) / 2, DISPLAY_AT[i].y - LABEL_SIZE - 3},
            {static_cast<char>('A' + i), 0}};
        labels.push_back(label);
    }
    for (int i = 0; i < 4; i++) {
        const LayoutPoint bank = SWITCHES_AT[i];
        labels.push_back({{bank.x + (SWITCHES_W - LABEL_SIZE) / 2, bank.y + SWITCHES_H + 1},
                          {static_cast<char>('A' + i), 0}});
        const int row = SWITCHES_H / 4;
        for (int r = 0; r < 4; r++) {
            DeviceLabel label{};
            snprintf(label.text, sizeof label.text, "%d", r * 4);
            const int width = static_cast<int>(strlen(label.text)) * cell - 1;
            label.at = {bank.x - 2 - width, bank.y + row * r + 2 + (row - 2 - LABEL_SIZE) / 2};
            labels.push_back(label);
        }
    }
    return labels;
}

// Draws text in grey 8-pixel glyphs in cells of 9 pixels from at.
void drawSmallText(const char *text, SDL_Point at) {
    const GlyphAtlas &atlas = fonts[2];
    const int length = static_cast<int>(strlen(text));
    for (int k = 0; k < length; k++) {
        SDL_Texture *glyph = atlas.textures[static_cast<unsigned char>(text[k])];
        if (glyph == nullptr) continue;
        SDL_SetTextureColorMod(glyph, LABEL_COLOUR.r, LABEL_COLOUR.g, LABEL_COLOUR.b);
        const SDL_Rect cell = {at.x + k * (LABEL_SIZE + 1), at.y, LABEL_SIZE, LABEL_SIZE};
        SDL_RenderCopy(renderer, glyph, nullptr, &cell);
        SDL_SetTextureColorMod(glyph, 255, 255, 255);
    }
}

// Draws the labels that reach into area (all of them without one).
void drawDeviceLabels(const SDL_Rect *area) {
    static const std::vector<DeviceLabel> labels = deviceLabels();
    for (const DeviceLabel &label : labels) {
        const int length = static_cast<int>(strlen(label.text));
        const SDL_Rect bounds = {label.at.x, label.at.y, length * (LABEL_SIZE + 1), LABEL_SIZE};
        if (touches(area, bounds)) drawSmallText(label.text, label.at);
    }
}

// The code editor's line numbers, counted from 1 as the message line counts lines: one on each
// visible row, right-aligned in the gutter left of the pane's frame and centred on the row, so
// that they change only when the pane scrolls. The breakpoint tab lies over the frame, right of
// them.
void drawLineNumbers(const SDL_Rect *area) {
    const Editor &view = editors[0];
    const int s = view.atlas->size;
    for (int32_t row = 0; row < view.visibleLines; row++) {
        const int y = view.screenRect->y + (s + 1) * row + 2 + (s - LINE_NUMBER_SIZE) / 2;
        const SDL_Rect strip = {LINE_NUMBER_RIGHT - LINE_NUMBER_GUTTER, y, LINE_NUMBER_GUTTER,
                                LINE_NUMBER_SIZE};
        if (!touches(area, strip)) continue;
        char number[12];
        snprintf(number, sizeof number, "%d", static_cast<int>(view.scrollTop + row + 1));
        const int width = static_cast<int>(strlen(number)) * (LABEL_SIZE + 1) - 1;
        drawSmallText(number, {LINE_NUMBER_RIGHT - width, y});
    }
}

// Draws the frame's pictures that reach into area (all of them without one), in their order.
// No picture changes its texture here (prepareTextures did): the render target stays the window.
void drawScene(const SDL_Rect *area) {
    for (int i = 0; i < 2; i++)
        if (touches(area, paneBounds(editors[i])))
            editor_render(&editors[i], renderer, &cpu, i, activeEditorIndex == i, cursor != 0);
    for (int i = 0; i < 2; i++)
        if (touches(area, paneBounds(editors[i]))) drawPaneOverlays(i);
    if (touches(area, paneBounds(editors[0]))) drawSelection();
    if (touches(area, paneBounds(editors[0]))) drawLineNumbers(area);
    if (cpuStatsTexture != nullptr && touches(area, placeOf(cpuStatsTexture, STATS_AT)))
        copyAt(cpuStatsTexture, STATS_AT);
    if (cpuStateTexture != nullptr && touches(area, placeOf(cpuStateTexture, STATE_AT)))
        copyAt(cpuStateTexture, STATE_AT);
    if (gpuTex != nullptr && touches(area, placeOf(gpuTex, FRAMEBUFFER_PLACE)))
        copyAt(gpuTex, FRAMEBUFFER_PLACE);
    for (SevenSegment *display : allDisplays)
        if (touches(area, *display->screenRect)) render_seven_segment(display, renderer);
    for (SwitchBank *bank : allSwitchBanks)
        if (touches(area, *bank->screenRect)) render_switches_segment(bank, renderer);
    drawDeviceLabels(area);
    // The message line, and the help screen over everything while it is shown.
    if (helpScreen.shown || fileList.shown || touches(area, messageView.screenRect)) drawMessages();
}

// The damaged areas as fewer rectangles: each one that overlaps or touches another, or lies
// in the same rows or columns as its neighbour, is joined with it into their bounding
// rectangle while that covers little more than the two (every pass over an area costs the
// frame's draw calls again).
void joinDamage(std::vector<SDL_Rect> *damage) {
    const auto area = [](const SDL_Rect &r) { return int64_t{r.w} * r.h; };
    for (bool joined = true; joined;) {
        joined = false;
        for (size_t i = 0; i < damage->size() && !joined; i++) {
            for (size_t j = i + 1; j < damage->size() && !joined; j++) {
                SDL_Rect &a = (*damage)[i];
                const SDL_Rect &b = (*damage)[j];
                SDL_Rect both;
                SDL_UnionRect(&a, &b, &both);
                // The overlap is counted twice in the two areas, which errs towards joining.
                if (area(both) > area(a) + area(b) + 4096) continue;
                a = both;
                damage->erase(damage->begin() + static_cast<std::ptrdiff_t>(j));
                joined = true;
            }
        }
    }
}

// True when the window shows the canvas at its own size: no scaling, no letterbox.
bool windowAtCanvasSize() {
    int w = 0;
    int h = 0;
    return SDL_GetRendererOutputSize(renderer, &w, &h) == 0 && w == SCREEN_WIDTH &&
           h == SCREEN_HEIGHT;
}

// The filter that scales the canvas into the window: at the canvas's own size and whenever it is
// enlarged, nearest (every pixel of a glyph stays, crisp; at whole multiples evenly); when it is
// shrunk, linear, since dropping whole rows and columns of pixels turns the memory view's 00
// into 30 or CC, while blending keeps every stroke a little.
SDL_ScaleMode scaleFilterFor(float scale) {
    return scale < 1.0f ? SDL_ScaleModeLinear : SDL_ScaleModeNearest;
}

// Gives every picture the frame copies into the window the filter of the window's scale. The
// textures drawn into textures (the glyphs into the panes) are copied there at their own size,
// where both filters give the same pixels.
void applyScaleFilter() {
    float scaleX = 1;
    float scaleY = 1;
    SDL_RenderGetScale(renderer, &scaleX, &scaleY);
    const SDL_ScaleMode mode = scaleFilterFor(scaleX < scaleY ? scaleX : scaleY);
    ScaleFilters &filters = loopState.filters;
    SDL_Texture *const pictures[] = {
        editors[0].texture,
        editors[1].texture,
        cpuStatsTexture,
        cpuStateTexture,
        gpuTex,
        messageView.texture,
        helpScreen.texture,
        allDisplays[0]->texture,
        allDisplays[1]->texture,
        allDisplays[2]->texture,
        allDisplays[3]->texture,
        allDisplays[4]->texture,
        allDisplays[5]->texture,
        allDisplays[6]->texture,
        allDisplays[7]->texture,
        switchesA.texture,
        switchesB.texture,
        switchesC.texture,
        switchesD.texture,
    };
    static_assert(std::size(pictures) <= std::size(ScaleFilters{}.textures));
    for (size_t i = 0; i < std::size(pictures); i++) {
        if (pictures[i] == nullptr) continue;
        if (filters.textures[i] == pictures[i] && filters.modes[i] == mode) continue;
        SDL_SetTextureScaleMode(pictures[i], mode);
        filters.textures[i] = pictures[i];
        filters.modes[i] = mode;
    }
    // The glyphs the prompt and the help screen draw straight into the window.
    if (!filters.atlasesSet || filters.atlasMode != mode) {
        for (GlyphAtlas &atlas : fonts)
            for (SDL_Texture *glyph : atlas.textures)
                if (glyph != nullptr) SDL_SetTextureScaleMode(glyph, mode);
        filters.atlasesSet = true;
        filters.atlasMode = mode;
    }
}

// Brings the window's picture up to the machine and the views: the whole of it (full, or while
// the back buffer holds no frame to build on), else only the areas where something changed,
// each redrawn from the background up with every picture clipped to it, so that it comes out as
// a whole redraw would.
void composeFrame(bool full) {
    WindowPicture &shown = loopState.picture;
    std::vector<SDL_Rect> damage;
    // The textures the frame copies are brought up to date first: a texture redrawn while the
    // composed picture is the target would leave the clipping of the area behind.
    prepareTextures();
    applyScaleFilter();
    for (int i = 0; i < 8; i++)
        if (shown.displays[i] != allDisplays[i]->value) {
            shown.displays[i] = allDisplays[i]->value;
            damage.push_back(*allDisplays[i]->screenRect);
        }
    for (int i = 0; i < 4; i++)
        if (shown.switches[i] != allSwitchBanks[i]->state) {
            shown.switches[i] = allSwitchBanks[i]->state;
            damage.push_back(*allSwitchBanks[i]->screenRect);
        }
    if (shown.message != messageLine || shown.messageKind != messageKind) {
        shown.message = messageLine;
        shown.messageKind = messageKind;
        damage.push_back(messageView.screenRect);
    }
    if (std::string prompt = promptPicture(cursor != 0); shown.prompt != prompt) {
        shown.prompt = std::move(prompt);
        damage.push_back(messageView.screenRect);
    }
    if (shown.framebufferChanged) {
        shown.framebufferChanged = false;
        damage.push_back(placeOf(gpuTex, FRAMEBUFFER_PLACE));
    }
    if (!SDL_RectEmpty(&shown.tilesRedrawn)) damage.push_back(shown.tilesRedrawn);
    if (shown.statusRedrawn) damage.push_back(placeOf(cpuStateTexture, STATE_AT));
    PaneShown panes[2] = {paneNow(0), paneNow(1)};
    for (int i = 0; i < 2; i++)
        paneDamage(editors[i], shown.panes[i], panes[i], &damage);
    // The file list changes only with events, which always draw a frame: it is drawn whole.
    if (!windowKeepsPicture || !shown.valid || shown.helpShown != helpScreen.shown ||
        fileList.shown || shown.listShown || !windowAtCanvasSize())
        full = true;

    SDL_SetRenderTarget(renderer, nullptr);
    if (full) {
        SDL_SetRenderDrawColor(renderer, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b, BACKGROUND.a);
        SDL_RenderClear(renderer);
        drawScene(nullptr);
    } else {
        const SDL_Rect whole = {0, 0, SCREEN_WIDTH, SCREEN_HEIGHT};
        joinDamage(&damage);
        for (const SDL_Rect &changed : damage) {
            SDL_Rect area;
            if (!SDL_IntersectRect(&changed, &whole, &area)) continue;
            SDL_RenderSetClipRect(renderer, &area);
            SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
            SDL_GetRenderDrawBlendMode(renderer, &blending);
            SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
            SDL_SetRenderDrawColor(renderer, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b,
                                   BACKGROUND.a);
            SDL_RenderFillRect(renderer, &area);
            SDL_SetRenderDrawBlendMode(renderer, blending);
            drawScene(&area);
        }
        SDL_RenderSetClipRect(renderer, nullptr);
    }
    shown.valid = true;
    shown.panes[0] = std::move(panes[0]);
    shown.panes[1] = std::move(panes[1]);
    shown.tilesRedrawn = SDL_Rect{};
    shown.statusRedrawn = false;
    shown.helpShown = helpScreen.shown;
    shown.listShown = fileList.shown;
    // A picture drawn at another size is not built on: the next frame draws whole again.
    shown.valid = !full || windowAtCanvasSize();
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
        exit(1);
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
        init_seven_segment(allDisplays[i], renderer, DISPLAY_AT[i].x, DISPLAY_AT[i].y, DISPLAY_W,
                           DISPLAY_H);
    for (int i = 0; i < 4; i++)
        init_switches(allSwitchBanks[i], renderer, SWITCHES_AT[i].x, SWITCHES_AT[i].y, SWITCHES_W,
                      SWITCHES_H);

    createFramebuffer();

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

    init_editor(&editors[0], &fonts[1], CODE_PANE_AT.x, CODE_PANE_AT.y, renderer, CODE_LINE_WIDTH,
                CODE_MAX_LINES, 48, 0);
    init_editor(&editors[1], &fonts[2], MEMORY_PANE_AT.x, MEMORY_PANE_AT.y, renderer, 59, 0x20000,
                70, 1);
    editor_use_code_colours(&editors[0], true, renderer);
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

void drawFrame() {
    composeFrame(true);
}

void advanceFrame() {
    frames++;
    if (frames % FRAMES_PER_BLINK == 0) cursor = cursor ? 0 : 1;
}

namespace {

// A frame decided as queueFrame does; full draws it whole, else only what changed where the
// window keeps its picture.
bool queueFrameAs(bool force, bool full) {
    FrameMarks &marks = loopState.marks;
    const FrameInputs inputs = frameInputs();
    const bool showsNew = force || marks.viewsChanged || gpuSurfDirty || !marks.onScreenValid ||
                          (cpu.mode & MODE_STOPPED) == 0 || !(inputs == marks.onScreen);
    if (showsNew) {
        marks.viewsChanged = false; // a refresh from here on shows in the next frame
        composeFrame(full);
        marks.queued = inputs;
        marks.presentDue = true;
    }
    advanceFrame();
    return showsNew;
}

} // namespace

bool queueFrame(bool force) {
    return queueFrameAs(force, force);
}

void presentFrame() {
    FrameMarks &marks = loopState.marks;
    if (!marks.presentDue) return;
    SDL_RenderPresent(renderer);
    marks.presentDue = false;
    marks.onScreen = marks.queued;
    marks.onScreenValid = true;
}

void render() {
    queueFrame(true);
    presentFrame();
}

namespace {

// The UI-side stepping rule itself; stepFromFrame adds the report of a breakpoint stop.
bool stepMachineFromFrame() {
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

} // namespace

bool stepFromFrame() {
    return stepMachineFromFrame();
}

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
                loopState.picture.valid = false;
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
        queueFrameAs(handled || noticed, false);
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
