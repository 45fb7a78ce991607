// Grading one program, and many in child processes; see batch.h.
#include "tools/runner/batch.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/memory.h"
#include "tools/runner/cases.h"
#include "tools/runner/framebuffer.h"
#include "tools/runner/gradebook.h"
#include "tools/runner/picture.h"
#include "tools/runner/program.h"
#include "tools/runner/report.h"

namespace {

// At most this many children at once, whatever -j asks: each holds three open files.
constexpr unsigned MAX_CHILDREN = 128;

unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// All bytes written to fd.
std::string contents(int fd) {
    std::string text;
    off_t size = lseek(fd, 0, SEEK_END);
    if (size <= 0) return text;
    text.resize(static_cast<size_t>(size));
    ssize_t got = pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// One program of the batch, from the start of its child to its report.
struct Child {
    pid_t pid = -1;
    int out = -1, err = -1, junit = -1; // files in memory the child writes
    int gradebook = -1;                 // and its gradebook row
    bool done = false;
    int wait = 0;                                  // the child's wait status
    std::chrono::steady_clock::time_point started; // --timeout counts from here
    double seconds = 0;                            // from its start to its end
    bool timedOut = false;                         // killed for running past its deadline
};

void close_files(Child &c) {
    for (int *fd : {&c.out, &c.err, &c.junit, &c.gradebook})
        if (*fd >= 0) close(*fd), *fd = -1;
}

// The child's side: standard output and error go to its files, then the program is graded.
[[noreturn]] void be_child(const char *path, const Options &options,
                           const std::vector<Expectation> &expectations, const Child &c) {
    // A runner stopped by Ctrl+C takes its children with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    dup2(c.out, STDOUT_FILENO);
    dup2(c.err, STDERR_FILENO);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    std::string junit, row;
    int status = grade_program(path, options, expectations, c.junit >= 0 ? &junit : nullptr,
                               c.gradebook >= 0 ? &row : nullptr);
    if (c.junit >= 0 && write(c.junit, junit.data(), junit.size()) < 0) status = EXIT_OUTPUT_FAILED;
    if (c.gradebook >= 0 && write(c.gradebook, row.data(), row.size()) < 0)
        status = EXIT_OUTPUT_FAILED;
    if (fflush(stdout) != 0 || ferror(stdout)) status = EXIT_OUTPUT_FAILED;
    fflush(stderr);
    _exit(status);
}

// Waits for a child to end and returns its pid, or -1 with errno set. With a time limit, the
// children from..to that run past their deadlines are killed (SIGKILL) and marked on the way;
// SIGCHLD is blocked, so that one ending between the look and the wait is not missed.
pid_t wait_for_child(std::vector<Child> &children, size_t from, size_t to, unsigned timeout,
                     int *wait) {
    if (timeout == 0) return waitpid(-1, wait, 0);
    for (;;) {
        pid_t pid = waitpid(-1, wait, WNOHANG);
        if (pid != 0) return pid;
        auto now = std::chrono::steady_clock::now();
        auto next = now + std::chrono::seconds(timeout);
        for (size_t i = from; i < to; i++) {
            Child &c = children[i];
            if (c.done || c.timedOut || c.pid <= 0) continue;
            auto deadline = c.started + std::chrono::seconds(timeout);
            if (now >= deadline) {
                kill(c.pid, SIGKILL);
                c.timedOut = true;
            } else if (deadline < next) {
                next = deadline;
            }
        }
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
        timespec pause = {static_cast<time_t>(left / 1000000000),
                          static_cast<long>(left % 1000000000)};
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGCHLD);
        sigtimedwait(&ending, nullptr, &pause);
    }
}

// What the parent says of a child it ended for its time limit.
std::string timeout_text(unsigned seconds) {
    return "the run took longer than the time limit of " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds");
}

// What the parent says of a child that did not end by itself.
std::string crash_text(int wait) {
    if (WIFSIGNALED(wait)) {
        int signal = WTERMSIG(wait);
        return "the run ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "the run ended in an unknown way";
}

} // namespace

bool is_grading_error(int status) {
    return status == EXIT_NO_INPUT || status == EXIT_CRASHED || status >= EXIT_NO_MEMORY;
}

int report_program(const ProgramRun &run, const Options &options,
                   const std::vector<Expectation> &checks, std::string *junit) {
    int status = run.status;
    if (options.json) {
        print_json_report(stdout, run, options, checks);
    } else if (!print_text_report(run, options, checks)) {
        status = EXIT_NO_MEMORY;
    }
    if (junit != nullptr) *junit += junit_test_case(run, options, checks);
    if (status == run.status && program_ran(run) && options.framebufferPath != nullptr &&
        !write_framebuffer(cpu, options.framebufferPath))
        status = EXIT_CANNOT_CREATE;
    if (!write_run_pictures(run, checks, options, 0, true) && status < EXIT_CANNOT_CREATE)
        status = EXIT_CANNOT_CREATE;
    return status;
}

int grade_program(const char *path, const Options &options,
                  const std::vector<Expectation> &expectations, std::string *junit,
                  std::string *gradebook) {
    if (has_cases(expectations)) return grade_cases(path, options, expectations, junit, gradebook);
    auto started = std::chrono::steady_clock::now();
    ProgramRun run = run_program(path, options, expectations);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    print_diagnostics(run, options.expectPath ? options.expectPath : "");
    int status = report_program(run, options, checks_of(expectations), junit);
    if (gradebook != nullptr) {
        uint64_t maximum = maximum_points(expectations);
        *gradebook +=
            gradebook_row(run.file, status == EXIT_HALTED ? maximum : 0, maximum, status, {});
    }
    return status;
}

int grade_programs(const Options &options, const std::vector<Expectation> &expectations,
                   std::string *junit, int *failures, int *errors, std::string *gradebook) {
    const std::vector<const char *> &files = options.sources;
    unsigned jobs = options.jobs > 0 ? options.jobs : cores();
    if (jobs > MAX_CHILDREN) jobs = MAX_CHILDREN;
    std::vector<Child> children(files.size());
    size_t started = 0, reported = 0;
    unsigned running = 0;
    int worst = 0, passed = 0;
    // One program (run apart only for its time limit) is reported as if it ran alone.
    const bool headed = files.size() > 1;
    sigset_t ending, before;
    sigemptyset(&ending);
    sigaddset(&ending, SIGCHLD);
    if (options.timeoutSeconds > 0) sigprocmask(SIG_BLOCK, &ending, &before);
    fflush(stdout);
    fflush(stderr);

    while (reported < files.size()) {
        while (started < files.size() && running < jobs) {
            Child &c = children[started];
            c.out = memfd_create("orlet-run-stdout", MFD_CLOEXEC);
            c.err = memfd_create("orlet-run-stderr", MFD_CLOEXEC);
            if (junit != nullptr) c.junit = memfd_create("orlet-run-junit", MFD_CLOEXEC);
            if (gradebook != nullptr) c.gradebook = memfd_create("orlet-run-csv", MFD_CLOEXEC);
            if (c.out < 0 || c.err < 0 || (junit != nullptr && c.junit < 0) ||
                (gradebook != nullptr && c.gradebook < 0) || (c.pid = fork()) < 0) {
                // Out of processes or files: wait for a running child to end, then try again.
                int failure = errno;
                close_files(c);
                if (running == 0) {
                    fprintf(stderr, "orlet-run: cannot start a run of %s: %s\n", files[started],
                            strerror(failure));
                    return EXIT_NO_MEMORY;
                }
                break;
            }
            if (c.pid == 0) be_child(files[started], options, expectations, c);
            c.started = std::chrono::steady_clock::now();
            started++;
            running++;
        }

        int wait = 0;
        pid_t pid = wait_for_child(children, reported, started, options.timeoutSeconds, &wait);
        if (pid < 0) {
            if (errno == EINTR) continue;
            fprintf(stderr, "orlet-run: waiting for a run: %s\n", strerror(errno));
            return EXIT_CRASHED;
        }
        for (size_t i = reported; i < started; i++) {
            if (children[i].pid == pid && !children[i].done) {
                children[i].done = true;
                children[i].wait = wait;
                children[i].seconds = std::chrono::duration<double>(
                                          std::chrono::steady_clock::now() - children[i].started)
                                          .count();
                running--;
                break;
            }
        }

        // Reports leave in the order the files were given, each as soon as its turn comes.
        for (; reported < started && children[reported].done; reported++) {
            Child &c = children[reported];
            const char *file = files[reported];
            bool ended = WIFEXITED(c.wait);
            int status = ended ? WEXITSTATUS(c.wait) : c.timedOut ? EXIT_TIMED_OUT : EXIT_CRASHED;
            std::string why =
                c.timedOut ? timeout_text(options.timeoutSeconds) : crash_text(c.wait);
            std::string out = contents(c.out), err = contents(c.err);
            std::string cases = c.junit >= 0 ? contents(c.junit) : "";
            std::string row = c.gradebook >= 0 ? contents(c.gradebook) : "";
            close_files(c);
            // A child that ended without its row (killed, crashed) earned nothing.
            if (gradebook != nullptr)
                *gradebook +=
                    ended && !row.empty() ? row : empty_gradebook_row(file, status, expectations);
            if (!options.json && headed) {
                printf("%s==> %s <==\n", reported > 0 ? "\n" : "", file);
                fflush(stdout);
            }
            fputs(err.c_str(), stderr);
            if (!ended) fprintf(stderr, "%s: error: %s\n", file, why.c_str());
            fflush(stderr);
            ProgramRun crashed;
            if (!ended) {
                crashed.file = file;
                crashed.status = status;
                crashed.outcome = c.timedOut ? Outcome::TIMED_OUT : Outcome::CRASHED;
                crashed.diagnostics.push_back({0, true, false, why});
                crashed.seconds = c.seconds;
            }
            if (options.json) {
                if (ended)
                    fwrite(out.data(), 1, out.size(), stdout);
                else
                    print_json_report(stdout, crashed, options, checks_of(expectations));
            } else {
                fwrite(out.data(), 1, out.size(), stdout);
                if (!ended && !options.quiet)
                    printf("%s\n", c.timedOut ? "time limit reached" : "the run crashed");
            }
            fflush(stdout);
            if (junit != nullptr) {
                if (ended)
                    *junit += cases;
                else
                    *junit += junit_test_case(crashed, options, checks_of(expectations));
            }
            if (status == 0)
                passed++;
            else if (is_grading_error(status))
                ++*errors;
            else
                ++*failures;
            if (status > worst) worst = status;
        }
    }
    if (options.timeoutSeconds > 0) sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!options.json && !options.quiet && headed)
        printf("\ngraded %zu programs: %d passed, %zu did not\n", files.size(), passed,
               files.size() - static_cast<size_t>(passed));
    return worst;
}

bool write_junit(const char *path, const std::string &cases, int tests, int failures, int errors,
                 const char *suite) {
    FILE *file = fopen(path, "wb");
    if (file == nullptr) {
        fprintf(stderr, "orlet-run: %s: %s\n", path, strerror(errno));
        return false;
    }
    fprintf(file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"%d\" failures=\"%d\" errors=\"%d\">\n"
            " <testsuite name=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
            "skipped=\"0\">\n",
            tests, failures, errors, xml_escape(suite).c_str(), tests, failures, errors);
    fputs(cases.c_str(), file);
    fputs(" </testsuite>\n</testsuites>\n", file);
    bool written = fflush(file) == 0 && !ferror(file);
    int failure = errno;
    if (fclose(file) != 0 && written) {
        written = false;
        failure = errno;
    }
    if (!written) {
        fprintf(stderr, "orlet-run: %s: cannot write the report: %s\n", path, strerror(failure));
        remove(path);
    }
    return written;
}
