// The code editor's session in the real window: undo and redo through every kind of edit,
// the selection and its highlight, the clipboard (also through the X clipboard with xclip),
// dropped files, the save before a load, the autosave file, and a full editor of 1000 lines
// saved and loaded back.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/window_fixture.h"

namespace {

namespace fs = std::filesystem;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const fs::path &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// The code editor's text as a save writes it.
std::string codeText() {
    generate_string(&editors[0]);
    return editors[0].joinedText;
}

std::vector<std::string> codeLines() {
    std::vector<std::string> lines;
    for (int i = 0; i < editors[0].lineCount; i++)
        lines.push_back(editors[0].lines[i].text);
    return lines;
}

// The test's own clock for the autosave.
uint64_t fakeNow = 0;
uint64_t fakeTicks() {
    return fakeNow;
}

class SessionTest : public orlet_test::WindowTest {
  protected:
    void SetUp() override {
        fakeNow = 1000;
        sessionTicks = fakeTicks;
        WindowTest::SetUp();
    }
    void TearDown() override {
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
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(path.c_str());
        event.drop.windowID = SDL_GetWindowID(window);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
        runFrames(1);
    }

  protected:
    void caretTo(int line, int column) { move_cursor(&editors[0], line, column, false, renderer); }

    // Names of the source files saved as Ctrl+S names them.
    std::vector<std::string> savedSources() {
        std::vector<std::string> names;
        for (const auto &entry : fs::directory_iterator(workDir)) {
            const std::string name = entry.path().filename();
            if (name.rfind("orlet", 0) == 0 && entry.path().extension() == ".qsm" &&
                name != AUTOSAVE_FILE)
                names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
};

// --- Undo and redo ---------------------------------------------------------------------------

struct Shown {
    std::string text;
    int32_t line;
    int32_t column;
    bool operator==(const Shown &) const = default;
};

Shown shown() {
    return {codeText(), editors[0].cursorLine, editors[0].cursorColumn};
}

TEST_F(SessionTest, UndoAndRedoWalkThroughEveryKindOfEdit) {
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
             t->key(SDLK_UP);
             t->key(SDLK_END);
         },
         [](SessionTest *t) { t->key(SDLK_DELETE); }, false},
        {"paste", [](SessionTest *t) { t->key(SDLK_HOME, KMOD_LCTRL); },
         [](SessionTest *t) { t->key(SDLK_v, KMOD_LCTRL); }, false},
        {"cut of a selection",
         [](SessionTest *t) {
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
    std::vector<Shown> before;
    std::vector<Shown> after;
    for (const Action &action : actions) {
        SCOPED_TRACE(action.name);
        action.prepare(this);
        if (!action.joins) before.push_back(shown());
        action.edit(this);
        ASSERT_NE(shown().text, (action.joins ? after.back() : before.back()).text)
            << "the action changed nothing";
        if (action.joins)
            after.back() = shown();
        else
            after.push_back(shown());
    }
    ASSERT_EQ(codeLines(), (std::vector<std::string>{"NOP", "OTHER"}));

    for (size_t i = before.size(); i > 0; i--) {
        SCOPED_TRACE("undo " + std::to_string(i));
        key(SDLK_z, KMOD_LCTRL);
        EXPECT_EQ(shown(), before[i - 1]);
    }
    EXPECT_EQ(codeText(), "\n\n");
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(shown(), before[0]) << "nothing before the first step";
    for (size_t i = 0; i < after.size(); i++) {
        SCOPED_TRACE("redo " + std::to_string(i + 1));
        // Ctrl+Y and Ctrl+Shift+Z in turn.
        key(i % 2 ? SDLK_y : SDLK_z, i % 2 ? KMOD_LCTRL : KMOD_LCTRL | KMOD_LSHIFT);
        EXPECT_EQ(shown(), after[i]);
    }
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(shown(), after.back()) << "nothing after the last step";

    // A new edit after undoing drops what could have been redone.
    key(SDLK_z, KMOD_LCTRL);
    key(SDLK_z, KMOD_LCTRL);
    type("x");
    const Shown afterEdit = shown();
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(shown(), afterEdit);
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(shown().text, after[after.size() - 3].text);
}

TEST_F(SessionTest, AThousandAndMoreStepsGoBackToTheFirstText) {
    type("start");
    const std::string first = codeText();
    std::vector<std::string> texts{first};
    // Lines and letters in turn: every event is a step of its own.
    for (int i = 0; i < 600; i++) {
        handle(keyEvent(SDLK_RETURN));
        texts.push_back(codeText());
        handle(textEvent(i % 2 ? "b" : "a"));
        texts.push_back(codeText());
    }
    ASSERT_EQ(editors[0].lineCount, 602);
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
    ASSERT_TRUE(line_has_breakpoint(&editors[0], 0));
    key(SDLK_z, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"", ""}));
    key(SDLK_y, KMOD_LCTRL);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"INC R1", ""}));
}

