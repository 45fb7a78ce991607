// Programs graded per second: a class of 1,000 small programs, graded by one orlet-run with -j
// (one child process per program, as many at a time as there are cores) and, for comparison,
// by xargs -P starting one orlet-run per program, as a script would without -j.
//
//     bench_grading ORLET_RUN [programs]
//
// Prints "RESULT grade.batch <programs/s>", "RESULT grade.xargs <programs/s>" and their ratio.
// The programs are written to a fresh temporary folder; each run is timed three times and the
// best time kept.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The sum of 1 to n into R2, kept at 0x300 and shown on display A: n varies, so that some of
// the class is right and some wrong, and a few programs do not assemble.
std::string program(int i) {
    int n = 5 + i % 11;
    if (i % 50 == 49) return "        MOV 0 R2\n        HTL\n";
    return "        MOV 0 R2\n        MOV 1 R1\n        MOV " + std::to_string(n + 1) +
           " R3\nLOOP:   ADD R2 R1\n        INC R1\n        CMP R1 R3\n        JNE LOOP\n"
           "        MOV R2 [0x300]\n        MOV 0x3F R4\n        MOV R4 [0xDF12]\n        HLT\n";
}

double best_seconds(const std::string &command) {
    double best = 1e9;
    for (int run = 0; run < 3; run++) {
        auto start = std::chrono::steady_clock::now();
        int status = system(command.c_str());
        auto end = std::chrono::steady_clock::now();
        if (status == -1) {
            fprintf(stderr, "bench_grading: cannot run %s\n", command.c_str());
            exit(1);
        }
        double seconds = std::chrono::duration<double>(end - start).count();
        if (seconds < best) best = seconds;
    }
    return best;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: bench_grading ORLET_RUN [programs]\n");
        return 64;
    }
    std::string runner = fs::absolute(argv[1]).string();
    int count = argc > 2 ? atoi(argv[2]) : 1000;
    char pattern[] = "/tmp/orlet-grading-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    fs::path folder = pattern;
    std::ofstream(folder / "sum.expect") << "R2 = 55\n[0x300] = 55\ndisplay A = 0x3f\n"
                                            "stopped by HLT\nsteps <= 1000\n";
    std::ofstream list(folder / "list");
    for (int i = 0; i < count; i++) {
        char name[32];
        snprintf(name, sizeof name, "p%04d.qsm", i);
        std::ofstream(folder / name) << program(i);
        list << name << "\n";
    }
    list.close();
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    std::string cd = "cd '" + folder.string() + "' && ";
    std::string common = " --expect sum.expect --max-steps 100000 --quiet";
    double batch = best_seconds(cd + "'" + runner + "'" + common + " -j " + std::to_string(cores) +
                                " $(cat list) > /dev/null 2>&1");
    double single = best_seconds(cd + "xargs -P " + std::to_string(cores) + " -n 1 '" + runner +
                                 "'" + common + " < list > /dev/null 2>&1");
    fs::remove_all(folder);
    printf("RESULT grade.batch %.0f\n", count / batch);
    printf("RESULT grade.xargs %.0f\n", count / single);
    printf("RESULT grade.ratio %.2f\n", single / batch);
    return 0;
}
