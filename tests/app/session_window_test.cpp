// The code editor's session in the real window: undo and redo through every kind of edit,
// the selection and its highlight, the clipboard (also through the X clipboard with xclip),
// dropped files, the save before a load, the autosave file, and a full editor of 1000 lines
// saved and loaded back.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/tempdir.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"

namespace {

namespace fs = std::filesystem;
using orlet_test::readFile;
using orlet_test::writeFile;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The code editor's text as a save writes it.
std::string codeText() {
    // joinedText is built from the lines by this call and has to be read after it, or it would
    // show the text of an earlier call.
    generate_string(&editors[0]);
    return editors[0].joinedText;
}

// Gives each line without its line end, so an empty last line shows up as an entry of its own: a
// fresh editor after typing "hlt" gives {"HLT", ""}.
std::vector<std::string> codeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < editors[0].lineCount; i++)
        lines.push_back(editors[0].lines[i].text);
    return lines;
}

// The test's own clock for the autosave.
uint64_t fakeNow = 0;
// Time stands still between calls unless a test adds to fakeNow, so the interval checks do not
// depend on how long a frame takes.
uint64_t fakeTicks() {
    return fakeNow;
}

class SessionTest : public orlet_test::WindowTest {
  protected:
    void SetUp() override {
        // The clock is shared by all tests of this process, so each one sets it back to the same
        // start.
        fakeNow = 1000;
        // Set before the window starts, so that a time read during start-up already comes from the
        // fake clock.
        sessionTicks = fakeTicks;
        WindowTest::SetUp();
    }
    void TearDown() override {
        // The reverse order of SetUp: the window closes while the fake clock is still in place,
        // and only then does the real one return.
        WindowTest::TearDown();
        sessionTicks = SDL_GetTicks64;
    }

  public:
    // One key and one frame.
    void key(SDL_Keycode code, uint16_t modifiers = KMOD_NONE) {
        pushKey(code, modifiers);
        runFrames(1);
    }
    void type(const char *text) {
        pushText(text);
        runFrames(1);
    }
    // One frame, and the autosave writes it asked for carried out (they run on a thread of
    // their own).
    void frame() {
        runFrames(1);
        autosaveFlush();
    }
    // Events handled straight through the event handler, as a frame's drain hands them over, for
    // long runs of edits.
    void handle(SDL_Event event) {
        FrameLock lock;
        processEvent(&event);
    }
    static SDL_Event keyEvent(SDL_Keycode code, uint16_t modifiers = KMOD_NONE) {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = code;
        event.key.keysym.mod = modifiers;
        return event;
    }
    static SDL_Event textEvent(const char *text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        snprintf(event.text.text, sizeof event.text.text, "%s", text);
        return event;
    }
    void drop(const std::string &path) {
        pushDrop(path);
        runFrames(1);
    }

  protected:
    // Places the caret directly, with no event and no frame.
    void caretTo(int line, int column) { move_cursor(&editors[0], line, column, false, renderer); }

    // What a start-up printed.
    struct Printed {
        std::string out;
        std::string err;
    };
    // The program ended and started again in the same working directory, as a new run.
    Printed restart() {
        shutdown();
        started = false;
        running = 1;
        CaptureStdout();
        testing::internal::CaptureStderr();
        const int status = init();
        Printed printed{GetCapturedStdout(), testing::internal::GetCapturedStderr()};
        EXPECT_EQ(status, 0);
        started = status == 0;
        return printed;
    }
    // Types text and lets the autosave interval pass: the copy is written.
    void typeAndAutosave(const char *text) {
        type(text);
        fakeNow += AUTOSAVE_INTERVAL_MS;
        frame();
    }
    std::vector<std::string> copiesFound() {
        std::vector<std::string> names;
        for (const AutosaveCopy &copy : findAutosaveCopies())
            names.push_back(copy.name);
        return names;
    }

