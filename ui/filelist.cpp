// The file list's rows, filter and selection, and its drawing; see ui/filelist.h.
//
// Reads nothing of the disk or the machine: the entries come from the shell.
#include "ui/filelist.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr SDL_Color BACKGROUND = {18, 22, 34, 255};
constexpr SDL_Color TEXT = {230, 230, 230, 255};
constexpr SDL_Color DIM = {150, 150, 160, 255};
constexpr SDL_Color HEADING = {90, 200, 255, 255};
constexpr SDL_Color TITLE = {255, 190, 40, 255};
constexpr SDL_Color SELECTED_BAR = {50, 70, 120, 255};
constexpr int MARGIN = 12;
constexpr int FILTER_Y = 40;
constexpr int HEADER_Y = 62;
constexpr int ROWS_Y = 80;       // the first row's top
constexpr int ROW = 16;          // pixels from one 12-pixel row to the next
constexpr int FOOTER_MARGIN = 8; // below the 8-pixel footer
// Columns, in cells of the 12-pixel atlas (13 pixels): name, size (right-aligned), time, kind.
constexpr int NAME_CELLS = 48;
constexpr int SIZE_X = 650;
constexpr int SIZE_CELLS = 9;
constexpr int TIME_X = 790;
constexpr int KIND_X = 1020;

// name shown in at most cells characters: bytes outside printable ASCII as '?', a longer name
// cut with '~' as its last character.
std::string shownName(const std::string &name, size_t cells) {
    std::string shown;
    for (char c : name)
        shown += (c >= 0x20 && c <= 0x7E) ? c : '?';
    if (shown.size() > cells) {
        shown.resize(cells);
        shown.back() = '~';
    }
    return shown;
}

// Compares without regard to case, changing neither string. An empty filter is found at the very
// start, so it lets every non-empty name through.
bool holdsFilter(const std::string &name, const std::string &filter) {
    auto lower = [](char c) {
        // tolower is undefined for negative values other than EOF, and a plain char may be
        // negative, hence the cast to unsigned char.
        return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    };
    return std::search(name.begin(), name.end(), filter.begin(), filter.end(),
                       [&](char a, char b) { return lower(a) == lower(b); }) != name.end();
}

const char *kindWord(ListedKind kind) {
    switch (kind) {
    case ListedKind::Example:
        return "example";
    case ListedKind::Autosave:
        return "autosave";
    default:
        return "file";
    }
}

// Scrolls so that the selected row is on the page.
void showSelected(FileList *list) {
    const int32_t page = file_list_page_rows(list);
    // Moves top only as far as needed: with pages of 10 rows and top 0, selecting row 14 gives top
    // 5, so rows 5 to 14 show.
    if (list->selected < list->top) list->top = list->selected;
    if (list->selected >= list->top + page) list->top = list->selected - page + 1;
    // The last useful top leaves the final page full; when the matches fit on one page it is 0, so
    // the list cannot stay scrolled past its end.
    const int32_t last = std::max<int32_t>(0, static_cast<int32_t>(list->matching.size()) - page);
    list->top = std::clamp(list->top, 0, last);
}

// Lets through the entries holding the filter; the selection goes to keep when it is among
// them, else to the first; the page starts over from the top.
void applyFilter(FileList *list, const ListedFile *keep) {
    list->matching.clear();
    list->selected = -1;
    for (size_t i = 0; i < list->files.size(); i++) {
        if (!holdsFilter(list->files[i].name, list->filter)) continue;
        // Must come before the push_back: the size of matching is then the index this entry is
        // about to get.
        if (&list->files[i] == keep) list->selected = static_cast<int32_t>(list->matching.size());
        list->matching.push_back(i);
    }
    if (list->selected < 0 && !list->matching.empty()) list->selected = 0;
    list->top = 0;
    if (list->selected >= 0) showSelected(list);
    // The texture still holds the old rows; clearing drawn makes the next render_file_list draw
    // them again.
    list->drawn = false;
}

