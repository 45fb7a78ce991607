// orlet-run's picture of the framebuffer: the 160 x 160 pixel bytes of memory as a PNG file.
#pragma once

#include "machine/memory.h"

// Writes the framebuffer bytes of memory as a 160 x 160 RGB picture in the display's colours;
// false after a message on standard error (and no file left behind).
bool write_framebuffer(const CpuState &machine, const char *path);