    // Names of the source files saved as Ctrl+S names them.
    std::vector<std::string> savedSources() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(workDir)) {
            const std::string name = entry.path().filename();
            if (name.rfind("orlet", 0) == 0 && entry.path().extension() == ".qsm" &&
                !isAutosaveName(name.c_str()))
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// --- Undo and redo ---------------------------------------------------------------------------

struct Shown {
    // Text and caret are compared together, so an undo that brings the text back but leaves the
    // caret elsewhere counts as a failure.
    std::string text;
    int32_t line;
    int32_t column;
    bool operator==(const Shown &) const = default;
};

Shown shown() {
    return {codeText(), editors[0].cursorLine, editors[0].cursorColumn};
}

// The first loop performs the edits and records what the editor shows around each step. Undo is
// then checked backwards against before, and redo forwards against after.
TEST_F(SessionTest, UndoAndRedoWalkThroughEveryKindOfEdit) {
    // The last two actions need this file: "other" typed over everything becomes the only line,
    // and Ctrl+L loads the file that line names.
    writeFile(workDir / "other.qsm", "NOP\nOTHER\n");
    SDL_SetClipboardText("add r1 1\njmp top");
    // Each action moves the caret (prepare) and then changes the text (edit): one step, which
    // undo takes back to the text and caret before the edit. Typed text that follows typed
    // text on the same line joins its step.
    using Run = std::function<void(SessionTest *)>;
    struct Action {
        const char *name;
        Run prepare;
        Run edit;
        bool joins;
    };
    const Run none = [](SessionTest *) {};
    const std::vector<Action> actions = {
        {"typing", none, [](SessionTest *t) { t->type("mov 5 r1"); }, false},
        {"more typing on the line", none, [](SessionTest *t) { t->type(" ; five"); }, true},
        {"Return", none, [](SessionTest *t) { t->key(SDLK_RETURN); }, false},
        {"typing on the new line", none, [](SessionTest *t) { t->type("hlt"); }, false},
        {"Ctrl+D", [](SessionTest *t) { t->key(SDLK_LEFT); },
         [](SessionTest *t) { t->key(SDLK_d, KMOD_LCTRL); }, false},
        {"Backspace", none, [](SessionTest *t) { t->key(SDLK_BACKSPACE); }, false},
        {"Delete joining lines",
         [](SessionTest *t) {
             // With the caret at the end of a line, Delete has no character to take there and
             // pulls up the next line instead.
             t->key(SDLK_UP);
             t->key(SDLK_END);
         },
         [](SessionTest *t) { t->key(SDLK_DELETE); }, false},
        {"paste", [](SessionTest *t) { t->key(SDLK_HOME, KMOD_LCTRL); },
         [](SessionTest *t) { t->key(SDLK_v, KMOD_LCTRL); }, false},
        {"cut of a selection",
         [](SessionTest *t) {
             // Selects the first two characters of the caret's line, so the cut stays within one
             // line.
             t->key(SDLK_HOME);
             t->key(SDLK_RIGHT, KMOD_LSHIFT);
             t->key(SDLK_RIGHT, KMOD_LSHIFT);
         },
         [](SessionTest *t) { t->key(SDLK_x, KMOD_LCTRL); }, false},
        {"typing over everything selected", [](SessionTest *t) { t->key(SDLK_a, KMOD_LCTRL); },
         [](SessionTest *t) { t->type("other"); }, false},
        {"load", [](SessionTest *t) { t->key(SDLK_HOME); },
         [](SessionTest *t) { t->key(SDLK_l, KMOD_LCTRL); }, false},
    };
    // Entry i of both lists belongs to step i. Eleven actions give ten entries, because "more
    // typing on the line" joins the step before it.
    std::vector<Shown> before;
    std::vector<Shown> after;
    for (const Action &action : actions) {
        SCOPED_TRACE(action.name);
        action.prepare(this);
        // Taken after prepare, so undo has to put the caret where the edit began, not where the
        // previous edit left it.
        if (!action.joins) before.push_back(shown());
        action.edit(this);
        // An action without effect might record no step, and every later undo would then be
        // compared with the wrong entry.
        ASSERT_NE(shown().text, (action.joins ? after.back() : before.back()).text)
            << "the action changed nothing";
        // A joined edit moves the end of the open step and adds no entry; its before stays the one
        // from the first typing.
        if (action.joins)
            after.back() = shown();
        else
            after.push_back(shown());
    }
    // Shows that the last action really loaded other.qsm, so undoing a load is among the steps
    // checked below.
    ASSERT_EQ(codeLines(), (std::vector<std::string>{"NOP", "OTHER"}));

    // i counts from the size down to 1 and is used as i - 1, because an unsigned index could not
    // go below 0 to end the loop.
    for (size_t i = before.size(); i > 0; i--) {
        SCOPED_TRACE("undo " + std::to_string(i));
        key(SDLK_z, KMOD_LCTRL);
        EXPECT_EQ(shown(), before[i - 1]);
    }
    // Two empty lines are what the editor starts with, so the whole history has been taken back.
    EXPECT_EQ(codeText(), "\n\n");
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(shown(), before[0]) << "nothing before the first step";
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE("redo " + std::to_string(i + 1));
        // Ctrl+Y and Ctrl+Shift+Z in turn.
        key(i % 2 ? SDLK_y : SDLK_z, i % 2 ? KMOD_LCTRL : KMOD_LCTRL | KMOD_LSHIFT);
        EXPECT_EQ(shown(), after[i]);
    }
    // One redo more than there are steps has to change neither text nor caret.
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(shown(), after.back()) << "nothing after the last step";

    // A new edit after undoing drops what could have been redone.
    key(SDLK_z, KMOD_LCTRL);
    // Two undos out of ten steps take back the load and the typing over everything, which leaves
    // the text as the cut left it.
    key(SDLK_z, KMOD_LCTRL);
    type("x");
    const Shown afterEdit = shown();
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(shown(), afterEdit);
    key(SDLK_z, KMOD_LCTRL);
    // after has ten entries, so size - 3 is index 7, the cut. Only the text is compared: undo
    // restores the caret from before the undone edit, and the Ctrl+A that came after the cut may
    // have moved it.
    EXPECT_EQ(shown().text, after[after.size() - 3].text);
}

// Makes 1200 steps after the first typing and undoes each one, so a history that kept only the
// last thousand would fail here.
TEST_F(SessionTest, AThousandAndMoreStepsGoBackToTheFirstText) {
    type("start");
    const std::string first = codeText();
    std::vector<std::string> texts{first};
    // Lines and letters in turn: every event is a step of its own.
    for (int i = 0; i < 600; i++) {
        // A Return between the letters keeps them from joining: typed text joins a step only when
        // it follows typed text on the same line.
        handle(keyEvent(SDLK_RETURN));
        texts.push_back(codeText());
        handle(textEvent(i % 2 ? "b" : "a"));
        texts.push_back(codeText());
    }
    // The two lines of a fresh editor and 600 Returns.
    ASSERT_EQ(editors[0].lineCount, 602);
    // Ends at texts[0], so the typing of "start" is itself not undone. The first mismatch stops
    // the test, since later comparisons would be shifted as well.
    for (size_t i = texts.size() - 1; i > 0; i--) {
        handle(keyEvent(SDLK_z, KMOD_LCTRL));
        ASSERT_EQ(codeText(), texts[i - 1]) << "undo " << texts.size() - i;
    }
    EXPECT_EQ(codeText(), first);
}

// A breakpoint set or cleared changes no text: undo goes past it to the last edit.
TEST_F(SessionTest, BreakpointsAreNoStepsOfUndo) {
    type("inc r1");
    key(SDLK_F2);
    // Without a breakpoint really set, the undo below would prove nothing.
    ASSERT_TRUE(line_has_breakpoint(&editors[0], 0));
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"", ""}));
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R1", ""}));
}

// Sends the editing keys while editor 1 is active. Neither that editor's first line nor the code
// editor's text may change.
TEST_F(SessionTest, UndoAndSelectionLeaveTheMemoryViewAlone) {
    type("hlt");
    key(SDLK_F5, KMOD_LCTRL);
    key(SDLK_TAB);
    ASSERT_EQ(activeEditorIndex, 1);
    // A copy, so the comparison below is not made against the live line itself.
    const std::string dump = editors[1].lines[0].text;
    for (SDL_Keycode k : {SDLK_z, SDLK_y, SDLK_a, SDLK_x, SDLK_v})
        key(k, KMOD_LCTRL);
    key(SDLK_RIGHT, KMOD_LSHIFT);
    key(SDLK_DELETE);
    EXPECT_EQ(editors[1].lines[0].text, dump);
    // An undo passed on to the code editor would have taken HLT away.
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"HLT", ""})) << "the code editor unchanged";
}

