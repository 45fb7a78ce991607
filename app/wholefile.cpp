// Whole files on disk: one read into one buffer, and atomic replacement.
//
// Part of the machine core's library so that the headless runner reads its source the way the
// shell loads one; depends on the C library and POSIX only.
#include "app/wholefile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

FileText failed(int error, bool noMemory = false) {
    return {nullptr, 0, error, noMemory};
}

// The length found by seeking to the end and back, then that many bytes in one buffer.
FileText read_sized(FILE *file, size_t limit) {
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) return failed(errno);
    if (static_cast<unsigned long>(length) > limit) return failed(EFBIG);
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) return failed(ENOMEM, true);
    // A file that shrank since its length was taken ends where its bytes end.
    size_t got = fread(text, 1, static_cast<size_t>(length), file);
    if (ferror(file)) {
        int error = errno;
        free(text);
        return failed(error);
    }
    text[got] = '\0';
    return {text, got, 0, false};
}

// Bytes until the end of the stream, in a buffer that doubles as it fills; reading stops one
// byte past limit, so an endless device is refused without being read whole.
FileText read_to_end(FILE *file, size_t limit) {
    size_t capacity = 1 << 16;
    size_t length = 0;
    char *text = static_cast<char *>(malloc(capacity + 1));
    if (text == nullptr) return failed(ENOMEM, true);
    while (length <= limit) {
        if (length == capacity) {
            capacity *= 2;
            char *larger = static_cast<char *>(realloc(text, capacity + 1));
            if (larger == nullptr) {
                free(text);
                return failed(ENOMEM, true);
            }
            text = larger;
        }
        size_t got = fread(text + length, 1, capacity - length, file);
        length += got;
        if (got == 0 || ferror(file)) break;
    }
    if (ferror(file)) {
        int error = errno;
        free(text);
        return failed(error);
    }
    if (length > limit) {
        free(text);
        return failed(EFBIG);
    }
    text[length] = '\0';
    return {text, length, 0, false};
}

// Writes all size bytes to fd, riding out short writes and interruptions. false with errno set.
bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

FileText read_whole_file(const char *path, size_t limit, FileEnd end) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) return failed(errno);
    struct stat status;
    FileText read;
    if (fstat(fileno(file), &status) != 0)
        read = failed(errno);
    else if (S_ISDIR(status.st_mode))
        read = failed(EISDIR);
    else if (S_ISREG(status.st_mode) && static_cast<uintmax_t>(status.st_size) > limit)
        read = failed(EFBIG);
    else if (end == FileEnd::SEEK)
        read = read_sized(file, limit);
    else
        read = read_to_end(file, limit);
    fclose(file);
    return read;
}

// The whole file as a zero-terminated text in a malloc'ed buffer, or nullptr after an
// "Error opening file" or "Memory allocation failed" report on standard error. A directory, a
// stream whose length cannot be found and a file longer than a signed 32-bit count are refused.
char *read_file_as_string(const char *path) {
    FileText read = read_whole_file(path, INT32_MAX, FileEnd::SEEK);
    if (read.text == nullptr) {
        errno = read.error;
        perror(read.noMemory ? "Memory allocation failed" : "Error opening file");
        errno = read.error; // for the window's message
    }
    return read.text;
}

// The bytes go to a fresh file beside the target first; only once every byte is written, synced
// and closed does a rename put it in place, so a full disk or a failing device never truncates
// an older file of that name and never leaves half a file behind. On failure the temporary file
// is removed.
bool save_whole_file(const char *name, const uint8_t *data, size_t size) {
    char temporary[PATH_MAX];
    int fits = snprintf(temporary, sizeof temporary, "%s.XXXXXX", name);
    int fd = -1;
    if (fits < 0 || static_cast<size_t>(fits) >= sizeof temporary)
        errno = ENAMETOOLONG;
    else
        fd = mkstemp(temporary);
    if (fd < 0) {
        const int failure = errno;
        perror("Error saving file");
        errno = failure;
        return false;
    }
    // mkstemp creates the file for its owner only; give it the permissions a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && rename(temporary, name) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        unlink(temporary);
        errno = failure;
        perror("Error saving file");
        errno = failure; // for the window's message
    }
    return done;
}
