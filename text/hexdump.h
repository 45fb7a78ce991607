// The memory dump text of the memory view: one 59-character dump line per 16 bytes.
//
// Pure formatting, no SDL.
#pragma once

#include <cstdint>

// Dump lines for data[start .. end), end exclusive, each "%07x   " then 16 "%02x " pieces (three
// spaces past end) with one more space after the eighth, and a newline. Returns a malloc'ed text
// that the caller frees, or nullptr when start >= end or memory runs out.
char *hexdump_to_string(const uint8_t *data, uint32_t start, uint32_t end);
