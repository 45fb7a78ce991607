// The shell in the browser: the frame loop driven by the page's animation frames, with the CPU
// worker's turns taken inside each frame, and the few things a page does for files.
//
// A page from a plain static host gets no threads (they need cross-origin isolation), so there is
// no worker thread here: after each frame (runFrame, exactly as on the desktop) the frame takes
// the worker's turns itself, through the same cpu_loop_iteration and so with the same pacing at
// SEC and FRM. A worker sleep ends the turns of the frame and the next frame resumes once the
// sleep is over; at full speed, which never sleeps, the turns run until the frame's share of the
// display's frame is spent: the display's frame interval, as the frames' starts show it, less a
// reserve for the browser's own work (presenting the picture, input), which grows when frames
// come late and shrinks again while they come on time. Everything runs on the page's one
// thread, so cpu_mutex is never contended.
//
// The page's working directory is a folder the page keeps in the browser (web/orlet.js), so
// saves, loads and the autosave are the desktop's own code. Besides, the page has the tab's own
// working text, Ctrl+J (a download of the text's file) and Ctrl+U (a link carrying the program).
//
// Only built for the browser (Emscripten); web/orlet.js and web/index.html are the page's half.
#include <dirent.h>
#include <emscripten.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>

#include "app/main.h"
#include "app/prompt.h"
#include "assembler/assembler.h"
#include "machine/memory.h"

