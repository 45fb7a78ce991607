// The code editor as students know editors: undo by typed runs, with the events a keyboard
// sends. In the real window under Xvfb, every event through the real processEvent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "app/prompt.h"
#include "devices/peripheraldata.h"
#include "devices/switches.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"
#include "ui/texteditor.h"
#include "ui/textedits.h"

namespace {

// Feeds keyboard, text and mouse events to the code editor and the memory view in a real window,
// then checks their text, carets, selections, scroll positions and drawn pixels. The fixture's
// helpers turn character cells into window points and read the state back from the shared editors
// array, where pane 0 is the code and pane 1 the memory view. Most tests load a program, push
// events, run a frame so that they are handled, and then compare. The timed test instead passes
// stamped events straight to processEvent. Code that writes to the editors directly takes a
// FrameLock in a scope of its own, which ends before the next events are pushed.
class EditorWindow : public orlet_test::WindowTest {
  protected:
    // Ctrl+key as a keyboard sends it: Ctrl down, the key down and up with Ctrl held, Ctrl up.
    void chord(SDL_Keycode key, uint16_t extra = KMOD_NONE) {
        // Ctrl reaches the second stroke through its mod argument, not through this first one. The
        // frame at the end handles both, so a test can check the result as soon as chord returns.
        pushKeyStroke(SDLK_LCTRL);
        pushKeyStroke(key, KMOD_LCTRL | extra);
        runFrames(1);
    }
    static std::string line(int i) { return editors[0].lines[i].text; }

    // Loads lines into the code editor as a loaded file does, caret at the top.
    static void load(const std::string &text) {
        // One lock covers the fill, the caret move and the history reset, so the three count as a
        // single change.
        FrameLock lock;
        fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
        move_cursor(&editors[0], 0, 0, false, renderer);
        // Without this, an undo in a test could reach back past the loaded text into what was
        // there before.
        resetEditHistory();
    }
    // The middle of the code editor's character cell (column, row), in the window.
    static SDL_Point codeCell(int column, int row) {
        // The 3 pixels keep the point in the left half of the 13-pixel cell. In the right half the
        // click would put the caret after the character, one column further on.
        return {CODE_TEXT_X + 13 * column + 3, 81 + 13 * row + 6};
    }
    // The same in the memory view (9-pixel cells from (740, 81)).
    static SDL_Point memoryCell(int column, int row) {
        // Two pixels into a 9-pixel cell is again the left half, so the caret lands before the
        // character.
        return {740 + 9 * column + 2, 81 + 9 * row + 4};
    }
    // The click count travels in the press event itself, so one call with clicks = 2 stands for a
    // double click without a single click before it. The frame runs after the release, so press
    // and release are handled together.
    void click(SDL_Point p, uint8_t clicks = 1) {
        pushClick(p.x, p.y, SDL_BUTTON_LEFT, clicks);
        pushRelease(p.x, p.y);
        runFrames(1);
    }
    static EditorPlace caret(int pane = 0) {
        return {editors[pane].cursorLine, editors[pane].cursorColumn};
    }
    // Both places start at {-1, -1}, which is no place in a text, so a selection that was never
    // filled in cannot pass for a real one. The pair comes in text order, whichever end the caret
    // is at.
    static std::pair<EditorPlace, EditorPlace> selection() {
        EditorPlace from{-1, -1};
        EditorPlace to{-1, -1};
        selectionRange(&from, &to);
        return {from, to};
    }

