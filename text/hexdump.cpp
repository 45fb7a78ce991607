// The memory dump text of the memory view: one dump line per 16 bytes of memory.
//
// Pure formatting: no SDL, no machine state. The digits come from a table and are written
// straight into the text, because a full refresh formats all 2 MB of memory after every
// assembly and must stay far inside one frame.
//
//   column 0      7  10                      34                       59
//          |      |  |                       |                        |
//          0000010   00 01 02 03 04 05 06 07  08 09 0a 0b 0c 0d 0e 0f \n
//          address   bytes 0..7, "%02x " each  bytes 8..15            newline
#include "text/hexdump.h"

#include <bit>
#include <cstdlib>
#include <cstring>

namespace {

constexpr char HEX_DIGITS[] = "0123456789abcdef";
constexpr uint64_t DUMP_LINE_BYTES = 16;      // bytes shown by one dump line
constexpr uint64_t DUMP_LINE_LENGTH = 60;     // characters of a dump line with its newline
constexpr uint64_t WIDE_ADDRESS = 0x10000000; // from here an address takes eight digits

// Writes the address as at least seven lowercase digits ("%07x"); returns the end.
char *write_address(char *out, uint64_t address) {
    int digits = address >= WIDE_ADDRESS ? 8 : 7;
    for (int d = digits - 1; d >= 0; --d) {
        out[d] = HEX_DIGITS[address & 0xF];
        address >>= 4;
    }
    return out + digits;
}

// "%02x " of every byte value, padded to four bytes so that one 32-bit store writes a piece;
// the fourth byte is overwritten by the next piece or by the character after it.
struct BytePieces {
    uint32_t piece[256];
};

constexpr BytePieces makeBytePieces() {
    BytePieces pieces{};
    for (uint32_t v = 0; v < 256; ++v) {
        // Memory order: digit, digit, space, (spare); built for a little-endian host below.
        uint32_t high = static_cast<unsigned char>(HEX_DIGITS[v >> 4]);
        uint32_t low = static_cast<unsigned char>(HEX_DIGITS[v & 0xF]);
        pieces.piece[v] = high | (low << 8) | (uint32_t{' '} << 16);
    }
    return pieces;
}

constexpr BytePieces BYTE_PIECES = makeBytePieces();

// Writes one byte as two digits and a space ("%02x ").
inline char *write_byte(char *out, uint8_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(out, &BYTE_PIECES.piece[value], 4);
    } else {
        out[0] = HEX_DIGITS[value >> 4];
        out[1] = HEX_DIGITS[value & 0xF];
        out[2] = ' ';
    }
    return out + 3;
}

} // namespace

char *hexdump_to_string(const uint8_t *data, uint32_t start, uint32_t end) {
    if (start >= end || data == nullptr) {
        return nullptr;
    }
    uint64_t rows = (uint64_t{end} - start + DUMP_LINE_BYTES - 1) / DUMP_LINE_BYTES;
    // Rows whose address needs an eighth digit are one character longer.
    uint64_t lastRow = start + (rows - 1) * DUMP_LINE_BYTES;
    uint64_t wideRows = 0;
    if (lastRow >= WIDE_ADDRESS) {
        uint64_t firstWide = start >= WIDE_ADDRESS ? start : WIDE_ADDRESS;
        wideRows = (lastRow - firstWide) / DUMP_LINE_BYTES + 1;
    }
    auto *text = static_cast<char *>(std::malloc(rows * DUMP_LINE_LENGTH + wideRows + 1));
    if (text == nullptr) {
        return nullptr;
    }
    char *out = text;
    for (uint64_t a = start; a < end; a += DUMP_LINE_BYTES) {
        out = write_address(out, a);
        std::memcpy(out, "   ", 3);
        out += 3;
        if (a + DUMP_LINE_BYTES <= end) {
            // A full row, as every row of a memory dump is: no test per byte.
            const uint8_t *row = data + a;
            for (int i = 0; i < 8; ++i) {
                out = write_byte(out, row[i]);
            }
            *out++ = ' ';
            for (int i = 8; i < 16; ++i) {
                out = write_byte(out, row[i]);
            }
        } else {
            for (uint64_t i = 0; i < DUMP_LINE_BYTES; ++i) {
                if (a + i < end) {
                    out = write_byte(out, data[a + i]);
                } else {
                    // Past the end of the range a blank keeps the row at full width.
                    std::memcpy(out, "   ", 3);
                    out += 3;
                }
                if (i == 7) {
                    *out++ = ' ';
                }
            }
        }
        *out++ = '\n';
    }
    *out = '\0';
    return text;
}
