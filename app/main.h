// The application shell: start-up, the frame loop, the CPU worker, input and files.
//
// What the shell's units offer each other; its units are app/shell (start-up, the frame loop's
// spine, the refresh of the views, shutdown), app/composer (the frame drawn whole or where it
// changed, and the skipping of unchanged frames, its own header), app/worker (the CPU worker and
// the hand-off of cpu_mutex), app/input (events, key bindings, assembling), app/editing (undo,
// selection, clipboard), app/files (source and memory files) and app/session (command line,
// unsaved work, autosave, quitting). The window's places and colours are in ui/layout.h; what
// only the tests reach into is in app/testhooks.h.
#pragma once

#include <SDL.h>
#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "text/wholefile.h"
#include "ui/filelist.h"
#include "ui/font.h"
#include "ui/helpscreen.h"
#include "ui/layout.h"
#include "ui/messageline.h"
#include "ui/texteditor.h"
#include "ui/textedits.h"

constexpr int targetFPS = 60;
constexpr uint32_t delayNeeded = 16; // frame budget in milliseconds

extern std::atomic<uint8_t> running; // cleared by the UI thread on quit; the worker reads it
extern uint8_t cursor;               // caret blink phase; UI thread only
extern std::mutex cpu_mutex;         // guards cpu, the device state and the views
extern std::thread cpu_thread;       // the CPU worker
extern uint32_t frames;              // passes of the frame loop (drawn or skipped); UI thread only
extern SDL_Window *window;           // the application window
extern SDL_Renderer *renderer;       // its renderer; UI thread only
extern GlyphAtlas fonts[3];          // 16, 12 and 8 pixel white glyphs; read-only after init
extern Editor editors[2];            // code editor and memory view; UI thread, under cpu_mutex
extern int activeEditorIndex;        // focused editor; UI thread only
extern SDL_Texture *cpuStatsTexture; // tile row, made by the first refresh
extern SDL_Texture *cpuStateTexture; // status line, made by the first refresh
// Whether the window's back buffer keeps its picture across a present, as init's probe found (never
// in the browser; ORLET_WHOLE_FRAMES=1 turns it off). Then the frame loop's frames redraw only
// what changed, straight into the window; otherwise every frame is drawn whole. UI thread only.
extern bool windowKeepsPicture;

// Start-up: the frame loop's own state reset, then window, renderer, audio, devices, atlases,
// editors, first assembly. 0 on success, 1 after a failure told on the terminal.
int init();
// Refreshes the tiles, the status line and the memory view's visible rows from the machine;
// full (the whole memory may have changed: an assembly, a reset) dumps every line of the memory
// view when it does not hold them yet, at start-up. Rows outside the window are dumped when they
// come into view.
void updateState(bool full);
// Runs frames until running is cleared, sleeping out each 16 ms frame.
void frameLoop();
// One frame without the sleep: under a FrameLock, drain the events through processEvent, compose
// the frame if it shows anything new (app/composer) and advance frames and the caret blink,
// apply the UI-side stepping rule; after the release, the refresh after the step and the
// present, which need no lock since only this thread touches views and renderer.
void runFrame();
// Releases what init created and joins the worker; prints the layer's last error on stdout.
// Leaves the frame loop's own state as init finds it, so the next start-up draws its first frame.
void shutdown();

// The CPU worker (app/worker).
//
// cpu_mutex taken by the UI thread through the hand-off with the worker, for the life of the
// guard. At full speed the worker relocks the mutex right after each release; it checks the
// hand-off after every release and waits until the UI thread holds the lock, so a frame never
// waits more than one turn of the worker's. A worker already waiting for the lock gets one turn
// first, so back-to-back frames leave it steps too. Every UI-side lock goes through one.
class FrameLock {
  public:
    FrameLock();
    ~FrameLock();
    FrameLock(const FrameLock &) = delete;
    FrameLock &operator=(const FrameLock &) = delete;
};
// Starts the CPU worker on cpu_loop; false (after one line on standard error) when the thread
// cannot be created.
bool startWorker();
// One iteration of the worker: its turn with the machine (lock; when the machine runs, a batch of
// up to 10,000 instructions at full speed, cut short once a frame waits, or one step at the paced
// speeds; release once), then the sleep the speed asks for, never holding the lock. mark is the
// frame-speed pacing mark, in ticks of workerTicks.
void cpu_loop_iteration(uint64_t *mark);
// The worker's clock and sleep: SDL's millisecond ticks and msleep, replaced by the page (whose
// frames take the worker's turns) and by tests that check the pacing without waiting.
extern uint64_t (*workerTicks)();
extern void (*workerSleep)(uint32_t ms);