    // An event straight through processEvent, stamped with a time of the test's choosing.
    static void handleAt(SDL_Event event, uint32_t timestamp) {
        // SDL stamps an event with its own clock when it is pushed, so a chosen time would be lost
        // in the queue. Calling processEvent directly keeps it, and the event is handled before
        // this returns, with no frame needed.
        event.common.timestamp = timestamp;
        FrameLock lock;
        processEvent(&event);
    }
    // A key typed at a time: key-down, text, key-up, each stamped with it.
    static void typeAt(char c, uint32_t timestamp) {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        // SDL's key codes for letters are the lower-case characters, so a capital becomes its
        // small letter plus Shift: 'A' is 65, and 65 + 32 = 97 is 'a'. Other characters pass
        // unchanged.
        down.key.keysym.sym = c >= 'A' && c <= 'Z' ? c + 32 : c;
        down.key.keysym.mod = c >= 'A' && c <= 'Z' ? KMOD_LSHIFT : KMOD_NONE;
        handleAt(down, timestamp);
        // The event starts zeroed, so the one character written below is already a terminated
        // string.
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.text[0] = c;
        handleAt(text, timestamp);
        // The key-up is a copy of the key-down, so key and modifiers agree between the two.
        SDL_Event up = down;
        up.type = SDL_KEYUP;
        handleAt(up, timestamp);
    }
};

// --- Undo by typed runs ----------------------------------------------------------------------

TEST_F(EditorWindow, ARunTypedOnAKeyboardIsOneUndoStep) {
    // Typed small letters arrive in the editor as capitals, hence the expected text below. It has
    // eight characters, which is the caret column after the redo.
    typeKeys("mov 5 r1");
    runFrames(1);
    ASSERT_EQ(line(0), "MOV 5 R1");
    chord(SDLK_z);
    EXPECT_EQ(line(0), "") << "one Ctrl+Z takes back the whole typed run";
    EXPECT_EQ(editors[0].cursorColumn, 0);
    chord(SDLK_y);
    EXPECT_EQ(line(0), "MOV 5 R1") << "and Ctrl+Y brings it back whole";
    EXPECT_EQ(editors[0].cursorColumn, 8);
}

// In every case "ab" is typed, something happens, "cd" is typed, and one Ctrl+Z follows. What is
// left on the first two lines tells where the last step began.
TEST_F(EditorWindow, ARunEndsAtACaretMoveEnterAnEditOrAPauseAndNotAtShift) {
    struct Case {
        const char *what;
        std::function<void()> between;         // after "ab", before "cd"
        std::vector<std::string> afterOneUndo; // lines 0 and 1
    };
    // With Shift the run goes on, so ABXYCD disappears whole. Left and Right bring the caret back
    // to column 2, yet the run has ended and AB stays. Backspace leaves A, then CD is a new step,
    // so the undo returns to A.
    const std::vector<Case> cases = {
        {"Shift and capitals",
         [this] {
             pushKeyStroke(SDLK_LSHIFT, KMOD_LSHIFT);
             typeKeys("XY");
         },
         {"", ""}},
        {"a caret move away and back",
         [this] {
             pushKeyStroke(SDLK_LEFT);
             pushKeyStroke(SDLK_RIGHT);
         },
         {"AB", ""}},
        {"Enter", [this] { pushKeyStroke(SDLK_RETURN); }, {"AB", ""}},
        {"Backspace", [this] { pushKeyStroke(SDLK_BACKSPACE); }, {"A", ""}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        {
            // The cases share one window, so text and undo history are cleared before each. The
            // block releases the lock before any key is pushed.
            FrameLock lock;
            fill_editor_from_string(&editors[0], "", 0, true, renderer);
            resetEditHistory();
        }
        typeKeys("ab");
        c.between();
        typeKeys("cd");
        runFrames(1);
        chord(SDLK_z);
        EXPECT_EQ((std::vector<std::string>{line(0), line(1)}), c.afterOneUndo);
    }
}

TEST_F(EditorWindow, APauseOfASecondStartsANewStep) {
    // The stamps come out as A 5120, B 5240, C 6140, D 7140 and E 7190 milliseconds. What counts
    // is the gap to the letter before, not the length of the whole run.
    uint32_t t = 5000;
    for (char c : std::string("AB"))
        typeAt(c, t += 120);
    typeAt('C', t += 900); // a short pause: the same run
    // A gap of exactly 1000 milliseconds already ends the run, while the 900 before C did not. So
    // the first undo takes D and E, and the second takes A, B and C.
    typeAt('D', t += 1000);
    typeAt('E', t += 50);
    ASSERT_EQ(line(0), "ABCDE");
    chord(SDLK_z);
    EXPECT_EQ(line(0), "ABC") << "the letters after the pause of a second are a step";
    chord(SDLK_z);
    EXPECT_EQ(line(0), "");
}

// --- Words ---------------------------------------------------------------------------------

TEST_F(EditorWindow, CtrlMovesDeletesAndSelectsByWords) {
    constexpr uint16_t CTRL = KMOD_LCTRL;
    constexpr uint16_t CTRL_SHIFT = KMOD_LCTRL | KMOD_LSHIFT;
    struct Key {
        SDL_Keycode key;
        uint16_t mod;
    };
    // The keys of a case are pushed one after another from the start place, and text, caret and
    // selection are checked once after the last of them.
    struct Case {
        const char *what;
        EditorPlace start;
        std::vector<Key> keys;
        std::vector<std::string> lines; // the first two lines after the keys
        EditorPlace caret;
        EditorPlace anchor; // where the selection began, {-1, -1}: nothing selected
    };
    // In the first line the words start at columns 0, 6, 10 and 14 and end at 4, 9, 12 and 18,
    // which is also its length. The expected columns below come from these.
    const std::vector<std::string> text = {"LOOP: ADD R1, 0x10", "JMP LOOP"};
    const EditorPlace none{-1, -1};
    // Moving left stops at word starts and moving right at word ends, so the two are not mirror
    // images. Deleting follows the same stops: Ctrl+Delete at column 5 removes columns 5 to 9, the
    // space and ADD, and leaves the space before R1. At a line's edge a step crosses just the line
    // break, and a selection is removed on its own without a further word.
    const std::vector<Case> cases = {
        {"Ctrl+Left to the start of the word", {0, 18}, {{SDLK_LEFT, CTRL}}, text, {0, 14}, none},
        {"Ctrl+Left over the comma and space", {0, 14}, {{SDLK_LEFT, CTRL}}, text, {0, 10}, none},
        {"Ctrl+Left from inside a word", {0, 8}, {{SDLK_LEFT, CTRL}}, text, {0, 6}, none},
        {"Ctrl+Left at the start of a line", {1, 0}, {{SDLK_LEFT, CTRL}}, text, {0, 18}, none},
        {"Ctrl+Left at the very start", {0, 0}, {{SDLK_LEFT, CTRL}}, text, {0, 0}, none},
        {"Ctrl+Right to the end of the word", {0, 0}, {{SDLK_RIGHT, CTRL}}, text, {0, 4}, none},
        {"Ctrl+Right twice", {0, 0}, {{SDLK_RIGHT, CTRL}, {SDLK_RIGHT, CTRL}}, text, {0, 9}, none},
        {"Ctrl+Right at the end of a line", {0, 18}, {{SDLK_RIGHT, CTRL}}, text, {1, 0}, none},
        {"Ctrl+Backspace to the word's start",
         {0, 12},
         {{SDLK_BACKSPACE, CTRL}},
         {"LOOP: ADD , 0x10", "JMP LOOP"},
         {0, 10},
         none},
        {"Ctrl+Delete to the word's end",
         {0, 5},
         {{SDLK_DELETE, CTRL}},
         {"LOOP: R1, 0x10", "JMP LOOP"},
         {0, 5},
         none},
        {"Ctrl+Backspace at a line's start joins the lines",
         {1, 0},
         {{SDLK_BACKSPACE, CTRL}},
         {"LOOP: ADD R1, 0x10JMP LOOP", ""},
         {0, 18},
         none},
        {"Ctrl+Delete at a line's end joins the lines",
         {0, 18},
         {{SDLK_DELETE, CTRL}},
         {"LOOP: ADD R1, 0x10JMP LOOP", ""},
         {0, 18},
         none},
        {"Ctrl+Shift+Right selects by words",
         {0, 0},
         {{SDLK_RIGHT, CTRL_SHIFT}, {SDLK_RIGHT, CTRL_SHIFT}},
         text,
         {0, 9},
         {0, 0}},
        {"Ctrl+Shift+Left selects back over a line end",
         {1, 3},
         {{SDLK_LEFT, CTRL_SHIFT}, {SDLK_LEFT, CTRL_SHIFT}},
         text,
         {0, 18},
         {1, 3}},
        {"Ctrl+Backspace removes a selection",
         {0, 0},
         {{SDLK_RIGHT, CTRL_SHIFT}, {SDLK_BACKSPACE, CTRL}},
         {": ADD R1, 0x10", "JMP LOOP"},
         {0, 0},
         none},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        load(text[0] + "\n" + text[1] + "\n");
        {
            // load has left the caret at the top. This puts it at the case's start without
            // selecting the text in between.
            FrameLock lock;
            move_cursor(&editors[0], c.start.line, c.start.column, false, renderer);
        }
        for (const Key &k : c.keys) {
            pushKeyStroke(SDLK_LCTRL, KMOD_LCTRL);
            pushKeyStroke(k.key, k.mod);
        }
        runFrames(1);
        EXPECT_EQ((std::vector<std::string>{line(0), line(1)}), c.lines);
        EXPECT_EQ(caret(), c.caret);
        // selection() gives the earlier place first, but the anchor may lie on either side of the
        // caret. Selecting back from {1, 3} to {0, 18} must therefore be expected as {0, 18}, {1,
        // 3}.
        if (c.anchor == none)
            EXPECT_FALSE(hasSelection());
        else if (editor_place_before(c.anchor, c.caret))
            EXPECT_EQ(selection(), std::make_pair(c.anchor, c.caret));
        else
            EXPECT_EQ(selection(), std::make_pair(c.caret, c.anchor));
        // Cases that only move or select leave the text as loaded and have nothing to undo, so the
        // undo check is for those that changed it.
        if (c.lines != text) {
            chord(SDLK_z);
            EXPECT_EQ((std::vector<std::string>{line(0), line(1)}), text) << "one undo step";
        }
    }
}

TEST_F(EditorWindow, CtrlLeftAndRightMoveByWordsInTheMemoryView) {
    // Tab moves the focus from the code editor to the memory view, so the keys that follow act on
    // pane 1.
    pushKeyStroke(SDLK_TAB);
    pushKeyStroke(SDLK_RIGHT, KMOD_LCTRL);
    runFrames(1);
    EXPECT_EQ(caret(1), (EditorPlace{0, 7})) << "past the address 0000000";
    // A row begins with a seven-character address and three spaces, so the first byte fills
    // columns 10 and 11 and the second 13 and 14. From 7 the two moves end at 12 and then 15, and
    // Ctrl+Left goes back to 13, the start of the second byte.
    pushKeyStroke(SDLK_RIGHT, KMOD_LCTRL);
    pushKeyStroke(SDLK_RIGHT, KMOD_LCTRL | KMOD_LSHIFT);
    runFrames(1);
    EXPECT_EQ(caret(1), (EditorPlace{0, 15})) << "past two bytes";
    pushKeyStroke(SDLK_LEFT, KMOD_LCTRL);
    runFrames(1);
    EXPECT_EQ(caret(1), (EditorPlace{0, 13}));
    // The caret stands right after the first byte and its space, where the code editor would
    // delete a word. Here the row must read as before.
    pushKeyStroke(SDLK_BACKSPACE, KMOD_LCTRL);
    runFrames(1);
    EXPECT_EQ(std::string(editors[1].lines[0].text).substr(0, 16), "0000000   00 00 ")
        << "the memory view is not edited";
}

// --- The mouse -------------------------------------------------------------------------------

constexpr const char *THREE_LINES = "MOV 5 R1\nINC R1 ; ONE MORE\nHLT\n";

TEST_F(EditorWindow, AClickPlacesTheCaretUnderThePointerAndGivesThePaneTheFocus) {
    load(THREE_LINES);
    struct Case {
        const char *what;
        SDL_Point at;
        int pane;
        EditorPlace caret;
    };
    const Case cases[] = {
        {"a character of the first line", codeCell(4, 0), 0, {0, 4}},
        {"the right half of a character: after it", {CODE_TEXT_X + 13 * 4 + 10, 81 + 3}, 0, {0, 5}},
        {"past the end of a line: its end", codeCell(30, 1), 0, {1, 17}},
        {"below the last line: the last line", codeCell(2, 20), 0, {2, 2}},
        {"the memory view, row 5", memoryCell(12, 5), 1, {5, 12}},
        {"the code editor again", codeCell(1, 2), 0, {2, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        click(c.at);
        EXPECT_EQ(activeEditorIndex, c.pane);
        EXPECT_EQ(caret(c.pane), c.caret);
        // The focus frame is drawn round the pane clicked.
        const orlet_test::Screen screen = readScreen();
        // The two panes have frames of different colours, so the pixel tells which pane has the
        // focus and not merely that a frame is there.
        const uint32_t frame =
            c.pane == 0 ? orlet_test::rgba(0, 128, 64) : orlet_test::rgba(128, 0, 64);
        const int frameX = c.pane == 0 ? CODE_PANE_AT.x - 3 : MEMORY_PANE_AT.x - 3;
        // Setting the lowest byte on both sides leaves it out of the comparison, so just the other
        // three have to match. The later pixel checks do the same.
        EXPECT_EQ(screen.at(frameX, 300) | 0xFF, frame | 0xFF);
    }
    // The memory view was dumped again at the caret's new place: its rows show memory.
    EXPECT_EQ(std::string(editors[1].lines[5].text).substr(0, 7), "0000050");
    // This relies on the order of the cases: the last one left the code editor focused with the
    // caret at {2, 1}, between H and LT.
    typeKeys("x");
    runFrames(1);
    EXPECT_EQ(line(2), "HXLT") << "typing goes where the click put the caret";
}

TEST_F(EditorWindow, ADragSelectsShiftClickStretchesAndAClickEnds) {
    load(THREE_LINES);
    const SDL_Point from = codeCell(4, 0);
    const SDL_Point to = codeCell(3, 1);
    pushClick(from.x, from.y);
    pushDrag(codeCell(9, 0).x, codeCell(9, 0).y);
    runFrames(1);
    EXPECT_EQ(caret(), (EditorPlace{0, 8})) << "the caret follows the drag";
    pushDrag(to.x, to.y);
    runFrames(1);
    pushRelease(to.x, to.y);
    runFrames(1);
    EXPECT_EQ(selection(), std::make_pair(EditorPlace{0, 4}, EditorPlace{1, 3}));
    // A move after the release selects nothing more.
    pushDrag(codeCell(1, 2).x, codeCell(1, 2).y);
    // The button is up by now, so this motion is no drag and the caret stays at {1, 3}.
    runFrames(1);
    EXPECT_EQ(caret(), (EditorPlace{1, 3}));

    // SDL's mouse button events carry no modifiers, so Shift has to be set as SDL's keyboard
    // state. It must hold until click has run its frame and be cleared afterwards, or the next
    // plain click would also count as a Shift+click.
    SDL_SetModState(KMOD_LSHIFT);
    click(codeCell(2, 2));
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(selection(), std::make_pair(EditorPlace{0, 4}, EditorPlace{2, 2}))
        << "Shift+click stretches the selection from its start";

    // A plain click drops the selection and leaves the caret at {1, 1}, which is the anchor for
    // the Shift+click that follows.
    click(codeCell(1, 1));
    EXPECT_FALSE(hasSelection());
    EXPECT_EQ(caret(), (EditorPlace{1, 1}));
    // Shift+click with nothing selected selects from the caret.
    SDL_SetModState(KMOD_RSHIFT);
    // The click lies before the anchor, so the caret ends up at the front of the selection and the
    // pair is still in text order.
    click(codeCell(0, 0));
    SDL_SetModState(KMOD_NONE);
    EXPECT_EQ(selection(), std::make_pair(EditorPlace{0, 0}, EditorPlace{1, 1}));
}

TEST_F(EditorWindow, ADoubleClickSelectsAWordAndATripleClickTheLine) {
    load(THREE_LINES);
    struct Case {
        const char *what;
        SDL_Point at;
        uint8_t clicks;
        EditorPlace from;
        EditorPlace to;
    };
    const Case cases[] = {
        {"a register", codeCell(7, 0), 2, {0, 6}, {0, 8}},
        {"a number", codeCell(4, 0), 2, {0, 4}, {0, 5}},
        {"a mnemonic", codeCell(1, 1), 2, {1, 0}, {1, 3}},
        {"the spaces and the semicolon", codeCell(7, 1), 2, {1, 6}, {1, 9}},
        {"a line with the line end", codeCell(2, 1), 3, {1, 0}, {2, 0}},
        {"the last line, to its end", codeCell(1, 2), 3, {2, 0}, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        click(c.at, c.clicks);
        if (c.from == c.to)
            EXPECT_FALSE(hasSelection());
        else
            EXPECT_EQ(selection(), std::make_pair(c.from, c.to));
    }
    // The word covers columns 6 to 8, so the space before it remains at the end of the line.
    click(codeCell(6, 0), 2);
    pushKeyStroke(SDLK_DELETE);
    runFrames(1);
    EXPECT_EQ(line(0), "MOV 5 ") << "Delete removes the word a double click selected";
}

TEST_F(EditorWindow, AClickBesideALineSetsAndClearsItsBreakpoint) {
    load(THREE_LINES);
    click(codeCell(3, 2));
    // The points run from near the window's left edge to just inside the pane, still left of the
    // text. Two clicks at each set and then clear the breakpoint, so every point starts from a
    // line without one.
    for (int x : {2, 8, CODE_PANE_AT.x - 4, CODE_PANE_AT.x + 1}) {
        SCOPED_TRACE(x);
        click({x, codeCell(0, 1).y});
        EXPECT_TRUE(line_has_breakpoint(&editors[0], 1));
        EXPECT_EQ(caret(), (EditorPlace{2, 3})) << "the caret stays where it was";
        click({x, codeCell(0, 1).y});
        EXPECT_FALSE(line_has_breakpoint(&editors[0], 1));
    }
    // A click in the text below the last line goes to the last line, but in the margin it must
    // not: row 10 of a three-line program sets nothing and adds no lines.
    click({5, codeCell(0, 10).y});
    EXPECT_FALSE(line_has_breakpoint(&editors[0], 10)) << "no line there";
    EXPECT_EQ(editors[0].lineCount, 3);
    // The mark shows: the red tab left of the line.
    click({5, codeCell(0, 2).y});
    const orlet_test::Screen screen = readScreen();
    EXPECT_EQ(screen.at(CODE_PANE_AT.x - 4, codeCell(0, 2).y) | 0xFF,
              orlet_test::rgba(230, 30, 30));
}

// The grey ink of the line numbers in the gutter's cell `cell` from the right (9 pixels a cell)
// on a row of the code editor.
int numberInk(const orlet_test::Screen &screen, int row, int cell) {
    // Cell 0 holds the units and cell 1 the tens, as the numbers are right-aligned. Each cell
    // further left moves this right edge by 9 pixels.
    const int right = LINE_NUMBER_RIGHT - 9 * cell;
    const int top = CODE_PANE_AT.y + 2 + 13 * row + 2;
    // Pixels count when their colour is exactly the grey, so the breakpoint tab's red and the
    // error bar's colour add nothing.
    int n = 0;
    for (int y = top; y < top + LINE_NUMBER_SIZE; y++)
        for (int x = right - LINE_NUMBER_SIZE; x < right; x++)
            n += (screen.at(x, y) | 0xFF) == orlet_test::rgba(150, 150, 150) ? 1 : 0;
    return n;
}
// The gutter's pixels beside a row, to compare two rows' numbers.
std::vector<uint32_t> gutterRow(const orlet_test::Screen &screen, int row) {
    // The pixels are collected row by row in a fixed order, so two vectors are equal just when the
    // same picture stands beside both rows. Twelve of a row's 13 pixels are taken.
    std::vector<uint32_t> pixels;
    const int top = CODE_PANE_AT.y + 2 + 13 * row;
    for (int y = top; y < top + 12; y++)
        for (int x = LINE_NUMBER_RIGHT - LINE_NUMBER_GUTTER; x < LINE_NUMBER_RIGHT; x++)
            pixels.push_back(screen.at(x, y));
    return pixels;
}

// Each visible row shows its line's number, counted from 1, right-aligned left of the code,
// following the scroll; the breakpoint tab and the error bar still show beside them, and a
// click on a number sets or clears that line's breakpoint.
TEST_F(EditorWindow, LineNumbersStandBesideTheRowsAndFollowTheScroll) {
    std::string text;
    for (int i = 0; i < 80; i++)
        text += i == 11 ? "FOO R1\n" : "NOP\n";
    load(text);
    click({CODE_PANE_AT.x - 20, codeCell(0, 12).y}); // the number 13: line 13's breakpoint
    ASSERT_TRUE(line_has_breakpoint(&editors[0], 12));
    pushKey(SDLK_F5); // line 12 does not assemble: its row gets the red bar
    runFrames(1);
    const orlet_test::Screen top = readScreen();
    struct Case {
        int row;
        int digits;
    };
    // These rows sit on both sides of the step from one digit to two: row 8 shows 9 and row 9
    // shows 10, and row 47 is the last in view. Cells left of the number must be empty.
    for (const Case c : {Case{0, 1}, Case{8, 1}, Case{9, 2}, Case{47, 2}}) {
        SCOPED_TRACE(c.row);
        for (int cell = 0; cell < 4; cell++)
            if (cell < c.digits)
                EXPECT_GT(numberInk(top, c.row, cell), 4) << "digit " << cell << " from the right";
            else
                EXPECT_EQ(numberInk(top, c.row, cell), 0) << "cell " << cell << " from the right";
    }
    // Counting ink cannot tell one digit from another, so the pictures of two rows are compared as
    // well.
    EXPECT_NE(gutterRow(top, 0), gutterRow(top, 1)) << "1 and 2 look alike";
    EXPECT_EQ(top.at(CODE_PANE_AT.x - 4, codeCell(0, 12).y) | 0xFF, orlet_test::rgba(230, 30, 30))
        << "the breakpoint tab on line 13";
    // The point 300 pixels into the pane is right of FOO R1, six cells of 13 pixels, so it shows
    // the bar and no letter.
    EXPECT_EQ(top.at(CODE_PANE_AT.x + 300, codeCell(0, 11).y) | 0xFF, orlet_test::rgba(160, 24, 24))
        << "the error bar on line 12";
    EXPECT_GT(numberInk(top, 12, 1), 4) << "the number beside the breakpoint";
    EXPECT_GT(numberInk(top, 11, 1), 4) << "the number beside the error bar";

    // Three lines down: row 0 shows 4, as row 3 did, and row 6 shows 10.
    pushWheel(codeCell(5, 5).x, codeCell(5, 5).y, -1);
    runFrames(1);
    // The checks below subtract 3 from the row numbers, so the test stops here if one notch
    // scrolled by another amount.
    ASSERT_EQ(editors[0].scrollTop, 3);
    const orlet_test::Screen scrolled = readScreen();
    EXPECT_EQ(gutterRow(scrolled, 0), gutterRow(top, 3));
    EXPECT_EQ(gutterRow(scrolled, 6), gutterRow(top, 9));
    EXPECT_GT(numberInk(scrolled, 6, 1), 4) << "10 has two digits";
    EXPECT_EQ(numberInk(scrolled, 5, 1), 0) << "9 has one";
    EXPECT_EQ(scrolled.at(CODE_PANE_AT.x - 4, codeCell(0, 9).y) | 0xFF,
              orlet_test::rgba(230, 30, 30))
        << "the breakpoint tab moved up with line 13";
    EXPECT_EQ(scrolled.at(CODE_PANE_AT.x + 300, codeCell(0, 8).y) | 0xFF,
              orlet_test::rgba(160, 24, 24))
        << "the error bar moved up with line 12";

    // A click on the number 13, now on row 9, clears its breakpoint.
    click({LINE_NUMBER_RIGHT - 4, codeCell(0, 9).y});
    // The click on row 9 has to be turned into a line through the scroll: 9 + 3 = 12, the index
    // that got its breakpoint before scrolling.
    EXPECT_FALSE(line_has_breakpoint(&editors[0], 12));
    EXPECT_NE(readScreen().at(CODE_PANE_AT.x - 4, codeCell(0, 9).y) | 0xFF,
              orlet_test::rgba(230, 30, 30));
}

TEST_F(EditorWindow, TheWheelScrollsThePaneUnderThePointerAndLeavesTheCaret) {
    std::string text;
    for (int i = 0; i < 100; i++)
        text += "INC R" + std::to_string(i % 10) + "\n";
    load(text);
    const SDL_Point code = codeCell(5, 10);
    pushWheel(code.x, code.y, -2);
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 6) << "three lines a notch";
    EXPECT_EQ(caret(), (EditorPlace{0, 0}));
    EXPECT_EQ(activeEditorIndex, 0);
    pushWheel(code.x, code.y, -100);
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 100 - 48) << "no further than the last page";
    pushWheel(code.x, code.y, 1);
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 49);
    // The caret's own rules come back with its next move.
    pushKeyStroke(SDLK_DOWN);
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 1) << "the pane scrolls back to the caret's line";
    EXPECT_EQ(caret(), (EditorPlace{1, 0}));

    const SDL_Point memory = memoryCell(10, 10);
    pushWheel(memory.x, memory.y, -1);
    runFrames(1);
    EXPECT_EQ(editors[1].scrollTop, 3);
    EXPECT_EQ(activeEditorIndex, 0) << "the wheel gives no focus";
    EXPECT_EQ(std::string(editors[1].lines[3 + 69].text).substr(0, 7), "0000480")
        << "the rows scrolled into view are dumped";
    // Both panes have to keep their positions from the steps before, 1 and 3.
    pushWheel(600, 300, -1); // over the displays: nothing scrolls
    runFrames(1);
    EXPECT_EQ(editors[0].scrollTop, 1);
    EXPECT_EQ(editors[1].scrollTop, 3);
}

// The pointer is mapped through the window's scaling and letterbox, as switch clicks are.
TEST_F(EditorWindow, ClicksInAResizedWindowLandOnTheCharacterUnderThePointer) {
    load(THREE_LINES);
    // The frames run before the click, since the click is mapped by the size the window has by
    // then.
    pushResize(640, 360);
    runFrames(2);
    const SDL_Point half = codeCell(4, 1);
    // The window is half the picture's size in both directions. Halving in whole numbers loses at
    // most one pixel of the picture, and codeCell's 3 pixels leave room for that.
    click({half.x / 2, half.y / 2});
    EXPECT_EQ(caret(), (EditorPlace{1, 4}));
    pushResize(1600, 720); // bars of 160 pixels at both sides
    runFrames(2);
    const SDL_Point wide = codeCell(2, 2);
    // The picture keeps its full size of 1280 by 720 here, so the 320 spare pixels are split into
    // two bars and clicks shift by 160 without scaling.
    click({160 + wide.x, wide.y});
    EXPECT_EQ(caret(), (EditorPlace{2, 2}));
    // And the switches still flip under the pointer.
    click({160 + SWITCHES_AT[0].x + 10, SWITCHES_AT[0].y + 10});
    EXPECT_EQ(switchesA.state, 2);
}

// --- Colours -------------------------------------------------------------------------------

// Pixels of one colour in the code editor's cells (first, first + n) of a row.
int colourIn(const orlet_test::Screen &screen, int row, int first, int n, uint32_t colour) {
    // The cells run from first up to but not including first + n, 13 pixels each. Pixels must
    // match the colour exactly, so blended edges of a letter do not count, and the tests ask for a
    // minimum instead of a fixed number.
    int count = 0;
    for (int y = 81 + 13 * row; y < 81 + 13 * row + 13; y++)
        for (int x = CODE_TEXT_X + 13 * first; x < CODE_TEXT_X + 13 * (first + n); x++)
            count += (screen.at(x, y) | 0xFF) == (colour | 0xFF) ? 1 : 0;
    return count;
}

TEST_F(EditorWindow, WordsAreDrawnInTheirColoursOnBlackUnderThePcBarAndInASelection) {
    using orlet_test::rgba;
    // The columns used below follow from this text: in row 0 R1 is at 10 and the comment starts at
    // 13, in row 1 LOOP is at 4, and in row 2 the bracket is at 4 and the number at 5 to 8.
    load("LOOP: INC R1 ; UP\nJMP LOOP\nHTL [0X10]\n");
    cursor = 0;
    const orlet_test::Screen plain = readScreen();
    // Row 1 on black: JMP in the mnemonics' light blue, LOOP in the labels' pink.
    EXPECT_GT(colourIn(plain, 1, 0, 3, rgba(110, 190, 255)), 20) << "mnemonic";
    EXPECT_GT(colourIn(plain, 1, 4, 4, rgba(235, 130, 235)), 20) << "label";
    EXPECT_GT(colourIn(plain, 2, 0, 3, rgba(255, 255, 255)), 20) << "HTL, no mnemonic, white";
    EXPECT_GT(colourIn(plain, 2, 4, 1, rgba(255, 235, 100)), 5) << "bracket";
    EXPECT_GT(colourIn(plain, 2, 5, 4, rgba(250, 170, 80)), 20) << "number";
    EXPECT_GT(colourIn(plain, 0, 13, 4, rgba(150, 150, 150)), 10) << "comment";

    // Assembled (the error on row 2 aside), pc 0 puts the bar on row 0, where the colours are
    // added to the bar's (0, 64, 128): the register's (120, 230, 120) shows as (120, 255, 248).
    {
        FrameLock lock;
        // The third line is left out because HTL is no mnemonic and would keep the program from
        // being assembled.
        fill_editor_from_string(&editors[0], "LOOP: INC R1 ; UP\nJMP LOOP\n", 0, true, renderer);
    }
    chord(SDLK_RETURN);
    // The bar is looked for on row 0, so the pixel checks make sense only with pc at 0.
    ASSERT_EQ(cpu.pc, 0u);
    cursor = 0;
    const orlet_test::Screen barred = readScreen();
    // The sums stop at 255: green is 230 + 64 = 294 and shows as 255, and blue is 120 + 128 = 248.
    // On the black between the strokes the bar's own colour remains.
    EXPECT_GT(colourIn(barred, 0, 10, 2, rgba(120, 255, 248)), 20) << "register under the bar";
    EXPECT_GT(colourIn(barred, 0, 10, 2, rgba(0, 64, 128)), 20) << "the bar behind it";

    // Selected, the selection's (110, 90, 0) is added: JMP's blue shows as (220, 255, 255).
    click(codeCell(1, 1), 2);
    cursor = 0;
    const orlet_test::Screen selected = readScreen();
    // Here red is 110 + 110 = 220, green 190 + 90 = 280 and so 255, and blue stays 255. Row 1 is
    // not under the bar, so nothing else is added.
    EXPECT_GT(colourIn(selected, 1, 0, 3, rgba(220, 255, 255)), 20) << "mnemonic selected";
    EXPECT_GT(colourIn(selected, 1, 0, 3, rgba(110, 90, 0)), 20) << "the selection behind it";
}

// --- Find, go to line, go to address ----------------------------------------------------------

constexpr const char *LOOP_PROGRAM = "LOOP: INC R1\nCMP R1 5\nJNE LOOP\nHLT\n";

// The text is looked for anywhere in the prompt's picture, so a part of the note is enough.
bool noted(const char *text) {
    return promptPicture(true).find(text) != std::string::npos;
}

TEST_F(EditorWindow, FindSelectsEachMatchInTurnWrapsAndGoesBackWithShiftEnter) {
    load(LOOP_PROGRAM);
    chord(SDLK_f);
    ASSERT_TRUE(promptOpen());
    typeKeys("r1");
    struct Step {
        uint16_t mod;
        EditorPlace from;
        EditorPlace to;
        const char *note;
    };
    const Step steps[] = {
        {KMOD_NONE, {0, 10}, {0, 12}, "Line 1"},
        {KMOD_NONE, {1, 4}, {1, 6}, "Line 2"},
        {KMOD_NONE, {0, 10}, {0, 12}, "Line 1 (from the top)"},
        {KMOD_LSHIFT, {1, 4}, {1, 6}, "Line 2 (from the bottom)"},
        {KMOD_LSHIFT, {0, 10}, {0, 12}, "Line 1"},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.note);
        pushKeyStroke(SDLK_RETURN, step.mod);
        runFrames(1);
        EXPECT_TRUE(promptOpen()) << "the prompt stays for the next match";
        EXPECT_EQ(selection(), std::make_pair(step.from, step.to));
        EXPECT_TRUE(noted(step.note)) << promptPicture(true);
    }
    pushKeyStroke(SDLK_ESCAPE);
    runFrames(1);
    EXPECT_FALSE(promptOpen());
    // Closing the prompt leaves the last match selected, so these two letters replace R1 and are
    // not inserted beside it.
    typeKeys("r2");
    runFrames(1);
    EXPECT_EQ(line(0), "LOOP: INC R2") << "typing replaces the match found last";
}

