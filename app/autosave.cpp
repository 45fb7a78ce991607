// The autosave copies of the code editor's text in the working directory.
//
// Every running Orlet keeps a copy of its own: "orlet-autosave.qsm", or when a file of that name
// is there already, "orlet-autosave-2.qsm", "-3" and so on, the first name that is free. It holds
// an exclusive lock (flock) on its copy for as long as it runs, so another Orlet can tell a live
// program's copy from one left behind: a crashed program's lock is gone with it. A copy is only
// ever replaced through a temporary file that is locked before its rename puts it in place, so a
// copy is never seen unlocked while its program lives; a program replaces or removes only the
// copy it wrote itself, the same file on disk still.
//
// The writing (with its fsync, which may take seconds on a slow disk) runs on a thread of its own,
// so the frames never wait for the disk; the UI thread only asks for the latest text to be written
// or for the copy to go, and reads what came of it. In the browser, which has no threads, the
// same work runs at once on the page's thread.
//
// Depends on POSIX files and text/wholefile only: no window, no editor.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/main.h"
#include "app/testhooks.h"
#include "text/wholefile.h"

int (*autosaveSync)(int fd) = fsync;

namespace {

constexpr unsigned MAX_AUTOSAVE_NUMBER = 999; // "orlet-autosave.qsm", then -2 ... -999

std::string copyName(unsigned number) {
    if (number <= 1) return AUTOSAVE_FILE;
    return "orlet-autosave-" + std::to_string(number) + ".qsm";
}

// The number in a copy's name (1 for "orlet-autosave.qsm"), 0 for any other name.
unsigned copyNumber(const char *name) {
    if (strcmp(name, AUTOSAVE_FILE) == 0) return 1;
    const char *stem = "orlet-autosave-";
    if (strncmp(name, stem, strlen(stem)) != 0) return 0;
    const char *at = name + strlen(stem);
    if (*at < '1' || *at > '9') return 0;
    unsigned long number = 0;
    while (*at >= '0' && *at <= '9' && number <= MAX_AUTOSAVE_NUMBER)
        number = number * 10 + static_cast<unsigned long>(*at++ - '0');
    if (number < 2 || number > MAX_AUTOSAVE_NUMBER || strcmp(at, ".qsm") != 0) return 0;
    return static_cast<unsigned>(number);
}

bool sameFile(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The copy this program keeps, as far as it has one. Guarded by ownMutex.
struct OwnCopy {
    std::string name; // its name, empty while it has none on disk
    int fd = -1;      // open on it, holding its lock
    std::string text; // what it holds
};
OwnCopy own;
std::mutex ownMutex; // held by whoever writes or removes the copy (the writer thread mostly)

// True when the own copy's name still names the file this program wrote. ownMutex held.
bool stillOurs() {
    if (own.fd < 0) return false;
    struct stat held;
    struct stat named;
    return fstat(own.fd, &held) == 0 && lstat(own.name.c_str(), &named) == 0 &&
           S_ISREG(named.st_mode) && sameFile(held, named);
}

void forgetOwn() {
    if (own.fd >= 0) close(own.fd);
    own = OwnCopy{};
}

// Writes text into a locked temporary file beside base; its descriptor, or -1 with errno set
// (the file removed).
int writeLockedTemporary(const std::string &base, const std::string &text, std::string *temporary) {
    std::vector<char> name(base.begin(), base.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) return -1;
    *temporary = name.data();
    // mkstemp creates the file for its owner only; a copy gets the permissions a save gives.
    mode_t mask = umask(0);
    umask(mask);
    const bool done = flock(fd, LOCK_EX | LOCK_NB) == 0 && fchmod(fd, 0666 & ~mask) == 0 &&
                      write_all(fd, reinterpret_cast<const uint8_t *>(text.data()), text.size()) &&
                      autosaveSync(fd) == 0;
    if (done) return fd;
    const int failure = errno;
    unlink(temporary->c_str());
    close(fd);
    errno = failure;
    return -1;
}

// Puts text into the own copy: over it while it is still the file this program wrote, else
// under the first free name. ownMutex held. false with errno set, the disk as it was.
bool writeOwn(const std::string &text) {
    if (own.fd >= 0 && own.text == text && stillOurs()) return true;
    std::string temporary;
    const int fd =
        writeLockedTemporary(own.name.empty() ? AUTOSAVE_FILE : own.name, text, &temporary);
    if (fd < 0) return false;
    if (own.fd >= 0 && stillOurs()) {
        if (rename(temporary.c_str(), own.name.c_str()) != 0) {
            const int failure = errno;
            unlink(temporary.c_str());
            close(fd);
            errno = failure;
            return false;
        }
        close(own.fd); // the old file, gone with the rename
        own.fd = fd;
        own.text = text;
        return true;
    }
    // No copy yet, or something else stands under its name now: that stays, and the copy
    // takes the first name nothing stands under.
    forgetOwn();
    int failure = EEXIST;
    for (unsigned number = 1; number <= MAX_AUTOSAVE_NUMBER; number++) {
        const std::string name = copyName(number);
        const Placed placed = place_temporary(temporary.c_str(), name.c_str(), false);
        if (placed == Placed::SAVED) {
            own.name = name;
            own.fd = fd;
            own.text = text;
            return true;
        }
        if (placed == Placed::FAILED && errno != EISDIR) {
            failure = errno;
            break;
        }
    }
    unlink(temporary.c_str());
    close(fd);
    errno = failure;
    return false;
}

// Removes the own copy if it is still the file this program wrote. ownMutex held. false with
// errno set when it is there and cannot be removed.
bool removeOwn() {
    bool done = true;
    if (stillOurs() && unlink(own.name.c_str()) != 0 && errno != ENOENT) done = false;
    const int failure = errno;
    forgetOwn();
    errno = failure;
    return done;
}

// What the UI thread asked of the writer, and what came of it. Guarded by jobMutex.
enum class Job { NONE, WRITE, REMOVE };
struct Writer {
    Job job = Job::NONE; // the latest request not yet taken: it supersedes any before it
    std::string text;    // the text of a WRITE
    bool busy = false;   // the writer is carrying a request out
    bool stop = false;   // the thread is to end once nothing is left to do
    std::vector<AutosaveNews> news;
    std::thread thread;
};
Writer writer;
std::mutex jobMutex;
std::condition_variable jobChanged;

// Carries one request out and keeps its outcome for the UI thread.
AutosaveNews carryOut(Job job, const std::string &text) {
    std::lock_guard<std::mutex> lock(ownMutex);
    AutosaveNews news;
    news.removal = job == Job::REMOVE;
    news.name = own.name.empty() ? AUTOSAVE_FILE : own.name;
    const bool done = job == Job::WRITE ? writeOwn(text) : removeOwn();
    news.error = done ? 0 : errno;
    if (done && job == Job::WRITE) news.name = own.name;
    return news;
}

[[maybe_unused]] void writerLoop() {
    std::unique_lock<std::mutex> lock(jobMutex);
    for (;;) {
        jobChanged.wait(lock, [] { return writer.job != Job::NONE || writer.stop; });
        if (writer.job == Job::NONE) return; // stop, with nothing left
        const Job job = writer.job;
        const std::string text = std::move(writer.text);
        writer.job = Job::NONE;
        writer.busy = true;
        lock.unlock();
        AutosaveNews news = carryOut(job, text);
        lock.lock();
        writer.busy = false;
        writer.news.push_back(std::move(news));
        jobChanged.notify_all();
    }
}

void ask(Job job, const std::string &text) {
#ifdef __EMSCRIPTEN__
    AutosaveNews news = carryOut(job, text);
    std::lock_guard<std::mutex> lock(jobMutex);
    writer.news.push_back(std::move(news));
#else
    std::lock_guard<std::mutex> lock(jobMutex);
    writer.job = job;
    writer.text = text;
    if (!writer.thread.joinable()) {
        writer.stop = false;
        writer.thread = std::thread(writerLoop);
    }
    jobChanged.notify_all();
#endif
}

} // namespace

bool isAutosaveName(const char *name) {
    return copyNumber(name) != 0;
}

std::vector<AutosaveCopy> findAutosaveCopies() {
    std::vector<AutosaveCopy> copies;
    DIR *directory = opendir(".");
    if (directory == nullptr) return copies;
    while (const dirent *entry = readdir(directory)) {
        if (!isAutosaveName(entry->d_name)) continue;
        AutosaveCopy copy{entry->d_name, 0};
        struct stat status;
        if (lstat(copy.name.c_str(), &status) != 0) continue; // gone meanwhile
        if (S_ISDIR(status.st_mode)) {
            copy.error = EISDIR;
        } else if (!S_ISREG(status.st_mode)) {
            copy.error = NOT_A_REGULAR_FILE; // a pipe, a device, a link: never written here
        } else {
            const int fd = open_for_reading(copy.name.c_str());
            if (fd < 0) {
                if (errno == ENOENT) continue;
                copy.error = errno;
            } else {
                // A live program's copy is locked; so is one a running program recovers.
                const bool live = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
                close(fd);
                if (live) continue;
            }
        }
        copies.push_back(std::move(copy));
    }
    closedir(directory);
    std::sort(copies.begin(), copies.end(), [](const AutosaveCopy &a, const AutosaveCopy &b) {
        return copyNumber(a.name.c_str()) < copyNumber(b.name.c_str());
    });
    return copies;
}

int claimAutosaveCopy(const char *path) {
    const char *slash = strrchr(path, '/');
    const char *base = slash != nullptr ? slash + 1 : path;
    if (!isAutosaveName(base)) return -1;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Only the copy of this working directory, and only while no running program holds it.
    struct stat opened;
    struct stat here;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || lstat(base, &here) != 0 ||
        !sameFile(opened, here) || flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void releaseAutosaveCopy(const char *name, int fd, bool remove) {
    struct stat held;
    struct stat named;
    if (remove && fstat(fd, &held) == 0 && lstat(name, &named) == 0 && sameFile(held, named) &&
        unlink(name) != 0 && errno != ENOENT)
        fprintf(stderr, "Could not remove %s: %s\n", name, strerror(errno));
    close(fd);
}

bool isOwnAutosave(const char *path) {
    std::lock_guard<std::mutex> lock(ownMutex);
    struct stat held;
    struct stat named;
    return own.fd >= 0 && fstat(own.fd, &held) == 0 && stat(path, &named) == 0 &&
           sameFile(held, named);
}

void autosaveWrite(const std::string &text) {
    ask(Job::WRITE, text);
}

void autosaveRemove() {
    ask(Job::REMOVE, std::string());
}

void autosaveFlush() {
    std::unique_lock<std::mutex> lock(jobMutex);
    jobChanged.wait(lock, [] { return writer.job == Job::NONE && !writer.busy; });
}

std::vector<AutosaveNews> takeAutosaveNews() {
    std::lock_guard<std::mutex> lock(jobMutex);
    std::vector<AutosaveNews> news;
    news.swap(writer.news);
    return news;
}

bool autosaveWriteNow(const std::string &text, std::string *name) {
    autosaveFlush();
    std::lock_guard<std::mutex> lock(ownMutex);
    const bool done = writeOwn(text);
    *name = done ? own.name : std::string();
    return done;
}

void endAutosave() {
    {
        std::lock_guard<std::mutex> lock(jobMutex);
        writer.stop = true;
        jobChanged.notify_all();
    }
    if (writer.thread.joinable()) writer.thread.join();
    std::lock_guard<std::mutex> lock(jobMutex);
    writer.news.clear();
    writer.stop = false;
    std::lock_guard<std::mutex> ownLock(ownMutex);
    forgetOwn(); // the copy stays on disk; its lock goes
}
