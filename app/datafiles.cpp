// The program's own data files, found relative to the running binary; see app/datafiles.h.
//
// Used at start-up (the font) and by Ctrl+L (the bundled examples), on the UI thread.
#include "app/datafiles.h"

#include <SDL.h>
#include <SDL_ttf.h>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#ifndef ORLET_DATA_FROM_BINARY
#error "ORLET_DATA_FROM_BINARY must name the data folder relative to the binary's folder"
#endif

namespace {

// The font's name in the working directory and in the data folder.
constexpr const char *FONT_FILE = "PublicPixel.ttf";

constexpr const char *EXAMPLES_PREFIX = "examples/";

// A readable regular file (not a folder, a device or a pipe).
bool is_readable_file(const char *path) {
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, R_OK) == 0;
}

// Whether the text library opens the file as a font (at the largest size start-up uses).
bool opens_as_font(const char *path) {
    TTF_Font *font = TTF_OpenFont(path, 16);
    if (font == nullptr) {
        // A missing candidate is no error of the run: shutdown prints the layer's last error.
        SDL_ClearError();
        return false;
    }
    TTF_CloseFont(font);
    return true;
}

} // namespace

bool data_directory(char *path, size_t size) {
    // The binary's own folder, with a trailing slash; SDL reads it from /proc/self/exe.
    char *base = SDL_GetBasePath();
    if (base == nullptr) return false;
    int length = snprintf(path, size, "%s%s", base, ORLET_DATA_FROM_BINARY);
    SDL_free(base);
    return length > 0 && static_cast<size_t>(length) < size;
}

bool find_data_file(const char *name, char *path, size_t size) {
    char folder[4096];
    if (!data_directory(folder, sizeof folder)) return false;
    int length = snprintf(path, size, "%s/%s", folder, name);
    if (length <= 0 || static_cast<size_t>(length) >= size) return false;
    return is_readable_file(path);
}

bool find_bundled_example(const char *name, char *path, size_t size) {
    if (strncmp(name, EXAMPLES_PREFIX, strlen(EXAMPLES_PREFIX)) != 0) return false;
    return find_data_file(name, path, size);
}

FontSource choose_font() {
    FontSource source{};
    if (opens_as_font(FONT_FILE)) {
        snprintf(source.path, sizeof source.path, "%s", FONT_FILE);
        return source;
    }
    if (find_data_file(FONT_FILE, source.path, sizeof source.path) && opens_as_font(source.path))
        return source;
    source.path[0] = '\0';
    return source;
}
