// Reference pictures; see picture.h.
#include "tools/runner/picture.h"

#include <png.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "devices/peripheraldata.h"
#include "tools/runner/framebuffer.h"
#include "tools/runner/outputfile.h"

namespace {

// The RGB pixels of the PNG file at path; "" when it is good, else the problem.
std::string read_png(const std::string &path, std::vector<uint8_t> *pixels) {
    png_image image;
    // libpng requires a cleared structure with its version set before the first call.
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        // Copied before png_image_free, while the message is still at hand.
        std::string why = image.message;
        // libpng names a missing file by its system error.
        if (FILE *probe = fopen(path.c_str(), "rb"))
            fclose(probe);
        else
            why = strerror(errno);
        png_image_free(&image);
        return why;
    }
    // Checked from the header alone, before any pixel memory is sized by what the file claims.
    if (image.width != FRAMEBUFFER_WIDTH || image.height != FRAMEBUFFER_HEIGHT) {
        std::string size = std::to_string(image.width) + " x " + std::to_string(image.height);
        png_image_free(&image);
        return "the picture is " + size + " pixels, not 160 x 160";
    }
    image.format = PNG_FORMAT_RGB;
    // PNG_IMAGE_SIZE depends on the format, so the format is set first. For 160 x 160 at three
    // bytes a pixel it is 76800 bytes.
    pixels->assign(PNG_IMAGE_SIZE(image), 0);
    // A picture with transparency is seen on black, as the framebuffer's own background.
    png_color black = {0, 0, 0};
    // A row stride of 0 means rows without padding, the layout differing_pixels walks through.
    if (!png_image_finish_read(&image, &black, pixels->data(), 0, nullptr)) {
        std::string why = image.message;
        png_image_free(&image);
        return why;
    }
    return "";
}

// The folder exists, made when it did not; false after a message.
bool make_folder(const char *folder) {
    // An existing folder is fine, as each picture written calls this again. Only the last level is
    // made: for a/b, a must exist.
    if (mkdir(folder, 0777) == 0 || errno == EEXIST) return true;
    fprintf(stderr, "orlet-run: %s: %s\n", folder, strerror(errno));
    return false;
}

} // namespace

uint64_t differing_pixels(const CpuState &machine, const std::vector<uint8_t> &reference,
                          std::vector<uint8_t> *difference) {
    std::vector<uint8_t> shown = framebuffer_rgb(machine);
    if (difference != nullptr) difference->assign(shown.size(), 0);
    uint64_t count = 0;
    // Stops at the end of the shorter buffer, so neither is read past its end.
    for (size_t i = 0; i + 2 < shown.size() && i + 2 < reference.size(); i += 3) {
        // A pixel counts once however many of its three bytes differ, and one step in one channel
        // is enough.
        bool differs = memcmp(&shown[i], &reference[i], 3) != 0;
        count += differs;
        if (difference == nullptr) continue;
        // Matching pixels are dimmed to a third, 90, 30, 255 becoming 30, 10, 85, so the marked
        // ones stand out.
        for (size_t c = 0; c < 3; c++)
            (*difference)[i + c] =
                differs ? DIFFERENCE_RGB[c] : static_cast<uint8_t>(shown[i + c] / 3);
    }
    return count;
}

bool load_pictures(std::vector<Expectation> *lines, const std::string &folder, int32_t *problemLine,
                   std::string *problem) {
    for (Expectation &e : *lines) {
        if (e.kind != ExpectKind::PICTURE) continue;
        // An absolute name is used as it is. With folder tests, a.png becomes tests/a.png; main
        // passes an empty folder when the expectation file's path has no slash.
        std::string path = e.name[0] == '/' || folder.empty() ? e.name
                           : folder == "/"                    ? folder + e.name
                                                              : folder + "/" + e.name;
        std::vector<uint8_t> pixels;
        std::string why = read_png(path, &pixels);
        // Held by a shared pointer, so copies of the expectation share one set of pixels.
        e.picture = std::make_shared<const std::vector<uint8_t>>(std::move(pixels));
        if (!why.empty()) {
            *problemLine = e.line;
            *problem = "'" + e.text + "': " + path + ": " + why;
            return false;
        }
    }
    return true;
}

std::string picture_file_name(const std::string &program, const std::string &suffix) {
    std::string stem = program;
    // A file called just .qsm keeps its name, as the stem would be empty.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".qsm") == 0)
        stem.resize(stem.size() - 4);
    std::string name;
    // The picture lands directly in the chosen folder, whatever folders the program's name has:
    // week1/a%b.qsm with .png gives week1%a%%b.png.
    for (char c : stem) {
        if (c == '/')
            name += '%';
        else if (c == '%')
            name += "%%";
        else
            name += c;
    }
    return name + suffix;
}

bool write_run_pictures(const ProgramRun &run, const std::vector<Expectation> &checks,
                        const Options &options, size_t caseNumber, bool last) {
    // Without a run there is nothing to draw, which is not a failure.
    if (!program_ran(run)) return true;
    bool written = true;
    if (options.differenceDir != nullptr) {
        for (size_t i = 0; i < checks.size() && i < run.results.size(); i++) {
            if (checks[i].kind != ExpectKind::PICTURE || run.results[i].passed ||
                checks[i].picture == nullptr)
                continue;
            std::vector<uint8_t> difference, bytes;
            // Draws from cpu as the run left it, so this must be called before the machine runs
            // anything else.
            differing_pixels(cpu, *checks[i].picture, &difference);
            // Case 3 of a.qsm gives a.3.diff.png; case number 0 leaves the number out.
            std::string suffix =
                (caseNumber > 0 ? "." + std::to_string(caseNumber) : std::string()) + ".diff.png";
            std::string path =
                std::string(options.differenceDir) + "/" + picture_file_name(run.file, suffix);
            written = make_folder(options.differenceDir) && encode_picture(difference, &bytes) &&
                      write_output_file(path.c_str(), bytes.data(), bytes.size(), "picture");
            // One picture per call, for the first failed picture line: the name carries no line
            // number, so a second would replace it.
            break;
        }
    }
    // This name has no case number, so only the last case writes it.
    if (last && options.framebufferDir != nullptr) {
        std::string path =
            std::string(options.framebufferDir) + "/" + picture_file_name(run.file, ".png");
        // written comes last in the condition, so a failed difference picture does not keep this
        // one from being written, yet still makes the result false.
        written =
            make_folder(options.framebufferDir) && write_framebuffer(cpu, path.c_str()) && written;
    }
    return written;
}
