// Whole files on disk: one read into one buffer, and atomic replacement.
//
// Part of the machine core's library so that the headless runner reads its source the way the
// shell loads one; depends on the C library and POSIX only.
#include "text/wholefile.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

} // namespace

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

const char *file_error_text(int error) {
    return error == NOT_A_REGULAR_FILE ? "Not a regular file" : strerror(error);
}

int open_for_reading(const char *path) {
    // O_NONBLOCK: a pipe with no writer opens at once instead of holding the caller (the window,
    // with the machine's lock) for ever; it is refused right after as no regular file.
    return open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

FileText read_open_file(int fd, size_t limit, FileEnd end) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        return failed(error);
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        return failed(S_ISDIR(status.st_mode) ? EISDIR : NOT_A_REGULAR_FILE);
    }
    if (static_cast<uintmax_t>(status.st_size) > limit) {
        close(fd);
        return failed(EFBIG);
    }
    // Reads of a regular file wait for their bytes as they always do.
    const int flags = fcntl(fd, F_GETFL);
    FILE *file = nullptr;
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0 ||
        (file = fdopen(fd, "rb")) == nullptr) {
        const int error = errno;
        close(fd);
        return failed(error);
    }
    FileText read = end == FileEnd::SEEK ? read_sized(file, limit) : read_to_end(file, limit);
    // A kernel file (/proc, /sys) says it is empty and yet gives bytes: its length is unknown,
    // and taking it for an empty file would wipe what a load replaces.
    if (read.text != nullptr && status.st_size == 0 && (read.length > 0 || fgetc(file) != EOF)) {
        free(read.text);
        read = failed(NOT_A_REGULAR_FILE);
    }
    fclose(file);
    return read;
}

FileText read_whole_file(const char *path, size_t limit, FileEnd end) {
    const int fd = open_for_reading(path);
    if (fd < 0) return failed(errno);
    return read_open_file(fd, limit, end);
}

// The whole file as a zero-terminated text in a malloc'ed buffer, or nullptr after an
// "Error opening file" or "Memory allocation failed" report on standard error. Only a regular
// file is read: a directory, a device, a pipe, a /proc file and a file longer than a signed 32-bit
// count are refused.
char *read_file_as_string(const char *path) {
    FileText read = read_whole_file(path, INT32_MAX, FileEnd::SEEK);
    if (read.text == nullptr) {
        fprintf(stderr, "%s: %s\n",
                read.noMemory ? "Memory allocation failed" : "Error opening file",
                file_error_text(read.error));
        errno = read.error == NOT_A_REGULAR_FILE ? EINVAL : read.error; // for a window's message
    }
    return read.text;
}

bool write_temporary_file(const char *name, const uint8_t *data, size_t size, char *temporary,
                          size_t temporarySize) {
    int fits = snprintf(temporary, temporarySize, "%s.XXXXXX", name);
    if (fits < 0 || static_cast<size_t>(fits) >= temporarySize) {
        errno = ENAMETOOLONG;
        return false;
    }
    int fd = mkstemp(temporary);
    if (fd < 0) return false;
    // mkstemp creates the file for its owner only; give it the permissions a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (!done) {
        unlink(temporary);
        errno = failure;
    }
    return done;
}

// The bytes go to a fresh file beside the target first; only once every byte is written, synced
// and closed does a rename put it in place, so a full disk or a failing device never truncates
// an older file of that name and never leaves half a file behind. On failure the temporary file
// is removed.
bool save_whole_file(const char *name, const uint8_t *data, size_t size) {
    char temporary[PATH_MAX];
    bool done = write_temporary_file(name, data, size, temporary, sizeof temporary);
    if (!done) {
        const int failure = errno;
        perror("Error saving file");
        errno = failure;
        return false;
    }
    if (rename(temporary, name) != 0) {
        const int failure = errno;
        unlink(temporary);
        errno = failure;
        perror("Error saving file");
        errno = failure; // for the window's message
        return false;
    }
    return true;
}
