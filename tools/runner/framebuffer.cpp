// The framebuffer as a PNG picture; see framebuffer.h.
#include "tools/runner/framebuffer.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wholefile.h"
#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"

namespace {

// libpng's output: the encoded bytes are gathered in a vector.
void append_png_bytes(png_structp png, png_bytep data, png_size_t size) {
    auto *bytes = static_cast<std::vector<uint8_t> *>(png_get_io_ptr(png));
    bytes->insert(bytes->end(), data, data + size);
}

void flush_png_bytes(png_structp) {}

} // namespace

std::vector<uint8_t> framebuffer_rgb(const CpuState &machine) {
    std::vector<uint8_t> pixels(FRAMEBUFFER_SIZE * 3);
    for (uint32_t i = 0; i < FRAMEBUFFER_SIZE; i++) {
        uint32_t word = rgb332_to_rgba8888(machine.memory[FRAMEBUFFER_BASE + i]);
        pixels[i * 3 + 0] = static_cast<uint8_t>(word >> 24);
        pixels[i * 3 + 1] = static_cast<uint8_t>(word >> 16);
        pixels[i * 3 + 2] = static_cast<uint8_t>(word >> 8);
    }
    return pixels;
}

bool encode_picture(std::vector<uint8_t> pixels, std::vector<uint8_t> *encoded) {
    std::vector<png_bytep> rows(FRAMEBUFFER_HEIGHT);
    for (uint32_t y = 0; y < FRAMEBUFFER_HEIGHT; y++)
        rows[y] = pixels.data() + y * FRAMEBUFFER_WIDTH * 3;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // volatile: libpng reports a failure by jumping back to the setjmp below.
    volatile bool done = false;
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

// Puts the bytes at path; false after a message on standard error. Nothing that was
// at path before is ever removed or cut short:
// - a regular file (or no file) is replaced whole: the bytes go to a fresh temporary file beside
//   it, which a rename puts in place once every byte is on disk; on failure only that temporary
//   file is removed. A symbolic link to a regular file stays a link: the file it leads to is the
//   one replaced.
// - anything else (a device such as /dev/stdout or /dev/full, a pipe, a dangling link) is
//   written into as it is, and left where it is when the write fails.
bool write_file_atomically(const char *path, const void *bytes, size_t size, const char *what) {
    std::string target = path;
    struct stat status;
    bool inPlace = false;
    if (stat(path, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(EISDIR));
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            char *real = realpath(path, nullptr);
            if (real != nullptr) target = real;
            free(real);
        } else {
            inPlace = true;
        }
    } else if (lstat(path, &status) == 0) {
        inPlace = true; // a link to nothing yet: written through, created where it leads
    }

    int fd;
    std::string temporary;
    if (inPlace) {
        // A pipe nobody reads is refused at once rather than waited on.
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
        int flags = fd >= 0 ? fcntl(fd, F_GETFL) : 0;
        if (fd >= 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
            close(fd);
            fd = -1;
        }
    } else {
        temporary = target + ".XXXXXX";
        fd = mkstemp(temporary.data());
    }
    if (fd < 0) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    bool done = true;
    if (!inPlace) {
        // mkstemp creates the file for its owner only; give it the permissions a plain create
        // would.
        mode_t mask = umask(0);
        umask(mask);
        done = fchmod(fd, 0666 & ~mask) == 0;
    }
    done = done && write_all(fd, static_cast<const uint8_t *>(bytes), size);
    if (done && !inPlace) done = fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && !inPlace && rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        if (!inPlace) unlink(temporary.c_str());
        fprintf(stderr, "orlet-run: %s: cannot write %s: %s\n", path, what, strerror(failure));
    }
    return done;
}

// Writes the framebuffer as a PNG picture at path; false after a message on standard error.
bool write_framebuffer(const CpuState &machine, const char *path) {
    std::vector<uint8_t> bytes;
    if (!encode_picture(framebuffer_rgb(machine), &bytes)) {
        fprintf(stderr, "orlet-run: %s: cannot write the picture: %s\n", path,
                "the PNG encoder failed");
        return false;
    }
    return write_file_atomically(path, bytes.data(), bytes.size(), "the picture");
}
