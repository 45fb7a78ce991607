// The framebuffer as a PNG picture; see framebuffer.h.
#include "tools/runner/framebuffer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "tools/runner/outputfile.h"

namespace {

// libpng's output: the encoded bytes are gathered in a vector.
void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
    // The pointer is the one encode_picture registers with png_set_write_fn. libpng calls this
    // repeatedly with consecutive pieces, so each is added at the end.
    auto *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

// Has nothing to do for a vector, but must be given: with a null flush function libpng may fall
// back to its own, which treats the pointer as a FILE.
void flush_png_bytes(png_structp) {}

} // namespace

std::vector<uint8_t> framebuffer_rgb(const CpuState &machine) {
    std::vector<uint8_t> pixels(FRAMEBUFFER_SIZE * 3);
    for (uint32_t i = 0; i < FRAMEBUFFER_SIZE; i++) {
        // The word holds red in its top byte, then green, blue and alpha; the shifts take the
        // first three and drop alpha.
        uint32_t word = rgb332_to_rgba8888(machine.memory[FRAMEBUFFER_BASE + i]);
        pixels[i * 3 + 0] = static_cast<uint8_t>(word >> 24);
        pixels[i * 3 + 1] = static_cast<uint8_t>(word >> 16);
        pixels[i * 3 + 2] = static_cast<uint8_t>(word >> 8);
    }
    return pixels;
}

bool encode_picture(std::vector<uint8_t> pixels, std::vector<uint8_t> *encoded) {
    // Pointers into pixels, one per row of 160 * 3 = 480 bytes. pixels must hold all 160 rows, as
    // nothing here checks its size.
    std::vector<png_bytep> rows(FRAMEBUFFER_HEIGHT);
    for (uint32_t y = 0; y < FRAMEBUFFER_HEIGHT; y++)
        rows[y] = pixels.data() + y * FRAMEBUFFER_WIDTH * 3;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: libpng reports a failure by jumping back to the setjmp below.
    volatile bool done = false;
    // Created above this point, rows and pixels are still destroyed normally after a jump back. A
    // failure leaves done false, and encoded may then hold part of a file.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, encoded, append_png_bytes, flush_png_bytes);
        png_set_IHDR(png, info, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        done = true;
    }
    png_destroy_write_struct(&png, &info);
    return done;
}

// Writes the framebuffer as a PNG picture at path; false after a message on standard error.
bool write_framebuffer(const CpuState &machine, const char *path) {
    std::vector<uint8_t> bytes;
    // The picture is encoded completely in memory first, so an encoder failure returns before
    // anything at path is touched.
    if (!encode_picture(framebuffer_rgb(machine), &bytes)) {
        fprintf(stderr, "orlet-run: %s: cannot write the picture: %s\n", path,
                "the PNG encoder failed");
        return false;
    }
    return write_output_file(path, bytes.data(), bytes.size(), "picture");
}