TEST_F(EditorWindow, FindSaysNotFoundInTheMessageLineAndStartsFromTheSelection) {
    load(LOOP_PROGRAM);
    click(codeCell(1, 2), 2); // JNE selected
    chord(SDLK_f);
    EXPECT_STREQ(promptText(), "JNE") << "the selection is offered";
    // Two Backspaces turn JNE into J, and the Z makes it JZ, which the program does not contain.
    pushKeyStroke(SDLK_BACKSPACE);
    pushKeyStroke(SDLK_BACKSPACE);
    typeKeys("Z");
    pushKeyStroke(SDLK_RETURN);
    runFrames(1);
    EXPECT_TRUE(noted("Not found: JZ"));
    EXPECT_EQ(selection(), std::make_pair(EditorPlace{2, 0}, EditorPlace{2, 3}))
        << "the selection stays";
    // The note in amber in the message line's strip.
    const orlet_test::Screen screen = readScreen();
    // Counting the pixels checks that the note is really drawn, where noted looks just at the
    // prompt's text.
    int amber = 0;
    for (int y = 37; y < 73; y++)
        for (int x = 696; x < 1276; x++)
            amber += (screen.at(x, y) | 0xFF) == orlet_test::rgba(255, 190, 40) ? 1 : 0;
    EXPECT_GT(amber, 30);
    pushKeyStroke(SDLK_ESCAPE);
    // The next find offers the text looked for last.
    click(codeCell(0, 3));
    // The click before has dropped the selection. With one, the prompt would offer the selected
    // text, as it did with JNE.
    chord(SDLK_f);
    EXPECT_STREQ(promptText(), "JZ");
}

