// Source and memory files: Ctrl+S saves the code editor's text, Ctrl+Shift+S also writes a raw
// image of machine memory, Ctrl+L loads the source file named on the code editor's caret line,
// Ctrl+K saves the text under a name typed into the message line's prompt.
//
// Runs on the UI thread with cpu_mutex held. Talks to the editor only through ui/texteditor.h and
// to the machine only by reading cpu.memory; it draws nothing itself.
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/datafiles.h"
#include "app/main.h"
#include "app/prompt.h"
#include "assembler/assembler.h"
#include "machine/memory.h"
#include "text/wholefile.h"

namespace {

void rememberNamedFile(const char *name, const char *path);

constexpr size_t SAVE_NAME_SIZE = 20; // "orlet", ten digits, ".qsm" and the zero
constexpr size_t LOAD_NAME_SIZE = 40; // a 35-character word, ".qsm" and the zero

// "orlet<seconds since 1970>.<extension>", cut to fit the 20-byte name buffer.
void format_save_name(char (&name)[SAVE_NAME_SIZE], const char *extension) {
    snprintf(name, sizeof name, "orlet%lu.%s", static_cast<unsigned long>(time(nullptr)),
             extension);
}

// A file on disk as this program left it, to know it again: the same inode, untouched since.
struct FileIdentity {
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified, changed;
};

bool identify(const char *name, FileIdentity *identity) {
    struct stat status;
    if (lstat(name, &status) != 0 || !S_ISREG(status.st_mode)) return false;
    *identity = {status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    return true;
}

bool same_file(const FileIdentity &a, const FileIdentity &b) {
    return a.device == b.device && a.inode == b.inode && a.size == b.size &&
           a.modified.tv_sec == b.modified.tv_sec && a.modified.tv_nsec == b.modified.tv_nsec &&
           a.changed.tv_sec == b.changed.tv_sec && a.changed.tv_nsec == b.changed.tv_nsec;
}

// The last source and the last memory image this program saved, the only files a save may
// replace: two programs saving in one folder in the same second must not overwrite each other.
constexpr size_t SAVED_NAME_SIZE = 32; // a save name, "-" and a number
struct OwnSave {
    char name[SAVED_NAME_SIZE];
    FileIdentity identity;
    bool valid;
};
OwnSave ownSource, ownImage;

bool is_own_save(const OwnSave &own, const char *name) {
    FileIdentity now;
    return own.valid && strcmp(own.name, name) == 0 && identify(name, &now) &&
           same_file(now, own.identity);
}

constexpr unsigned MAX_SAVE_NAMES = 99; // "orlet<seconds>.<ext>", then -2 ... -99

// Saves size bytes of data as "orlet<seconds>.<extension>" in folder (nullptr: the working
// directory), or leaves the disk as it was.
//
// The bytes go to a fresh file beside the target first; only once every byte is written, synced
// and closed does a rename put it in place, so a full disk or a failing device never truncates
// an older file of that name and never leaves half a file behind. The rename replaces only the
// file this program saved last under that name, unchanged since (own; nullptr: none); any other
// file there (another Orlet's save of the same second) stays, and the save takes the first free
// name of "orlet<seconds>-2.<extension>", "-3" and so on, which one line on standard output
// names. On failure the temporary file is removed and one "Error saving file" report goes to
// standard error. name gets the path written (or tried), wanted the name asked for.
bool save_under_time_name(const char *folder, const char *extension, OwnSave *own,
                          const uint8_t *data, size_t size, std::string *name,
                          char (&wanted)[SAVE_NAME_SIZE]) {
    format_save_name(wanted, extension);
    const std::string prefix = folder != nullptr ? std::string(folder) + "/" : std::string();
    *name = prefix + wanted;
    char temporary[PATH_MAX];
    if (!write_temporary_file(name->c_str(), data, size, temporary, sizeof temporary)) {
        const int failure = errno;
        perror("Error saving file");
        errno = failure; // for the window's message
        return false;
    }
    const unsigned long seconds = strtoul(wanted + 5, nullptr, 10);
    for (unsigned n = 1; n <= MAX_SAVE_NAMES; n++) {
        if (n > 1)
            *name = prefix + "orlet" + std::to_string(seconds) + "-" + std::to_string(n) + "." +
                    extension;
        const bool replace = own != nullptr && is_own_save(*own, name->c_str());
        Placed placed = place_temporary(temporary, name->c_str(), replace);
        if (placed == Placed::TAKEN) continue;
        if (placed == Placed::FAILED) break;
        if (own != nullptr) {
            snprintf(own->name, sizeof own->name, "%s", name->c_str());
            own->valid = identify(name->c_str(), &own->identity);
        }
        if (n > 1) {
            printf("Saved as %s: %s belongs to another program\n", name->c_str(), wanted);
            fflush(stdout);
        }
        return true;
    }
    int failure = errno; // EEXIST when every name was taken
    unlink(temporary);
    *name = prefix + wanted;
    errno = failure;
    perror("Error saving file");
    errno = failure; // for the window's message
    return false;
}

// The file a load of name opens: name itself from the working directory, or for a name under
// examples/ that is not there, the example bundled with the program (in bundled), if it has one.
const char *load_path(const char *name, char *bundled, size_t size) {
    if (access(name, F_OK) == 0) return name;
    return find_bundled_example(name, bundled, size) ? bundled : name;
}

// True for the names of the temporary files a save writes before its rename:
// "orlet<seconds>.qsm.XXXXXX" and "orlet<seconds>.mem.XXXXXX" (also with a "-<n>" after the
// seconds) and the autosave copies' "orlet-autosave.qsm.XXXXXX" (also "-<n>" after the word),
// the six characters from
// mkstemp's letters and digits.
bool is_save_temporary_name(const char *name) {
    if (strncmp(name, "orlet", 5) != 0) return false;
    const char *at = name + 5;
    auto digits = [&at]() {
        const char *first = at;
        while (*at >= '0' && *at <= '9')
            at++;
        return at > first;
    };
    if (strncmp(at, "-autosave", 9) == 0) {
        at += 9; // an autosave copy's: "orlet-autosave.qsm.XXXXXX", "orlet-autosave-2.qsm.XXXXXX"
        if (*at == '-') {
            at++;
            if (!digits()) return false;
        }
    } else {
        if (!digits()) return false;
        if (*at == '-') {
            at++;
            if (!digits()) return false;
        }
    }
    if (strncmp(at, ".qsm.", 5) != 0 && strncmp(at, ".mem.", 5) != 0) return false;
    at += 5;
    for (int i = 0; i < 6; i++, at++)
        if (!((*at >= '0' && *at <= '9') || (*at >= 'a' && *at <= 'z') ||
              (*at >= 'A' && *at <= 'Z')))
            return false;
    return *at == '\0';
}

constexpr time_t STALE_TEMPORARY_SECONDS = 60; // a save in progress is younger than this

} // namespace

Placed place_temporary(const char *temporary, const char *name, bool replace) {
    struct stat status;
    if (lstat(name, &status) == 0 && S_ISDIR(status.st_mode)) {
        errno = EISDIR;
        return Placed::FAILED;
    }
    if (replace) return rename(temporary, name) == 0 ? Placed::SAVED : Placed::FAILED;
#ifdef RENAME_NOREPLACE
    if (renameat2(AT_FDCWD, temporary, AT_FDCWD, name, RENAME_NOREPLACE) == 0) return Placed::SAVED;
    if (errno == EEXIST) return Placed::TAKEN;
    if (errno != EINVAL && errno != ENOSYS) return Placed::FAILED;
#endif
    // A file system without renames that refuse to replace: a second link never replaces either.
    if (link(temporary, name) == 0) {
        unlink(temporary);
        return Placed::SAVED;
    }
    if (errno == EEXIST) return Placed::TAKEN;
    // Nor links (the browser's file system, where this program is alone): a look, then the
    // rename.
    if (lstat(name, &status) == 0) return Placed::TAKEN;
    return rename(temporary, name) == 0 ? Placed::SAVED : Placed::FAILED;
}

std::string save_text_in_folder(const char *folder, const std::string &text) {
    std::string name;
    char wanted[SAVE_NAME_SIZE];
    if (!save_under_time_name(folder, "qsm", nullptr,
                              reinterpret_cast<const uint8_t *>(text.data()), text.size(), &name,
                              wanted))
        return std::string();
    return name;
}

void remove_stale_save_files() {
    DIR *directory = opendir(".");
    if (directory == nullptr) return;
    const time_t now = time(nullptr);
    while (const dirent *entry = readdir(directory)) {
        if (!is_save_temporary_name(entry->d_name)) continue;
        struct stat status;
        // Never through a link, never a folder, never another user's file.
        if (lstat(entry->d_name, &status) != 0 || !S_ISREG(status.st_mode) ||
            status.st_uid != geteuid())
            continue;
        if (status.st_mtime <= now - STALE_TEMPORARY_SECONDS) unlink(entry->d_name);
    }
    closedir(directory);
}

// Ctrl+S and Ctrl+Shift+S. Nothing is printed on success, unless a file of another program took
// the name; a failed source save also skips the memory image, so the two files on disk always
// belong together. The window names the files saved, or the one that failed and why.
void save_source_file(bool withMemoryImage) {
    saveCodeEditor(withMemoryImage);
}

const char *saveCodeEditor(bool withMemoryImage) {
    Editor *code = &editors[0];
    generate_string(code);
    const char *text = code->joinedText;
    static char name[SAVED_NAME_SIZE];
    std::string saved;
    char wanted[SAVE_NAME_SIZE];
    const bool done =
        save_under_time_name(nullptr, "qsm", &ownSource, reinterpret_cast<const uint8_t *>(text),
                             strlen(text), &saved, wanted);
    snprintf(name, sizeof name, "%s", saved.c_str());
    if (!done) {
        const int failure = errno;
        showMessage(MessageKind::Error, "Cannot save %s: %s", name, strerror(failure));
        errno = failure;
        return nullptr;
    }
    codeTextSaved();
    codeTextNamed(name);
    const std::string note = takeSaveNote();
    // A name taken by another program's file is worth the amber of a warning.
    char taken[80] = "";
    if (strcmp(name, wanted) != 0)
        snprintf(taken, sizeof taken, " (%s belongs to another program)", wanted);
    const MessageKind kind =
        taken[0] != 0 || !note.empty() ? MessageKind::Warning : MessageKind::Info;
    if (!withMemoryImage) {
        showMessage(kind, "Saved %s%s%s", name, taken, note.c_str());
        return name;
    }
    // The clock is read again: the image may carry the next second in its name.
    std::string image;
    char wantedImage[SAVE_NAME_SIZE];
    if (!save_under_time_name(nullptr, "mem", &ownImage, cpu.memory, MEMORY_SIZE, &image,
                              wantedImage)) {
        showMessage(MessageKind::Error, "Saved %s, but cannot save %s: %s", name, image.c_str(),
                    strerror(errno));
        return name;
    }
    if (image != wantedImage && taken[0] == 0)
        snprintf(taken, sizeof taken, " (%s belongs to another program)", wantedImage);
    showMessage(taken[0] != 0 || !note.empty() ? MessageKind::Warning : MessageKind::Info,
                "Saved %s and %s%s%s", name, image.c_str(), taken, note.c_str());
    return name;
}

namespace {

// Appends to the text in buffer, cut to its size.
[[gnu::format(printf, 3, 4)]] void appendf(char *buffer, size_t size, const char *format, ...) {
    const size_t used = strlen(buffer);
    if (used + 1 >= size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(buffer + used, size - used, format, args);
    va_end(args);
}

// Tells what a load brought into the code editor: the file's lines, the ones longer than a line
// of the editor (continued on the next editor line), and text the editor had no room for.
void tellLoaded(const char *name, const char *text, const Editor *code, const char *savedFirst) {
    const size_t width = static_cast<size_t>(code->lineWidth);
    int32_t lines = 0;
    int32_t editorLines = 0; // what the text needs, a long line taking several
    int32_t longLines = 0;
    int32_t listed = 0; // long lines named in wrapped
    char wrapped[100] = "";
    for (const char *p = text; *p != '\0';) {
        const char *newline = strchr(p, '\n');
        const size_t length = newline != nullptr ? size_t(newline - p) : strlen(p);
        lines++;
        editorLines += length == 0 ? 1 : static_cast<int32_t>((length + width - 1) / width);
        if (length > width) {
            longLines++;
            char number[16];
            snprintf(number, sizeof number, "%s%d", listed == 0 ? "" : ", ", lines);
            if (strlen(wrapped) + strlen(number) < sizeof wrapped) {
                strcat(wrapped, number);
                listed++;
            }
        }
        p += length;
        if (*p == '\n') p++;
    }
    char message[sizeof messageLine] = "";
    if (savedFirst != nullptr) appendf(message, sizeof message, "Saved %s first. ", savedFirst);
    appendf(message, sizeof message, "Loaded %s: %d line%s", name, lines, lines == 1 ? "" : "s");
    MessageKind kind = MessageKind::Info;
    if (longLines > 0) {
        kind = MessageKind::Warning;
        appendf(message, sizeof message,
                "; longer than %zu characters, wrapped onto the next line: line%s %s", width,
                longLines == 1 ? "" : "s", wrapped);
        if (listed < longLines)
            appendf(message, sizeof message, " and %d more", longLines - listed);
    }
    if (editorLines > code->lineCount) {
        kind = MessageKind::Warning;
        appendf(message, sizeof message, "; cut after %d editor lines, all it holds",
                code->lineCount);
    }
    showMessage(kind, "%s", message);
}

// True when the editor holds every character of the file read (line breaks aside, as long
// lines are continued on the next editor line): nothing after a zero byte, nothing cut.
bool editor_took_all(Editor *code, const FileText &read) {
    if (strlen(read.text) != read.length) return false;
    generate_string(code);
    const char *file = read.text;
    const char *editor = code->joinedText;
    for (;;) {
        while (*file == '\n')
            file++;
        while (*editor == '\n')
            editor++;
        if (*file == '\0') return true;
        if (*file != *editor) return false;
        file++;
        editor++;
    }
}

} // namespace

// Ctrl+L. A name under examples/ that the working directory lacks comes from the examples
// installed with the program. A caret line without a word, or a file that cannot be opened,
// changes nothing; a file that opens but cannot be read whole (a directory, a device, a pipe, a
// /proc file) prints why and changes nothing. The file is opened once, and never waited for. The
// window says what was loaded, or why nothing was. The caret line, which holds the name typed for
// the load, is no unsaved work of its own: over text unchanged but for it nothing is saved first.
void load_source_file() {
    Editor *code = &editors[0];
    if (code->lines == nullptr || code->cursorLine < 0 || code->cursorLine >= code->maxLines)
        return;
    // A line holds at most lineWidth (35) characters, so the word always fits whole.
    char word[LOAD_NAME_SIZE - 4];
    if (sscanf(code->lines[code->cursorLine].text, "%35s", word) != 1) {
        showMessage(MessageKind::Error,
                    "Nothing to load: type a file name on the caret line (EXAMPLES/DRAW loads "
                    "examples/draw.qsm), then Ctrl+L");
        return;
    }
    toLowerCase(word);
    char name[LOAD_NAME_SIZE];
    snprintf(name, sizeof name, "%s.qsm", word);

    char bundled[4096];
    loadIntoCodeEditor(name, load_path(name, bundled, sizeof bundled), false, code->cursorLine);
}

bool loadIntoCodeEditor(const char *name, const char *path, bool onTerminal, int32_t nameLine) {
    Editor *code = &editors[0];
    // A change made outside the events before the load is an undo step of its own.
    noteOutsideChanges();
    // Opened once, without waiting (a pipe with no writer), and read only as a regular file.
    int fd = open_for_reading(path);
    if (fd < 0) {
        const int error = errno;
        if (onTerminal) fprintf(stderr, "Cannot load %s: %s\n", name, strerror(error));
        showMessage(MessageKind::Error, "Cannot open %s: %s", name, strerror(error));
        return false;
    }
    FileText read = read_open_file(fd, INT32_MAX, FileEnd::SEEK);
    bool loaded = false;
    const char *savedFirst = nullptr;
    if (read.text == nullptr) {
        fprintf(stderr, "%s: %s\n",
                read.noMemory ? "Memory allocation failed" : "Error opening file",
                file_error_text(read.error));
        showMessage(MessageKind::Error, "Cannot read %s: %s", name, file_error_text(read.error));
    } else if (saveBeforeReplacing(name, &savedFirst, nameLine)) {
        // Unsaved text was saved first; when it could not be, nothing is loaded.
        prepareSource(read.text);
        fill_editor_from_string(code, read.text, 0, true, renderer);
        tellLoaded(name, read.text, code, savedFirst);
        codeTextLoaded(path, editor_took_all(code, read));
        codeTextNamed(name);
        rememberNamedFile(name, path);
        sourceReplaced();
        noteCodeEditorChange(false); // the load is one step of undo
        loaded = true;
    }
    free(read.text);
    return loaded;
}

// ---- Ctrl+K: the code editor's text saved under a name of the student's choosing -------------

namespace {

constexpr size_t NAME_CHARACTERS = 35; // as a line of the code editor: Ctrl+L loads it back

// The file a load or a save under a chosen name last gave the text, as it was on disk then:
// saving again under its name replaces it without asking, as long as nothing else changed it.
OwnSave namedFile;
// The file name the prompt last asked about replacing; Enter again with it replaces the file.
std::string askedToReplace;

void rememberNamedFile(const char *name, const char *path) {
    // Only a file of the working folder is saved again under its name.
    namedFile.valid = strchr(name, '/') == nullptr && strcmp(name, path) == 0 &&
                      strlen(name) < sizeof namedFile.name && identify(name, &namedFile.identity);
    if (namedFile.valid) snprintf(namedFile.name, sizeof namedFile.name, "%s", name);
}

// The file name for a name typed into the prompt ("Sum" or "sum.qsm" give "sum.qsm"), or ""
// with the reason in why.
std::string fileNameFor(const char *typed, std::string *why) {
    std::string name = typed;
    const size_t first = name.find_first_not_of(' ');
    name = first == std::string::npos ? ""
                                      : name.substr(first, name.find_last_not_of(' ') + 1 - first);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".qsm") == 0)
        name.resize(name.size() - 4);
    if (name.empty()) {
        *why = "Type a name for the file, then Enter";
    } else if (name.find_first_of("/\\") != std::string::npos) {
        *why = "A name holds no / or \\: the file goes into the working folder";
    } else if (name[0] == '.') {
        *why = "A name cannot start with a dot: the file would be hidden";
    } else if (name.find(' ') != std::string::npos) {
        *why = "A name holds no spaces: Ctrl+L loads a file by the first word of a line";
    } else if (name.size() > NAME_CHARACTERS) {
        *why = "A name holds at most 35 characters, as a line of the editor";
    } else {
        for (char &c : name) {
            if (c < 0x21 || c > 0x7E) {
                *why = "A name holds only characters the editor can show";
                return "";
            }
            // Ctrl+L lower-cases the name it loads; the file is saved under that name.
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
        }
        return name + ".qsm";
    }
    return "";
}

// Asks, in the prompt's note, before replacing file; true when it asked.
bool askBeforeReplacing(const std::string &file) {
    if (askedToReplace == file) return false;
    askedToReplace = file;
    setPromptNote(MessageKind::Warning, "%s exists: Enter again replaces it, Escape keeps it",
                  file.c_str());
    return true;
}

// Enter in the Ctrl+K prompt: true when the prompt is done (saved, or failed and told).
bool saveUnderTypedName(const char *typed) {
    std::string why;
    const std::string file = fileNameFor(typed, &why);
    if (file.empty()) {
        setPromptNote(MessageKind::Error, "%s", why.c_str());
        return false;
    }
    struct stat status;
    const bool exists = lstat(file.c_str(), &status) == 0;
    if (exists && S_ISDIR(status.st_mode)) {
        setPromptNote(MessageKind::Error, "%s is a folder: choose another name", file.c_str());
        return false;
    }
    // The file the text was loaded from or saved as (under this name, or by Ctrl+S) is saved
    // again without a question.
    const bool own = is_own_save(namedFile, file.c_str()) || is_own_save(ownSource, file.c_str());
    if (exists && !own && askBeforeReplacing(file)) return false;

    Editor *code = &editors[0];
    generate_string(code);
    const char *text = code->joinedText;
    char temporary[NAME_CHARACTERS + 16];
    Placed placed = Placed::FAILED;
    if (write_temporary_file(file.c_str(), reinterpret_cast<const uint8_t *>(text), strlen(text),
                             temporary, sizeof temporary)) {
        placed = place_temporary(temporary, file.c_str(), exists);
        const int failure = errno;
        if (placed != Placed::SAVED) unlink(temporary);
        errno = failure;
    }
    // Another program put a file there since the look: asked about as any other.
    if (placed == Placed::TAKEN && askBeforeReplacing(file)) return false;
    if (placed != Placed::SAVED) {
        const int failure = placed == Placed::TAKEN ? EEXIST : errno;
        errno = failure;
        perror("Error saving file");
        showMessage(MessageKind::Error, "Cannot save %s: %s", file.c_str(), strerror(failure));
        return true;
    }
    codeTextSaved();
    codeTextNamed(file.c_str());
    rememberNamedFile(file.c_str(), file.c_str());
    showMessage(MessageKind::Info, "Saved %s", file.c_str());
    return true;
}

// What the prompt starts with: the name of the file the text belongs to ("SUM" for sum.qsm,
// "DRAW" for an example), so that Ctrl+K and Enter save it again; "" for none.
std::string namePrefilled() {
    std::string name = codeFileName();
    if (name.empty() || isAutosaveName(name.c_str())) return "";
    name = name.substr(name.rfind('/') + 1);
    if (name.size() > 4 && strcasecmp(name.c_str() + name.size() - 4, ".qsm") == 0)
        name.resize(name.size() - 4);
    for (char &c : name)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return name;
}

} // namespace

void openSaveUnderName() {
    askedToReplace.clear();
    openPrompt("Save as:", namePrefilled().c_str(), [](PromptAction action, const char *text) {
        switch (action) {
        case PromptAction::Accept:
        case PromptAction::AcceptBackwards:
            return saveUnderTypedName(text);
        case PromptAction::Edited:
            askedToReplace.clear(); // another name: asked about anew
            return false;
        default:
            return true;
        }
    });
}
