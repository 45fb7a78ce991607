// The side-by-side run: spim and Orlet's headless count loop, each timed as a whole process
// (fork to exit) on the same number of loop rounds, in the same run.
//
//   bench_peer COUNTLOOP [ORLET_RUNS [SPIM_RUNS]]
//
// Writes the spim program as loop.s in the working directory, runs countloop ORLET_RUNS times
// (default 5) and spim SPIM_RUNS times (default 1), and prints the median wall time of each as
// rounds per second with their ratio, as RESULT lines for tools/bench.sh. Each run's output is
// checked, so a process that did not count the whole loop is not timed as if it had.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/programs.h"

namespace {

struct Run {
    double wallSeconds = 0; // fork to reaped exit
    double cpuSeconds = 0;  // user + system time of the child
    std::string output;     // its standard output
    int status = -1;        // exit status, -1 when it did not exit normally
};

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Runs argv to its end with standard output captured and standard error passed through.
Run runProcess(const std::vector<std::string> &argv) {
    Run run;
    int out[2];
    if (pipe(out) != 0) {
        perror("pipe");
        return run;
    }
    const double start = now();
    pid_t pid = fork();
    if (pid < 0) {
        perror("fork");
        return run;
    }
    if (pid == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char *> args;
        for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        perror(args[0]);
        _exit(127);
    }
    close(out[1]);
    char buffer[4096];
    ssize_t n;
    while ((n = read(out[0], buffer, sizeof buffer)) > 0)
        run.output.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.wallSeconds = now() - start;
    run.cpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Median wall and CPU seconds of runs of argv whose output passes check; exits on a failed run.
void timeRuns(const char *name, const std::vector<std::string> &argv, int runs,
              bool (*check)(const std::string &), double *wall, double *cpuTime) {
    std::vector<double> walls;
    std::vector<double> cpus;
    for (int i = 0; i < runs; i++) {
        Run run = runProcess(argv);
        if (run.status != 0 || !check(run.output)) {
            fprintf(stderr, "%s: run failed (status %d), output:\n%s\n", name, run.status,
                    run.output.c_str());
            exit(1);
        }
        walls.push_back(run.wallSeconds);
        cpus.push_back(run.cpuSeconds);
        fprintf(stderr, "%s run %d: %.3f s wall, %.3f s cpu\n", name, i + 1, run.wallSeconds,
                run.cpuSeconds);
    }
    *wall = median(walls);
    *cpuTime = median(cpus);
}

bool orletCounted(const std::string &output) {
    return output.rfind(std::to_string(orlet_bench::COUNT_LOOP_ITERATIONS) + " iterations", 0) == 0;
}

// spim prints its banner and then the counter the program leaves in $t0.
bool spimCounted(const std::string &output) {
    const std::string count = std::to_string(orlet_bench::COUNT_LOOP_ITERATIONS);
    return output.size() >= count.size() &&
           output.compare(output.size() - count.size(), count.size(), count) == 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s COUNTLOOP [ORLET_RUNS [SPIM_RUNS]]\n", argv[0]);
        return 64;
    }
    const int orletRuns = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int spimRuns = argc > 3 ? std::max(1, atoi(argv[3])) : 1;

    FILE *loop = fopen("loop.s", "w");
    if (loop == nullptr) {
        perror("loop.s");
        return 1;
    }
    fputs(orlet_bench::spimCountLoop(orlet_bench::COUNT_LOOP_ITERATIONS).c_str(), loop);
    fclose(loop);

    double orletWall = 0, orletCpu = 0, spimWall = 0, spimCpu = 0;
    timeRuns("orlet countloop", {argv[1]}, orletRuns, orletCounted, &orletWall, &orletCpu);
    timeRuns("spim", {"spim", "-file", "loop.s"}, spimRuns, spimCounted, &spimWall, &spimCpu);

    const double rounds = static_cast<double>(orlet_bench::COUNT_LOOP_ITERATIONS);
    printf("RESULT peer.orlet %.6g\n", rounds / orletWall);
    printf("RESULT peer.spim %.6g\n", rounds / spimWall);
    printf("RESULT peer.ratio %.6g\n", spimWall / orletWall);
    printf("RESULT peer.orlet_cpu %.6g\n", orletCpu);
    printf("RESULT peer.spim_cpu %.6g\n", spimCpu);
    return 0;
}
