// orlet-run's picture of the framebuffer: the 160 x 160 pixel bytes of memory as a PNG file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/memory.h"

// Writes the framebuffer bytes of memory as a 160 x 160 RGB picture in the display's colours;
// false after a message on standard error. A regular file (or none) at path is replaced whole
// through a temporary file beside it, and a failure removes only that temporary file; a link
// stays a link, a device or a pipe is written into as it is; nothing at path is ever removed.
bool write_framebuffer(const CpuState &machine, const char *path);

// The framebuffer bytes of memory as 160 x 160 pixels of red, green and blue bytes in the
// display's colours, row 0 first.
std::vector<uint8_t> framebuffer_rgb(const CpuState &machine);

// 160 x 160 RGB pixels as the bytes of a PNG file; false only when libpng fails.
bool encode_picture(std::vector<uint8_t> pixels, std::vector<uint8_t> *encoded);