void drawRow(FileList *list, SDL_Renderer *renderer, GlyphAtlas *medium, int32_t row, int y) {
    // Two lookups: row indexes matching, which in turn holds the index into files. The caller
    // keeps row below matching's size.
    const ListedFile &file = list->files[list->matching[static_cast<size_t>(row)]];
    if (row == list->selected) {
        SDL_SetRenderDrawColor(renderer, SELECTED_BAR.r, SELECTED_BAR.g, SELECTED_BAR.b, 255);
        // The bar starts 2 pixels above the glyphs and is ROW high, so a 12-pixel row has 2 pixels
        // of bar on either side. It goes down first so that the text lies over it.
        const SDL_Rect bar = {MARGIN - 4, y - 2, list->screenRect.w - 2 * MARGIN + 8, ROW};
        SDL_RenderFillRect(renderer, &bar);
    }
    const int cell = medium->size + 1;
    drawGlyphs(renderer, medium, shownName(file.name, NAME_CELLS).c_str(), MARGIN, y, TEXT);
    char text[64];
    std::snprintf(text, sizeof text, "%*lld B", SIZE_CELLS - 2, static_cast<long long>(file.size));
    // Starting further left for longer text keeps the right edge fixed. With 13-pixel cells, 9
    // characters start at 637 and end at 754, where the SIZE heading ends too.
    drawGlyphs(renderer, medium, text,
               SIZE_X + (SIZE_CELLS - 1 - static_cast<int>(std::strlen(text))) * cell, y, TEXT);
    const time_t modified = static_cast<time_t>(file.modified);
    struct tm local;
    // A time that cannot be converted or formatted leaves its column blank, and the rest of the
    // row is still drawn.
    if (localtime_r(&modified, &local) != nullptr &&
        std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) > 0)
        drawGlyphs(renderer, medium, text, TIME_X, y, TEXT);
    drawGlyphs(renderer, medium, kindWord(file.kind), KIND_X, y,
               file.kind == ListedKind::File ? DIM : HEADING);
}

void drawPicture(FileList *list, SDL_Renderer *renderer, GlyphAtlas *large, GlyphAtlas *medium,
                 GlyphAtlas *small) {
    SDL_SetRenderTarget(renderer, list->texture);
    SDL_SetRenderDrawColor(renderer, BACKGROUND.r, BACKGROUND.g, BACKGROUND.b, BACKGROUND.a);
    SDL_RenderClear(renderer);
    const int w = list->screenRect.w;
    drawGlyphs(renderer, large, "OPEN A FILE", MARGIN, MARGIN, TITLE);
    const char *hint = "Up/Down, PageUp/PageDown, Home/End, wheel: move   Enter or double click: "
                       "open   Escape: close";
    // Right-aligned by counting one cell per character, so the hint has to stay plain single-byte
    // text.
    drawGlyphs(renderer, small, hint,
               w - MARGIN - static_cast<int>(std::strlen(hint)) * (small->size + 1), MARGIN + 4,
               DIM);
    // set_file_list_filter has already cut the filter to this length, so here shownName only
    // replaces unprintable bytes. The underscore marks where typing goes on.
    const std::string filter = "Filter: " + shownName(list->filter, FILE_LIST_FILTER_SIZE) + "_";
    drawGlyphs(renderer, medium, filter.c_str(), MARGIN, FILTER_Y, TEXT);
    drawGlyphs(renderer, medium, "NAME", MARGIN, HEADER_Y, HEADING);
    drawGlyphs(renderer, medium, "SIZE", SIZE_X + (SIZE_CELLS - 5) * (medium->size + 1), HEADER_Y,
               HEADING);
    drawGlyphs(renderer, medium, "CHANGED", TIME_X, HEADER_Y, HEADING);
    drawGlyphs(renderer, medium, "WHAT", KIND_X, HEADER_Y, HEADING);
    const int32_t count = static_cast<int32_t>(list->matching.size());
    // Stops at the last match when the final page is not full, which keeps drawRow's index in
    // range.
    const int32_t end = std::min(count, list->top + file_list_page_rows(list));
    for (int32_t row = list->top; row < end; row++)
        drawRow(list, renderer, medium, row, ROWS_Y + (row - list->top) * ROW);
    if (count == 0)
        drawGlyphs(renderer, medium,
                   list->files.empty() ? "No source files here" : "No file matches the filter",
                   MARGIN, ROWS_Y, DIM);
    char footer[128];
    std::snprintf(footer, sizeof footer,
                  "%d of %zu shown. Typed letters filter the list, Backspace takes one back.",
                  count, list->files.size());
    drawGlyphs(renderer, small, footer, MARGIN, list->screenRect.h - FOOTER_MARGIN - small->size,
               DIM);
    // Back to the window as target; otherwise the copy in render_file_list and later drawing would
    // go into this texture.
    SDL_SetRenderTarget(renderer, nullptr);
}

} // namespace