// --- Selection and the clipboard ---------------------------------------------------------------

TEST_F(SessionTest, SelectionEditsReplaceOrRemoveTheSelectedText) {
    // One row of the table: the text and caret to start from, the keys that select, then typed
    // text or one key, and the text and caret expected at the end.
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int line, column; // the caret before the selection
        // Each key carries its own modifiers, so a row can also end its selection with a plain
        // move.
        std::vector<std::pair<SDL_Keycode, uint16_t>> select;
        const char *typed;                      // typed after the selection, or nullptr
        std::pair<SDL_Keycode, uint16_t> press; // pressed after it (0: none)
        std::vector<std::string> expected;
        int caretLine, caretColumn;
    };
    const uint16_t S = KMOD_LSHIFT;
    // Deleting over lines from (0, 2) to (2, 2) joins "ON" and "REE" to "ONREE". In the last row
    // the one-letter line X pulls the caret to column 1, and Shift+Left then brings it to the
    // start of the B line. The 20 A and 30 B left over make 50 characters, more than the 35 a line
    // holds, so they stay on two lines.
    const Case cases[] = {
        {"Delete removes a selection within a line",
         {"MOV 5 R1", "HLT"},
         0,
         4,
         {{SDLK_RIGHT, S}, {SDLK_RIGHT, S}},
         nullptr,
         {SDLK_DELETE, 0},
         {"MOV R1", "HLT"},
         0,
         4},
        {"Backspace removes a selection made leftwards",
         {"MOV 5 R1", "HLT"},
         0,
         6,
         {{SDLK_LEFT, S}, {SDLK_LEFT, S}},
         nullptr,
         {SDLK_BACKSPACE, 0},
         {"MOV R1", "HLT"},
         0,
         4},
        {"Delete over lines joins what is left",
         {"ONE", "TWO", "THREE"},
         0,
         2,
         {{SDLK_DOWN, S}, {SDLK_DOWN, S}},
         nullptr,
         {SDLK_DELETE, 0},
         {"ONREE"},
         0,
         2},
        {"Shift+End and Shift+Home select to the line's ends",
         {"MOV 5 R1", "HLT"},
         0,
         3,
         {{SDLK_END, S}},
         nullptr,
         {SDLK_BACKSPACE, 0},
         {"MOV", "HLT"},
         0,
         3},
        {"typing replaces the selection",
         {"MOV 5 R1", "HLT"},
         0,
         4,
         {{SDLK_RIGHT, S}},
         "7",
         {0, 0},
         {"MOV 7 R1", "HLT"},
         0,
         5},
        {"Return replaces the selection with a line break",
         {"MOV 5 R1", "HLT"},
         0,
         3,
         {{SDLK_RIGHT, S}, {SDLK_RIGHT, S}, {SDLK_RIGHT, S}},
         nullptr,
         {SDLK_RETURN, 0},
         {"MOV", "R1", "HLT"},
         1,
         0},
        {"a move without Shift ends the selection",
         {"MOV 5 R1", "HLT"},
         0,
         4,
         {{SDLK_RIGHT, S}, {SDLK_RIGHT, 0}},
         nullptr,
         {SDLK_DELETE, 0},
         {"MOV 5 1", "HLT"},
         0,
         6},
        {"a join too long for one line keeps the rest on its own line",
         {std::string(30, 'A'), "X", std::string(30, 'B')},
         0,
         20,
         {{SDLK_DOWN, S}, {SDLK_DOWN, S}, {SDLK_LEFT, S}},
         nullptr,
         {SDLK_DELETE, 0},
         {std::string(20, 'A'), std::string(30, 'B')},
         0,
         20},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        for (const std::string &l : c.lines)
            text += l + "\n";
        // Every row starts from its own full text, so no row depends on what the one before it
        // left behind.
        fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
        caretTo(c.line, c.column);
        for (auto [k, m] : c.select)
            key(k, m);
        // Typed text and the pressed key both act on the selection made just above. The rows use
        // one or the other, with nullptr or key 0 for the one left out.
        if (c.typed != nullptr) type(c.typed);
        if (c.press.first != 0) key(c.press.first, c.press.second);
        EXPECT_EQ(codeLines(), c.expected);
        EXPECT_EQ(editors[0].cursorLine, c.caretLine);
        EXPECT_EQ(editors[0].cursorColumn, c.caretColumn);
    }
}

