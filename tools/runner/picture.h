// Reference pictures: the framebuffer compared with a PNG file pixel by pixel, the difference
// drawn as a picture of its own, and the pictures a batch writes into folders.
//
// Reads the machine record; reads and writes PNG files through libpng.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "tools/runner/expectations.h"
#include "tools/runner/options.h"
#include "tools/runner/program.h"

// The colour a difference picture gives a pixel that differs: full red and blue, a colour the
// framebuffer cannot show (its red stops at 252).
constexpr uint8_t DIFFERENCE_RGB[3] = {255, 0, 255};

// How many pixels of the framebuffer differ in colour from reference (160 x 160 RGB). With
// difference, also draws the difference picture there: each pixel that differs in
// DIFFERENCE_RGB, the others in the framebuffer's colour at a third of its brightness.
uint64_t differing_pixels(const CpuState &machine, const std::vector<uint8_t> &reference,
                          std::vector<uint8_t> *difference);

// Loads the PNG file of every picture line of lines into its picture field; a relative name is
// found in folder (the expectation file's). false with the line and the problem when a file
// cannot be read, is not a PNG or is not 160 x 160 pixels.
bool load_pictures(std::vector<Expectation> *lines, const std::string &folder, int32_t *problemLine,
                   std::string *problem);

// The file name of a program's picture in a folder: its path as given with its .qsm ending
// replaced by suffix, every '/' written as '%' and every '%' as '%%' (so that two programs of
// one name in different folders keep apart, and no name leads out of the folder).
std::string picture_file_name(const std::string &program, const std::string &suffix);

// The pictures a run writes beside its report: with --diff-dir, the difference picture of the
// first picture line of checks that failed (NAME.diff.png, NAME.CASE.diff.png for case number
// caseNumber > 0); with --framebuffer-dir and last, the framebuffer (NAME.png). false after a
// message on standard error.
bool write_run_pictures(const ProgramRun &run, const std::vector<Expectation> &checks,
                        const Options &options, size_t caseNumber, bool last);
