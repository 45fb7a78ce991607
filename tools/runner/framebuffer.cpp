// The framebuffer as a PNG picture; see framebuffer.h.
#include "tools/runner/framebuffer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"

bool write_framebuffer(const CpuState &machine, const char *path) {
    std::vector<png_byte> pixels(FRAMEBUFFER_SIZE * 3);
    for (uint32_t i = 0; i < FRAMEBUFFER_SIZE; i++) {
        uint32_t word = rgb332_to_rgba8888(machine.memory[FRAMEBUFFER_BASE + i]);
        pixels[i * 3 + 0] = static_cast<png_byte>(word >> 24);
        pixels[i * 3 + 1] = static_cast<png_byte>(word >> 16);
        pixels[i * 3 + 2] = static_cast<png_byte>(word >> 8);
    }
    std::vector<png_bytep> rows(FRAMEBUFFER_HEIGHT);
    for (uint32_t y = 0; y < FRAMEBUFFER_HEIGHT; y++)
        rows[y] = pixels.data() + y * FRAMEBUFFER_WIDTH * 3;

    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: libpng reports a failure by jumping back to the setjmp below.
    volatile bool done = false;
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, FRAMEBUFFER_WIDTH, FRAMEBUFFER_HEIGHT, 8, PNG_COLOR_TYPE_RGB,
                     PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        png_write_image(png, rows.data());
        png_write_end(png, nullptr);
        done = true;
    }
    png_destroy_write_struct(&png, &info);
    int failure = errno;
    if (fflush(file) != 0 || ferror(file)) {
        failure = errno;
        done = false;
    }
    if (fclose(file) != 0 && done) {
        failure = errno;
        done = false;
    }
    if (!done) {
        fprintf(stderr, "orlet-run: %s: cannot write the picture: %s\n", path, strerror(failure));
        remove(path);
    }
    return done;
}