// The selection shows as a bar in its colour behind the glyphs, over exactly the selected cells.
TEST_F(SessionTest, SelectionIsDrawnHighlighted) {
    // Line 0 carries the bar of the instruction at pc; the selections lie below it.
    fill_editor_from_string(&editors[0], "\nMOV 5 R1\n", 0, true, renderer);
    caretTo(1, 0);
    for (int i = 0; i < 3; i++)
        key(SDLK_RIGHT, KMOD_LSHIFT);
    cursor = 0; // the caret off, so that only the selection colours the cells
    orlet_test::Screen screen = readScreen();
    const uint32_t selection = orlet_test::rgba(110, 90, 0);
    auto countIn = [&](int x0, int y0, int w, int h, uint32_t colour) {
        int n = 0;
        for (int y = y0; y < y0 + h; y++)
            for (int x = x0; x < x0 + w; x++)
                n += screen.at(x, y) == colour ? 1 : 0;
        return n;
    };
    // Cells of 13 pixels from 3 pixels right of the pane and 2 below its top (the caret's offsets).
    const int row1 = CODE_PANE_AT.y + 2 + 13;
    const int row2 = CODE_PANE_AT.y + 2 + 26;
    EXPECT_GT(countIn(CODE_PANE_AT.x + 3, row1, 39, 13, selection), 39 * 13 / 2)
        << "the three selected cells";
    EXPECT_EQ(countIn(CODE_PANE_AT.x + 3 + 39, row1, 13 * 5, 13, selection), 0)
        << "the cells after them";
    EXPECT_EQ(countIn(CODE_PANE_AT.x + 3, row2, 39, 13, selection), 0) << "the line below";
    // MOV in the mnemonics' colour (110, 190, 255), the selection added to it.
    EXPECT_GT(countIn(CODE_PANE_AT.x + 3, row1, 39, 13, orlet_test::rgba(220, 255, 255)), 0)
        << "the glyphs keep their colour over the selection";

    // Over two lines: the rest of the first line, its line break, and the second line's start.
    fill_editor_from_string(&editors[0], "\nAB\nCD\n", 0, true, renderer);
    caretTo(1, 1);
    key(SDLK_DOWN, KMOD_LSHIFT);
    cursor = 0;
    screen = readScreen();
    EXPECT_EQ(countIn(CODE_PANE_AT.x + 3, row1, 13, 13, selection), 0) << "A before the selection";
    EXPECT_GT(countIn(CODE_PANE_AT.x + 3 + 13, row1, 13, 13, selection), 13 * 13 / 2)
        << "B on line 1";
    EXPECT_EQ(countIn(CODE_PANE_AT.x + 3 + 26, row1, 6, 13, selection), 6 * 13) << "the line break";
    EXPECT_GT(countIn(CODE_PANE_AT.x + 3, row2, 13, 13, selection), 13 * 13 / 2) << "C on line 2";
    EXPECT_EQ(countIn(CODE_PANE_AT.x + 3 + 13, row2, 13 * 4, 13, selection), 0)
        << "D after the selection";
}

// The X clipboard belongs to the X server, so every test here gets a server of its own, even
// when the tests of this program run in one process (ctest runs each in a process of its own
// anyway): no test can find another's text on the clipboard.
class ClipboardTest : public SessionTest {
  protected:
    void SetUp() override {
        orlet_test::stopXvfb(&xServer);
        std::string why;
        xServerReady = orlet_test::startXvfb(&xServer, &why);
        if (!xServerReady) xServerError = why;
        SessionTest::SetUp();
    }
    // Another program reads the clipboard (its first bytes, with limit) while the window answers
    // the X requests for it.
    orlet_test::CommandResult readClipboard(const std::string &limit = "") {
        std::future<orlet_test::CommandResult> out = std::async(std::launch::async, [limit] {
            return orlet_test::runCommand("timeout 10 xclip -o -selection clipboard" + limit);
        });
        while (out.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            runFrames(1);
        return out.get();
    }
    // Puts the file's bytes on the clipboard as another program. xclip returns before the child
    // it leaves behind has taken the clipboard over, so this waits until the clipboard gives the
    // file's first bytes; a paste before then would read the window's own earlier text.
    void putOnClipboard(const fs::path &file) {
        ASSERT_EQ(orlet_test::runCommand("xclip -i -selection clipboard '" + file.string() +
                                         "' >/dev/null 2>&1")
                      .status,
                  0);
        const std::string start = readFile(file).substr(0, 64);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (readClipboard(" | head -c 64").output != start)
            ASSERT_LT(std::chrono::steady_clock::now(), deadline)
                << "xclip never took the clipboard";
    }
};

TEST_F(ClipboardTest, CopyCutAndPasteRoundTripThroughTheXClipboard) {
    fill_editor_from_string(&editors[0], "LOOP: INC R1\nJMP LOOP\nHLT\n", 0, true, renderer);
    caretTo(0, 6);
    key(SDLK_DOWN, KMOD_LSHIFT);
    key(SDLK_END, KMOD_LSHIFT);
    key(SDLK_c, KMOD_LCTRL);
    orlet_test::CommandResult copied = readClipboard();
    EXPECT_EQ(copied.status, 0);
    EXPECT_EQ(copied.output, "INC R1\nJMP LOOP");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"LOOP: INC R1", "JMP LOOP", "HLT"}));

    key(SDLK_x, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"LOOP: ", "HLT"}));
    EXPECT_EQ(readClipboard().output, "INC R1\nJMP LOOP");

    // Text another program put there: filtered as typed text is, long lines continued on the
    // next line as a load lays them out.
    const std::string pasted =
        "mov 1 r2\r\n\tinc r2 ; \x01\xc3\xa9" + std::string(40, 'x') + "\nlast";
    writeFile(workDir / "clip.txt", pasted);
    putOnClipboard(workDir / "clip.txt");
    fill_editor_from_string(&editors[0], "START\nEND\n", 0, true, renderer);
    caretTo(0, 5);
    key(SDLK_v, KMOD_LCTRL);
    const std::string wrapped = " INC R2 ; " + std::string(40, 'X');
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"STARTMOV 1 R2", wrapped.substr(0, 35),
                                                     wrapped.substr(35), "LAST", "END"}));
    EXPECT_EQ(editors[0].cursorLine, 3);
    EXPECT_EQ(editors[0].cursorColumn, 4);
    EXPECT_STREQ(messageLine,
                 "Pasted; longer than 35 characters, wrapped onto the next line: line 2");
    // One undo takes the whole paste away.
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"START", "END"}));
}

