// A private X server for tests: Xvfb on a display number it picks itself, so test processes
// that run in parallel never share a display.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/process.h"

namespace orlet_test {

// An Xvfb server of this test process.
struct XServer {
    pid_t pid = -1;   // the Xvfb process, -1 when none runs
    int display = -1; // its display number
};

// Starts Xvfb with one 1280 x 720 x 24 screen on a display number it picks itself among the free
// ones (-displayfd), so parallel test processes never collide. Returns false, with the reason in
// why, when it did not come up within timeoutMs.
inline bool startXvfb(XServer *server, std::string *why, int timeoutMs = 20000) {
    int fds[2];
    if (pipe(fds) != 0) {
        *why = std::string("pipe: ") + strerror(errno);
        return false;
    }
    // Only the write end goes to the server; it closes when the server exits.
    fcntl(fds[0], F_SETFD, FD_CLOEXEC);
    ProcessOptions launch;
    launch.argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                   "-screen",   "0",          "1280x720x24",
                   "-nolisten", "tcp",        "-noreset"};
    launch.stdinPath = launch.stdoutPath = launch.stderrPath = "/dev/null";
    launch.dieWithParent = true; // the server goes when the test process goes, even in a crash
    pid_t pid = startProcess(launch, why);
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    close(fds[1]);
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char c;
        ssize_t n = read(fds[0], &c, 1);
        if (n <= 0) break; // the server closed the pipe: it exited
        if (c == '\n')
            done = true;
        else
            number += c;
    }
    close(fds[0]);
    if (!done || number.empty()) {
        killProcess(pid);
        *why = "Xvfb did not report a display number";
        return false;
    }
    server->pid = pid;
    server->display = atoi(number.c_str());
    return true;
}

// Ends the server and waits for it.
inline void stopXvfb(XServer *server) {
    if (server->pid <= 0) return;
    kill(server->pid, SIGTERM);
    waitpid(server->pid, nullptr, 0);
    server->pid = -1;
    server->display = -1;
}

} // namespace orlet_test