namespace {

// The frame's time left to the browser at full speed, in milliseconds: the worker's turns end
// this long before the next frame is due. At least MIN_RESERVE_MS; a late frame adds
// RESERVE_STEP_MS (up to half the frame interval), and FRAMES_TO_SHRINK frames on time in a row
// take RESERVE_STEP_MS off again.
constexpr double MIN_RESERVE_MS = 2.0;
constexpr double RESERVE_STEP_MS = 1.0;
constexpr uint32_t FRAMES_TO_SHRINK = 120;
// The frame interval is the median of the last INTERVALS_KEPT intervals between two frames'
// starts: the display's own interval while frames come on time. It is taken as 1/60 s until
// there are MIN_INTERVALS of them (a page's first frames come at odd times), and kept from 4 ms
// (a display of 250 Hz) to the interval of 55 frames a second: frames that come late lengthen the
// median, and the turns then still leave the browser what they leave it at 55 frames a second.
constexpr int INTERVALS_KEPT = 31;
constexpr int MIN_INTERVALS = 8;
constexpr double FIRST_INTERVAL_MS = 1000.0 / 60;
constexpr double SHORTEST_INTERVAL_MS = 4.0;
constexpr double LONGEST_INTERVAL_MS = 1000.0 / 55;
// A frame that starts more than LATE_FACTOR intervals after the one before came late; one more
// than PAUSE_MS after it followed a pause (a hidden tab, which gets no frames), which says
// nothing of the frames' own length.
constexpr double LATE_FACTOR = 1.5;
constexpr double PAUSE_MS = 250.0;
// Worker iterations between two looks at the clock while the worker runs flat out. At full speed
// one iteration is a whole batch (up to 10,000 instructions, a fraction of a millisecond), so the
// clock is looked at after each.
constexpr int ITERATIONS_PER_CLOCK_CHECK = 1;
// Frames between two looks at whether the code editor's text changed since it was stored.
constexpr uint32_t FRAMES_PER_STORE = 30;

uint64_t workerMark = 0;   // the worker's frame-speed pacing mark
uint64_t workerWakeAt = 0; // the tick at which the worker's last sleep ends
bool workerSlept = false;  // set by a sleep during the frame's turns

// The worker's sleep in the browser: no waiting, only the tick at which its next turn is due.
void sleepUntilLater(uint32_t ms) {
    workerWakeAt = SDL_GetTicks64() + ms;
    workerSlept = true;
}

// The display's frame interval and the reserve left to the browser in each frame, from the
// frames' starts.
struct FramePacing {
    double intervals[INTERVALS_KEPT] = {};
    int intervalCount = 0;
    int nextInterval = 0;
    double lastStart = -1;
    double interval = FIRST_INTERVAL_MS;
    double reserve = MIN_RESERVE_MS;
    uint32_t onTime = 0;
    bool ranToDeadline = false; // the last frame's turns ran until its deadline
};
FramePacing pacing;

// Notes a frame starting at start; returns the time by which its turns end.
double frameDeadline(FramePacing *p, double start) {
    if (p->lastStart >= 0) {
        const double gap = start - p->lastStart;
        const bool paused = gap > PAUSE_MS;
        if (paused) {
            // Neither late nor on time.
        } else if (gap > p->interval * LATE_FACTOR) {
            // The frame came late: when the last frame's turns took all they could, the next
            // ones leave the browser more.
            if (p->ranToDeadline)
                p->reserve = std::min(p->reserve + RESERVE_STEP_MS, p->interval / 2);
            p->onTime = 0;
        } else if (++p->onTime >= FRAMES_TO_SHRINK) {
            p->reserve = std::max(p->reserve - RESERVE_STEP_MS, MIN_RESERVE_MS);
            p->onTime = 0;
        }
        if (!paused) {
            p->intervals[p->nextInterval] = gap;
            p->nextInterval = (p->nextInterval + 1) % INTERVALS_KEPT;
            if (p->intervalCount < INTERVALS_KEPT) p->intervalCount++;
        }
        if (p->intervalCount >= MIN_INTERVALS) {
            double sorted[INTERVALS_KEPT];
            std::copy(p->intervals, p->intervals + p->intervalCount, sorted);
            std::nth_element(sorted, sorted + p->intervalCount / 2, sorted + p->intervalCount);
            p->interval =
                std::clamp(sorted[p->intervalCount / 2], SHORTEST_INTERVAL_MS, LONGEST_INTERVAL_MS);
        }
    }
    p->lastStart = start;
    p->ranToDeadline = false;
    return start + p->interval - p->reserve;
}

// The worker's turns of one frame: until it sleeps or the frame's deadline passes. Turns that
// start after the deadline (the frame's drawing took that long: an assembly, a full refresh) run
// one iteration and take no part in a late frame.
void takeWorkerTurns(double deadline) {
    if (SDL_GetTicks64() < workerWakeAt) return;
    workerSlept = false;
    const bool inTime = emscripten_get_now() < deadline;
    while (running) {
        for (int i = 0; i < ITERATIONS_PER_CLOCK_CHECK && !workerSlept; i++)
            cpu_loop_iteration(&workerMark);
        if (workerSlept) return;
        if (emscripten_get_now() >= deadline) {
            pacing.ranToDeadline = inTime;
            return;
        }
    }
}

std::string storedSource;   // the code editor's text as last written to the browser's storage
bool storedUnsaved = false; // and whether it was unsaved then

// The code editor's text, joined as a save writes it.
std::string codeText() {
    generate_string(&editors[0]);
    const char *text = editors[0].joinedText;
    return text != nullptr ? std::string(text) : std::string();
}

// Writes the code editor's text to the tab's storage when it (or whether it is saved) changed
// since the last write.
void keepSource() {
    std::string text = codeText();
    const bool unsaved = textUnsaved();
    if (text == storedSource && unsaved == storedUnsaved) return;
    // Bytes, not characters: each byte becomes the character of that code, read back the same.
    EM_ASM({ orletStoreSource(HEAPU8.subarray($0, $0 + $1), $2); }, text.data(), text.size(),
           unsaved ? 1 : 0);
    storedSource = std::move(text);
    storedUnsaved = unsaved;
}

// Where the page puts a text it hands to the load (an opened or dropped file, a link's program):
// outside the working folder, so it is never kept, listed or downloaded.
constexpr const char *HANDED_TEXT_PATH = "/tmp/orlet-handed.qsm";

// text without the empty lines at its end: a load marks an empty line after the text it is
// given, so a loaded file and the editor's join differ by those alone.
std::string_view withoutEmptyEnd(std::string_view text) {
    while (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    return text;
}

// A file of the working folder that holds text (the latest of them, empty last lines aside), the
// one a download of a saved or loaded text hands out; false when none does.
bool findFileHolding(const std::string &text, std::string *name) {
    const std::string_view wanted = withoutEmptyEnd(text);
    // Empty last lines beyond the editor's own few make no file of this text.
    constexpr size_t MORE_EMPTY_LINES = 64;
    DIR *folder = opendir(".");
    if (folder == nullptr) return false;
    time_t latest = 0;
    bool found = false;
    while (const dirent *entry = readdir(folder)) {
        const size_t length = strlen(entry->d_name);
        if (length < 5 || strcmp(entry->d_name + length - 4, ".qsm") != 0) continue;
        if (strncmp(entry->d_name, "orlet-autosave", 14) == 0) continue; // unsaved text's copy
        struct stat status;
        if (stat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode)) continue;
        if (status.st_size < static_cast<off_t>(wanted.size()) ||
            status.st_size > static_cast<off_t>(wanted.size() + MORE_EMPTY_LINES))
            continue;
        if (found && status.st_mtime < latest) continue;
        FileText read =
            read_whole_file(entry->d_name, wanted.size() + MORE_EMPTY_LINES, FileEnd::SEEK);
        if (read.text != nullptr &&
            withoutEmptyEnd(std::string_view(read.text, read.length)) == wanted) {
            *name = entry->d_name;
            latest = status.st_mtime;
            found = true;
        }
        free(read.text);
    }
    closedir(folder);
    return found;
}

// Puts text into the code editor from line 0, as Ctrl+L puts a loaded file; text is changed.
void loadIntoEditor(char *text) {
    prepareSource(text);
    fill_editor_from_string(&editors[0], text, 0, true, renderer);
}

bool firstFrameShown = false; // the page has been told that the first frame is on screen

// Where the frames' time went, in milliseconds since the start: drawing (runFrame) and the
// worker's turns after it. The benchmark reads them.
double frameDrawMs = 0;
double frameMachineMs = 0;

void browserFrame() {
    const double start = emscripten_get_now();
    const double deadline = frameDeadline(&pacing, start);
    runFrame();
    if (!firstFrameShown) {
        firstFrameShown = true;
        EM_ASM({ orletFirstFrame(); });
    }
    const double drawn = emscripten_get_now();
    takeWorkerTurns(deadline);
    frameDrawMs += drawn - start;
    frameMachineMs += emscripten_get_now() - drawn;
    if (frames % FRAMES_PER_STORE == 0) keepSource();
    if (!running) {
        emscripten_cancel_main_loop();
        keepSource();
        shutdown();
    }
}

} // namespace

