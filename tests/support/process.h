// Child processes for the tests: the one way a test starts a program, waits for it, and runs a
// shell command for its output.
//
// fork and exec, so that the child can change directory, environment and standard streams
// before it becomes the program. Depends on POSIX only.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orlet_test {

// What to start and how.
struct ProcessOptions {
    std::vector<std::string> argv; // argv[0] is searched on PATH when it holds no slash
    std::string directory;         // working directory of the child; empty: this one
    std::vector<std::pair<std::string, std::string>> environment; // variables set in the child
    std::vector<std::string> unset; // variables removed in the child (before those are set)
    std::string stdinPath;          // files for the standard streams, relative to directory;
    std::string stdoutPath;         // empty: the test's own
    std::string stderrPath;
    int stdoutFd = -1;          // a descriptor for standard output instead of a file
    bool dieWithParent = false; // the child is sent SIGTERM when the test process ends
    // The program gets no descriptor but its three streams: none that the test runner left open
    // (ctest does), so that a test limiting the program's descriptors knows what it holds.
    bool onlyStandardStreams = false;
};

// Options that run argv as it is, with the test's directory, environment and streams.
inline ProcessOptions commandLine(std::vector<std::string> argv) {
    ProcessOptions launch;
    launch.argv = std::move(argv);
    return launch;
}

// Starts the program; its pid, or -1 with the reason in why. A child that cannot set itself up
// ends with status 126, one whose program cannot be run with 127.
inline pid_t startProcess(const ProcessOptions &launch, std::string *why = nullptr) {
    std::vector<char *> argv;
    for (const std::string &a : launch.argv)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        if (why != nullptr) *why = std::string("fork: ") + strerror(errno);
        return -1;
    }
    if (pid > 0) return pid;
    if (launch.dieWithParent) prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
    for (const std::string &name : launch.unset)
        unsetenv(name.c_str());
    for (const auto &[name, value] : launch.environment)
        setenv(name.c_str(), value.c_str(), 1);
    auto redirect = [](const std::string &path, int fd, int flags) {
        if (path.empty()) return true;
        int opened = open(path.c_str(), flags, 0644);
        if (opened < 0 || dup2(opened, fd) != fd) return false;
        // The program gets the streams and no other copy of them: a test that limits its file
        // descriptors counts on what it holds.
        if (opened != fd) close(opened);
        return true;
    };
    if (launch.stdoutFd >= 0 && dup2(launch.stdoutFd, 1) != 1) _exit(126);
    if (launch.stdoutFd > 2) close(launch.stdoutFd);
    if (!redirect(launch.stdinPath, 0, O_RDONLY) ||
        !redirect(launch.stdoutPath, 1, O_WRONLY | O_CREAT | O_TRUNC) ||
        !redirect(launch.stderrPath, 2, O_WRONLY | O_CREAT | O_TRUNC))
        _exit(126);
    if (launch.onlyStandardStreams) close_range(3, ~0u, 0);
    execvp(argv[0], argv.data());
    _exit(127);
}

// How a process ended.
struct ExitStatus {
    bool ended = false;  // false: still running when the wait gave up
    bool exited = false; // ended by exit, not by a signal
    int code = -1;       // the exit status, or the signal number
    // The exit status, 128 + the signal for a killed process, -1 for one still running.
    int shellStatus() const { return !ended ? -1 : exited ? code : 128 + code; }
};

// Waits for pid to end, at most timeout (a negative one waits as long as it takes).
inline ExitStatus waitForProcess(pid_t pid, std::chrono::milliseconds timeout) {
    ExitStatus result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t done = waitpid(pid, &status, timeout.count() < 0 ? 0 : WNOHANG);
        if (done == pid) {
            result.ended = true;
            result.exited = WIFEXITED(status);
            result.code = result.exited ? WEXITSTATUS(status) : WTERMSIG(status);
            return result;
        }
        if (done < 0 && errno != EINTR) return result;
        if (timeout.count() >= 0 && std::chrono::steady_clock::now() >= deadline) return result;
        if (done == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Kills pid and collects it.
inline void killProcess(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// Runs a program with arguments to its end; its shell status (see ExitStatus), -1 when it could
// not start.
inline int runProgram(const std::vector<std::string> &argv) {
    pid_t pid = startProcess(commandLine(argv));
    if (pid < 0) return -1;
    return waitForProcess(pid, std::chrono::milliseconds(-1)).shellStatus();
}

// Standard output of a shell command, with its shell status.
struct CommandResult {
    int status = -1;
    std::string output;
};

inline CommandResult runCommand(const std::string &command) {
    CommandResult result;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return result;
    ProcessOptions launch = commandLine({"sh", "-c", command});
    launch.stdoutFd = fds[1];
    pid_t pid = startProcess(launch);
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return result;
    }
    char buffer[65536];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        result.output.append(buffer, static_cast<size_t>(n));
    }
    close(fds[0]);
    result.status = waitForProcess(pid, std::chrono::milliseconds(-1)).shellStatus();
    return result;
}

} // namespace orlet_test