// Input and assembling (app/input).
//
// Handles one event with cpu_mutex held; 0 for a quit request, 1 otherwise.
int processEvent(SDL_Event *event);
// F2 and a click beside a line: the code editor line gets a breakpoint, or loses its own.
void toggleLineBreakpoint(int32_t line);
// The pointer's position on the 1280 x 720 canvas, through the window's scaling and letterbox.
SDL_Point pointerOnCanvas();
// The pointer over the panes (app/mouse): a left click places the caret and gives the pane the
// focus, a drag selects (code editor), Shift+click extends the selection, a double click selects
// a word and a triple click the line; a click beside a code line (on its number) sets or clears
// its breakpoint; the wheel scrolls the pane under the pointer without moving the caret. True
// when the event was one of these and it was over a pane.
bool pointerEvent(const SDL_Event *event);
// Ctrl+F in the code editor (app/finding): asks for a text in the message line's prompt and, at
// each Enter, selects its next match after the caret (Shift+Enter: before it), case aside,
// wrapping round the text; "Not found: ..." when there is none. Escape closes the prompt.
void openFind();
// Ctrl+G: asks for a line number of the code editor (1 to its line count), or in the memory
// view for an address in hexadecimal (an optional 0x; 0 to 1FFFDF), and goes there.
void openGoTo();
// Assembles the code editor's text (clearing the machine first when reset is set) and
// refreshes every view.
void compile(uint8_t reset);

// ---- Watches, running back, who wrote a byte, line counts (app/probes) -----------------------
//
// F3, F12, Shift+F6 and Ctrl+F6: true when the key was one of them (and was acted on). A
// watch's and a who-wrote's address is the byte under the memory view's caret, or the address
// in brackets on the code editor's caret line.
bool probeKey(SDL_Keycode key, uint16_t modifiers);
// Tells the change of a watched byte that paused the machine; true when it did. From
// noticeMachine.
bool noticeWatchHit();
// What each visible row of a pane shows over its text (the code editor's watch tabs and line
// counts, the memory view's watched bytes), one string per row: the partial redraw compares
// them, drawPaneOverlays draws them.
std::vector<std::string> paneOverlays(int index);
void drawPaneOverlays(int index);

// ---- The message line (app/messages) ----------------------------------------------------------
//
// One line of news in the window, above the memory view: what the last assembly, stop of the
// machine, file action or refused edit came to. It shows the last news until the next one or
// until the user edits the code. All of it runs on the UI thread (with cpu_mutex held where the
// caller holds it for the machine); nothing here prints: the terminal keeps its own messages.

extern char messageLine[256];       // the text shown, empty when nothing is; UI thread only
extern MessageKind messageKind;     // its colour: info, warning (amber) or error (red)
extern HelpScreen helpScreen;       // the F1 screen; UI thread only
extern MessageLineView messageView; // the message line's picture; UI thread only

// Shows news in the window, formatted like printf (cut to 255 characters), replacing what was
// shown, and removes the code editor's red error bar. For everyone with something to tell the
// student: showMessage(MessageKind::Error, "Cannot open %s: %s", name, strerror(errno)).
[[gnu::format(printf, 2, 3)]] void showMessage(MessageKind kind, const char *format, ...);
// The same for news about one line of the code (0-based): an error also marks that line with the
// red bar and moves the code editor's caret there, scrolling it into view.
[[gnu::format(printf, 3, 4)]] void showLineMessage(MessageKind kind, int32_t line,
                                                   const char *format, ...);
// Empties the message line and removes the red bar (the user edited the code).
void clearMessage();
// Tells the outcome of the assembly that just ran (completePass's result and asmDiagnostics):
// the error with its line, or how many errors and warnings and which, or the size and the
// warnings; every error line gets a red bar in the code editor, every warning line an amber one.
void reportAssembly(int32_t result);
// Escape on a running machine: where it paused. F6: where it went back to and how many
// instructions the history still holds. Both messages go once the machine moves on, as a
// stop's and a breakpoint's do.
void tellPaused();
void tellSteppedBack(uint64_t left);
// Ctrl+E (direction 1), Ctrl+Shift+E (-1): the code editor's caret to the next (or previous)
// line with a bar of the last assembly, going round; the message line tells that line's news.
void moveToDiagnostic(int32_t direction);
// Whether the last compile stopped at an error; F5 then does not start the machine.
bool assemblyFailed();
// Called by every frame with cpu_mutex held, before it draws: tells a stop the machine made
// since (HLT, BRK, a machine error, with their line), and scrolls the code editor so that the
// pc line is visible while the machine runs at STP, SEC or FRM and when it stops (not at full
// speed). True when it changed what the window shows.
bool noticeMachine();
// Draws the message line into the frame (and the help screen over everything while shown).
void drawMessages();
// The message line's and the help screen's textures, made by init and released by shutdown.
void initMessages();
void destroyMessages();