void downloadCodeFile() {
    std::string name;
    const std::string text = codeText();
    if (!textUnsaved() && findFileHolding(text, &name)) {
        EM_ASM({ orletOfferDownload(UTF8ToString($0)); }, name.c_str());
        showMessage(MessageKind::Info, "%s handed to the browser to download", name.c_str());
        return;
    }
    // The download is of a file in the browser's storage: an unsaved text is saved first, as
    // Ctrl+S saves it (which tells why when it cannot be).
    const char *saved = saveCodeEditor(false);
    if (saved == nullptr) return;
    EM_ASM({ orletOfferDownload(UTF8ToString($0)); }, saved);
    showMessage(MessageKind::Info, "Saved %s and handed it to the browser to download", saved);
}

void copyProgramLink() {
    std::string text = codeText();
    // The join's empty last lines are the editor's, not the program's.
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    EM_ASM({ orletCopyLink(HEAPU8.subarray($0, $0 + $1)); }, text.data(), text.size());
}

extern "C" {

// Loads a text the page was given (a file dropped on it or chosen with Open, a link's program)
// into the code editor as Ctrl+L loads a file: unsaved text saved first, upper-cased, carriage
// returns as spaces, up to its first zero byte, told in the message line under name. text (of
// length bytes) and name are malloc'ed by the page and released here.
EMSCRIPTEN_KEEPALIVE void orletLoadText(char *text, char *name, uint32_t length) {
    {
        FrameLock lock;
        if (save_whole_file(HANDED_TEXT_PATH, reinterpret_cast<const uint8_t *>(text), length)) {
            loadIntoCodeEditor(name, HANDED_TEXT_PATH, false);
            unlink(HANDED_TEXT_PATH);
        } else {
            showMessage(MessageKind::Error, "Cannot load %s: %s", name, strerror(errno));
        }
    }
    free(text);
    free(name);
}

// News from the page's side for the message line: kind 0 news, 1 a warning, 2 an error. text is
// malloc'ed by the page and released here.
EMSCRIPTEN_KEEPALIVE void orletShowMessage(int kind, char *text) {
    {
        FrameLock lock;
        const MessageKind kinds[3] = {MessageKind::Info, MessageKind::Warning, MessageKind::Error};
        showMessage(kinds[kind >= 0 && kind <= 2 ? kind : 2], "%s", text);
    }
    free(text);
}

// The page's copy, cut and paste events (key 'c', 'x' or 'v'): the program's Ctrl+C, Ctrl+X or
// Ctrl+V is queued as a key press for the next frame, exactly as the key would come. For a paste,
// pasted is the system clipboard's text, put where the program's paste reads it first. For a copy
// or a cut, the text the key copies (the code editor's selection, when the key would copy it) as
// a malloc'ed copy for the system clipboard, or 0 when it copies nothing. pasted is malloc'ed by
// the page (or 0) and released here.
EMSCRIPTEN_KEEPALIVE char *orletClipboardKey(int key, char *pasted) {
    char *copied = nullptr;
    {
        FrameLock lock;
        if (key == 'v') {
            SDL_SetClipboardText(pasted != nullptr ? pasted : "");
        } else if (!helpScreen.shown && !promptOpen() && activeEditorIndex == 0) {
            EditorPlace from;
            EditorPlace to;
            if (selectionRange(&from, &to))
                copied = strdup(editor_text_between(&editors[0], from, to).c_str());
        }
        SDL_Event press{};
        press.type = SDL_KEYDOWN;
        press.key.state = SDL_PRESSED;
        press.key.keysym.sym = key;
        press.key.keysym.scancode = SDL_GetScancodeFromKey(key);
        press.key.keysym.mod = KMOD_LCTRL;
        SDL_PushEvent(&press);
        press.type = SDL_KEYUP;
        press.key.state = SDL_RELEASED;
        SDL_PushEvent(&press);
    }
    free(pasted);
    return copied;
}

// The Download and Copy link controls of the page: what Ctrl+J and Ctrl+U do.
EMSCRIPTEN_KEEPALIVE void orletDownload() {
    FrameLock lock;
    downloadCodeFile();
}
EMSCRIPTEN_KEEPALIVE void orletCopyProgramLink() {
    FrameLock lock;
    copyProgramLink();
}

// Stores the code editor's text now (the page calls it when it is hidden or left).
EMSCRIPTEN_KEEPALIVE void orletKeepSource() {
    FrameLock lock;
    keepSource();
}

// What the page's status and its tests read: instructions run, and frames drawn.
EMSCRIPTEN_KEEPALIVE uint32_t orletCycles() {
    return cpu.cycles;
}
EMSCRIPTEN_KEEPALIVE uint32_t orletFrames() {
    return frames;
}
// The frames' time so far, in milliseconds: drawing, and the worker's turns after it; and the
// reserve the turns leave to the browser in each frame now.
EMSCRIPTEN_KEEPALIVE double orletDrawMs() {
    return frameDrawMs;
}
EMSCRIPTEN_KEEPALIVE double orletMachineMs() {
    return frameMachineMs;
}
EMSCRIPTEN_KEEPALIVE double orletFrameReserveMs() {
    return pacing.reserve;
}
// The display's frame interval as the frames show it, in milliseconds.
EMSCRIPTEN_KEEPALIVE double orletFrameIntervalMs() {
    return pacing.interval;
}
// The message line's text, as the window shows it.
EMSCRIPTEN_KEEPALIVE const char *orletMessageLine() {
    return messageLine;
}

} // extern "C"

