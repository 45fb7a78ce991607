// The headless runner as a checking script uses it: orlet-run started once per program, one
// after the other. Prints the programs per second and the largest peak resident memory of one
// run, as RESULT lines for tools/bench.sh.
//
//   bench_runner ORLET_RUN PROGRAM.qsm [RUNS]     (default 500 runs)
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

extern char **environ;

int main(int argc, char **argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: bench_runner ORLET_RUN PROGRAM.qsm [RUNS]\n");
        return 64;
    }
    const int runs = argc > 3 ? atoi(argv[3]) : 500;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char *child[] = {argv[1], argv[2], nullptr};
    long peakKiB = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < runs; i++) {
        pid_t pid;
        if (posix_spawn(&pid, argv[1], &actions, nullptr, child, environ) != 0) {
            perror("bench_runner: cannot start the runner");
            return 1;
        }
        int status = 0;
        rusage usage{};
        if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) ||
            WEXITSTATUS(status) != 0) {
            fprintf(stderr, "bench_runner: the runner did not halt the program cleanly\n");
            return 1;
        }
        if (usage.ru_maxrss > peakKiB) peakKiB = usage.ru_maxrss;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    printf("RESULT runner.rate %.6g\n", runs / seconds);
    printf("RESULT runner.peak %.6g\n", peakKiB / 1024.0);
    return 0;
}