TEST_F(SessionTest, UndoAndSelectionLeaveTheMemoryViewAlone) {
    type("hlt");
    key(SDLK_F5, KMOD_LCTRL);
    key(SDLK_TAB);
    ASSERT_EQ(activeEditorIndex, 1);
    const std::string dump = editors[1].lines[0].text;
    for (SDL_Keycode k : {SDLK_z, SDLK_y, SDLK_a, SDLK_x, SDLK_v})
        key(k, KMOD_LCTRL);
    key(SDLK_RIGHT, KMOD_LSHIFT);
    key(SDLK_DELETE);
    EXPECT_EQ(editors[1].lines[0].text, dump);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"HLT", ""})) << "the code editor unchanged";
}

// --- Selection and the clipboard ---------------------------------------------------------------

TEST_F(SessionTest, SelectionEditsReplaceOrRemoveTheSelectedText) {
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        int line, column; // the caret before the selection
        std::vector<std::pair<SDL_Keycode, uint16_t>> select;
        const char *typed;                      // typed after the selection, or nullptr
        std::pair<SDL_Keycode, uint16_t> press; // pressed after it (0: none)
        std::vector<std::string> expected;
        int caretLine, caretColumn;
    };
    const uint16_t S = KMOD_LSHIFT;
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
        fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
        caretTo(c.line, c.column);
        for (auto [k, m] : c.select)
            key(k, m);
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
    // Cells of 13 pixels from x = 13 and y = 82 (the pane at (10, 80), the caret's offsets).
    const int row1 = 82 + 13;
    const int row2 = 82 + 26;
    EXPECT_GT(countIn(13, row1, 39, 13, selection), 39 * 13 / 2) << "the three selected cells";
    EXPECT_EQ(countIn(13 + 39, row1, 13 * 5, 13, selection), 0) << "the cells after them";
    EXPECT_EQ(countIn(13, row2, 39, 13, selection), 0) << "the line below";
    EXPECT_GT(countIn(13, row1, 39, 13, orlet_test::rgba(255, 255, 255)), 0)
        << "the glyphs stay white";

    // Over two lines: the rest of the first line, its line break, and the second line's start.
    fill_editor_from_string(&editors[0], "\nAB\nCD\n", 0, true, renderer);
    caretTo(1, 1);
    key(SDLK_DOWN, KMOD_LSHIFT);
    cursor = 0;
    screen = readScreen();
    EXPECT_EQ(countIn(13, row1, 13, 13, selection), 0) << "A before the selection";
    EXPECT_GT(countIn(13 + 13, row1, 13, 13, selection), 13 * 13 / 2) << "B on line 1";
    EXPECT_EQ(countIn(13 + 26, row1, 6, 13, selection), 6 * 13) << "the line break";
    EXPECT_GT(countIn(13, row2, 13, 13, selection), 13 * 13 / 2) << "C on line 2";
    EXPECT_EQ(countIn(13 + 13, row2, 13 * 4, 13, selection), 0) << "D after the selection";
}

TEST_F(SessionTest, CopyCutAndPasteRoundTripThroughTheXClipboard) {
    fill_editor_from_string(&editors[0], "LOOP: INC R1\nJMP LOOP\nHLT\n", 0, true, renderer);
    caretTo(0, 6);
    key(SDLK_DOWN, KMOD_LSHIFT);
    key(SDLK_END, KMOD_LSHIFT);
    key(SDLK_c, KMOD_LCTRL);
    // Another program reads the clipboard while the window answers the X requests for it.
    auto readClipboard = [this]() {
        std::future<orlet_test::CommandResult> out = std::async(std::launch::async, [] {
            return orlet_test::runCommand("timeout 10 xclip -o -selection clipboard");
        });
        while (out.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
            runFrames(1);
        return out.get();
    };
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
    ASSERT_EQ(
        orlet_test::runCommand("xclip -i -selection clipboard clip.txt >/dev/null 2>&1").status, 0);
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

TEST_F(SessionTest, APasteTooLongForTheEditorChangesNothing) {
    std::string many;
    for (int i = 0; i < 999; i++)
        many += "NOP\n";
    SDL_SetClipboardText(many.c_str());
    type("keep");
    key(SDLK_LEFT, KMOD_LSHIFT);
    CaptureStdout();
    key(SDLK_v, KMOD_LCTRL);
    EXPECT_EQ(GetCapturedStdout(), "Text too long: the editor holds at most 1000 lines.\n");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"KEEP", ""}));
    key(SDLK_DELETE);
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"KEE", ""})) << "the selection stayed";
}