// A paste that finds no text to take says so: a text of 20 MB that SDL cannot read, and a
// text of nothing but characters the editor drops.
TEST_F(ClipboardTest, APasteOfNothingReadableSaysWhy) {
    const struct {
        const char *title;
        std::string bytes;
        const char *said;
    } cases[] = {
        {"20 MB", std::string(20 << 20, 'n'),
         "Nothing pasted: the clipboard holds no text that can be read (a text of many megabytes "
         "cannot be)"},
        {"no character the editor takes", "\x01\x02\xc3\xa9",
         "Nothing pasted: the clipboard's text holds no character the editor takes"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        fill_editor_from_string(&editors[0], "KEEP\n", 0, true, renderer);
        writeFile(workDir / "clip.txt", c.bytes);
        putOnClipboard(workDir / "clip.txt");
        key(SDLK_v, KMOD_LCTRL);
        EXPECT_EQ(std::string(messageLine), c.said);
        EXPECT_EQ(codeLines(), (std::vector<std::string>{"KEEP"}));
    }
}

TEST_F(SessionTest, APasteTooLongForTheEditorChangesNothing) {
    std::string many;
    // The 999 line breaks added to the editor's two lines would make 1001, one more than it holds.
    for (int i = 0; i < 999; i++)
        many += "NOP\n";
    SDL_SetClipboardText(many.c_str());
    type("keep");
    // Selects the P, which the refused paste would have replaced.
    key(SDLK_LEFT, KMOD_LSHIFT);
    CaptureStdout();
    key(SDLK_v, KMOD_LCTRL);
    EXPECT_EQ(GetCapturedStdout(), "Text too long: the editor holds at most 1000 lines.\n");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"KEEP", ""}));
    // Only a selection that is still there makes Delete remove the P; with the caret at the line's
    // end there is no character after it.
    key(SDLK_DELETE);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"KEE", ""})) << "the selection stayed";
}

// --- Files ---------------------------------------------------------------------------------

TEST_F(SessionTest, DroppedFilesLoadAsCtrlLLoads) {
    writeFile(workDir / "dropped.qsm", "mov 3 r1\nhlt\n");
    writeFile(workDir / "image.mem", "\x01\x02");
    // The full path is dropped here, while the missing file below is given by a bare name.
    drop((workDir / "dropped.qsm").string());
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 3 R1", "HLT"}));
    EXPECT_FALSE(textUnsaved());

    CaptureStdout();
    drop((workDir / "image.mem").string());
    EXPECT_EQ(GetCapturedStdout(), "Not loaded: only .qsm source files can be dropped (" +
                                       (workDir / "image.mem").string() + ")\n");
    testing::internal::CaptureStderr();
    // The extension is accepted, so this message comes from opening the file and not from the
    // check on the kind of file.
    drop("missing.qsm");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot load missing.qsm: No such file or directory\n");
    // Neither refused drop has touched the text loaded first.
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 3 R1", "HLT"}));
    EXPECT_TRUE(savedSources().empty()) << "nothing was unsaved";
}

TEST_F(SessionTest, LoadOverUnsavedTextSavesItFirst) {
    writeFile(workDir / "prog.qsm", "HLT\n");
    type("inc r1");
    key(SDLK_RETURN);
    type("prog ; mine");
    CaptureStdout();
    key(SDLK_l, KMOD_LCTRL);
    const std::string out = GetCapturedStdout();
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(out, "Unsaved text saved as " + saved[0] + " before loading prog.qsm\n");
    EXPECT_EQ(readFile(workDir / saved[0]), "INC R1\nPROG ; MINE\n\n");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"HLT"}));
    EXPECT_FALSE(textUnsaved());
}

TEST_F(SessionTest, AFullEditorOfAThousandLinesComesBackWhole) {
    // One line that names the file and 999 numbered ones fill the editor to its limit of 1000.
    std::string text = "FULL ; A FULL EDITOR\n";
    for (int i = 1; i < 1000; i++)
        text += "ADD R1 " + std::to_string(i) + "\n";
    fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
    ASSERT_EQ(editors[0].lineCount, 1000);
    key(SDLK_s, KMOD_LCTRL);
    std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(workDir / saved[0]), text) << "every line saved, nothing added";
    // The new name matches the word on the first line, so Ctrl+L from there finds the file.
    fs::rename(workDir / saved[0], workDir / "full.qsm");

    // Cuts the editor down to a single line before it is filled again.
    fill_editor_from_string(&editors[0], "nothing\n", 0, true, renderer);
    fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
    // Ctrl+L takes the file's name from the caret's line.
    caretTo(0, 0);
    CaptureStdout();
    key(SDLK_l, KMOD_LCTRL); // loads full.qsm, named by the first line
    // An empty output also means that the text was not saved a second time before the load: it
    // equals what Ctrl+S wrote.
    EXPECT_EQ(GetCapturedStdout(), "") << "nothing cut";
    EXPECT_EQ(editors[0].lineCount, 1000);
    EXPECT_EQ(codeText(), text);
    EXPECT_EQ(editors[0].lines[999].text, std::string("ADD R1 999"));
}

// --- Unsaved work: the autosave file and the way out -------------------------------------------

TEST_F(SessionTest, AutosaveFileAppearsWhileTextIsUnsavedAndGoesAfterASave) {
    const fs::path autosave = workDir / AUTOSAVE_FILE;
    frame();
    fakeNow += 20000;
    frame();
    EXPECT_FALSE(fs::exists(autosave)) << "nothing unsaved, nothing written";

    type("inc r1");
    fakeNow += AUTOSAVE_INTERVAL_MS - 1;
    frame();
    EXPECT_FALSE(fs::exists(autosave)) << "not before the interval";
    fakeNow += 1;
    frame();
    EXPECT_EQ(readFile(autosave), "INC R1\n\n");

    type(" ; more");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    frame();
    EXPECT_EQ(readFile(autosave), "INC R1 ; MORE\n\n");

    key(SDLK_s, KMOD_LCTRL);
    autosaveFlush();
    EXPECT_FALSE(fs::exists(autosave)) << "a save removes it";
    EXPECT_EQ(savedSources().size(), 1u);

    // Back to the saved text by undo: nothing is unsaved, the file goes again.
    type("x");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    frame();
    EXPECT_TRUE(fs::exists(autosave));
    key(SDLK_z, KMOD_LCTRL);
    fakeNow += AUTOSAVE_INTERVAL_MS;
    frame();
    EXPECT_FALSE(fs::exists(autosave));

    // A clean exit with unsaved text saves it and leaves no autosave file.
    type("y");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    frame();
    ASSERT_TRUE(fs::exists(autosave));
    for (const std::string &name : savedSources())
        fs::remove(workDir / name);
    CaptureStdout();
    pushQuit();
    runFrames(1);
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(running.load(), 0);
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(out, "Unsaved text saved as " + saved[0] + "\n");
    EXPECT_EQ(readFile(workDir / saved[0]), "INC R1 ; MOREY\n\n");
    EXPECT_FALSE(fs::exists(autosave));
}

