// The frame composer (app/composer.h): the skipping of frames that would show nothing new and
// the partial redraw of the window's picture.
#include "app/composer.h"

#include "app/main.h"
#include "app/prompt.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

namespace {

constexpr SDL_Color BACKGROUND = {WINDOW_BACKGROUND.r, WINDOW_BACKGROUND.g, WINDOW_BACKGROUND.b,
                                  255};
constexpr SDL_Point STATS_AT = {TILES_AT.x, TILES_AT.y};
constexpr SDL_Point STATE_AT = {STATUS_AT.x, STATUS_AT.y};
constexpr SDL_Point FRAMEBUFFER_PLACE = {FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y};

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

// The composer's state between frames; UI thread only.
struct ComposerState {
    bool viewsChanged = true;   // a view was redrawn since the last frame was composed
    FrameInputs queued{};       // the inputs of the frame composed and not yet presented
    bool presentDue = false;    // a composed frame waits for presentFrame
    FrameInputs onScreen{};     // the inputs of the frame last presented
    bool onScreenValid = false; // onScreen holds a presented frame (none after start-up)
    WindowPicture picture;
    ScaleFilters filters;
};
ComposerState composer;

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

// The part of the window a pane draws on (ui/texteditor's bounds), and for the code editor the
// gutter of its line numbers.
SDL_Rect paneBounds(int index) {
    SDL_Rect bounds = editor_pane_bounds(&editors[index]);
    if (index == 0) {
        bounds.x -= LINE_NUMBER_GUTTER;
        bounds.w += LINE_NUMBER_GUTTER;
    }
    return bounds;
}

// The strip of a pane's row across its bounds: the glyphs, bars and breakpoint mark of that row,
// and the code editor's line number.
SDL_Rect rowStrip(int index, int32_t row) {
    const SDL_Rect bounds = paneBounds(index);
    const SDL_Rect strip = editor_row_strip(&editors[index], row);
    return {bounds.x, strip.y, bounds.w, strip.h};
}

// The pane as editor_render draws it now.
PaneShown paneNow(int index) {
    const Editor &view = editors[index];
    PaneShown shown;
    shown.text = view.displayText != nullptr ? view.displayText : "";
    shown.focused = activeEditorIndex == index;
    shown.scrollTop = view.scrollTop;
    const ExecutionPlace bar = editor_execution_place(&cpu, index);
    shown.barHalf = bar.half;
    if (bar.line >= 0) shown.barRow = editor_row_of(&view, bar.line);
    if (view.errorMarked) shown.errorRow = editor_row_of(&view, view.errorLine);
    int32_t end = view.scrollTop + view.visibleLines;
    if (end > view.lineCount) end = view.lineCount;
    for (int32_t at = view.scrollTop; at < end; at++)
        shown.marks.push_back((view.lines[at].inUse & LINE_BREAKPOINT) != 0);
    for (int32_t at = view.scrollTop; at < end; at++)
        shown.diagnostics.push_back(diagnostic_mark(&view, at));
    shown.caretShown = shown.focused && cursor != 0 && editor_row_of(&view, view.cursorLine) >= 0;
    shown.caret = *view.caretRect;
    if (index == 0) shown.selected = selectionRange(&shown.selectedFrom, &shown.selectedTo);
    shown.overlays = paneOverlays(index);
    return shown;
}

// The window areas where the pane's picture differs between two frames.
void paneDamage(int index, const PaneShown &was, const PaneShown &now,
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
        damage->push_back(paneBounds(index));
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
                damage->push_back(rowStrip(index, row));
            wasAt = std::min(wasEnd + 1, was.text.size());
            nowAt = std::min(nowEnd + 1, now.text.size());
            if (wasEnd == was.text.size() && nowEnd == now.text.size()) break;
        }
    }
    const auto rows = [&](int32_t before, int32_t after) {
        if (before >= 0) damage->push_back(rowStrip(index, before));
        if (after >= 0 && after != before) damage->push_back(rowStrip(index, after));
    };
    if (was.barRow != now.barRow || was.barHalf != now.barHalf) rows(was.barRow, now.barRow);
    if (was.errorRow != now.errorRow) rows(was.errorRow, now.errorRow);
    for (size_t row = 0; row < now.marks.size(); row++)
        if (was.marks[row] != now.marks[row]) damage->push_back(rowStrip(index, int32_t(row)));
    for (size_t row = 0; row < now.diagnostics.size() && row < was.diagnostics.size(); row++)
        if (was.diagnostics[row] != now.diagnostics[row])
            damage->push_back(rowStrip(index, int32_t(row)));
    const size_t overlaid = std::max(was.overlays.size(), now.overlays.size());
    for (size_t row = 0; row < overlaid; row++) {
        const std::string none;
        const std::string &before = row < was.overlays.size() ? was.overlays[row] : none;
        const std::string &after = row < now.overlays.size() ? now.overlays[row] : none;
        if (before != after) damage->push_back(rowStrip(index, int32_t(row)));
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
        composer.picture.framebufferChanged = true;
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
        const int y = editor_row_y(&view, row) + (s - LINE_NUMBER_SIZE) / 2;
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
        if (touches(area, paneBounds(i)))
            editor_render(&editors[i], renderer, &cpu, i, activeEditorIndex == i, cursor != 0);
    for (int i = 0; i < 2; i++)
        if (touches(area, paneBounds(i))) drawPaneOverlays(i);
    if (touches(area, paneBounds(0))) drawSelection();
    if (touches(area, paneBounds(0))) drawLineNumbers(area);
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
    ScaleFilters &filters = composer.filters;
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

} // namespace

void resetComposer() {
    composer = ComposerState{};
}

void noteViewsRedrawn(const SDL_Rect &tiles, bool status) {
    composer.viewsChanged = true;
    WindowPicture &picture = composer.picture;
    if (!SDL_RectEmpty(&tiles)) {
        const SDL_Rect inWindow = {STATS_AT.x + tiles.x, STATS_AT.y + tiles.y, tiles.w, tiles.h};
        SDL_UnionRect(&picture.tilesRedrawn, &inWindow, &picture.tilesRedrawn);
    }
    if (status) picture.statusRedrawn = true;
}

void forgetWindowPicture() {
    composer.picture.valid = false;
}

bool composeChangedFrame(bool force, bool full) {
    const FrameInputs inputs = frameInputs();
    const bool showsNew = force || composer.viewsChanged || gpuSurfDirty ||
                          !composer.onScreenValid || (cpu.mode & MODE_STOPPED) == 0 ||
                          !(inputs == composer.onScreen);
    if (!showsNew) return false;
    composer.viewsChanged = false; // a refresh from here on shows in the next frame
    composeFrame(full);
    composer.queued = inputs;
    composer.presentDue = true;
    return true;
}

void presentFrame() {
    if (!composer.presentDue) return;
    SDL_RenderPresent(renderer);
    composer.presentDue = false;
    composer.onScreen = composer.queued;
    composer.onScreenValid = true;
}

void composeFrame(bool full) {
    WindowPicture &shown = composer.picture;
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
        paneDamage(i, shown.panes[i], panes[i], &damage);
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
