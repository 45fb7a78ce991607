// Going back to the cause: watched addresses (F3), running back (Shift+F6), who wrote a byte
// (Ctrl+F6) and how often each line ran (F12), with the marks and counts they show in the panes.
//
// UI thread only, with cpu_mutex held by the caller (the event drain, the frame). The watches and
// counts themselves are the debugger's plain data (machine/debugger.h); this unit reads the panes
// to know which address a key means and draws what the debugger holds over the panes.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/main.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/memory.h"
#include "ui/cpustatusui.h"

namespace {

constexpr SDL_Color WATCH_MARK = {255, 176, 0, 255}; // amber
constexpr SDL_Color COUNT_TEXT = {255, 208, 96, 255};
constexpr int WATCH_MARK_OUTSIDE = 5; // the tab's pixels over the code pane's right frame
constexpr int COUNT_CHARACTERS = 5;   // a count takes at most 5 glyphs ("1.23M", "99999")

// The first address in brackets on a line of code ("MOV R1 [0XDF12]": 0xDF12), or -1.
int64_t bracketedAddress(const char *text) {
    const char *open = std::strchr(text, '[');
    if (open == nullptr) return -1;
    const char *start = open + 1;
    while (*start == ' ')
        start++;
    char *end = nullptr;
    const unsigned long long value = std::strtoull(start, &end, 0);
    while (end != nullptr && *end == ' ')
        end++;
    if (end == start || end == nullptr || *end != ']' || *start == '-') return -1;
    return value > MAX_ADDRESS ? -1 : static_cast<int64_t>(value);
}

// The byte a column of a memory view line shows: "0000010   00 01 ... 07  08 ... 0f"; the
// address part names the line's first byte, the spaces after a byte that byte.
uint32_t dumpByteAt(int32_t line, int32_t column) {
    int32_t index = 0;
    if (column >= 35)
        index = 8 + (column - 35) / 3;
    else if (column >= 10)
        index = (column - 10) / 3;
    if (index > 15) index = 15;
    return static_cast<uint32_t>(line) * 16 + static_cast<uint32_t>(index);
}

// The column of a byte's first digit on its memory view line.
int32_t dumpColumnOf(uint32_t index) {
    return 10 + 3 * static_cast<int32_t>(index) + (index >= 8 ? 1 : 0);
}

// The address F3 and Ctrl+F6 mean: the byte under the memory view's caret, or the bracketed
// address of the code editor's caret line; -1 (after saying so) when the line names none.
int64_t addressAtCaret() {
    if (activeEditorIndex == 1) {
        const Editor &view = editors[1];
        const uint32_t address = dumpByteAt(view.cursorLine, view.cursorColumn);
        return address <= MAX_ADDRESS ? address : -1;
    }
    const Editor &code = editors[0];
    const int64_t address = bracketedAddress(code.lines[code.cursorLine].text);
    if (address < 0)
        showMessage(MessageKind::Warning, "Line %d names no address in brackets",
                    code.cursorLine + 1);
    return address;
}

int32_t lineOfFetch(uint32_t fetch) {
    const uint32_t slot = fetch / 8;
    return slot < SLOT_COUNT ? static_cast<int32_t>(cpu.lineMap[slot]) + 1 : 0;
}

// F3: a watch on the address at the caret is set, or cleared.
void toggleWatchAtCaret() {
    const int64_t address = addressAtCaret();
    if (address < 0) return;
    const auto at = static_cast<uint32_t>(address);
    switch (toggle_watch(&debugger, at)) {
    case WatchChange::SET:
        showMessage(MessageKind::Info,
                    "Watching 0x%04X: the machine pauses when an instruction changes it", at);
        break;
    case WatchChange::CLEARED:
        showMessage(MessageKind::Info, "No longer watching 0x%04X", at);
        break;
    case WatchChange::FULL:
        showMessage(MessageKind::Warning,
                    "At most %u addresses can be watched: F3 on a watched one clears it",
                    WATCH_LIMIT);
        break;
    case WatchChange::OUTSIDE:
        break;
    }
}

// Shift+F6: back to a breakpoint line, a change of a watched byte, or the history's start.
void runBackAndTell() {
    if (history_length(&debugger) == 0) {
        showMessage(MessageKind::Info, "No earlier instruction in the history");
        return;
    }
    const BackResult back = run_back(&debugger, &cpu);
    const auto steps = static_cast<unsigned long long>(back.steps);
    const char *const plural = back.steps == 1 ? "" : "s";
    switch (back.stop) {
    case BackStop::BREAKPOINT:
        showMessage(MessageKind::Info, "Back at the breakpoint on line %d, %llu instruction%s back",
                    lineOfFetch(back.hit.fetch), steps, plural);
        break;
    case BackStop::WATCH:
        showMessage(MessageKind::Info,
                    "Line %d changed 0x%04X from 0x%02X to 0x%02X, %llu instruction%s back; F7 "
                    "runs it again",
                    lineOfFetch(back.hit.fetch), back.hit.address, back.hit.before, back.hit.after,
                    steps, plural);
        break;
    case BackStop::START:
        showMessage(MessageKind::Info,
                    "Back at the start of the history, line %d, %llu instruction%s back",
                    lineOfFetch(back.hit.fetch), steps, plural);
        break;
    }
}

// Ctrl+F6: back in front of the last instruction that wrote the byte at the caret.
void backToWriterAndTell() {
    const int64_t address = addressAtCaret();
    if (address < 0) return;
    const auto at = static_cast<uint32_t>(address);
    WatchHit hit{};
    uint64_t steps = 0;
    if (!back_to_writer(&debugger, &cpu, at, &hit, &steps)) {
        showMessage(MessageKind::Info, "No instruction in the history wrote 0x%04X", at);
        return;
    }
    showMessage(MessageKind::Info, "Line %d wrote 0x%02X to 0x%04X, %llu instruction%s ago",
                lineOfFetch(hit.fetch), hit.after, at, static_cast<unsigned long long>(steps),
                steps == 1 ? "" : "s");
}

// F12: the line counts on or off.
void toggleLineCounts() {
    const bool on = !debugger.countsOn;
    if (!set_line_counts(&debugger, on)) {
        showMessage(MessageKind::Error, "There is not enough memory for the line counts");
        return;
    }
    showMessage(MessageKind::Info,
                on ? "Line counts on: how often each line ran since F5" : "Line counts off");
}

// The count of each code line with an instruction (-1: none), from the slots of the program.
std::vector<int64_t> lineCounts() {
    std::vector<int64_t> counts(static_cast<size_t>(editors[0].lineCount), -1);
    uint32_t slots = cpu.programSize / 8;
    if (slots > SLOT_COUNT) slots = SLOT_COUNT;
    std::vector<uint64_t> runs(slots);
    slot_counts(&debugger, &cpu, runs.data(), slots);
    for (uint32_t s = 0; s < slots; s++) {
        const uint32_t line = cpu.lineMap[s];
        if (line >= counts.size()) continue;
        if (counts[line] < 0) counts[line] = 0;
        counts[line] += static_cast<int64_t>(runs[s]);
    }
    return counts;
}

// What a row of a pane shows over its text, as text: the code editor's watch tab and count, the
// memory view's watched bytes. Drawing and the partial redraw both go by it.
std::string rowOverlay(int index, int32_t line, const std::vector<int64_t> &counts) {
    char overlay[24] = "";
    if (index == 0) {
        const int64_t address = bracketedAddress(editors[0].lines[line].text);
        const bool watched = address >= 0 && is_watched(&debugger, static_cast<uint32_t>(address));
        if (watched) overlay[0] = 'W';
        overlay[1] = '\0';
        if (debugger.countsOn && static_cast<size_t>(line) < counts.size() &&
            counts[static_cast<size_t>(line)] >= 0) {
            char text[16];
            const int64_t n = counts[static_cast<size_t>(line)];
            tileValueText(n > 0xFFFFFFFF ? 0xFFFFFFFFu : static_cast<uint32_t>(n), COUNT_CHARACTERS,
                          text, sizeof text);
            std::snprintf(overlay + (watched ? 1 : 0), sizeof overlay - 1, "%s", text);
        }
        return overlay;
    }
    size_t used = 0;
    for (uint32_t i = 0; i < debugger.watchCount && used < WATCH_LIMIT; i++) {
        const uint32_t address = debugger.watches[i];
        if (address / 16 == static_cast<uint32_t>(line))
            overlay[used++] = static_cast<char>('a' + address % 16);
    }
    overlay[used] = '\0';
    return overlay;
}

void drawText(GlyphAtlas *atlas, const char *text, int x, int y, SDL_Color color) {
    const int s = atlas->size;
    for (const char *c = text; *c != '\0'; c++, x += s + 1) {
        SDL_Texture *glyph = atlas->textures[static_cast<unsigned char>(*c)];
        if (glyph == nullptr) continue;
        SDL_SetTextureColorMod(glyph, color.r, color.g, color.b);
        const SDL_Rect at = {x, y, s, s};
        SDL_RenderCopy(renderer, glyph, nullptr, &at);
        SDL_SetTextureColorMod(glyph, 255, 255, 255);
    }
}

} // namespace

