// orlet-run's files on disk, the picture and the JUnit report: written whole or not at all, and
// never at the cost of what stood under the name before.
//
// Depends on the C library and POSIX only.
#pragma once

#include <cstddef>
#include <cstdint>

// Puts size bytes of data at path; false after "orlet-run: PATH: ..." on standard error, where
// what names the file for the message ("cannot write the picture: ..."). Nothing that was at
// path before is ever removed or cut short:
// - a regular file (or no file) is replaced whole: the bytes go to a fresh temporary file beside
//   it, which a rename puts in place once every byte is on disk; on failure only that temporary
//   file is removed. A symbolic link to a regular file stays a link: the file it leads to is the
//   one replaced.
// - anything else (a device such as /dev/stdout or /dev/full, a pipe, a dangling link) is
//   written into as it is, and left where it is when the write fails.
bool write_output_file(const char *path, const uint8_t *data, size_t size, const char *what);
