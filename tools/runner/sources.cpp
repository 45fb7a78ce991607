// The programs of a run; see sources.h.
#include "tools/runner/sources.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

// The names found here live as long as the run: Options holds pointers to them.
std::deque<std::string> &found_names() {
    static std::deque<std::string> names;
    return names;
}

// A deque leaves its existing elements where they are when emplace_back adds one, so each pointer
// returned here stays valid as more names arrive. In a vector, growth could move the strings and
// leave earlier pointers dangling.
const char *keep(std::string name) {
    return found_names().emplace_back(std::move(name)).c_str();
}

// The *.qsm files under folder, sorted; false after a message.
bool programs_in(const char *folder, std::vector<const char *> *sources) {
    std::vector<std::string> found;
    std::error_code failure;
    fs::recursive_directory_iterator walk(folder, fs::directory_options::skip_permission_denied,
                                          failure);
    // A failed open or step sets failure, which is tested before the iterator is used again;
    // whatever was found by then is dropped.
    for (; !failure && walk != fs::recursive_directory_iterator(); walk.increment(failure)) {
        std::error_code ignored;
        // The extension must match in case, so A.QSM is passed over. A folder named x.qsm is no
        // regular file, and neither is an entry whose type cannot be read.
        if (walk->path().extension() == ".qsm" && walk->is_regular_file(ignored))
            found.push_back(walk->path().string());
    }
    if (failure) {
        fprintf(stderr, "orlet-run: %s: %s\n", folder, failure.message().c_str());
        return false;
    }
    if (found.empty()) {
        fprintf(stderr, "orlet-run: %s: no .qsm file in this folder\n", folder);
        return false;
    }
    // Directory order is unspecified; sorting gives the same run order each time.
    std::sort(found.begin(), found.end());
    for (std::string &name : found)
        sources->push_back(keep(std::move(name)));
    return true;
}

// The names of a list file, one a line; false after a message.
bool names_from(const char *path, std::vector<const char *> *sources) {
    bool standardInput = strcmp(path, "-") == 0;
    FILE *in = standardInput ? stdin : fopen(path, "rb");
    if (in == nullptr) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, in)) > 0)
        text.append(buffer, n);
    bool failed = ferror(in) != 0;
    // Taken before fclose, which may overwrite errno.
    int failure = errno;
    if (!standardInput) fclose(in);
    if (failed) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(failure));
        return false;
    }
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // A list written on Windows ends its lines with CR LF.
        size_t last = end > at && text[end - 1] == '\r' ? end - 1 : end;
        // For "a.qsm\r\n", end is 6 and last is 5, so the name is a.qsm. Spaces are kept as part
        // of a name.
        if (last > at) sources->push_back(keep(text.substr(at, last - at)));
        at = end + 1;
    }
    return true;
}

} // namespace

bool expand_sources(Options *options) {
    // Built aside, so options->sources is unchanged when an expansion fails. Duplicates are kept.
    std::vector<const char *> sources;
    for (const char *source : options->sources) {
        std::error_code ignored;
        // A path that cannot be examined counts as no folder and stays in the list as a program
        // name.
        if (fs::is_directory(source, ignored)) {
            if (!programs_in(source, &sources)) return false;
        } else {
            sources.push_back(source);
        }
    }
    // Names from the list are added as they stand: a folder among them is not expanded.
    if (options->filesFrom != nullptr && !names_from(options->filesFrom, &sources)) return false;
    options->sources = std::move(sources);
    return true;
}
