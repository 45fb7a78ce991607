// Grading one program, and many in worker processes; see batch.h.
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
#include <stdio_ext.h>
#include <string_view>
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
constexpr unsigned MAX_WORKERS = 128;
// The most files a worker grades in one share (see grade_programs).
constexpr size_t MAX_SHARE = 512;

// The affinity mask comes first because a process may be allowed fewer CPUs than the machine has.
// If it can't be read, the count of online CPUs serves, and 1 if that fails too. The result is
// never 0: with 0 jobs grade_programs would start no child and have nothing to wait for.
unsigned cores() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    return online > 0 ? static_cast<unsigned>(online) : 1;
}

// The first size bytes of fd, or as many as it holds.
std::string first_bytes(int fd, off_t size) {
    std::string text;
    if (size <= 0) return text;
    text.resize(static_cast<size_t>(size));
    ssize_t got = pread(fd, text.data(), text.size(), 0);
    text.resize(got > 0 ? static_cast<size_t>(got) : 0);
    return text;
}

// All bytes written to fd.
std::string contents(int fd) {
    return first_bytes(fd, lseek(fd, 0, SEEK_END));
}

// The bytes written to fd since it was last rewound (see rewound), up to its offset.
std::string written(int fd) {
    return first_bytes(fd, lseek(fd, 0, SEEK_CUR));
}

// fd written from its start again, over what the last program wrote (which written no longer
// reads); cheaper than emptying it, which gives its memory back only to take it again.
bool rewound(int fd) {
    return lseek(fd, 0, SEEK_SET) == 0;
}

// In a worker, every descriptor but standard input, output and error, keep and alsoKeep (-1:
// none) is closed: the files of the first process's other workers, not yet reported, are not
// the worker's, and would leave it none of its own to grade with.
void close_others(int keep, int alsoKeep = -1) {
    unsigned from = 3;
    for (int k : {std::min(keep, alsoKeep), std::max(keep, alsoKeep)}) {
        if (k < static_cast<int>(from)) continue;
        if (static_cast<unsigned>(k) > from) close_range(from, static_cast<unsigned>(k) - 1, 0);
        from = static_cast<unsigned>(k) + 1;
    }
    close_range(from, ~0u, 0);
}

// The errno of the first write to standard output that failed, 0 while none has.
int outputFailure = 0;

// Called right after writes to standard output, while errno is still theirs.
void note_output_failure() {
    if (outputFailure == 0 && ferror(stdout)) outputFailure = errno != 0 ? errno : EIO;
}

// What the first process says of a program its time limit ended.
std::string timeout_text(unsigned seconds) {
    return "the run took longer than the time limit of " + std::to_string(seconds) +
           (seconds == 1 ? " second" : " seconds");
}