#ifdef __EMSCRIPTEN__
// The browser (app/web): runs the frames from the page's animation frames, the worker's turns
// taken inside them, after restoring the code editor's stored text; after init, in place of the
// worker thread and frameLoop. Never returns while the page lives.
int runInBrowser();
// Ctrl+J and the page's Download control: hands the code editor's text to the browser as a
// download of its file in the page's folder (the latest holding exactly this text), saving it
// first as Ctrl+S does when it is unsaved or no file holds it; told in the message line.
void downloadCodeFile();
// Ctrl+U and the page's Copy link control: copies to the clipboard the page's address carrying
// the code editor's text (#src=, compressed), told in the message line once copied.
void copyProgramLink();
#endif

// Files (app/files).
//
// Ctrl+S: saves the code editor's text as "orlet<time>.qsm"; with withMemoryImage (Ctrl+Shift+S)
// also writes memory to "orlet<time>.mem". A failed save leaves what was on disk untouched, and a
// save replaces only the file this program saved under the name: when another program's file
// stands there, it takes "orlet<time>-2.qsm" (or -3 ...) and prints the name it used.
void save_source_file(bool withMemoryImage);
// Start-up: removes the temporary files of saves that never finished (the program was killed
// in the middle of one) from the working directory: only regular files of this user named as a
// save's temporary file ("orlet<seconds>.qsm.XXXXXX", ".mem.", the autosave file's), last
// written over a minute ago.
void remove_stale_save_files();
// Where a save's temporary file went: under its name, or why not.
enum class Placed { SAVED, TAKEN, FAILED };
// Gives the written temporary file the name: over the file there only when replace is set,
// else only when nothing stands under the name (TAKEN when something does). A directory under
// the name fails (errno EISDIR), as no save could ever take its place.
Placed place_temporary(const char *temporary, const char *name, bool replace);
// Saves text as "orlet<seconds>.qsm" (or "-2", "-3" ... when taken) in folder, never over a file
// there. The path written, or empty with errno set (the folder as it was).
std::string save_text_in_folder(const char *folder, const std::string &text);
// Ctrl+L: loads "<first word of the caret line, lower-cased>.qsm" into the code editor.
void load_source_file();
// Ctrl+S's save: the code editor's text as "orlet<time>.qsm" (and the memory image with
// withMemoryImage), told in the message line. The name written, in a buffer the next save
// reuses, or nullptr after a failure; a saved text counts as saved from then on.
const char *saveCodeEditor(bool withMemoryImage);
// Ctrl+K: asks in the message line's prompt for a name, starting from the name of the file the
// text was loaded from or saved as, and saves the code editor's text as "<name>.qsm" in the
// working directory (lower-cased, as Ctrl+L loads it; a typed ".qsm" is not doubled), replacing
// the file there atomically. A name with a path separator, a leading dot, a space, a character
// the editor cannot show or more than 35 characters is refused in the prompt's note; an existing
// file other than the one the text was loaded from or saved as (and unchanged since) is replaced
// only after a second Enter; Escape saves nothing. The text counts as saved under that name.
void openSaveUnderName();
// The one way a new text comes into the code editor (Ctrl+L, the file list, a dropped file, the
// start file, the page's Open and links): the file at path (relative to the working directory)
// read whole, the unsaved text saved first, the text laid out and upper-cased into the editor,
// the load told under name in the message line, the loaded text noted for the unsaved check,
// the machine's history cleared and the breakpoints mapped to the new lines (sourceReplaced), and
// the load noted as one step of undo. nameLine is the code editor line the name was typed on (-1
// when it was not typed there): that line alone is no unsaved work. A file that cannot be opened
// or read, or unsaved text that cannot be saved first, changes nothing and says why (with
// onTerminal on standard error too). True when it loaded.
bool loadIntoCodeEditor(const char *name, const char *path, bool onTerminal, int32_t nameLine = -1);

