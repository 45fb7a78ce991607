// Grading one program, and many in child processes; see batch.h.
#include "tools/runner/batch.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "machine/memory.h"
#include "text/wholefile.h"
#include "tools/runner/cases.h"
#include "tools/runner/framebuffer.h"
#include "tools/runner/gradebook.h"
#include "tools/runner/outputfile.h"
#include "tools/runner/picture.h"
#include "tools/runner/program.h"
#include "tools/runner/report.h"

namespace {

// At most this many workers at once, whatever -j asks.
constexpr unsigned MAX_CHILDREN = 128;
// The most files a worker grades in one share (see grade_programs).
constexpr size_t MAX_SHARE = 64;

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
    int wait = 0;                       // the child's wait status
    bool timedOut = false;              // killed for running past --timeout
};

// In a child, every descriptor but standard input, output and error, keep and alsoKeep (-1:
// none) is closed: the files of the parent's other children, not yet reported, are not the
// child's, and would leave it none of its own to grade with.
void close_others(int keep, int alsoKeep = -1) {
    unsigned from = 3;
    for (int k : {std::min(keep, alsoKeep), std::max(keep, alsoKeep)}) {
        if (k < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(k) > from) close_range(from, static_cast<unsigned>(k) - 1, 0);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range(from, ~0u, 0);
}

// The child's side: standard output and error go to its files, then the program is graded.
[[noreturn]] void be_child(const char *path, const Options &options,
                           const std::vector<Expectation> &expectations, const Child &c) {
    // A runner stopped by Ctrl+C takes its children with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGCHLD);
    sigprocmask(SIG_UNBLOCK, &ending, nullptr);
    if (dup2(c.out, STDOUT_FILENO) < 0 || dup2(c.err, STDERR_FILENO) < 0) _exit(EXIT_NO_MEMORY);
    close_others(c.junit, c.gradebook);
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

// The errno of the first write to standard output that failed, 0 while none has.
int outputFailure = 0;

// Called right after writes to standard output, while errno is still theirs.
void note_output_failure() {
    if (outputFailure == 0 && ferror(stdout)) outputFailure = errno != 0 ? errno : EIO;
}

// Waits for the child pid to end, into *wait; with a time limit (seconds > 0) a child that runs
// longer is killed (SIGKILL) and *timedOut set. SIGCHLD is blocked in the worker, so that a
// child ending between the look and the wait is not missed. false when waiting fails.
bool wait_for_child(pid_t pid, unsigned seconds, int *wait, bool *timedOut) {
    *timedOut = false;
    if (seconds == 0) {
        while (waitpid(pid, wait, 0) < 0)
            if (errno != EINTR) return false;
        return true;
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGCHLD);
    for (;;) {
        pid_t ended = waitpid(pid, wait, *timedOut ? 0 : WNOHANG);
        if (ended == pid) return true;
        if (ended < 0 && errno != EINTR) return false;
        if (ended != 0 || *timedOut) continue;
        auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0) {
            kill(pid, SIGKILL);
            *timedOut = true;
            continue;
        }
        timespec pause = {static_cast<time_t>(left / 1000000000),
                          static_cast<long>(left % 1000000000)};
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

// Where the reports of a batch go. A worker (a child that grades a share of the files, each in
// a child of its own) writes them as pieces into its transcript, a file in memory; the first
// process puts each piece, in the order written, on the stream it names. So standard output
// and standard error keep their order, file by file, even when both go to one file.
enum class Piece : uint8_t { OUT, ERR, JUNIT, STATUS, GRADEBOOK };

struct Sink {
    int transcript = -1;              // a worker's file in memory, or -1: straight to the streams
    std::string pending;              // a worker's pieces of the file being reported, written at
                                      // its status
    std::string *junit;               // the first process's JUnit test cases, or nullptr
    std::string *gradebook = nullptr; // the first process's gradebook rows, or nullptr
    int passed = 0, failures = 0, errors = 0, worst = 0; // the first process's counts
};

// Puts one piece: in a worker, kept as its kind, its length and its bytes, and written to the
// transcript with the file's status (one write a file); false when the transcript cannot take
// it. Straight to the streams, standard output is buffered and flushed before anything goes to
// standard error, so that the two keep their order.
bool put(Sink &sink, Piece kind, const std::string &bytes) {
    if (sink.transcript >= 0) {
        if (bytes.empty()) return true;
        uint8_t head[5] = {static_cast<uint8_t>(kind)};
        uint32_t length = static_cast<uint32_t>(bytes.size());
        memcpy(head + 1, &length, sizeof length);
        sink.pending.append(reinterpret_cast<const char *>(head), sizeof head);
        sink.pending += bytes;
        if (kind != Piece::STATUS) return true;
        bool written =
            write_all(sink.transcript, reinterpret_cast<const uint8_t *>(sink.pending.data()),
                      sink.pending.size());
        sink.pending.clear();
        return written;
    }
    switch (kind) {
    case Piece::OUT:
        fwrite(bytes.data(), 1, bytes.size(), stdout);
        note_output_failure();
        break;
    case Piece::ERR:
        if (bytes.empty()) break;
        fflush(stdout);
        note_output_failure();
        fwrite(bytes.data(), 1, bytes.size(), stderr);
        fflush(stderr);
        break;
    case Piece::JUNIT:
        if (sink.junit != nullptr) *sink.junit += bytes;
        break;
    case Piece::GRADEBOOK:
        if (sink.gradebook != nullptr) *sink.gradebook += bytes;
        break;
    case Piece::STATUS: {
        int status = 0;
        memcpy(&status, bytes.data(), std::min(bytes.size(), sizeof status));
        if (status == 0)
            sink.passed++;
        else if (is_grading_error(status))
            sink.errors++;
        else
            sink.failures++;
        if (status > sink.worst) sink.worst = status;
        break;
    }
    }
    return true;
}

std::string status_bytes(int status) {
    return std::string(reinterpret_cast<const char *>(&status), sizeof status);
}

// The JSON record of run, as print_json_report writes it.
std::string json_record(const ProgramRun &run, const Options &options,
                        const std::vector<Expectation> &expectations) {
    char *text = nullptr;
    size_t size = 0;
    FILE *record = open_memstream(&text, &size);
    if (record == nullptr) return "";
    print_json_report(record, run, options, expectations);
    fclose(record);
    std::string bytes(text, size);
    free(text);
    return bytes;
}

// The block of file number index that starts its text report. One program (run apart only for
// its time limit) is reported as if it ran alone.
std::string file_header(const Options &options, size_t index) {
    if (options.json || options.sources.size() == 1) return "";
    return std::string(index > 0 ? "\n" : "") + "==> " + options.sources[index] + " <==\n";
}

// The report of a program its child could not give: it crashed (wait is its wait status), ran
// past --timeout (TIMED_OUT), or could not be started or left no record (outcome NOT_GRADED,
// error the reason); childErrors is what the child wrote to standard error before, put in its
// place after the header. It earns nothing in the gradebook.
void put_lost_program(Sink &sink, size_t index, const Options &options,
                      const std::vector<Expectation> &expectations, Outcome outcome, int wait,
                      int error, const std::string &childErrors = "") {
    ProgramRun lost;
    lost.file = options.sources[index];
    lost.outcome = outcome;
    lost.status = outcome == Outcome::CRASHED     ? EXIT_CRASHED
                  : outcome == Outcome::TIMED_OUT ? EXIT_TIMED_OUT
                                                  : EXIT_NO_MEMORY;
    std::string text = outcome == Outcome::CRASHED ? crash_text(wait)
                       : outcome == Outcome::TIMED_OUT
                           ? timeout_text(options.timeoutSeconds)
                           : std::string("cannot be graded: ") + strerror(error);
    if (outcome == Outcome::TIMED_OUT) lost.seconds = options.timeoutSeconds;
    lost.diagnostics.push_back({0, true, false, text});
    const std::vector<Expectation> checks = checks_of(expectations);
    put(sink, Piece::OUT, file_header(options, index));
    put(sink, Piece::ERR, childErrors + lost.file + ": error: " + text + "\n");
    if (options.json)
        put(sink, Piece::OUT, json_record(lost, options, checks));
    else if (!options.quiet)
        put(sink, Piece::OUT,
            outcome == Outcome::CRASHED     ? "the run crashed\n"
            : outcome == Outcome::TIMED_OUT ? "time limit reached\n"
                                            : "cannot be graded\n");
    put(sink, Piece::JUNIT, junit_test_case(lost, options, checks));
    put(sink, Piece::GRADEBOOK, empty_gradebook_row(lost.file, lost.status, expectations));
    put(sink, Piece::STATUS, status_bytes(lost.status));
}

// Grades file number index in a child of its own, with c's files in memory (empty, written at
// their ends), and puts its report; the files are emptied again for the next.
void grade_in_child(Sink &sink, size_t index, const Options &options,
                    const std::vector<Expectation> &expectations, Child &c) {
    fflush(stdout);
    fflush(stderr);
    c.pid = fork();
    if (c.pid < 0) {
        put_lost_program(sink, index, options, expectations, Outcome::NOT_GRADED, 0, errno);
        return;
    }
    if (c.pid == 0) be_child(options.sources[index], options, expectations, c);
    if (!wait_for_child(c.pid, options.timeoutSeconds, &c.wait, &c.timedOut)) c.wait = 0;
    std::string out = contents(c.out), err = contents(c.err);
    std::string cases = c.junit >= 0 ? contents(c.junit) : "";
    std::string row = c.gradebook >= 0 ? contents(c.gradebook) : "";
    bool emptied = true;
    for (auto [fd, text] :
         {std::pair{c.out, &out}, {c.err, &err}, {c.junit, &cases}, {c.gradebook, &row}})
        if (!text->empty() && ftruncate(fd, 0) != 0) emptied = false;
    // A child that ended by itself and left no JSON record lost it: it must not pass unseen.
    if (!WIFEXITED(c.wait) || (options.json && out.empty())) {
        bool crashed = !WIFEXITED(c.wait);
        put_lost_program(sink, index, options, expectations,
                         !crashed     ? Outcome::NOT_GRADED
                         : c.timedOut ? Outcome::TIMED_OUT
                                      : Outcome::CRASHED,
                         c.wait, EIO, err);
    } else {
        put(sink, Piece::OUT, file_header(options, index));
        put(sink, Piece::ERR, err);
        put(sink, Piece::OUT, out);
        put(sink, Piece::JUNIT, cases);
        put(sink, Piece::GRADEBOOK,
            row.empty()
                ? empty_gradebook_row(options.sources[index], WEXITSTATUS(c.wait), expectations)
                : row);
        put(sink, Piece::STATUS, status_bytes(WEXITSTATUS(c.wait)));
    }
    // Files that cannot be emptied would carry this report into the next.
    if (!emptied)
        for (int *fd : {&c.out, &c.err, &c.junit, &c.gradebook})
            if (*fd >= 0) close(*fd), *fd = -1;
}

// A file in memory that every write appends to; -1 with errno set when it cannot be made.
int append_memfd(const char *name) {
    int fd = memfd_create(name, MFD_CLOEXEC);
    if (fd >= 0 && fcntl(fd, F_SETFL, O_APPEND) != 0) {
        int failure = errno;
        close(fd);
        errno = failure;
        return -1;
    }
    return fd;
}

// A worker's share of the batch: count files from first.
struct Share {
    size_t first = 0, count = 0;
    pid_t pid = -1;
    int transcript = -1;
    bool done = false;
    int wait = 0;
};

// The worker's side: each file of the share graded in a child of its own, one after another,
// their reports put into the transcript. Ends with status 0 once every report is in.
[[noreturn]] void be_worker(const Share &share, const Options &options,
                            const std::vector<Expectation> &expectations, bool junit) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_others(share.transcript);
    // The time limit waits for SIGCHLD (see wait_for_child); the children unblock it.
    if (options.timeoutSeconds > 0) {
        sigset_t ending;
        sigemptyset(&ending);
        sigaddset(&ending, SIGCHLD);
        sigprocmask(SIG_BLOCK, &ending, nullptr);
    }
    Sink sink;
    sink.transcript = share.transcript;
    // The children's files, shared by all of them in turn: each child writes at their ends
    // (O_APPEND), and they are emptied after each report.
    Child c;
    c.out = append_memfd("orlet-run-stdout");
    c.err = append_memfd("orlet-run-stderr");
    if (junit) c.junit = append_memfd("orlet-run-junit");
    bool gradebook = options.csvPath != nullptr;
    if (gradebook) c.gradebook = append_memfd("orlet-run-csv");
    int failure = errno;
    for (size_t i = share.first; i < share.first + share.count; i++) {
        if (c.out >= 0 && c.err >= 0 && (!junit || c.junit >= 0) &&
            (!gradebook || c.gradebook >= 0))
            grade_in_child(sink, i, options, expectations, c);
        else
            put_lost_program(sink, i, options, expectations, Outcome::NOT_GRADED, 0,
                             failure != 0 ? failure : EIO);
    }
    _exit(0);
}

// Puts the pieces of a finished worker's transcript on the streams, and for each file of its
// share that has no report (the worker itself ended by a signal) the report of a crash.
void replay(Sink &sink, const Share &share, const Options &options,
            const std::vector<Expectation> &expectations) {
    std::string transcript = contents(share.transcript);
    size_t at = 0, reported = 0;
    while (at + 5 <= transcript.size() && reported < share.count) {
        uint32_t length;
        memcpy(&length, transcript.data() + at + 1, sizeof length);
        if (at + 5 + length > transcript.size()) break;
        Piece kind = static_cast<Piece>(transcript[at]);
        put(sink, kind, transcript.substr(at + 5, length));
        if (kind == Piece::STATUS) reported++;
        at += 5 + length;
    }
    for (; reported < share.count; reported++)
        put_lost_program(sink, share.first + reported, options, expectations,
                         WIFEXITED(share.wait) ? Outcome::NOT_GRADED : Outcome::CRASHED, share.wait,
                         EIO);
    // A share's reports show as soon as they are in.
    fflush(stdout);
    note_output_failure();
}

} // namespace

int output_failure() {
    return outputFailure;
}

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
    fflush(stdout);
    note_output_failure();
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
    // Each worker forks its own children, so the children start in parallel rather than one
    // after another from here. A share is a part of what is left for every two workers: large
    // shares first, which cost little beside their programs, then smaller ones, so that the
    // last to end do not keep the others waiting, and reports leave soon.
    std::vector<Share> shares;
    for (size_t first = 0; first < files.size();) {
        size_t size = (files.size() - first) / (size_t{jobs} * 2);
        size = std::clamp(size, size_t{1}, MAX_SHARE);
        shares.push_back({first, size});
        first += size;
    }
    Sink sink;
    sink.junit = junit;
    sink.gradebook = gradebook;
    size_t started = 0, reported = 0;
    unsigned running = 0;
    fflush(stdout);
    fflush(stderr);

    while (reported < shares.size()) {
        while (started < shares.size() && running < jobs) {
            Share &w = shares[started];
            w.transcript = memfd_create("orlet-run-share", MFD_CLOEXEC);
            if (w.transcript < 0 || (w.pid = fork()) < 0) {
                int failure = errno;
                if (running > 0) {
                    // Out of processes or files: wait for a running worker to end, then retry.
                    if (w.transcript >= 0) close(w.transcript), w.transcript = -1;
                    break;
                }
                // None to wait for: the share's files cannot be graded, each says so.
                if (w.transcript >= 0) close(w.transcript), w.transcript = -1;
                for (size_t i = w.first; i < w.first + w.count; i++)
                    put_lost_program(sink, i, options, expectations, Outcome::NOT_GRADED, 0,
                                     failure);
                w.done = true;
                if (started == reported) reported++;
                started++;
                continue;
            }
            if (w.pid == 0) be_worker(w, options, expectations, junit != nullptr);
            started++;
            running++;
        }
        if (running > 0) {
            int wait = 0;
            pid_t pid = waitpid(-1, &wait, 0);
            if (pid < 0) {
                if (errno == EINTR) continue;
                fprintf(stderr, "orlet-run: waiting for a run: %s\n", strerror(errno));
                return EXIT_CRASHED;
            }
            for (size_t i = reported; i < started; i++)
                if (shares[i].pid == pid && !shares[i].done) {
                    shares[i].done = true;
                    shares[i].wait = wait;
                    running--;
                    break;
                }
        }
        // Reports leave in the order the files were given, each share as soon as its turn comes.
        for (; reported < started && shares[reported].done; reported++) {
            Share &w = shares[reported];
            if (w.transcript < 0) continue; // reported when it could not start
            replay(sink, w, options, expectations);
            close(w.transcript);
            w.transcript = -1;
        }
    }
    *failures += sink.failures;
    *errors += sink.errors;
    if (!options.json && !options.quiet && files.size() > 1)
        printf("\ngraded %zu programs: %d passed, %zu did not\n", files.size(), sink.passed,
               files.size() - static_cast<size_t>(sink.passed));
    fflush(stdout);
    note_output_failure();
    return sink.worst;
}