// What the first process says of a program whose worker a signal ended.
std::string crash_text(int wait) {
    // For example, a child killed by SIGSEGV gives "the run ended by signal 11 (Segmentation
    // fault)".
    if (WIFSIGNALED(wait)) {
        int signal = WTERMSIG(wait);
        return "the run ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    }
    return "the run ended in an unknown way";
}

// Where the reports of a batch go. A worker (a child process that grades a share of the files,
// one after another) writes them as pieces into its transcript, a file in memory; the first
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
bool put(Sink &sink, Piece kind, std::string_view bytes) {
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

// The block of file number index that starts its text report. One program (run apart only for
// its time limit) is reported as if it ran alone.
std::string file_header(const Options &options, size_t index) {
    if (options.json || options.sources.size() == 1) return "";
    return std::string(index > 0 ? "\n" : "") + "==> " + options.sources[index] + " <==\n";
}

// The report of a program its worker could not give: a signal ended the worker while it graded
// the program (CRASHED, wait the worker's wait status), the program ran past --timeout
// (TIMED_OUT), or it could not be started or left no record (outcome NOT_GRADED, error the
// reason); childErrors is what it wrote to standard error before, put in its place after the
// header. It earns nothing in the gradebook. false when the sink's transcript cannot take it.
bool put_lost_program(Sink &sink, size_t index, const Options &options,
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
        put(sink, Piece::OUT, open_json_object(lost, options, checks) + "}\n");
    else if (!options.quiet)
        put(sink, Piece::OUT,
            outcome == Outcome::CRASHED     ? "the run crashed\n"
            : outcome == Outcome::TIMED_OUT ? "time limit reached\n"
                                            : "cannot be graded\n");
    put(sink, Piece::JUNIT, junit_test_case(lost, options, checks));
    put(sink, Piece::GRADEBOOK, empty_gradebook_row(lost.file, lost.status, expectations));
    return put(sink, Piece::STATUS, status_bytes(lost.status));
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

// A share of the batch: count files from first, graded one after another by a worker. A
// worker that a program ends (a crash, its time limit) is replaced by another for the files
// after that program, writing on into the same transcript.
struct Share {
    enum class State : uint8_t { WAITING, RUNNING, DONE };
    size_t first = 0, count = 0;
    size_t next = 0; // the first file its next worker grades
    State state = State::WAITING;
    pid_t pid = -1;      // its running worker
    int transcript = -1; // the reports of its files, in order
    int errors = -1;     // the standard error of the program its worker grades
    int wait = 0;        // the wait status of its last worker
};

// Grades file number index in the worker itself, its standard output and error going to the
// worker's files in memory, and puts its report into the transcript; the files are rewound
// again for the next program. With --timeout the alarm ends the worker when the program takes
// longer: the first process then reports the program and starts another worker for the files
// after it. false when the files cannot be rewound.
bool grade_in_turn(Sink &sink, size_t index, const Options &options,
                   const std::vector<Expectation> &expectations, bool junit) {
    std::string cases, row;
    if (options.timeoutSeconds > 0) alarm(options.timeoutSeconds);
    int status = grade_program(options.sources[index], options, expectations,
                               junit ? &cases : nullptr, options.csvPath ? &row : nullptr);
    if (fflush(stdout) != 0 || ferror(stdout)) {
        // What could not be written stays with this program: the next starts clean.
        status = EXIT_OUTPUT_FAILED;
        __fpurge(stdout);
        clearerr(stdout);
    }
    if (options.timeoutSeconds > 0) alarm(0);
    std::string out = written(STDOUT_FILENO), err = written(STDERR_FILENO);
    bool emptied =
        (out.empty() || rewound(STDOUT_FILENO)) && (err.empty() || rewound(STDERR_FILENO));
    // A program that left no JSON record lost it: it must not pass unseen.
    if (options.json && out.empty()) {
        put_lost_program(sink, index, options, expectations, Outcome::NOT_GRADED, 0, EIO, err);
        return emptied;
    }
    put(sink, Piece::OUT, file_header(options, index));
    put(sink, Piece::ERR, err);
    put(sink, Piece::OUT, out);
    put(sink, Piece::JUNIT, cases);
    put(sink, Piece::GRADEBOOK,
        row.empty() ? empty_gradebook_row(options.sources[index], status, expectations) : row);
    put(sink, Piece::STATUS, status_bytes(status));
    return emptied;
}

// The worker's side: the share's files from next graded in turn, each on a fresh machine
// (run_program makes it so), their reports put into the transcript. Ends with status 0 once
// every report is in.
[[noreturn]] void be_worker(const Share &share, const Options &options,
                            const std::vector<Expectation> &expectations, bool junit) {
    // A runner stopped by Ctrl+C takes its workers with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close_others(share.transcript, share.errors);
    // The time limit's alarm ends the worker, whatever the runner was started with.
    signal(SIGALRM, SIG_DFL);
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    sigprocmask(SIG_UNBLOCK, &alarm, nullptr);
    Sink sink;
    sink.transcript = share.transcript;
    int out = memfd_create("orlet-run-stdout", MFD_CLOEXEC);
    bool ready =
        out >= 0 && dup2(out, STDOUT_FILENO) >= 0 && dup2(share.errors, STDERR_FILENO) >= 0;
    int failure = errno != 0 ? errno : EIO;
    if (out > STDERR_FILENO) close(out);
    if (share.errors > STDERR_FILENO) close(share.errors);
    setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    for (size_t i = share.next; i < share.first + share.count; i++) {
        if (!ready) {
            put_lost_program(sink, i, options, expectations, Outcome::NOT_GRADED, 0, failure);
        } else if (!grade_in_turn(sink, i, options, expectations, junit)) {
            // Files that cannot be rewound would carry this report into the next.
            ready = false;
            failure = errno != 0 ? errno : EIO;
        }
    }
    _exit(0);
}

// Where the whole reports of a transcript end (after the status of the last), and in *reports
// how many there are: a report cut short by its worker's end is no report.
size_t whole_reports(const std::string &transcript, size_t *reports) {
    size_t at = 0, end = 0;
    *reports = 0;
    while (transcript.size() - at >= 5) {
        uint32_t length;
        memcpy(&length, transcript.data() + at + 1, sizeof length);
        if (transcript.size() - at - 5 < length) break;
        bool status = static_cast<Piece>(transcript[at]) == Piece::STATUS;
        at += 5 + length;
        if (status) end = at, ++*reports;
    }
    return end;
}

// Starts a worker for the share's files from next; false, with errno set, when it cannot (out
// of processes or files). A share none of whose files is reported yet then keeps no file open.
bool start_worker(Share &w, const Options &options, const std::vector<Expectation> &expectations,
                  bool junit) {
    if (w.transcript < 0) w.transcript = append_memfd("orlet-run-share");
    if (w.transcript >= 0 && w.errors < 0) w.errors = memfd_create("orlet-run-stderr", MFD_CLOEXEC);
    if (w.errors >= 0) {
        // Nothing buffered here may be written again by the worker.
        fflush(stdout);
        fflush(stderr);
        w.pid = fork();
        if (w.pid == 0) be_worker(w, options, expectations, junit);
        if (w.pid > 0) {
            w.state = Share::State::RUNNING;
            return true;
        }
    }
    int failure = errno;
    if (w.errors >= 0) close(w.errors), w.errors = -1;
    if (w.next == w.first && w.transcript >= 0) close(w.transcript), w.transcript = -1;
    errno = failure;
    return false;
}

// The share's worker has ended with wait status wait. One that ended before every report was
// in was grading the file after the last whole report: that file is reported lost in the
// transcript (ended by its time limit, a crash, or left unreported), and the share waits for a
// new worker for the files after it.
void worker_ended(Share &w, int wait, const Options &options,
                  const std::vector<Expectation> &expectations) {
    w.wait = wait;
    w.state = Share::State::DONE;
    std::string transcript = contents(w.transcript);
    size_t reports = 0;
    size_t end = whole_reports(transcript, &reports);
    if (reports < w.count && (end == transcript.size() || ftruncate(w.transcript, end) == 0)) {
        size_t lost = w.first + reports;
        Outcome outcome = WIFEXITED(wait) ? Outcome::NOT_GRADED
                          : options.timeoutSeconds > 0 && WTERMSIG(wait) == SIGALRM
                              ? Outcome::TIMED_OUT
                              : Outcome::CRASHED;
        Sink sink;
        sink.transcript = w.transcript;
        // Without it in the transcript, the reports after it would be taken for the wrong files.
        if (put_lost_program(sink, lost, options, expectations, outcome, wait, EIO,
                             written(w.errors)) &&
            lost + 1 < w.first + w.count && rewound(w.errors)) {
            w.next = lost + 1;
            w.state = Share::State::WAITING;
        }
    }
    if (w.state == Share::State::DONE) close(w.errors), w.errors = -1;
}

// Puts the reports of a finished share's transcript on the streams, and for each of its files
// that has none (its last worker could not report them) the report of a lost program.
void replay(Sink &sink, const Share &share, const Options &options,
            const std::vector<Expectation> &expectations) {
    std::string transcript = contents(share.transcript);
    size_t reported = 0;
    const size_t end = whole_reports(transcript, &reported);
    for (size_t at = 0; at < end;) {
        uint32_t length;
        memcpy(&length, transcript.data() + at + 1, sizeof length);
        put(sink, static_cast<Piece>(transcript[at]),
            std::string_view(transcript).substr(at + 5, length));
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
    // The last comparison takes in every status from EXIT_NO_MEMORY upwards, so a new status with
    // a higher number counts as a grading error too.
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
    if (jobs > MAX_WORKERS) jobs = MAX_WORKERS;
    // Each worker grades its share in turn, without a process per program. A share is a part
    // of what is left for every two workers: large shares first, then smaller ones, so that the
    // last to end do not keep the others waiting, and reports leave soon; but none smaller than
    // a quarter of a worker's part of the whole, since each worker costs a process.
    std::vector<Share> shares;
    const size_t least = std::max(files.size() / (size_t{jobs} * 4), size_t{1});
    for (size_t first = 0; first < files.size();) {
        size_t size = (files.size() - first) / (size_t{jobs} * 2);
        size = std::min(std::clamp(size, least, MAX_SHARE), files.size() - first);
        shares.push_back({first, size, first});
        first += size;
    }
    Sink sink;
    sink.junit = junit;
    sink.gradebook = gradebook;
    size_t reported = 0;
    unsigned running = 0;
    fflush(stdout);
    fflush(stderr);

    while (reported < shares.size()) {
        // Workers for the shares that wait, in order: one whose worker a program ended first.
        for (size_t i = reported; i < shares.size() && running < jobs; i++) {
            Share &w = shares[i];
            if (w.state != Share::State::WAITING) continue;
            if (start_worker(w, options, expectations, junit != nullptr)) {
                running++;
                continue;
            }
            // Out of processes or files: wait for a running worker to end, then retry.
            if (running > 0) break;
            // None to wait for, so every share before this one is reported: its files left
            // cannot be graded, each says so, after the reports its transcript holds.
            int failure = errno;
            Sink lost;
            lost.transcript = w.transcript;
            Sink &to = w.transcript >= 0 ? lost : sink;
            for (size_t f = w.next; f < w.first + w.count; f++)
                put_lost_program(to, f, options, expectations, Outcome::NOT_GRADED, 0, failure);
            w.state = Share::State::DONE;
            break;
        }
        if (running > 0) {
            int wait = 0;
            pid_t pid = waitpid(-1, &wait, 0);
            if (pid < 0) {
                if (errno == EINTR) continue;
                fprintf(stderr, "orlet-run: waiting for a run: %s\n", strerror(errno));
                return EXIT_CRASHED;
            }
            for (size_t i = reported; i < shares.size(); i++)
                if (shares[i].state == Share::State::RUNNING && shares[i].pid == pid) {
                    running--;
                    worker_ended(shares[i], wait, options, expectations);
                    break;
                }
        }
        // Reports leave in the order the files were given, each share as soon as its turn comes.
        for (; reported < shares.size() && shares[reported].state == Share::State::DONE;
             reported++) {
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
