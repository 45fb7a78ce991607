// The CPU worker and the hand-off of cpu_mutex between it and the UI thread.
//
// The worker (cpu_loop) only steps: it takes cpu_mutex around its time with the machine (a batch
// of instructions at full speed, one step at the paced speeds), never draws and never refreshes
// a view, and sleeps without the lock as the speed bits ask. The UI
// thread takes the lock only through a FrameLock, so both sides of the hand-off live here and a
// lock taken through it is always released through it. Nothing here touches SDL's video or the
// renderer; the only SDL call is the millisecond tick count.
#include <time.h>

#include <cstdio>
#include <system_error>

#include "app/main.h"
#include "app/testhooks.h"
#include "machine/core.h"
#include "machine/debugger.h"
#include "machine/fastpath.h"
#include "machine/memory.h"

std::atomic<uint8_t> running{1};
std::mutex cpu_mutex;
std::thread cpu_thread;

uint64_t (*workerTicks)() = SDL_GetTicks64;
void (*workerSleep)(uint32_t ms) = msleep;

namespace {

constexpr uint32_t STOPPED_SLEEP_MS = 10;  // the worker's idle poll while the machine is stopped
constexpr uint32_t SECOND_SLEEP_MS = 1000; // the worker's pause after a step at speed SEC
// At full speed a turn with the machine is a batch of instructions on the fast path: at most
// BATCH_LIMIT of them (a few tens of microseconds), and no more chunks of BATCH_CHUNK once the UI
// thread waits for the lock, so a frame waits a few microseconds at most. The lock, the hand-off
// and their atomic operations then cost nothing next to the instructions.
constexpr uint32_t BATCH_CHUNK = 1000;
constexpr uint32_t BATCH_LIMIT = 10000;

// The hand-off of cpu_mutex between the two threads, which would otherwise let one of them take
// the lock again and again right after releasing it (std::mutex is not fair):
// - uiWantsLock is set while the UI thread waits for the lock; after each release the worker
//   does not lock again until the UI thread holds it, so every frame gets the machine.
// - workerWantsLock is set while the worker waits; before locking, the UI thread lets such a
//   worker through once (workerTurns moves), so frames that leave no sleep between them (a slow
//   machine, or tests running frames back to back) do not shut the worker out either.
struct HandOff {
    std::atomic<bool> uiWantsLock{false};
    std::atomic<bool> workerWantsLock{false};
    std::atomic<uint32_t> workerTurns{0};
};
HandOff handOff;

// Takes cpu_mutex for the UI thread. At full speed the worker relocks the mutex right after each
// release; it checks the hand-off after every release and waits until the UI thread holds the
// lock, so a frame never waits more than one turn of the worker's. A worker already waiting for
// the lock gets one turn first, so back-to-back frames leave it steps too.
void lockForFrame() {
    if (handOff.workerWantsLock.load(std::memory_order_acquire)) {
        // The worker waits in lock() and gets the mutex at once, as this thread does not hold
        // it; one turn of the worker's is enough.
        const uint32_t seen = handOff.workerTurns.load(std::memory_order_acquire);
        while (handOff.workerWantsLock.load(std::memory_order_acquire) &&
               handOff.workerTurns.load(std::memory_order_acquire) == seen)
            std::this_thread::yield();
    }
    handOff.uiWantsLock.store(true, std::memory_order_release);
    cpu_mutex.lock();
    handOff.uiWantsLock.store(false, std::memory_order_release);
}

// cpu_mutex held by the worker for one turn with the machine. The release lets a UI thread that
// waits for the lock in first, so the worker cannot take it straight back.
class WorkerLock {
  public:
    WorkerLock() {
        handOff.workerWantsLock.store(true, std::memory_order_release);
        cpu_mutex.lock();
        handOff.workerWantsLock.store(false, std::memory_order_release);
        handOff.workerTurns.fetch_add(1, std::memory_order_acq_rel);
    }
    ~WorkerLock() {
        cpu_mutex.unlock();
        while (handOff.uiWantsLock.load(std::memory_order_acquire))
            std::this_thread::yield();
    }
    WorkerLock(const WorkerLock &) = delete;
    WorkerLock &operator=(const WorkerLock &) = delete;
};

// What one turn with the machine leaves for the pacing.
struct WorkerTurn {
    uint8_t mode; // the mode after the step, or as found when the machine was stopped
    bool stepped; // false: the machine was stopped and nothing ran
};

// A full-speed batch, with cpu_mutex held: chunks of instructions on the fast path until
// BATCH_LIMIT of them, a stop bit, or a frame waiting for the lock. The chunks run through the
// debugger's run, so a breakpoint pauses in front of its instruction and the history records
// every instruction at full speed as at any other.
void runBatch() {
    uint32_t done = 0;
    while (done < BATCH_LIMIT) {
        const uint32_t ran = debug_run(&debugger, &cpu, BATCH_CHUNK);
        done += ran;
        if (ran < BATCH_CHUNK) return; // stopped, or paused at a breakpoint
        if (cpu.mode & MODE_STOPPED) return;
        if (handOff.uiWantsLock.load(std::memory_order_relaxed)) return;
    }
}

// The worker's whole time with the machine: under the lock, a batch at full speed (and at STP
// while a run to a line or over a call goes on) or one step at the paced speeds, when the
// machine runs. The lock is released before the function returns,
// so no sleep ever holds it.
WorkerTurn stepUnderLock() {
    WorkerLock lock;
    if (cpu.mode & MODE_STOPPED) return {cpu.mode, false};
    // Through the debugger: a breakpoint pauses before its instruction, and the history keeps
    // what each instruction overwrote.
    // A run to the caret line (F4) or over a call (F10) goes flat out at STP as at full speed.
    if (speedOf(cpu.mode) == 0 || (speedOf(cpu.mode) == MODE_STEP && running_to(&debugger)))
        runBatch();
    else
        debug_step(&debugger, &cpu);
    return {cpu.mode, true};
}

// The pause the speed of mode asks for after a turn. mark is the frame-speed pacing mark: at
// frame speed the worker sleeps out the rest of the 16 ms window that started at the mark, and
// moves the mark only once a window has passed, so a window holds at most two of its steps.
void paceAfterTurn(uint8_t mode, uint64_t *mark) {
    const uint8_t speed = speedOf(mode);
    if (speed == MODE_SECOND) {
        workerSleep(SECOND_SLEEP_MS);
        return;
    }
    if (speed == MODE_FRAME) {
        const uint64_t elapsed = workerTicks() - *mark;
        if (elapsed < delayNeeded) {
            workerSleep(static_cast<uint32_t>(delayNeeded - elapsed));
            return;
        }
        *mark = workerTicks();
    }
}

} // namespace

FrameLock::FrameLock() {
    lockForFrame();
}

FrameLock::~FrameLock() {
    cpu_mutex.unlock();
}

void msleep(uint32_t ms) {
    timespec duration;
    duration.tv_sec = ms / 1000;
    duration.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    nanosleep(&duration, nullptr);
}

void cpu_loop_iteration(uint64_t *mark) {
    const WorkerTurn turn = stepUnderLock();
    // A stopped machine is polled; the speed read with it still paces the iteration.
    if (!turn.stepped) workerSleep(STOPPED_SLEEP_MS);
    paceAfterTurn(turn.mode, mark);
}

void *cpu_loop(void *) {
    uint64_t mark = workerTicks();
    while (running)
        cpu_loop_iteration(&mark);
    return nullptr;
}

bool startWorker() {
    try {
        cpu_thread = std::thread(cpu_loop, nullptr);
    } catch (const std::system_error &error) {
        fprintf(stderr, "Failed to start the CPU worker: %s\n", error.what());
        return false;
    }
    return true;
}