// ---- The file list (app/filelist) -------------------------------------------------------------
//
// Ctrl+O shows, over the window, the source files a student can open (ui/filelist); while it
// is shown it takes the keys, the typed text and the mouse (fileListTakes).

extern FileList fileList; // UI thread only

// Fills the list from the disk and shows it, the newest file selected.
void openFileList();
// While the list is shown: handles the event there and true (Enter, or a double click, loads the
// selected file as Ctrl+L loads one; Escape or Ctrl+O closes the list); false for the events it
// leaves to the window (key releases, window events, the quit request, a dropped file).
bool fileListTakes(const SDL_Event *event);
// After a load replaced the code editor's text (loadIntoCodeEditor): the machine's history is of
// another source now, and the breakpoint marks are laid out again.
void sourceReplaced();

// ---- Editing of the code editor: undo, selection, clipboard (app/editing) ---------------------
//
// A key handled here first: Ctrl+Z (undo), Ctrl+Y and Ctrl+Shift+Z (redo), Ctrl+A, Ctrl+C,
// Ctrl+X, Ctrl+V, and Delete or Backspace over a selection: true, and the key's binding does
// not run. Movement keys with Shift in the code editor stretch the selection, without it they
// end it; Return first removes a selection. Nothing here acts on the memory view.
bool editingKey(SDL_Keycode key, uint16_t modifiers);
// True when the code editor has a selection (from its anchor to the caret).
bool hasSelection();
// Sets the selection's anchor (the caret, placed by the caller, is its other end); the mouse's
// clicks and drags select this way.
void anchorSelection(EditorPlace at);
// The selection's anchor, if one is set (it may stand on the caret: nothing selected yet).
bool selectionAnchor(EditorPlace *at);
// The selection's range, ordered (from before to); false, leaving both, when there is none.
bool selectionRange(EditorPlace *from, EditorPlace *to);
// Removes the selected text, if any, and ends the selection.
void removeSelection();
// Records for undo what the last event changed in the code editor's text; typing marks typed
// text, which a following run of typed text on the same line joins. A change ends the selection.
void noteCodeEditorChange(bool typing);
// The same after a key-down: the key's change, if any, is a step of its own; a key that types
// (its text comes in the next event) or a modifier key leaves a run of typed text going, any
// other key ends it.
void noteKeyDown(SDL_Keycode key, uint16_t modifiers);
// The same after typed text, stamped with the event's time: it joins the run of typed text on
// its line unless a second or more passed since the text typed last.
void noteTypedText(uint32_t timestamp);
// Records a change made to the code editor outside the events (by the program itself) as a
// step of its own, before the next event is handled.
void noteOutsideChanges();
// Forgets the undo history and the selection; the code editor as it is is where undo stops.
void resetEditHistory();
// Draws the selection over the code editor's pane.
void drawSelection();

// ---- The session: command line, unsaved work, autosave, quitting (app/session) ----------------

constexpr const char *AUTOSAVE_FILE = "orlet-autosave.qsm";
constexpr uint64_t AUTOSAVE_INTERVAL_MS = 10000;

// The signal (SIGINT, SIGTERM, SIGHUP) that asked the program to end, 0 while none did; set by
// the signal handler only, acted on by the frame loop.
extern volatile sig_atomic_t quitSignal;

// One line for the user, on the terminal stream given (standard output or standard error), whole,
// and in the message line (cut to its 255 characters).
[[gnu::format(printf, 3, 4)]] void tellUser(MessageKind kind, FILE *terminal, const char *format,
                                            ...);
// The command line: --help and --version print and give 0, a bad argument prints the usage on
// standard error and gives 64, otherwise -1 with the file to load at start-up (or nullptr).
int parseCommandLine(int argc, char **argv, const char **startFile);
// Lets SIGINT, SIGTERM and SIGHUP set quitSignal instead of ending the process.
void installQuitSignals();
// Makes an exit while the session is on (Xlib's when the X server goes away) save the text as
// the way out does and end the process at once, instead of losing it.
void installExitSave();
// Called at the end of start-up: the code editor's text counts as saved, undo starts here, and
// an autosave file left by an earlier run is announced.
void beginSession();
// Loads FILE from the command line (reporting why when it cannot be read).
void loadStartFile(const char *path);
// True when the code editor's text differs from the text last saved or loaded.
bool textUnsaved();
// The code editor's joined text was just saved, or loaded from path (whole: the editor took
// every character of the file).
void codeTextSaved();
void codeTextLoaded(const char *path, bool whole = true);
// What the last save left to say about an autosave copy it did not remove (it held more than
// the editor took), "" when nothing; taken once.
std::string takeSaveNote();
// The file the code editor's text was just saved as or loaded from, as the messages name it
// (a path for a file given by its path), and that name ("" before the first save or load).
void codeTextNamed(const char *name);
const char *codeFileName();