TEST_F(EditorWindow, CtrlGGoesToALineOfTheCodeEditor) {
    std::string text;
    for (int i = 0; i < 200; i++)
        text += "NOP ; LINE " + std::to_string(i + 1) + "\n";
    load(text);
    struct Case {
        const char *typed;
        bool goes;
        int32_t line;
    };
    // Lines are typed from 1 but stored from 0, so 150 leads to index 149. The refused inputs are
    // the numbers just outside 1 to 200 and one with a letter after its digits.
    const Case cases[] = {
        {"150", true, 149}, {"1", true, 0},    {"200", true, 199},
        {"0", false, 0},    {"201", false, 0}, {"12x", false, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        // The click puts the caret on the top row in view, so its line equals scrollTop. The check
        // after a refused number uses this to see that neither has moved.
        click(codeCell(3, 0));
        chord(SDLK_g);
        typeKeys(c.typed);
        pushKeyStroke(SDLK_RETURN);
        runFrames(1);
        EXPECT_EQ(promptOpen(), !c.goes);
        if (c.goes) {
            EXPECT_EQ(caret(), (EditorPlace{c.line, 0}));
            const int32_t row = c.line - editors[0].scrollTop;
            EXPECT_TRUE(row >= 0 && row < 48) << "the line is in view";
        } else {
            EXPECT_TRUE(noted("the lines are 1 to 200")) << promptPicture(true);
            EXPECT_EQ(caret().line, editors[0].scrollTop + 0);
            // A refused number leaves the prompt open, so it has to be closed before the next case
            // clicks and opens it again.
            pushKeyStroke(SDLK_ESCAPE);
            runFrames(1);
        }
    }
}

TEST_F(EditorWindow, CtrlGInTheMemoryViewGoesToAnAddressTypedInHex) {
    // Ctrl+G acts on the focused pane, so this click is what makes it ask for an address and not
    // for a line.
    click(memoryCell(5, 5));
    struct Case {
        const char *typed;
        bool goes;
        int32_t line;
        int32_t column;
    };
    const Case cases[] = {
        {"df00", true, 0xDF0, 10},     {"0xEF00", true, 0xEF0, 10}, {"DF2A", true, 0xDF2, 41},
        {"1fffdf", true, 0x1FFFD, 56}, {"200000", false, 0, 0},     {"zz", false, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.typed);
        chord(SDLK_g);
        typeKeys(c.typed);
        pushKeyStroke(SDLK_RETURN);
        runFrames(1);
        EXPECT_EQ(promptOpen(), !c.goes);
        if (!c.goes) {
            EXPECT_TRUE(noted("Not an address")) << promptPicture(true);
            pushKeyStroke(SDLK_ESCAPE);
            runFrames(1);
            continue;
        }
        EXPECT_EQ(caret(1), (EditorPlace{c.line, c.column}));
        const int32_t row = c.line - editors[1].scrollTop;
        EXPECT_TRUE(row >= 0 && row < 70) << "the address is in view";
        char address[8];
        // The line times 16 is the address of the row's first byte, so for DF2A the row begins
        // with 000df20. Seven digits and the terminator fill the eight bytes.
        snprintf(address, sizeof address, "%07x", unsigned(c.line) * 16);
        EXPECT_EQ(std::string(editors[1].lines[c.line].text).substr(0, 7), address)
            << "the rows in view are dumped";
    }
    EXPECT_EQ(activeEditorIndex, 1);
}

} // namespace