TEST_F(SessionTest, QuitSignalSavesUnsavedTextAndEndsTheFrameLoop) {
    type("hlt");
    quitSignal = SIGTERM; // as the handler sets it
    CaptureStdout();
    runFrames(1);
    const std::string out = GetCapturedStdout();
    // Cleared before the first assertion that can end the test, so a failure does not leave the
    // signal set for the tests after it.
    quitSignal = 0;
    EXPECT_EQ(running.load(), 0);
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(out, "Unsaved text saved as " + saved[0] + "\n");
    EXPECT_EQ(readFile(workDir / saved[0]), "HLT\n\n");
}

// An autosave file left by an earlier run is announced, kept whatever this run does until it is
// loaded, and once loaded its text counts as unsaved until saved.
TEST_F(SessionTest, AutosaveOfAnEarlierRunIsAnnouncedKeptAndRecovered) {
    shutdown();
    started = false;
    const fs::path autosave = workDir / AUTOSAVE_FILE;
    writeFile(autosave, "INC R7\nHLT\n");
    running = 1;
    CaptureStdout();
    ASSERT_EQ(init(), 0);
    started = true;
    EXPECT_EQ(GetCapturedStdout(),
              "Unsaved text of an earlier run is in orlet-autosave.qsm: type ORLET-AUTOSAVE on a "
              "line and press Ctrl+L to load it\n");

    type("orlet-autosave");
    fakeNow += 3 * AUTOSAVE_INTERVAL_MS;
    runFrames(1);
    EXPECT_EQ(readFile(autosave), "INC R7\nHLT\n") << "the earlier run's text is not replaced";

    key(SDLK_l, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R7", "HLT"}));
    EXPECT_TRUE(textUnsaved()) << "recovered text still has to be saved";
    EXPECT_TRUE(savedSources().empty()) << "the typed name alone is no unsaved work";
    pushQuit();
    runFrames(1);
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(workDir / saved[0]), "INC R7\nHLT\n\n");
    EXPECT_FALSE(fs::exists(autosave)) << "saved, so the autosave file goes";
}

// --- Autosave copies: one for every running program ------------------------------------------

// A copy as another running Orlet holds it: written, and locked while this object lives.
struct HeldCopy {
    int fd = -1;
    HeldCopy(const fs::path &path, const std::string &text) {
        writeFile(path, text);
        fd = open(path.c_str(), O_RDONLY);
        EXPECT_EQ(flock(fd, LOCK_EX), 0);
    }
    ~HeldCopy() { close(fd); }
    HeldCopy(const HeldCopy &) = delete;
    HeldCopy &operator=(const HeldCopy &) = delete;
};

// Two programs in one folder: the second keeps a copy of its own, and neither writes over nor
// removes a file it did not write, even one put under its own copy's name.
TEST_F(SessionTest, EveryRunningProgramKeepsItsOwnAutosaveCopy) {
    const fs::path first = workDir / AUTOSAVE_FILE;
    const fs::path second = workDir / "orlet-autosave-2.qsm";
    const fs::path third = workDir / "orlet-autosave-3.qsm";
    HeldCopy other(first, "OTHER ; A RUNNING PROGRAM'S TEXT\n");
    EXPECT_EQ(restart().out, "") << "the copy of a running program is no earlier run's";
    EXPECT_TRUE(copiesFound().empty());

    typeAndAutosave("inc r2");
    EXPECT_EQ(readFile(first), "OTHER ; A RUNNING PROGRAM'S TEXT\n");
    EXPECT_EQ(readFile(second), "INC R2\n\n");
    EXPECT_TRUE(copiesFound().empty()) << "this program's own copy is held too";

    // A third program's copy takes the name (this one's was removed meanwhile, by hand).
    writeFile(workDir / "elsewhere", "THIRD\n");
    fs::rename(workDir / "elsewhere", second);
    typeAndAutosave(" ; more");
    EXPECT_EQ(readFile(second), "THIRD\n") << "written over a file this program did not write";
    EXPECT_EQ(readFile(third), "INC R2 ; MORE\n\n");

    key(SDLK_s, KMOD_LCTRL);
    autosaveFlush();
    EXPECT_FALSE(fs::exists(third)) << "the save removes this program's copy";
    EXPECT_EQ(readFile(first), "OTHER ; A RUNNING PROGRAM'S TEXT\n");
    EXPECT_EQ(readFile(second), "THIRD\n");
}

