// Ctrl+O: the file list over the window, filled from the disk, and the keys, text and mouse it
// takes while it is shown; the entry chosen is loaded as Ctrl+L loads a file.
//
// UI thread only, inside the frame's event drain with cpu_mutex held. The list offers the
// source files of the working folder (newest first), the examples (the working folder's
// examples/ first, then the ones installed with the program, as Ctrl+L finds them) and the
// autosave copies earlier runs left. Only readable regular files are offered: no folder, no
// device, no pipe, nothing behind a link to one, nothing hidden.
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/datafiles.h"
#include "app/main.h"

FileList fileList;

namespace {

void closeFileList() {
    fileList.shown = false;
}

constexpr int32_t WHEEL_ROWS = 3; // rows one notch of the wheel moves

bool hasSourceExtension(const char *name) {
    const size_t length = strlen(name);
    return length > 4 && strcasecmp(name + length - 4, ".qsm") == 0;
}

// The entry for path, shown as name, when path is a regular file this user may read.
bool listable(const std::string &name, const std::string &path, ListedKind kind, ListedFile *file) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
        access(path.c_str(), R_OK) != 0)
        return false;
    *file = ListedFile{name, path, kind, static_cast<int64_t>(status.st_size),
                       static_cast<int64_t>(status.st_mtime)};
    return true;
}

// The source files in folder (with prefix before their names, "" or "examples/"), in the
// order readdir gives them; names starting with a dot are skipped, and so are autosave files.
std::vector<ListedFile> sourcesIn(const std::string &folder, const std::string &prefix,
                                  ListedKind kind) {
    std::vector<ListedFile> files;
    DIR *directory = opendir(folder.c_str());
    if (directory == nullptr) return files;
    while (const dirent *entry = readdir(directory)) {
        if (entry->d_name[0] == '.' || !hasSourceExtension(entry->d_name)) continue;
        if (prefix.empty() && isAutosaveName(entry->d_name)) continue;
        ListedFile file;
        if (listable(prefix + entry->d_name, folder + "/" + entry->d_name, kind, &file))
            files.push_back(std::move(file));
    }
    closedir(directory);
    return files;
}

std::vector<ListedFile> offeredFiles() {
    std::vector<ListedFile> files = sourcesIn(".", "", ListedKind::File);
    for (ListedFile &file : files)
        file.path = file.name; // relative to the working folder, as Ctrl+L opens it
    std::sort(files.begin(), files.end(), [](const ListedFile &a, const ListedFile &b) {
        return a.modified != b.modified ? a.modified > b.modified : a.name < b.name;
    });
    // The working folder's examples, then the installed ones it does not have.
    std::vector<ListedFile> examples = sourcesIn("examples", "examples/", ListedKind::Example);
    char folder[4096];
    if (data_directory(folder, sizeof folder)) {
        for (ListedFile &file :
             sourcesIn(std::string(folder) + "/examples", "examples/", ListedKind::Example)) {
            const bool shadowed =
                std::any_of(examples.begin(), examples.end(),
                            [&](const ListedFile &own) { return own.name == file.name; });
            if (!shadowed) examples.push_back(std::move(file));
        }
    }
    std::sort(examples.begin(), examples.end(),
              [](const ListedFile &a, const ListedFile &b) { return a.name < b.name; });
    files.insert(files.end(), examples.begin(), examples.end());
    // The copies earlier runs left: their text is still to be saved. The session's lookup
    // finds them (a running Orlet's own copy is not among them); one that cannot be loaded is
    // not offered.
    for (const AutosaveCopy &copy : findAutosaveCopies()) {
        ListedFile file;
        if (copy.error == 0 && listable(copy.name, copy.name, ListedKind::Autosave, &file))
            files.push_back(std::move(file));
    }
    return files;
}

// Closes the list and loads the selected entry as Ctrl+L loads a file (unsaved text saved
// first).
void openSelected() {
    const ListedFile *file = selected_listed_file(&fileList);
    if (file == nullptr) return;
    const ListedFile chosen = *file;
    closeFileList();
    loadIntoCodeEditor(chosen.name.c_str(), chosen.path.c_str(), false);
}

void typeIntoFilter(const char *text) {
    std::string filter = fileList.filter;
    for (size_t i = 0; i < sizeof(SDL_TextInputEvent::text) && text[i] != '\0'; i++) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte <= 0x7E) filter += static_cast<char>(byte);
    }
    set_file_list_filter(&fileList, filter);
}

void takeKey(SDL_Keycode key, uint16_t modifiers) {
    const int32_t page = file_list_page_rows(&fileList);
    switch (key) {
    case SDLK_ESCAPE:
        closeFileList();
        break;
    case SDLK_o:
        if ((modifiers & KMOD_CTRL) != 0) closeFileList();
        break;
    case SDLK_RETURN:
    case SDLK_RETURN2:
    case SDLK_KP_ENTER:
        openSelected();
        break;
    case SDLK_UP:
        move_file_list_selection(&fileList, -1);
        break;
    case SDLK_DOWN:
        move_file_list_selection(&fileList, 1);
        break;
    case SDLK_PAGEUP:
        move_file_list_selection(&fileList, -page);
        break;
    case SDLK_PAGEDOWN:
        move_file_list_selection(&fileList, page);
        break;
    case SDLK_HOME:
        select_file_list_row(&fileList, 0);
        break;
    case SDLK_END:
        select_file_list_row(&fileList, INT32_MAX);
        break;
    case SDLK_BACKSPACE:
    case SDLK_KP_BACKSPACE:
        if (!fileList.filter.empty())
            set_file_list_filter(&fileList, fileList.filter.substr(0, fileList.filter.size() - 1));
        break;
    default:
        break;
    }
}

} // namespace

void openFileList() {
    set_file_list_entries(&fileList, offeredFiles());
    fileList.shown = true;
}

bool fileListTakes(const SDL_Event *event) {
    if (!fileList.shown) return false;
    switch (event->type) {
    case SDL_KEYDOWN:
        takeKey(event->key.keysym.sym, event->key.keysym.mod);
        return true;
    case SDL_TEXTINPUT:
        typeIntoFilter(event->text.text);
        return true;
    case SDL_MOUSEBUTTONDOWN: {
        const SDL_Point at = pointerOnCanvas();
        const int32_t row = file_list_row_at(&fileList, at.x, at.y);
        if (row < 0) return true;
        select_file_list_row(&fileList, row);
        if (event->button.clicks >= 2) openSelected();
        return true;
    }
    case SDL_MOUSEWHEEL: {
        const int32_t notches =
            event->wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event->wheel.y : event->wheel.y;
        move_file_list_selection(&fileList, -notches * WHEEL_ROWS);
        return true;
    }
    case SDL_DROPFILE:
        closeFileList(); // the dropped file loads as ever
        return false;
    default:
        return false; // key releases, window events, the quit request
    }
}