int runInBrowser() {
    // The page's file system starts with a umask of 0777, which would leave every saved file
    // unreadable to the page (its download, a later Ctrl+L); a desktop session's usual mask.
    umask(022);
    workerSleep = sleepUntilLater;
    workerMark = workerTicks();
    {
        // The text the editor held when the page was last left, if the browser kept one.
        char *stored = reinterpret_cast<char *>(EM_ASM_INT({ return orletStoredSource(); }));
        if (stored != nullptr) {
            // The stored join ends with the editor's last line and its line feed; a load marks
            // one empty line after the text it is given, so a last empty line is left to that
            // mark, and every reload shows the same lines instead of one more each time.
            const size_t length = strlen(stored);
            if (length >= 2 && stored[length - 1] == '\n' && stored[length - 2] == '\n')
                stored[length - 1] = 0;
            FrameLock lock;
            loadIntoEditor(stored);
            free(stored);
            // A text that was saved when it was stored counts as saved again; undo starts from
            // the text as it comes back.
            if (EM_ASM_INT({ return orletStoredUnsaved(); }) == 0) {
                generate_string(&editors[0]);
                codeTextSaved();
            }
            resetEditHistory();
        }
        FrameLock lock;
        storedSource = codeText();
        storedUnsaved = textUnsaved();
    }
    EM_ASM({ orletStarted(); });
    // Frames at the display's rate, from the browser's animation frames; never returns.
    emscripten_set_main_loop(browserFrame, 0, 1);
    return 0;
}
