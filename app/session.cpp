// The session around the code editor's text: the command line, what counts as unsaved, the
// autosave copy, and the save on the way out (window closed, SIGINT, SIGTERM, SIGHUP).
//
// The text is unsaved when the code editor's joined text differs from the text last saved or
// loaded. While it is, this program's own autosave copy (app/autosave) is rewritten at most every
// AUTOSAVE_INTERVAL_MS; a save, a load, or an exit with the text saved removes it. Copies that no
// running program holds, found at start-up, belong to earlier runs: they are announced and never
// written; one loaded into the editor is held by this program and removed only once its text has
// been saved whole.
//
// UI thread only, except the signal handler, which only sets quitSignal.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/main.h"
#include "app/testhooks.h"

volatile sig_atomic_t quitSignal = 0;
uint64_t (*sessionTicks)() = SDL_GetTicks64;

namespace {

bool sessionActive = false; // beginSession ran and endSession did not yet
bool savedKnown = false;    // savedText holds the text last saved or loaded
std::string savedText;

int exitStatus = 0;        // what the way out leaves for main
bool closeRefused = false; // a close request was refused as the text could not be saved
std::string saveNote;      // what the last save left to say about a copy kept

struct Autosave {
    std::string text;   // what this run last asked its copy to hold, "" to ask again
    bool asked = false; // a write was asked for since the last removal
    uint64_t lastCheck = 0;
    int failure = 0; // errno of the failing writes, 0 while they work
} autosave;

// The name the window title gives the text: the file it was last loaded from or saved as, as
// the messages call it ("" before the first save or load of the session).
std::string fileName;
std::string shownTitle; // the title last given to the window
// An autosave copy of an earlier run loaded into the editor: held (locked) until its text has
// been saved, then removed when the editor took all of it.
struct Recovered {
    std::string name;
    int fd = -1;
    bool whole = false;
} recovered;

const char *joinedCode() {
    generate_string(&editors[0]);
    return editors[0].joinedText;
}

// The code editor's text joined as a save writes it, with the line at index left out (drop) or
// left empty.
std::string joinedBesides(int32_t index, bool drop) {
    const Editor *code = &editors[0];
    std::string text;
    for (int32_t i = 0; i < code->maxLines; i++) {
        const EditorLine &line = code->lines[i];
        if (!line.inUse) continue;
        if (i == index && drop) continue;
        if (i != index)
            text.append(line.text, strnlen(line.text, static_cast<size_t>(code->lineWidth)));
        text += '\n';
    }
    return text;
}

// text without the line feeds of empty lines at its end (its last line's own line feed stays).
std::string withoutTrailingEmptyLines(std::string text) {
    while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n')
        text.pop_back();
    if (text == "\n") text.clear();
    return text;
}

void removeAutosave() {
    if (autosave.asked) autosaveRemove();
    autosave.asked = false;
    autosave.text.clear();
}

// The recovered copy's text went into a save: the copy goes, unless the editor did not take all
// of it, which the save's message then says.
void settleRecovered() {
    if (recovered.fd < 0) return;
    if (!recovered.whole) {
        saveNote = "; " + recovered.name + " is kept: it holds more than the editor took";
        printf("%s is kept: it holds more than the editor took\n", recovered.name.c_str());
        fflush(stdout);
    }
    releaseAutosaveCopy(recovered.name.c_str(), recovered.fd, recovered.whole);
    recovered = Recovered{};
}

// Tells what the writer did since the last look: a failure once (again when its reason
// changes), and that the copy is written again after failures.
void tellAutosaveNews() {
    for (const AutosaveNews &news : takeAutosaveNews()) {
        if (news.error != 0) {
            if (!news.removal) autosave.text.clear(); // tried again at the next interval
            if (news.error == autosave.failure) continue;
            autosave.failure = news.error;
            tellUser(MessageKind::Warning, stderr, "Autosave failed: cannot %s %s: %s",
                     news.removal ? "remove" : "write", news.name.c_str(), strerror(news.error));
        } else if (autosave.failure != 0) {
            autosave.failure = 0;
            if (!news.removal)
                tellUser(MessageKind::Info, stdout, "Autosave works again: the text is kept in %s",
                         news.name.c_str());
        }
    }
}

// The folder for text that cannot be saved in the working directory: the temporary one.
const char *temporaryFolder() {
    const char *folder = getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// The way out could not save the text in the working directory (why: errno of that save): it
// goes into this program's autosave copy, else the home folder, else the temporary folder, and
// standard error says where, or that it is lost.
void rescueUnsavedText(int why) {
    const std::string text = joinedCode();
    std::string where;
    if (autosaveWriteNow(text, &where)) {
        tellUser(MessageKind::Error, stderr,
                 "The unsaved text could not be saved here (%s); it is kept in %s", strerror(why),
                 where.c_str());
        exitStatus = UNSAVED_ELSEWHERE_STATUS;
        return;
    }
    const char *home = getenv("HOME");
    const char *folders[2] = {home != nullptr && home[0] != '\0' ? home : nullptr,
                              temporaryFolder()};
    std::string failures;
    for (const char *folder : folders) {
        if (folder == nullptr) continue;
        where = save_text_in_folder(folder, text);
        if (!where.empty()) {
            tellUser(MessageKind::Error, stderr,
                     "The unsaved text could not be saved here (%s); it was saved as %s",
                     strerror(why), where.c_str());
            exitStatus = UNSAVED_ELSEWHERE_STATUS;
            return;
        }
        failures += std::string(", nor in ") + folder + " (" + strerror(errno) + ")";
    }
    tellUser(MessageKind::Error, stderr,
             "The unsaved text is lost: it could not be saved here (%s)%s", strerror(why),
             failures.c_str());
    exitStatus = UNSAVED_LOST_STATUS;
}

// The announcement at start-up of the copies earlier runs left, and of the names that cannot be
// loaded, each once.
void announceAutosaveCopies() {
    std::vector<std::string> usable;
    for (const AutosaveCopy &copy : findAutosaveCopies()) {
        if (copy.error == 0) {
            usable.push_back(copy.name);
        } else {
            tellUser(MessageKind::Warning, stderr,
                     "Cannot load %s (%s): autosave goes on under another name", copy.name.c_str(),
                     file_error_text(copy.error));
        }
    }
    if (usable.empty()) return;
    // What to type for a copy: its name without .qsm, in capitals as the editor shows it.
    std::string word = usable[0].substr(0, usable[0].size() - 4);
    for (char &c : word)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (usable.size() == 1) {
        tellUser(MessageKind::Warning, stdout,
                 "Unsaved text of an earlier run is in %s: type %s on a line and press Ctrl+L to "
                 "load it",
                 usable[0].c_str(), word.c_str());
        return;
    }
    std::string names;
    for (const std::string &name : usable)
        names += (names.empty() ? "" : ", ") + name;
    tellUser(MessageKind::Warning, stdout,
             "Unsaved text of earlier runs is in %s: type a name without .qsm (%s) on a line and "
             "press Ctrl+L to load it",
             names.c_str(), word.c_str());
}

void onQuitSignal(int signal) {
    quitSignal = signal;
}

void printUsage(FILE *out) {
    fprintf(out,
            "Usage: orlet [FILE.qsm]\n"
            "       orlet --help | --version\n"
            "\n"
            "Opens the Orlet simulator window; with FILE.qsm, loads that source file into the\n"
            "code editor at start-up (a name relative to the working directory).\n"
            "\n"
            "  --help     show this help and exit\n"
            "  --version  show the version and exit\n"
            "\n"
            "Unsaved text is saved as orlet<seconds>.qsm in the working directory when the\n"
            "window is closed or the program is asked to end (SIGINT, SIGTERM); while it is\n"
            "unsaved, a copy is kept in %s there (orlet-autosave-2.qsm ... when\n"
            "another Orlet runs there too).\n"
            "\n"
            "Exit status: 0 when done; 1 when start-up failed; %d when the unsaved text could not\n"
            "be saved in the working directory and was put elsewhere (standard error says\n"
            "where); %d when it could be saved nowhere and is lost; 64 after a bad argument.\n",
            AUTOSAVE_FILE, UNSAVED_ELSEWHERE_STATUS, UNSAVED_LOST_STATUS);
}

} // namespace

void tellUser(MessageKind kind, FILE *terminal, const char *format, ...) {
    // The terminal gets the whole line (a path in it may be long); the message line its start.
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    vsnprintf(text.data(), text.size() + 1, format, again);
    va_end(again);
    fprintf(terminal, "%s\n", text.c_str());
    fflush(terminal);
    showMessage(kind, "%s", text.c_str());
}

int parseCommandLine(int argc, char **argv, const char **startFile) {
    *startFile = nullptr;
    bool options = true;
    for (int i = 1; i < argc; i++) {
        const char *argument = argv[i];
        if (options && strcmp(argument, "--") == 0) {
            options = false;
        } else if (options && (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0)) {
            printUsage(stdout);
            return 0;
        } else if (options && strcmp(argument, "--version") == 0) {
            printf("orlet %s\n", ORLET_VERSION);
            return 0;
        } else if (options && argument[0] == '-' && argument[1] != '\0') {
            fprintf(stderr, "orlet: unknown option '%s'\n", argument);
            printUsage(stderr);
            return 64;
        } else if (*startFile != nullptr) {
            fprintf(stderr, "orlet: only one file can be loaded at start-up\n");
            printUsage(stderr);
            return 64;
        } else {
            *startFile = argument;
        }
    }
    return -1;
}

void installQuitSignals() {
    // SDL would turn these signals into quit events of its own; the frame loop handles them.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction previous;
        // A signal the starting shell ignores (nohup) stays ignored.
        if (sigaction(signal, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(signal, &action, nullptr);
    }
}

// Xlib ends the process with exit(1) when it loses the X server (the desktop session ends, a
// remote display drops), from inside whatever call found out. Left to the usual exit, the text
// would be lost and the worker's thread, still running, would end the process with an abort.
// An exit while the session is on saves the text as the way out does and ends the process at
// once: with the way out's status when the text went elsewhere or was lost, else 1.
void saveOnExitDuringSession() {
    if (!sessionActive) return; // the way out has run: the usual exit
    endSession();
    fflush(stdout);
    fflush(stderr);
    _exit(exitStatus != 0 ? exitStatus : 1);
}

void installExitSave() {
    static bool installed = false;
    if (!installed) std::atexit(saveOnExitDuringSession);
    installed = true;
}

void beginSession() {
    // A quit signal that came during start-up stays set: the first frame acts on it.
    sessionActive = true;
    savedText = joinedCode();
    savedKnown = true;
    autosave = Autosave{};
    fileName.clear();
    shownTitle = "Orlet simulator"; // as the window was made
    autosave.lastCheck = sessionTicks();
    if (recovered.fd >= 0) close(recovered.fd);
    recovered = Recovered{};
    exitStatus = 0;
    closeRefused = false;
    saveNote.clear();
    resetEditHistory();
    announceAutosaveCopies();
}

bool textUnsaved() {
    if (!sessionActive || editors[0].lines == nullptr) return false;
    if (!savedKnown) return true;
    return savedText != joinedCode();
}

void codeTextNamed(const char *name) {
    fileName = name;
}

const char *codeFileName() {
    return fileName.c_str();
}

namespace {

// The window title: "Orlet simulator", then " - " and the file's name (its last part for a
// path) in upper case once there is one, then " *" while the text is unsaved.
std::string windowTitle() {
    std::string title = "Orlet simulator";
    if (!fileName.empty()) {
        // A file given by its path is named by its last part; the rest as typed, in the upper
        // case the editor shows names in. Plain ASCII: X passes a title through the C library's
        // character type, which is ASCII here, and a title it cannot convert is not shown.
        const size_t slash = fileName.rfind('/');
        const bool path =
            fileName[0] == '/' || fileName.rfind("./", 0) == 0 || fileName.rfind("../", 0) == 0;
        std::string name = path ? fileName.substr(slash + 1) : fileName;
        for (char &c : name)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
        title += " - " + name;
    }
    if (textUnsaved()) title += " *";
    return title;
}

} // namespace

void updateWindowTitle() {
    if (window == nullptr || !sessionActive) return;
    std::string title = windowTitle();
    if (title == shownTitle) return;
    SDL_SetWindowTitle(window, title.c_str());
    shownTitle = std::move(title);
}

void codeTextSaved() {
    if (!sessionActive) return;
    savedText = editors[0].joinedText;
    savedKnown = true;
    closeRefused = false;
    removeAutosave();
    settleRecovered();
}

std::string takeSaveNote() {
    std::string note;
    note.swap(saveNote);
    return note;
}

void codeTextLoaded(const char *path, bool whole) {
    if (!sessionActive) return;
    // This program's own copy: its text is still unsaved, and the copy keeps it.
    if (isOwnAutosave(path)) {
        savedKnown = false;
        return;
    }
    const int fd = claimAutosaveCopy(path);
    if (fd >= 0) {
        // The text of an earlier run is in the editor now, still unsaved; the copy stays until
        // that text is saved, and this program's own copy keeps it meanwhile.
        settleRecovered(); // an earlier recovered copy's text was saved before this load
        const char *slash = strrchr(path, '/');
        recovered.name = slash != nullptr ? slash + 1 : path;
        recovered.fd = fd;
        recovered.whole = whole;
        savedKnown = false;
        if (!whole) {
            const std::string loaded = messageLine;
            showMessage(MessageKind::Warning, "%s; %s is kept, as it holds more", loaded.c_str(),
                        recovered.name.c_str());
        }
        return;
    }
    savedText = joinedCode();
    savedKnown = true;
    removeAutosave();
}

namespace {

// Whether the text is unsaved even without the code editor's line nameLine, where a name for
// Ctrl+L was typed: true when leaving that line out, or leaving it empty, still gives another
// text than the one last saved or loaded. A nameLine of -1 asks textUnsaved.
bool textUnsavedBesides(int32_t nameLine) {
    if (!textUnsaved()) return false;
    if (!savedKnown) return true; // recovered text, saved nowhere yet
    const Editor *code = &editors[0];
    if (nameLine < 0 || nameLine >= code->maxLines || !code->lines[nameLine].inUse) return true;
    // The name typed on a line of its own (Return first) or on a line that was empty; empty
    // lines at the end, which Return may have added or taken, hold no work either.
    const std::string saved = withoutTrailingEmptyLines(savedText);
    return saved != withoutTrailingEmptyLines(joinedBesides(nameLine, true)) &&
           saved != withoutTrailingEmptyLines(joinedBesides(nameLine, false));
}

} // namespace

bool saveBeforeReplacing(const char *path, const char **savedAs, int32_t nameLine) {
    *savedAs = nullptr;
    if (!textUnsavedBesides(nameLine)) return true;
    const char *name = saveCodeEditor(false);
    if (name == nullptr) {
        tellUser(MessageKind::Error, stderr,
                 "Not loaded: the unsaved text could not be saved first (%s)", strerror(errno));
        return false;
    }
    printf("Unsaved text saved as %s before loading %s\n", name, path);
    fflush(stdout);
    *savedAs = name;
    return true;
}

void autosaveIfDue() {
    if (!sessionActive) return;
    tellAutosaveNews();
    const uint64_t now = sessionTicks();
    if (now - autosave.lastCheck < AUTOSAVE_INTERVAL_MS) return;
    autosave.lastCheck = now;
    if (!textUnsaved()) {
        removeAutosave(); // an undo back to the saved text
        return;
    }
    const char *text = editors[0].joinedText;
    if (autosave.text == text) return;
    autosave.text = text;
    autosave.asked = true;
    autosaveWrite(autosave.text);
}

bool quitRequested() {
    if (!textUnsaved() || closeRefused) return true;
    const char *name = saveCodeEditor(false);
    if (name != nullptr) {
        tellUser(MessageKind::Info, stdout, "Unsaved text saved as %s", name);
        return true;
    }
    closeRefused = true;
    tellUser(MessageKind::Error, stderr,
             "Not closed: the unsaved text cannot be saved here (%s); close again to put it in "
             "your home folder or %s",
             strerror(errno), temporaryFolder());
    return false;
}

void endSession() {
    if (!sessionActive) return;
    autosaveFlush();
    tellAutosaveNews();
    if (textUnsaved()) {
        const char *name = saveCodeEditor(false);
        if (name != nullptr)
            tellUser(MessageKind::Info, stdout, "Unsaved text saved as %s", name);
        else
            rescueUnsavedText(errno);
    } else {
        removeAutosave();
    }
    endAutosave();
    if (recovered.fd >= 0) close(recovered.fd); // its text is not saved: the copy stays
    recovered = Recovered{};
    sessionActive = false;
    quitSignal = 0; // acted on; a later start in the same process begins without it
}

int sessionExitStatus() {
    return exitStatus;
}

void loadStartFile(const char *path) {
    loadIntoCodeEditor(path, path, true);
    updateWindowTitle();
}

void loadDroppedFile(const char *path) {
    const size_t length = strlen(path);
    if (length < 4 || strcasecmp(path + length - 4, ".qsm") != 0) {
        tellUser(MessageKind::Error, stdout,
                 "Not loaded: only .qsm source files can be dropped (%s)", path);
        return;
    }
    loadIntoCodeEditor(path, path, true);
}