bool write_junit(const char *path, const std::string &cases, int tests, int failures, int errors,
                 const char *suite) {
    // The report is made whole in memory, then put in place as the picture is: a failed write
    // never cuts short an older report, and never removes what stands under the name.
    char *document = nullptr;
    size_t size = 0;
    FILE *file = open_memstream(&document, &size);
    if (file == nullptr) {
        fprintf(stderr, "orlet-run: %s: cannot write the report: %s\n", path, strerror(errno));
        return false;
    }
    fprintf(file,
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<testsuites tests=\"%d\" failures=\"%d\" errors=\"%d\">\n"
            " <testsuite name=\"%s\" tests=\"%d\" failures=\"%d\" errors=\"%d\" "
            "skipped=\"0\">\n",
            tests, failures, errors, xml_escape(suite, true).c_str(), tests, failures, errors);
    fputs(cases.c_str(), file);
    fputs(" </testsuite>\n</testsuites>\n", file);
    bool made = fflush(file) == 0 && !ferror(file);
    int failure = errno;
    if (fclose(file) != 0 && made) {
        made = false;
        failure = errno;
    }
    bool written = false;
    if (!made)
        fprintf(stderr, "orlet-run: %s: cannot write the report: %s\n", path, strerror(failure));
    else
        written =
            write_output_file(path, reinterpret_cast<const uint8_t *>(document), size, "report");
    free(document);
    return written;
}
