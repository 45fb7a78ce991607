// orlet-run's files on disk; see outputfile.h.
#include "tools/runner/outputfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "text/wholefile.h"

bool write_output_file(const char *path, const uint8_t *data, size_t size, const char *what) {
    std::string target = path;
    struct stat status;
    bool inPlace = false;
    if (stat(path, &status) == 0) {
        if (S_ISDIR(status.st_mode)) {
            fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(EISDIR));
            return false;
        }
        if (S_ISREG(status.st_mode)) {
            char *real = realpath(path, nullptr);
            if (real != nullptr) target = real;
            free(real);
        } else {
            inPlace = true;
        }
    } else if (lstat(path, &status) == 0) {
        inPlace = true; // a link to nothing yet: written through, created where it leads
    }

    int fd;
    std::string temporary;
    if (inPlace) {
        // A pipe nobody reads is refused at once rather than waited on.
        fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC | O_NONBLOCK, 0666);
        int flags = fd >= 0 ? fcntl(fd, F_GETFL) : 0;
        if (fd >= 0 && (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)) {
            close(fd);
            fd = -1;
        }
    } else {
        temporary = target + ".XXXXXX";
        fd = mkstemp(temporary.data());
    }
    if (fd < 0) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    bool done = true;
    if (!inPlace) {
        // mkstemp creates the file for its owner only; give it the permissions a plain create
        // would.
        mode_t mask = umask(0);
        umask(mask);
        done = fchmod(fd, 0666 & ~mask) == 0;
    }
    done = done && write_all(fd, data, size);
    if (done && !inPlace) done = fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && !inPlace && rename(temporary.c_str(), target.c_str()) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        if (!inPlace) unlink(temporary.c_str());
        fprintf(stderr, "orlet-run: %s: cannot write the %s: %s\n", path, what, strerror(failure));
    }
    return done;
}
