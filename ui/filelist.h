// The file list: the source files a student can open, shown over the whole window as the help
// screen is, drawn with the program's own glyphs; typed letters narrow it down.
//
// UI thread only. The list knows nothing of the disk: the shell fills in its entries and opens
// the one chosen. The picture is drawn into the list's own texture whenever what it shows
// changed, and copied over the frame while the list is shown.
//
//   (0,0) +------------------------------------------------------------------+
//         | OPEN A FILE                    Enter opens, Escape closes        |  16-pixel title
//         | Filter: SU_                                                       |  12-pixel rows,
//         | NAME                          SIZE   CHANGED           WHAT       |  16 pixels apart
//         |#sum.qsm                      120 B   2027-01-03 18:00  file       |  # the selected
//         | examples/draw.qsm            ...                       example    |    row's bar
//         | 3 of 12 shown                                                     |  8-pixel footer
//         +------------------------------------------------------------------+ (w, h)
#pragma once

#include <SDL.h>
#include <cstdint>
#include <string>
#include <vector>

#include "ui/font.h"

// What an entry of the list is.
enum class ListedKind : uint8_t {
    File,     // a source file of the working folder
    Example,  // an example program that came with Orlet
    Autosave, // the copy of unsaved text kept while a run had some
};

struct ListedFile {
    std::string name; // shown and filtered on, and what the messages call it: "sum.qsm"
    std::string path; // where it is read from
    ListedKind kind;
    int64_t size;     // bytes
    int64_t modified; // last written, seconds since 1970
};

struct FileList {
    SDL_Texture *texture; // the picture, w x h of the window's canvas; made on first show
    SDL_Rect screenRect;  // where it covers the window
    bool shown;           // drawn over the frame while set
    bool drawn;           // the texture shows the list as it is now
    std::vector<ListedFile> files;
    std::vector<size_t> matching; // indices into files of the entries the filter lets through
    std::string filter;           // typed letters; an entry matches when its name holds them
    int32_t selected;             // index into matching, -1 when nothing matches
    int32_t top;                  // first row of matching shown
};

constexpr size_t FILE_LIST_FILTER_SIZE = 35; // characters of the filter at most

// Places the list over (0, 0, w, h), empty and hidden; draws nothing yet.
void init_file_list(FileList *list, int w, int h);
// Gives the list its entries, in the order shown, with an empty filter and the first selected.
void set_file_list_entries(FileList *list, std::vector<ListedFile> files);
// Shows only the entries whose name holds filter (letters in either case); the selection stays
// on the entry it was on when that still matches, else goes to the first.
void set_file_list_filter(FileList *list, const std::string &filter);
// Moves the selection by delta rows, stopping at the first and the last, and scrolls it into view.
void move_file_list_selection(FileList *list, int32_t delta);
// Selects row (an index into matching, clamped) and scrolls it into view.
void select_file_list_row(FileList *list, int32_t row);
// The rows the list shows at once.
int32_t file_list_page_rows(const FileList *list);
// The row (index into matching) drawn at canvas point (x, y), or -1 for none.
int32_t file_list_row_at(const FileList *list, int x, int y);
// The selected entry, or nullptr when nothing matches.
const ListedFile *selected_listed_file(const FileList *list);
// While shown, copies the picture over the window, drawing it first when the list changed
// (title in the large atlas, rows in the medium one, the footer in the small one). Draws nothing
// when the texture cannot be made (after "Failed to create texture: ..." on standard error).
void render_file_list(FileList *list, SDL_Renderer *renderer, GlyphAtlas *large, GlyphAtlas *medium,
                      GlyphAtlas *small);
// Releases the picture and the entries.
void destroy_file_list(FileList *list);
