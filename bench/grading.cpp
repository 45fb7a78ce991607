// Programs graded per second: a class of small programs (1,000 by default), graded by one
// orlet-run with -j (as many at a time as there are cores: workers that each grade their share
// of the files one after another) and, for comparison, by xargs -P in two ways a script might:
// one orlet-run per program, and one per 100 programs with -j 1.
//
//     bench_grading ORLET_RUN [programs]
//
// Prints "RESULT grade.batch <programs/s>", "RESULT grade.xargs <programs/s>",
// "RESULT grade.xargs100 <programs/s>", the ratios of -j to each, and the smallest and largest
// ratio to xargs -n 100 over the runs. The programs are written to a fresh temporary folder;
// the three commands run in turn, five times each, and the median time of each is kept: the
// ratios of one turn are measured in the same seconds, so a machine that drifts moves both.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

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

double seconds_of(const std::string &command) {
    auto start = std::chrono::steady_clock::now();
    int status = system(command.c_str());
    auto end = std::chrono::steady_clock::now();
    if (status == -1) {
        fprintf(stderr, "bench_grading: cannot run %s\n", command.c_str());
        exit(1);
    }
    return std::chrono::duration<double>(end - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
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
    const std::string batchCommand = cd + "'" + runner + "'" + common + " -j " +
                                     std::to_string(cores) + " $(cat list) > /dev/null 2>&1";
    const std::string singleCommand = cd + "xargs -P " + std::to_string(cores) + " -n 1 '" +
                                      runner + "'" + common + " < list > /dev/null 2>&1";
    const std::string hundredCommand = cd + "xargs -P " + std::to_string(cores) + " -n 100 '" +
                                       runner + "'" + common + " -j 1 < list > /dev/null 2>&1";
    std::vector<double> batch, single, hundred, ratios;
    seconds_of(batchCommand); // the files into the page cache, the binary mapped once
    for (int turn = 0; turn < 5; turn++) {
        batch.push_back(seconds_of(batchCommand));
        single.push_back(seconds_of(singleCommand));
        hundred.push_back(seconds_of(hundredCommand));
        ratios.push_back(hundred.back() / batch.back());
    }
    fs::remove_all(folder);
    printf("RESULT grade.batch %.0f\n", count / median(batch));
    printf("RESULT grade.xargs %.0f\n", count / median(single));
    printf("RESULT grade.ratio %.2f\n", median(single) / median(batch));
    printf("RESULT grade.xargs100 %.0f\n", count / median(hundred));
    printf("RESULT grade.ratio100 %.2f\n", median(ratios));
    printf("RESULT grade.ratio100.min %.2f\n", *std::min_element(ratios.begin(), ratios.end()));
    printf("RESULT grade.ratio100.max %.2f\n", *std::max_element(ratios.begin(), ratios.end()));
    return 0;
}
