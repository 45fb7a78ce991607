// The programs of a run: the files named on the command line, the *.qsm files of the folders
// named there, and the names read from --files-from.
#pragma once

#include "tools/runner/options.h"

// Replaces every folder among options->sources by the *.qsm files under it (every level, in
// byte order of their paths, links to folders not followed), then adds the names of the
// --files-from file (one a line, a CR before the line feed dropped, blank lines skipped; "-" is
// standard input). false after a message on standard error when a folder holds no program or a name
// file cannot be read.
bool expand_sources(Options *options);