void init_file_list(FileList *list, int w, int h) {
    // The old pointer is overwritten, not destroyed, so a list that already has a picture needs
    // destroy_file_list first.
    list->texture = nullptr;
    list->screenRect = SDL_Rect{0, 0, w, h};
    list->shown = false;
    list->drawn = false;
    list->files.clear();
    list->matching.clear();
    list->filter.clear();
    list->selected = -1;
    list->top = 0;
}

void set_file_list_entries(FileList *list, std::vector<ListedFile> files) {
    list->files = std::move(files);
    list->filter.clear();
    // The former entries are gone, so there is no selection to keep. Pointers got earlier from
    // selected_listed_file must not be used after this call.
    applyFilter(list, nullptr);
}

void set_file_list_filter(FileList *list, const std::string &filter) {
    // Taken before the filter is applied, while selected still indexes the old matching. The
    // pointer stays good because files itself does not change.
    const ListedFile *was = selected_listed_file(list);
    list->filter = filter.substr(0, FILE_LIST_FILTER_SIZE);
    applyFilter(list, was);
}

void move_file_list_selection(FileList *list, int32_t delta) {
    if (list->selected < 0) return;
    // The sum may fall outside the list, since the clamp there brings it back: from row 2, a delta
    // of -5 gives -3 and so row 0.
    select_file_list_row(list, list->selected + delta);
}

void select_file_list_row(FileList *list, int32_t row) {
    // With no matches the upper bound below would be -1, and std::clamp needs a range that is not
    // reversed.
    if (list->matching.empty()) return;
    list->selected = std::clamp(row, 0, static_cast<int32_t>(list->matching.size()) - 1);
    showSelected(list);
    list->drawn = false;
}

int32_t file_list_page_rows(const FileList *list) {
    // Only whole rows count: a height of 800 gives 696 / 16 = 43. The 24 pixels held back keep the
    // last row clear of the footer.
    return (list->screenRect.h - ROWS_Y - 24) / ROW;
}

int32_t file_list_row_at(const FileList *list, int x, int y) {
    if (x < list->screenRect.x || x >= list->screenRect.x + list->screenRect.w) return -1;
    const int top = list->screenRect.y + ROWS_Y - 2; // the selected bar starts 2 pixels higher
    // Tested before dividing, because integer division rounds toward zero and a point just above
    // the rows would otherwise count as row 0.
    if (y < top) return -1;
    // With the list at y 0, rows begin at 78, so y 112 gives 34 / 16 = 2, the third row on the
    // page.
    const int32_t onPage = (y - top) / ROW;
    if (onPage >= file_list_page_rows(list)) return -1;
    const int32_t row = list->top + onPage;
    return row < static_cast<int32_t>(list->matching.size()) ? row : -1;
}

const ListedFile *selected_listed_file(const FileList *list) {
    // Covers both -1 and an index left over after matching was emptied, as destroy_file_list does.
    if (list->selected < 0 || list->selected >= static_cast<int32_t>(list->matching.size()))
        return nullptr;
    return &list->files[list->matching[static_cast<size_t>(list->selected)]];
}

void render_file_list(FileList *list, SDL_Renderer *renderer, GlyphAtlas *large, GlyphAtlas *medium,
                      GlyphAtlas *small) {
    if (!list->shown) return;
    if (list->texture == nullptr) {
        list->texture =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET,
                              list->screenRect.w, list->screenRect.h);
        if (list->texture == nullptr) {
            std::fprintf(stderr, "Failed to create texture: %s\n", SDL_GetError());
            // Hiding the list means later frames return at once and do not repeat the failed
            // attempt and its message.
            list->shown = false;
            return;
        }
        // The picture replaces the frame's pixels outright, with no blending.
        SDL_SetTextureBlendMode(list->texture, SDL_BLENDMODE_NONE);
        // A new texture has no defined contents, so it must be drawn even if the list has not
        // changed.
        list->drawn = false;
    }
    if (!list->drawn) {
        drawPicture(list, renderer, large, medium, small);
        list->drawn = true;
    }
    SDL_RenderCopy(renderer, list->texture, nullptr, &list->screenRect);
}

void destroy_file_list(FileList *list) {
    if (list->texture != nullptr) SDL_DestroyTexture(list->texture);
    list->texture = nullptr;
    list->shown = false;
    list->files.clear();
    // Emptied together with files, since its indices would otherwise point at entries that no
    // longer exist.
    list->matching.clear();
}
