// The code editor as students know editors: undo by typed runs, with the events a keyboard
// sends. In the real window under Xvfb, every event through the real processEvent.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/window_fixture.h"
#include "ui/texteditor.h"

namespace {

class EditorWindow : public orlet_test::WindowTest {
  protected:
    // Ctrl+key as a keyboard sends it: Ctrl down, the key down and up with Ctrl held, Ctrl up.
    void chord(SDL_Keycode key, uint16_t extra = KMOD_NONE) {
        pushKeyStroke(SDLK_LCTRL);
        pushKeyStroke(key, KMOD_LCTRL | extra);
        runFrames(1);
    }
    static std::string line(int i) { return editors[0].lines[i].text; }

    // An event straight through processEvent, stamped with a time of the test's choosing.
    static void handleAt(SDL_Event event, uint32_t timestamp) {
        event.common.timestamp = timestamp;
        FrameLock lock;
        processEvent(&event);
    }
    // A key typed at a time: key-down, text, key-up, each stamped with it.
    static void typeAt(char c, uint32_t timestamp) {
        SDL_Event down{};
        down.type = SDL_KEYDOWN;
        down.key.keysym.sym = c >= 'A' && c <= 'Z' ? c + 32 : c;
        down.key.keysym.mod = c >= 'A' && c <= 'Z' ? KMOD_LSHIFT : KMOD_NONE;
        handleAt(down, timestamp);
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.text[0] = c;
        handleAt(text, timestamp);
        SDL_Event up = down;
        up.type = SDL_KEYUP;
        handleAt(up, timestamp);
    }
};

// --- Undo by typed runs ----------------------------------------------------------------------

TEST_F(EditorWindow, ARunTypedOnAKeyboardIsOneUndoStep) {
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

TEST_F(EditorWindow, ARunEndsAtACaretMoveEnterAnEditOrAPauseAndNotAtShift) {
    struct Case {
        const char *what;
        std::function<void()> between;         // after "ab", before "cd"
        std::vector<std::string> afterOneUndo; // lines 0 and 1
    };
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
    uint32_t t = 5000;
    for (char c : std::string("AB"))
        typeAt(c, t += 120);
    typeAt('C', t += 900); // a short pause: the same run
    typeAt('D', t += 1000);
    typeAt('E', t += 50);
    ASSERT_EQ(line(0), "ABCDE");
    chord(SDLK_z);
    EXPECT_EQ(line(0), "ABC") << "the letters after the pause of a second are a step";
    chord(SDLK_z);
    EXPECT_EQ(line(0), "");
}

} // namespace