bool probeKey(SDL_Keycode key, uint16_t modifiers) {
    const bool ctrl = (modifiers & KMOD_CTRL) != 0;
    const bool shift = (modifiers & KMOD_SHIFT) != 0;
    if (key == SDLK_F3) {
        toggleWatchAtCaret();
    } else if (key == SDLK_F12) {
        toggleLineCounts();
    } else if (key == SDLK_F6 && ctrl) {
        backToWriterAndTell();
    } else if (key == SDLK_F6 && shift) {
        runBackAndTell();
    } else {
        return false;
    }
    updateState(false);
    return true;
}

bool noticeWatchHit() {
    WatchHit hit{};
    if (!take_watch_hit(&debugger, &hit) || (cpu.mode & MODE_PAUSE) == 0) return false;
    showMessage(MessageKind::Info, "Line %d changed 0x%04X from 0x%02X to 0x%02X",
                lineOfFetch(hit.fetch), hit.address, hit.before, hit.after);
    return true;
}

std::vector<std::string> paneOverlays(int index) {
    const Editor &view = editors[index];
    std::vector<std::string> rows;
    if (index == 1 && debugger.watchCount == 0) return rows;
    const std::vector<int64_t> counts =
        index == 0 && debugger.countsOn ? lineCounts() : std::vector<int64_t>{};
    int32_t end = view.scrollTop + view.visibleLines;
    if (end > view.lineCount) end = view.lineCount;
    for (int32_t line = view.scrollTop; line < end; line++)
        rows.push_back(rowOverlay(index, line, counts));
    return rows;
}

