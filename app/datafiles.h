// The program's own data files: the pixel font and the example programs, found beside the
// program wherever it is started from, and the copy of the font compiled into the program.
//
// The data folder is found relative to the running binary: the install prefix's share folder
// (P/bin/orlet finds P/share/orlet/), which the build mirrors beside its own binary. Nothing here
// opens a window.
#pragma once

#include <cstddef>

// The TrueType font compiled into the program: FONT_DATA_SIZE bytes.
extern const unsigned char FONT_DATA[];
extern const size_t FONT_DATA_SIZE;

// Where the font comes from: a file the text library opens, or (path empty) the compiled copy.
struct FontSource {
    char path[4096]; // a font file that opened, or "" for FONT_DATA
};

// The program's data folder ("<binary's folder>/../share/orlet" for an installed program), or
// false when the binary's folder cannot be found. No check that it exists.
bool data_directory(char *path, size_t size);

// name (a path relative to the data folder) in the data folder, when that is a readable regular
// file; false otherwise, path then unspecified.
bool find_data_file(const char *name, char *path, size_t size);

// For a load name under "examples/" that the working directory does not hold, the bundled
// example of that name; false for any other name and for an example that is not bundled.
bool find_bundled_example(const char *name, char *path, size_t size);

// The first font that opens: "PublicPixel.ttf" in the working directory, then the data folder's
// copy, else the compiled copy.
FontSource choose_font();
