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
    SEEK,        // a seek to the end gives the length; a file that cannot seek is refused
    READ_TO_END, // bytes are read until there are no more: pipes and devices too
};

// Reads the file at path whole, at most limit bytes. Refuses a directory (EISDIR) and a file
// longer than limit (EFBIG: a regular file by its size, before anything is read; a stream once
// more than limit bytes have come). With FileEnd::SEEK a file that shrinks while it is read ends
// where its bytes end.
FileText read_whole_file(const char *path, size_t limit, FileEnd end);

// Reads a whole file into a malloc'ed zero-terminated buffer, or nullptr after printing why, with
// errno set to the reason.
char *read_file_as_string(const char *path);

// Replaces the file name with exactly size bytes of data, or leaves the disk as it was; false
// after one "Error saving file" report on standard error, with errno set to the reason.
bool save_whole_file(const char *name, const uint8_t *data, size_t size);