// --- Files ---------------------------------------------------------------------------------

TEST_F(SessionTest, DroppedFilesLoadAsCtrlLLoads) {
    writeFile(workDir / "dropped.qsm", "mov 3 r1\nhlt\n");
    writeFile(workDir / "image.mem", "\x01\x02");
    drop((workDir / "dropped.qsm").string());
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 3 R1", "HLT"}));
    EXPECT_FALSE(textUnsaved());

    CaptureStdout();
    drop((workDir / "image.mem").string());
    EXPECT_EQ(GetCapturedStdout(), "Not loaded: only .qsm source files can be dropped (" +
                                       (workDir / "image.mem").string() + ")\n");
    testing::internal::CaptureStderr();
    drop("missing.qsm");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Cannot load missing.qsm: No such file or directory\n");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"MOV 3 R1", "HLT"}));
    EXPECT_TRUE(savedSources().empty()) << "nothing was unsaved";
}

TEST_F(SessionTest, LoadOverUnsavedTextSavesItFirst) {
    writeFile(workDir / "prog.qsm", "HLT\n");
    type("prog ; mine");
    CaptureStdout();
    key(SDLK_l, KMOD_LCTRL);
    const std::string out = GetCapturedStdout();
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(out, "Unsaved text saved as " + saved[0] + " before loading prog.qsm\n");
    EXPECT_EQ(readFile(workDir / saved[0]), "PROG ; MINE\n\n");
    EXPECT_EQ(codeLines(), (std::vector<std::string>{"HLT"}));
    EXPECT_FALSE(textUnsaved());
}

TEST_F(SessionTest, AFullEditorOfAThousandLinesComesBackWhole) {
    std::string text = "FULL ; A FULL EDITOR\n";
    for (int i = 1; i < 1000; i++)
        text += "ADD R1 " + std::to_string(i) + "\n";
    fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
    ASSERT_EQ(editors[0].lineCount, 1000);
    key(SDLK_s, KMOD_LCTRL);
    std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(workDir / saved[0]), text) << "every line saved, nothing added";
    fs::rename(workDir / saved[0], workDir / "full.qsm");

    fill_editor_from_string(&editors[0], "nothing\n", 0, true, renderer);
    fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
    caretTo(0, 0);
    CaptureStdout();
    key(SDLK_l, KMOD_LCTRL); // loads full.qsm, named by the first line
    EXPECT_EQ(GetCapturedStdout(), "") << "nothing cut";
    EXPECT_EQ(editors[0].lineCount, 1000);
    EXPECT_EQ(codeText(), text);
    EXPECT_EQ(editors[0].lines[999].text, std::string("ADD R1 999"));
}

// --- Unsaved work: the autosave file and the way out -------------------------------------------

TEST_F(SessionTest, AutosaveFileAppearsWhileTextIsUnsavedAndGoesAfterASave) {
    const fs::path autosave = workDir / AUTOSAVE_FILE;
    runFrames(1);
    fakeNow += 20000;
    runFrames(1);
    EXPECT_FALSE(fs::exists(autosave)) << "nothing unsaved, nothing written";

    type("inc r1");
    fakeNow += AUTOSAVE_INTERVAL_MS - 1;
    runFrames(1);
    EXPECT_FALSE(fs::exists(autosave)) << "not before the interval";
    fakeNow += 1;
    runFrames(1);
    EXPECT_EQ(readFile(autosave), "INC R1\n\n");

    type(" ; more");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    runFrames(1);
    EXPECT_EQ(readFile(autosave), "INC R1 ; MORE\n\n");

    key(SDLK_s, KMOD_LCTRL);
    EXPECT_FALSE(fs::exists(autosave)) << "a save removes it";
    EXPECT_EQ(savedSources().size(), 1u);

    // Back to the saved text by undo: nothing is unsaved, the file goes again.
    type("x");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    runFrames(1);
    EXPECT_TRUE(fs::exists(autosave));
    key(SDLK_z, KMOD_LCTRL);
    fakeNow += AUTOSAVE_INTERVAL_MS;
    runFrames(1);
    EXPECT_FALSE(fs::exists(autosave));

    // A clean exit with unsaved text saves it and leaves no autosave file.
    type("y");
    fakeNow += AUTOSAVE_INTERVAL_MS;
    runFrames(1);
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
    for (const std::string &name : savedSources())
        fs::remove(workDir / name); // the typed name, saved before the load
    pushQuit();
    runFrames(1);
    const std::vector<std::string> saved = savedSources();
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(readFile(workDir / saved[0]), "INC R7\nHLT\n\n");
    EXPECT_FALSE(fs::exists(autosave)) << "saved, so the autosave file goes";
}

} // namespace
