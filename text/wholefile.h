// Whole files on disk, with no window behind them: reading a file into one buffer and replacing
// a file atomically. The shell's source and memory files use them, and so does the headless
// runner, which links only the machine core.
//
// Depends on the C library and POSIX only: no SDL, no editor, no machine.
#pragma once

#include <cstddef>
#include <cstdint>

// How a whole-file read ended.
struct FileText {
    char *text;    // malloc'ed and zero-terminated, nullptr after a failure; the caller frees it
    size_t length; // bytes read, before the added zero (the file may hold zero bytes of its own)
    int error;     // errno of the failure, 0 after success
    bool noMemory; // the failure was the allocation of the buffer
};

// How read_whole_file finds where a file ends.
enum class FileEnd {
    SEEK,        // a seek to the end gives the length
    READ_TO_END, // bytes are read until there are no more
};

// FileText.error for a file that is no regular file: a device, a pipe, a socket, or a kernel
// file whose length reads as 0 while it has bytes (/proc). Outside the range of errno values;
// file_error_text gives its words.
constexpr int NOT_A_REGULAR_FILE = 0x10000;

// The words for a FileText.error: the system's description, or "Not a regular file".
const char *file_error_text(int error);

// Opens path for reading without waiting: a pipe with no writer or a device that is slow to
// open returns at once. The descriptor, or -1 with errno set.
int open_for_reading(const char *path);

// Reads the file open on fd (from open_for_reading) whole, at most limit bytes, and closes it.
// Only a regular file is read, judged on the open file itself: a directory is refused with
// EISDIR, anything else that is not a regular file with NOT_A_REGULAR_FILE, a file longer than
// limit with EFBIG (by its size, before anything is read). With FileEnd::SEEK a file that
// shrinks while it is read ends where its bytes end.
FileText read_open_file(int fd, size_t limit, FileEnd end);

// Opens the file at path once with open_for_reading and reads it with read_open_file.
FileText read_whole_file(const char *path, size_t limit, FileEnd end);

// Reads a whole file into a malloc'ed zero-terminated buffer, or nullptr after printing why, with
// errno set to the reason (EINVAL for a file that is not a regular one).
char *read_file_as_string(const char *path);

// Writes all size bytes to fd, riding out short writes and interruptions. false with errno set.
bool write_all(int fd, const uint8_t *data, size_t size);

// Writes exactly size bytes of data to a fresh temporary file "<name>.XXXXXX" beside name,
// synced and closed, with the permissions a plain create gives; its name goes to temporary (of
// temporarySize bytes). false with errno set, after removing the file.
bool write_temporary_file(const char *name, const uint8_t *data, size_t size, char *temporary,
                          size_t temporarySize);

// Replaces the file name with exactly size bytes of data, or leaves the disk as it was; false
// after one "Error saving file" report on standard error, with errno set to the reason.
bool save_whole_file(const char *name, const uint8_t *data, size_t size);