// Copies that no running program holds are announced at start-up, listed by the one function
// that finds them, and each removed once its text has been loaded and saved.
TEST_F(SessionTest, CopiesOfEarlierRunsAreOfferedAndRemovedOnlyOnceSaved) {
    writeFile(workDir / AUTOSAVE_FILE, "INC R7\n");
    HeldCopy live(workDir / "orlet-autosave-2.qsm", "LIVE\n");
    writeFile(workDir / "orlet-autosave-3.qsm", "INC R3\n");
    writeFile(workDir / "orlet-autosave-x.qsm", "NO COPY\n");
    EXPECT_EQ(restart().out,
              "Unsaved text of earlier runs is in orlet-autosave.qsm, orlet-autosave-3.qsm: type a "
              "name without .qsm (ORLET-AUTOSAVE) on a line and press Ctrl+L to load it\n");
    const std::vector<std::string> both = {AUTOSAVE_FILE, "orlet-autosave-3.qsm"};
    EXPECT_EQ(copiesFound(), both);

    typeAndAutosave("inc r9");
    EXPECT_EQ(readFile(workDir / "orlet-autosave-4.qsm"), "INC R9\n\n");
    EXPECT_EQ(copiesFound(), both) << "an earlier run's copy is never written";

    key(SDLK_RETURN);
    type("orlet-autosave-3");
    key(SDLK_l, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R3"}));
    EXPECT_TRUE(textUnsaved());
    EXPECT_EQ(copiesFound(), (std::vector<std::string>{AUTOSAVE_FILE})) << "held while recovered";
    key(SDLK_s, KMOD_LCTRL);
    autosaveFlush();
    EXPECT_FALSE(fs::exists(workDir / "orlet-autosave-3.qsm")) << "saved whole, so it goes";
    EXPECT_FALSE(fs::exists(workDir / "orlet-autosave-4.qsm"));
    EXPECT_EQ(readFile(workDir / AUTOSAVE_FILE), "INC R7\n");
    EXPECT_EQ(readFile(workDir / "orlet-autosave-2.qsm"), "LIVE\n");
}

// Names that cannot hold a copy (a pipe, a directory) are reported once at start-up, and the
// autosave goes on under the next free name.
TEST_F(SessionTest, UnusableCopyNamesAreReportedOnceAndAutosaveGoesOn) {
    ASSERT_EQ(mkfifo((workDir / AUTOSAVE_FILE).c_str(), 0600), 0);
    fs::create_directory(workDir / "orlet-autosave-2.qsm");
    const Printed printed = restart();
    EXPECT_EQ(printed.err, "Cannot load orlet-autosave.qsm (Not a regular file): autosave goes on "
                           "under another name\n"
                           "Cannot load orlet-autosave-2.qsm (Is a directory): autosave goes on "
                           "under another name\n");
    EXPECT_EQ(printed.out, "") << "nothing to load is offered";
    testing::internal::CaptureStderr();
    typeAndAutosave("inc r4");
    typeAndAutosave(" ; again");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(readFile(workDir / "orlet-autosave-3.qsm"), "INC R4 ; AGAIN\n\n");
    struct stat status;
    ASSERT_EQ(lstat((workDir / AUTOSAVE_FILE).c_str(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode)) << "the pipe stays";
    EXPECT_TRUE(fs::is_directory(workDir / "orlet-autosave-2.qsm"));
}

// A copy whose text the editor cannot take whole (more lines than it holds, a zero byte) is
// kept through the save that follows its load, and both messages say so; one taken whole goes.
TEST_F(SessionTest, ACopyLoadedOnlyInPartIsKeptThroughTheSave) {
    std::string long2000;
    for (int i = 0; i < 2000; i++)
        long2000 += "ADD R1 " + std::to_string(i) + "\n";
    const struct {
        const char *title;
        std::string bytes;
        bool kept;
    } cases[] = {
        {"2000 lines", long2000, true},
        {"a zero byte", std::string("INC R1\n\0\x01\x02 BINARY\n", 18) + std::string(5000, 'z'),
         true},
        {"a whole text", "INC R1\nHLT\n", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        writeFile(workDir / AUTOSAVE_FILE, c.bytes);
        restart();
        type("orlet-autosave");
        key(SDLK_l, KMOD_LCTRL);
        const std::string loaded = messageLine;
        const std::string keptNote = "; orlet-autosave.qsm is kept, as it holds more";
        EXPECT_EQ(loaded.size() > keptNote.size() && loaded.compare(loaded.size() - keptNote.size(),
                                                                    keptNote.size(), keptNote) == 0,
                  c.kept)
            << loaded;
        CaptureStdout();
        key(SDLK_s, KMOD_LCTRL);
        const std::string out = GetCapturedStdout();
        autosaveFlush();
        EXPECT_EQ(fs::exists(workDir / AUTOSAVE_FILE), c.kept);
        if (c.kept) {
            EXPECT_EQ(readFile(workDir / AUTOSAVE_FILE), c.bytes) << "the copy is untouched";
            EXPECT_EQ(out, "orlet-autosave.qsm is kept: it holds more than the editor took\n");
            EXPECT_NE(std::string(messageLine)
                          .find("; orlet-autosave.qsm is kept: it holds more than the editor took"),
                      std::string::npos)
                << messageLine;
        }
        for (const std::string &name : savedSources())
            fs::remove(workDir / name);
    }
}

// The autosave's writes, with their fsync, never hold up a frame: a disk that takes its time
// to sync leaves the frames running.
std::atomic<bool> syncEntered{false};
std::atomic<bool> syncReleased{false};
std::thread::id syncThread;
int slowSync(int fd) {
    syncThread = std::this_thread::get_id();
    syncEntered = true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!syncReleased && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return fsync(fd);
}

TEST_F(SessionTest, ASlowDiskNeverHoldsUpTheFrames) {
    syncEntered = false;
    syncReleased = false;
    autosaveSync = slowSync;
    type("inc r5");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    runFrames(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!syncEntered && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(syncEntered) << "no autosave write began";
    EXPECT_NE(syncThread, std::this_thread::get_id()) << "the fsync ran on the window's thread";
    const uint32_t before = frames;
    runFrames(3);
    EXPECT_EQ(frames, before + 3);
    EXPECT_FALSE(fs::exists(workDir / AUTOSAVE_FILE)) << "in place only once synced";
    syncReleased = true;
    autosaveFlush();
    autosaveSync = fsync;
    EXPECT_EQ(readFile(workDir / AUTOSAVE_FILE), "INC R5\n\n");
}

// --- A way out that cannot save ------------------------------------------------------------

class UnsavableSessionTest : public SessionTest {
  protected:
    void SetUp() override {
        SessionTest::SetUp();
        home = orlet_test::makeTempDir("home");
        temporary = orlet_test::makeTempDir("tmp");
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", temporary.c_str(), 1);
    }
    void TearDown() override {
        SessionTest::TearDown();
        unsetenv("TMPDIR");
        std::error_code ignored;
        fs::remove_all(home, ignored);
        fs::remove_all(temporary, ignored);
    }

  public:
    // Nothing can be written in the working directory any more: it is gone.
    void removeWorkingDirectory() { fs::remove_all(workDir); }
    std::vector<std::string> filesIn(const fs::path &folder) {
        std::vector<std::string> names;
        std::error_code ignored;
        for (const auto &entry : fs::directory_iterator(folder, ignored))
            names.push_back(entry.path().string());
        return names;
    }

    fs::path home;
    fs::path temporary;
};

// The window's close button over text that cannot be saved: the window stays open and says
// why; a second close puts the text into the home folder and says where, with status 2.
TEST_F(UnsavableSessionTest, ACloseThatCannotSaveKeepsTheWindowOpenThenSavesElsewhere) {
    type("hlt");
    removeWorkingDirectory();
    testing::internal::CaptureStderr();
    pushQuit();
    runFrames(1);
    const std::string refused = "Not closed: the unsaved text cannot be saved here (No such file "
                                "or directory); close again to put it in your home folder or " +
                                temporary.string();
    EXPECT_EQ(running.load(), 1) << "the window closed over text it could not save";
    EXPECT_EQ(std::string(messageLine), refused);
    CaptureStdout();
    pushQuit();
    runFrames(1);
    GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(running.load(), 0);
    const std::vector<std::string> saved = filesIn(home);
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(saved[0]), "HLT\n\n");
    EXPECT_NE(err.find(refused + "\n"), std::string::npos) << err;
    EXPECT_NE(err.find("The unsaved text could not be saved here (No such file or directory); it "
                       "was saved as " +
                       saved[0] + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(sessionExitStatus(), UNSAVED_ELSEWHERE_STATUS);
}

// SIGTERM over text that cannot be saved: every place is tried in turn, and standard error says
// where the text went, or that it is lost, with the status for it.
TEST_F(UnsavableSessionTest, AQuitSignalPutsTheTextWhereItCanOrSaysItIsLost) {
    const fs::path vanished = temporary / "gone";
    // A home folder whose path is longer than the message line: the terminal still names all of it.
    const fs::path longHome = home / std::string(120, 'h') / std::string(120, 'o');
    const struct {
        const char *title;
        std::function<void(UnsavableSessionTest *)> breakSaves;
        std::string said; // the line on standard error, with HOME and TMP for the folders
        int status;
    } cases[] = {
        {"every save name taken: the autosave copy",
         [](UnsavableSessionTest *) {
             const time_t now = time(nullptr);
             for (time_t t = now; t < now + 4; t++)
                 fs::create_directory("orlet" + std::to_string(t) + ".qsm");
         },
         "The unsaved text could not be saved here (Is a directory); it is kept in "
         "orlet-autosave.qsm",
         UNSAVED_ELSEWHERE_STATUS},
        {"no working directory: the home folder",
         [](UnsavableSessionTest *t) { t->removeWorkingDirectory(); },
         "The unsaved text could not be saved here (No such file or directory); it was saved as "
         "HOME/",
         UNSAVED_ELSEWHERE_STATUS},
        {"a long home folder: named whole",
         [longHome](UnsavableSessionTest *t) {
             t->removeWorkingDirectory();
             fs::create_directories(longHome);
             setenv("HOME", longHome.c_str(), 1);
         },
         "The unsaved text could not be saved here (No such file or directory); it was saved as "
         "LONG/",
         UNSAVED_ELSEWHERE_STATUS},
        {"nor a home folder: the temporary folder",
         [vanished](UnsavableSessionTest *t) {
             t->removeWorkingDirectory();
             setenv("HOME", vanished.c_str(), 1);
         },
         "The unsaved text could not be saved here (No such file or directory); it was saved as "
         "TMP/",
         UNSAVED_ELSEWHERE_STATUS},
        {"nowhere: lost",
         [vanished](UnsavableSessionTest *t) {
             t->removeWorkingDirectory();
             setenv("HOME", vanished.c_str(), 1);
             setenv("TMPDIR", vanished.c_str(), 1);
         },
         "The unsaved text is lost: it could not be saved here (No such file or directory), nor "
         "in GONE (No such file or directory), nor in GONE (No such file or directory)",
         UNSAVED_LOST_STATUS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.title);
        fs::create_directories(workDir);
        fs::current_path(workDir);
        setenv("HOME", home.c_str(), 1);
        setenv("TMPDIR", temporary.c_str(), 1);
        restart();
        type("hlt");
        c.breakSaves(this);
        testing::internal::CaptureStderr();
        CaptureStdout();
        quitSignal = SIGTERM;
        runFrames(1);
        GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(running.load(), 0);
        EXPECT_EQ(sessionExitStatus(), c.status);
        std::string said = c.said;
        for (const auto &[word, folder] : {std::pair<std::string, fs::path>{"HOME/", home / ""},
                                           {"TMP/", temporary / ""},
                                           {"LONG/", longHome / ""},
                                           {"GONE", vanished}}) {
            for (size_t at; (at = said.find(word)) != std::string::npos;)
                said.replace(at, word.size(), folder.string());
        }
        const std::string lastLine = err.substr(err.rfind('\n', err.size() - 2) + 1);
        EXPECT_EQ(lastLine.rfind(said, 0), 0u) << err;
        if (c.status == UNSAVED_ELSEWHERE_STATUS) {
            const std::string where = lastLine.substr(lastLine.rfind(' ') + 1);
            EXPECT_EQ(readFile(where.substr(0, where.size() - 1)), "HLT\n\n") << where;
        }
        for (const fs::path &folder : {home, temporary})
            for (const std::string &name : filesIn(folder))
                if (name != vanished.string()) fs::remove_all(name);
        std::error_code ignored;
        fs::remove_all(workDir, ignored);
    }
    fs::create_directories(workDir);
    fs::current_path(workDir);
}

// A failing autosave says so in the message line (and on standard error) once, not at every
// try; the next write that works says so too.
TEST_F(UnsavableSessionTest, AutosaveFailuresShowInTheMessageLineOnce) {
    removeWorkingDirectory();
    testing::internal::CaptureStderr();
    typeAndAutosave("inc r6");
    runFrames(1); // the frame after the write tells what came of it
    EXPECT_EQ(std::string(messageLine),
              "Autosave failed: cannot write orlet-autosave.qsm: No such file or directory");
    typeAndAutosave(" ; more");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Autosave failed: cannot write orlet-autosave.qsm: No such file or directory\n");
    fs::create_directories(workDir);
    fs::current_path(workDir);
    CaptureStdout();
    typeAndAutosave(" ; back");
    runFrames(1);
    EXPECT_EQ(GetCapturedStdout(),
              "Autosave works again: the text is kept in orlet-autosave.qsm\n");
    EXPECT_EQ(readFile(workDir / AUTOSAVE_FILE), "INC R6 ; MORE ; BACK\n\n");
}

} // namespace
