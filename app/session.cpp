// The session around the code editor's text: the command line, what counts as unsaved, the
// autosave file, and the save on the way out (window closed, SIGINT, SIGTERM, SIGHUP).
//
// The text is unsaved when the code editor's joined text differs from the text last saved or
// loaded. While it is, "orlet-autosave.qsm" in the working directory is rewritten at most every
// AUTOSAVE_INTERVAL_MS; a save, a load, or an exit with the text saved removes it. An autosave
// file found at start-up belongs to an earlier run: it is neither rewritten nor removed until
// it has been loaded, so the text it holds cannot be lost by this run.
//
// UI thread only, except the signal handler, which only sets quitSignal.
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/main.h"

volatile sig_atomic_t quitSignal = 0;
uint64_t (*sessionTicks)() = SDL_GetTicks64;

namespace {

bool sessionActive = false; // beginSession ran and endSession did not yet
bool savedKnown = false;    // savedText holds the text last saved or loaded
std::string savedText;

struct Autosave {
    bool earlier = false; // the file was there at start-up and has not been loaded since
    bool written = false; // this run wrote the file and it is still there
    std::string text;     // what this run last tried to write into it
    uint64_t lastCheck = 0;
} autosave;

// The name the window title gives the text: the file it was last loaded from or saved as, as
// the messages call it ("" before the first save or load of the session).
std::string fileName;
std::string shownTitle; // the title last given to the window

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
    if (!autosave.written) return;
    if (unlink(AUTOSAVE_FILE) != 0 && errno != ENOENT)
        tellUser(MessageKind::Warning, stderr, "Could not remove %s: %s", AUTOSAVE_FILE,
                 strerror(errno));
    autosave.written = false;
    autosave.text.clear();
}

// True when path names the autosave file of the working directory.
bool isAutosaveFile(const char *path) {
    struct stat a;
    struct stat b;
    return stat(path, &a) == 0 && stat(AUTOSAVE_FILE, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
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
            "unsaved, a copy is kept in %s there.\n",
            AUTOSAVE_FILE);
}

} // namespace

void tellUser(MessageKind kind, FILE *terminal, const char *format, ...) {
    char text[sizeof messageLine];
    va_list arguments;
    va_start(arguments, format);
    vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    fprintf(terminal, "%s\n", text);
    fflush(terminal);
    showMessage(kind, "%s", text);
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

void beginSession() {
    // A quit signal that came during start-up stays set: the first frame acts on it.
    sessionActive = true;
    savedText = joinedCode();
    savedKnown = true;
    autosave = Autosave{};
    fileName.clear();
    shownTitle = "Orlet simulator"; // as the window was made
    autosave.lastCheck = sessionTicks();
    resetEditHistory();
    struct stat status;
    if (stat(AUTOSAVE_FILE, &status) == 0) {
        autosave.earlier = true;
        tellUser(MessageKind::Warning, stdout,
                 "Unsaved text of an earlier run is in %s: type ORLET-AUTOSAVE on a line and "
                 "press Ctrl+L to load it",
                 AUTOSAVE_FILE);
    }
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
    removeAutosave();
}

void codeTextLoaded(const char *path) {
    if (!sessionActive) return;
    if (isAutosaveFile(path)) {
        // The text of the earlier run is in the editor now, still unsaved; the file stays
        // until it is saved, and from now on this run keeps it up to date.
        autosave.earlier = false;
        autosave.written = true;
        autosave.text = joinedCode();
        savedKnown = false;
        return;
    }
    savedText = joinedCode();
    savedKnown = true;
    removeAutosave();
}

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
    const uint64_t now = sessionTicks();
    if (now - autosave.lastCheck < AUTOSAVE_INTERVAL_MS) return;
    autosave.lastCheck = now;
    if (autosave.earlier) return;
    if (!textUnsaved()) {
        removeAutosave(); // an undo back to the saved text
        return;
    }
    const char *text = editors[0].joinedText;
    if (autosave.text == text) return;
    autosave.text = text;
    if (save_whole_file(AUTOSAVE_FILE, reinterpret_cast<const uint8_t *>(text), strlen(text)))
        autosave.written = true;
}

std::vector<std::string> autosaveFilesPresent() {
    struct stat status;
    if (lstat(AUTOSAVE_FILE, &status) == 0 && S_ISREG(status.st_mode)) return {AUTOSAVE_FILE};
    return {};
}

bool isAutosaveName(const char *name) {
    return strcmp(name, AUTOSAVE_FILE) == 0;
}

void endSession() {
    if (!sessionActive) return;
    if (textUnsaved()) {
        const char *name = saveCodeEditor(false);
        if (name != nullptr) {
            tellUser(MessageKind::Info, stdout, "Unsaved text saved as %s", name);
        } else if (!autosave.earlier) {
            const char *text = editors[0].joinedText;
            if (save_whole_file(AUTOSAVE_FILE, reinterpret_cast<const uint8_t *>(text),
                                strlen(text))) {
                tellUser(MessageKind::Error, stderr,
                         "The text could not be saved; it is kept in %s", AUTOSAVE_FILE);
                autosave.written = false; // it must stay
            }
        } else {
            tellUser(MessageKind::Error, stderr, "The unsaved text could not be saved");
        }
    } else {
        removeAutosave();
    }
    sessionActive = false;
    quitSignal = 0; // acted on; a later start in the same process begins without it
}

void loadStartFile(const char *path) {
    loadSourcePath(path, true);
    noteCodeEditorChange(false);
    updateWindowTitle();
}

void loadDroppedFile(const char *path) {
    const size_t length = strlen(path);
    if (length < 4 || strcasecmp(path + length - 4, ".qsm") != 0) {
        tellUser(MessageKind::Error, stdout,
                 "Not loaded: only .qsm source files can be dropped (%s)", path);
        return;
    }
    loadSourcePath(path, true);
}