// Gives the window its title when it changed: "Orlet simulator", then " - " and the file's name
// (its last part for a path) in upper case once there is one, then " *" while the text is
// unsaved. The frame calls it after handling events.
void updateWindowTitle();
// Before a load of name replaces unsaved text: saves it as Ctrl+S does and says so on standard
// output (*savedAs names the file then, nullptr when nothing needed saving); false when it could
// not be saved (the load must not go on). The line nameLine (-1: none) held the name typed for
// the load, which alone is no unsaved work: only the rest of the text is compared.
bool saveBeforeReplacing(const char *name, const char **savedAs, int32_t nameLine = -1);
// Rewrites the autosave file when AUTOSAVE_INTERVAL_MS have passed since the last look and the
// text is unsaved and changed since it was last written; removes it when the text is saved.
void autosaveIfDue();
// A quit request from the window (SDL_QUIT): true when the program may end. Unsaved text is
// saved first as Ctrl+S saves it (its name printed); when it cannot be, the window stays open
// with a message the first time, and the next request ends the program (endSession then puts
// the text where it can).
bool quitRequested();
// The way out: unsaved text is saved as Ctrl+S saves it (its name printed); when that fails it
// goes to this program's autosave copy, else the home folder, else the temporary folder, and
// standard error says where, or that it is lost. The autosave copy is removed once nothing is
// left unsaved. Does nothing the second time.
void endSession();
// The exit status the way out leaves: 0, or UNSAVED_ELSEWHERE_STATUS when the text could not be
// saved in the working directory but was put elsewhere, UNSAVED_LOST_STATUS when it is lost.
int sessionExitStatus();
constexpr int UNSAVED_ELSEWHERE_STATUS = 2;
constexpr int UNSAVED_LOST_STATUS = 3;
// A file dropped on the window: a .qsm is loaded as Ctrl+L loads, anything else is refused.
void loadDroppedFile(const char *path);

// ---- The autosave copies (app/autosave) -------------------------------------------------------
//
// Every running Orlet keeps its own copy of the unsaved text in the working directory,
// AUTOSAVE_FILE or, when that name is taken, "orlet-autosave-2.qsm", "-3" ..., locked (flock) for
// as long as it runs; a copy no running program holds was left behind by one that ended without
// saving. The writes run off the UI thread.

// An autosave copy found in the working directory.
struct AutosaveCopy {
    std::string name; // "orlet-autosave.qsm", "orlet-autosave-2.qsm", ...
    int error;        // 0 for a regular file that loads; else why not (errno, NOT_A_REGULAR_FILE)
};
// The autosave copies of the working directory that no running Orlet holds (this one's own
// included), in the order of their numbers: the text of earlier runs, and the names that cannot
// be loaded (a pipe, a directory, an unreadable file). The one place that finds them.
std::vector<AutosaveCopy> findAutosaveCopies();
// True for the name of an autosave copy ("orlet-autosave.qsm", "orlet-autosave-<n>.qsm").
bool isAutosaveName(const char *name);
// Locks the autosave copy at path (of the working directory, held by no running program) for
// this program, which is recovering its text: the descriptor holding the lock, or -1.
int claimAutosaveCopy(const char *path);
// Lets go of a claimed copy; with remove, also removes it if name is still that file.
void releaseAutosaveCopy(const char *name, int fd, bool remove);
// True when path is this program's own copy.
bool isOwnAutosave(const char *path);

// What came of one request to the writer.
struct AutosaveNews {
    bool removal;     // a removal, else a write
    std::string name; // the copy's name
    int error;        // 0 when done, else errno
};
// Asks for the own copy to hold text, or to be removed; the latest request supersedes any not
// yet carried out. Returns at once.
void autosaveWrite(const std::string &text);
void autosaveRemove();
// Waits until every request is carried out.
void autosaveFlush();
// The outcomes of the requests carried out since the last call, oldest first.
std::vector<AutosaveNews> takeAutosaveNews();
// Puts text into the own copy now, on the calling thread (the way out); the copy's name in
// name. false with errno set.
bool autosaveWriteNow(const std::string &text, std::string *name);
// Ends the writer (after the requests left) and lets go of the own copy, which stays on disk.
void endAutosave();
