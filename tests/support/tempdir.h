// Temporary directories for the tests: a fresh folder under /tmp for one test, removed with it;
// and the whole-file reads and writes the tests make in them.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

namespace orlet_test {

// Creates /tmp/orlet-<what>-XXXXXX; its path, or an empty one when it could not be made.
inline std::filesystem::path makeTempDir(const std::string &what) {
    std::string pattern = "/tmp/orlet-" + what + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};
    return pattern;
}

// A temporary directory that is removed, with everything in it, when the object goes.
struct TempDir {
    std::filesystem::path path; // empty when the directory could not be made

    explicit TempDir(const std::string &what) : path(makeTempDir(what)) {}
    ~TempDir() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    std::filesystem::path operator/(const std::string &name) const { return path / name; }
    std::string string() const { return path.string(); }
};

// The bytes of the file at path; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Writes bytes as the whole file at path, replacing what it held.
inline void writeFile(const std::filesystem::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

} // namespace orlet_test