void drawPaneOverlays(int index) {
    const std::vector<std::string> rows = paneOverlays(index);
    const Editor &view = editors[index];
    const SDL_Rect &screen = *view.screenRect;
    const int s = view.atlas->size;
    SDL_BlendMode blending = SDL_BLENDMODE_BLEND;
    SDL_GetRenderDrawBlendMode(renderer, &blending);
    SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_NONE);
    for (size_t row = 0; row < rows.size(); row++) {
        const std::string &overlay = rows[row];
        if (overlay.empty()) continue;
        const int top = screen.y + (s + 1) * static_cast<int>(row) + 1;
        if (index == 1) {
            // A watched byte: an amber frame round its two digits.
            SDL_SetRenderDrawColor(renderer, WATCH_MARK.r, WATCH_MARK.g, WATCH_MARK.b, 255);
            for (const char byte : overlay) {
                const int x =
                    screen.x + 2 + dumpColumnOf(static_cast<uint32_t>(byte - 'a')) * (s + 1);
                const SDL_Rect frame = {x - 1, top, 2 * s + 3, s + 1};
                SDL_RenderDrawRect(renderer, &frame);
            }
            continue;
        }
        const char *count = overlay.c_str();
        if (*count == 'W') {
            // A line whose bracketed address is watched: an amber tab over the right edge.
            SDL_SetRenderDrawColor(renderer, WATCH_MARK.r, WATCH_MARK.g, WATCH_MARK.b, 255);
            const SDL_Rect tab = {screen.x + screen.w - 2, top + 1, WATCH_MARK_OUTSIDE + 2, s};
            SDL_RenderFillRect(renderer, &tab);
            count++;
        }
        if (*count == '\0') continue;
        // The count, right-aligned at the right edge in small amber digits on black.
        GlyphAtlas *small = &fonts[2];
        const int w = static_cast<int>(std::strlen(count)) * (small->size + 1) + 1;
        const SDL_Rect box = {screen.x + screen.w - 3 - w, top + 1, w + 1, s};
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderFillRect(renderer, &box);
        drawText(small, count, box.x + 1, top + 1 + (s - small->size) / 2, COUNT_TEXT);
    }
    SDL_SetRenderDrawBlendMode(renderer, blending);
}
