// Source and memory files: Ctrl+S saves the code editor's text, Ctrl+Shift+S also writes a raw
// image of machine memory, Ctrl+L loads the source file named on the code editor's caret line.
//
// Runs on the UI thread with cpu_mutex held. Talks to the editor only through ui/texteditor.h and
// to the machine only by reading cpu.memory; it draws nothing itself.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/datafiles.h"
#include "app/main.h"
#include "assembler/assembler.h"
#include "machine/memory.h"

namespace {

constexpr size_t SAVE_NAME_SIZE = 20; // "orlet", ten digits, ".qsm" and the zero
constexpr size_t LOAD_NAME_SIZE = 40; // a 35-character word, ".qsm" and the zero

// "orlet<seconds since 1970>.<extension>", cut to fit the 20-byte name buffer.
void format_save_name(char (&name)[SAVE_NAME_SIZE], const char *extension) {
    snprintf(name, sizeof name, "orlet%lu.%s", static_cast<unsigned long>(time(nullptr)),
             extension);
}

// Writes all size bytes to fd, riding out short writes and interruptions. false with errno set.
bool write_all(int fd, const uint8_t *data, size_t size) {
    while (size > 0) {
        ssize_t written = write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Replaces the file name with exactly size bytes of data, or leaves the disk as it was.
//
// The bytes go to a fresh file beside the target first; only once every byte is written, synced
// and closed does a rename put it in place, so a full disk or a failing device never truncates
// an older file of that name and never leaves half a file behind. On failure the temporary file
// is removed and one "Error saving file" report goes to standard error.
bool save_whole_file(const char *name, const uint8_t *data, size_t size) {
    char temporary[SAVE_NAME_SIZE + 16];
    snprintf(temporary, sizeof temporary, "%s.XXXXXX", name);
    int fd = mkstemp(temporary);
    if (fd < 0) {
        const int failure = errno;
        perror("Error saving file");
        errno = failure;
        return false;
    }
    // mkstemp creates the file for its owner only; give it the permissions a plain create would.
    mode_t mask = umask(0);
    umask(mask);
    bool done = fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, data, size) && fsync(fd) == 0;
    int failure = errno;
    if (close(fd) != 0 && done) {
        done = false;
        failure = errno;
    }
    if (done && rename(temporary, name) != 0) {
        done = false;
        failure = errno;
    }
    if (!done) {
        unlink(temporary);
        errno = failure;
        perror("Error saving file");
        errno = failure; // for the window's message
    }
    return done;
}

// The file a load of name opens: name itself from the working directory, or for a name under
// examples/ that is not there, the example bundled with the program (in bundled), if it has one.
const char *load_path(const char *name, char *bundled, size_t size) {
    if (access(name, F_OK) == 0) return name;
    return find_bundled_example(name, bundled, size) ? bundled : name;
}

} // namespace

// Ctrl+S and Ctrl+Shift+S. Nothing is printed on success; a failed source save also skips the
// memory image, so the two files on disk always belong together. The window names the files
// saved, or the one that failed and why.
void save_source_file(bool withMemoryImage) {
    char name[SAVE_NAME_SIZE];
    format_save_name(name, "qsm");
    Editor *code = &editors[0];
    generate_string(code);
    const char *text = code->joinedText;
    if (!save_whole_file(name, reinterpret_cast<const uint8_t *>(text), strlen(text))) {
        showMessage(MessageKind::Error, "Cannot save %s: %s", name, strerror(errno));
        return;
    }
    if (!withMemoryImage) {
        showMessage(MessageKind::Info, "Saved %s", name);
        return;
    }
    // The clock is read again: the image may carry the next second in its name.
    char image[SAVE_NAME_SIZE];
    format_save_name(image, "mem");
    if (!save_whole_file(image, cpu.memory, MEMORY_SIZE)) {
        showMessage(MessageKind::Error, "Saved %s, but cannot save %s: %s", name, image,
                    strerror(errno));
        return;
    }
    showMessage(MessageKind::Info, "Saved %s and %s", name, image);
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
void tellLoaded(const char *name, const char *text, const Editor *code) {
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

} // namespace

// Ctrl+L. A name under examples/ that the working directory lacks comes from the examples
// installed with the program. A caret line without a word, or a file that cannot be opened, changes
// nothing and prints nothing; a file that opens but cannot be read whole prints why and changes
// nothing. The window says what was loaded, or why nothing was.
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
    const char *path = load_path(name, bundled, sizeof bundled);
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        showMessage(MessageKind::Error, "Cannot open %s: %s", name, strerror(errno));
        return;
    }
    char *text = read_file_as_string(path);
    if (text != nullptr) {
        toUpperCase(text);
        fill_editor_from_string(code, text, 0, true, renderer);
        tellLoaded(name, text, code);
        free(text);
    } else {
        showMessage(MessageKind::Error, "Cannot read %s: %s", name, strerror(errno));
    }
    fclose(file);
}

// The whole file as a zero-terminated text in a malloc'ed buffer, or nullptr after an
// "Error opening file" or "Memory allocation failed" report on standard error. A directory, a
// stream whose length cannot be found and a file longer than a signed 32-bit count are refused.
char *read_file_as_string(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == nullptr) {
        perror("Error opening file");
        return nullptr;
    }
    struct stat status;
    if (fstat(fileno(file), &status) != 0) {
        perror("Error opening file");
        fclose(file);
        return nullptr;
    }
    if (S_ISDIR(status.st_mode)) {
        fclose(file);
        errno = EISDIR;
        perror("Error opening file");
        return nullptr;
    }
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length < 0 || fseek(file, 0, SEEK_SET) != 0) {
        perror("Error opening file");
        fclose(file);
        return nullptr;
    }
    if (length > INT32_MAX) {
        fclose(file);
        errno = EFBIG;
        perror("Error opening file");
        return nullptr;
    }
    char *text = static_cast<char *>(malloc(static_cast<size_t>(length) + 1));
    if (text == nullptr) {
        errno = ENOMEM;
        perror("Memory allocation failed");
        fclose(file);
        return nullptr;
    }
    // A file that shrank since its length was taken ends where its bytes end.
    size_t got = fread(text, 1, static_cast<size_t>(length), file);
    if (ferror(file)) {
        perror("Error opening file");
        free(text);
        fclose(file);
        return nullptr;
    }
    text[got] = '\0';
    fclose(file);
    return text;
}
