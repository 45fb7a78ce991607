// The message line's prompt, fed the events a keyboard sends: for each key a key-down, the
// text of the key (for a printable one) and a key-up. No window: the prompt needs none to take
// keys.
#include <SDL.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/prompt.h"

namespace {

// The tests drive the prompt through its public functions alone: openPrompt sets it up, send,
// press and type feed it events, and promptText, promptOpen, promptPicture or a Recorder show the
// result. There is one prompt for the whole process, with no handle to it, so state left by one
// test or table case would leak into the next unless closePrompt runs in between. The handler's
// return value steers the flow: true closes the prompt that called it, false keeps it open.
struct Told {
    PromptAction action;
    std::string text;
};

// Records what the prompt told its handler; closes on the actions listed in closeOn.
struct Recorder {
    std::vector<Told> told;
    std::vector<PromptAction> closeOn{PromptAction::Accept, PromptAction::Cancel};
    // The handler points back at this Recorder, so the Recorder must stay alive and in place for
    // as long as the prompt may call it.
    PromptHandler handler() {
        return [this](PromptAction action, const char *text) {
            // Told holds a std::string, so the text is copied here and later edits leave earlier
            // records as they were.
            told.push_back({action, text});
            for (PromptAction a : closeOn)
                if (a == action) return true;
            return false;
        };
    }
    std::vector<PromptAction> actions() const {
        std::vector<PromptAction> out;
        for (const Told &t : told)
            out.push_back(t.action);
        return out;
    }
};

bool send(const SDL_Event &event) {
    // promptTakes wants a pointer to a modifiable event; the copy leaves the caller's event
    // untouched, which press relies on when it builds the key-up from the key-down.
    SDL_Event copy = event;
    return promptTakes(&copy);
}

// One key as a keyboard sends it; the text event only for a key that types something.
void press(SDL_Keycode key, uint16_t mod = KMOD_NONE, const char *text = nullptr) {
    SDL_Event down{};
    down.type = SDL_KEYDOWN;
    down.key.keysym.sym = key;
    down.key.keysym.mod = mod;
    // This holds for keys that do nothing as well, such as F5 or Tab: an open prompt swallows
    // them. So press may only be called while a prompt is open.
    EXPECT_TRUE(send(down));
    if (text != nullptr) {
        SDL_Event typed{};
        typed.type = SDL_TEXTINPUT;
        std::snprintf(typed.text.text, sizeof typed.text.text, "%s", text);
        EXPECT_TRUE(send(typed));
    }
    SDL_Event up = down;
    up.type = SDL_KEYUP;
    // The key-down may have closed the prompt, as Enter does with a closing handler; its key-up is
    // then expected to pass through.
    EXPECT_EQ(send(up), promptOpen()) << "a key-up is taken while the prompt is open";
}

// Types text key by key (a capital with Shift held), as a keyboard or xdotool does.
void type(const char *text) {
    for (const char *c = text; *c != '\0'; c++) {
        const char one[2] = {*c, '\0'};
        const bool upper = *c >= 'A' && *c <= 'Z';
        // SDL's keycode for a letter key is its lower-case ASCII code, so 'L' (76) goes out as key
        // 108, 'l', with Shift, while the text event still carries "L". An empty string sends
        // nothing, which the tables below use for cases that type nothing.
        press(upper ? SDL_Keycode(*c + 32) : SDL_Keycode(*c), upper ? KMOD_LSHIFT : KMOD_NONE, one);
    }
}

class PromptTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, and before the recorder member is destroyed. Some tests have
    // closed the prompt by then, so closing twice must be harmless.
    void TearDown() override { closePrompt(); }
    Recorder recorder;
};

TEST_F(PromptTest, TypedKeysBuildTheTextAsTypedAndEachEditIsTold) {
    openPrompt("Find:", nullptr, recorder.handler());
    type("Loop 1");
    EXPECT_STREQ(promptText(), "Loop 1");
    // Stops the test here on a wrong count, since told[0] and told[5] are read next. The space
    // counts as an edit too.
    ASSERT_EQ(recorder.told.size(), 6u) << "one Edited for each typed character";
    EXPECT_EQ(recorder.told[0].text, "L");
    EXPECT_EQ(recorder.told[5].text, "Loop 1");
    for (const Told &t : recorder.told)
        EXPECT_EQ(t.action, PromptAction::Edited);
}

TEST_F(PromptTest, EditingKeysActAtTheCaret) {
    struct Case {
        const char *what;
        const char *initial;
        std::vector<SDL_Keycode> keys;
        const char *typed; // then typed at the caret
        const char *expected;
    };
    // Each row starts with the caret after the last character. "Left twice" moves it from 3 to 1,
    // so X lands between A and B and gives AXBC.
    const Case cases[] = {
        {"the caret starts at the end", "ABC", {}, "D", "ABCD"},
        {"Home", "ABC", {SDLK_HOME}, "X", "XABC"},
        {"Home then End", "ABC", {SDLK_HOME, SDLK_END}, "X", "ABCX"},
        {"Left twice", "ABC", {SDLK_LEFT, SDLK_LEFT}, "X", "AXBC"},
        {"Left stops at the start", "AB", {SDLK_LEFT, SDLK_LEFT, SDLK_LEFT}, "X", "XAB"},
        {"Right stops at the end",
         "AB",
         {SDLK_HOME, SDLK_RIGHT, SDLK_RIGHT, SDLK_RIGHT},
         "X",
         "ABX"},
        {"Backspace", "ABC", {SDLK_BACKSPACE}, "", "AB"},
        {"Backspace at the start", "ABC", {SDLK_HOME, SDLK_BACKSPACE}, "", "ABC"},
        {"Keypad Backspace", "ABC", {SDLK_KP_BACKSPACE}, "", "AB"},
        {"Delete", "ABC", {SDLK_HOME, SDLK_DELETE}, "", "BC"},
        {"Delete at the end", "ABC", {SDLK_DELETE}, "", "ABC"},
        {"other keys do nothing", "ABC", {SDLK_F5, SDLK_TAB, SDLK_UP, SDLK_PAGEDOWN}, "", "ABC"},
    };
    for (const Case &c : cases) {
        openPrompt("Go to:", c.initial, nullptr);
        for (SDL_Keycode key : c.keys)
            press(key);
        type(c.typed);
        EXPECT_STREQ(promptText(), c.expected) << c.what;
        EXPECT_TRUE(promptOpen()) << c.what;
        closePrompt();
    }
}

TEST_F(PromptTest, EnterAcceptsShiftEnterAcceptsBackwardsEscapeCancels) {
    struct Case {
        const char *what;
        SDL_Keycode key;
        uint16_t mod;
        PromptAction told;
        bool closes; // the recorder closes on Accept and Cancel
    };
    // Shift+Enter stays open only because closeOn lacks AcceptBackwards. It uses the right Shift
    // here and the left one in the next test, so both must count.
    const Case cases[] = {
        {"Enter", SDLK_RETURN, KMOD_NONE, PromptAction::Accept, true},
        {"Keypad Enter", SDLK_KP_ENTER, KMOD_NONE, PromptAction::Accept, true},
        {"the second Return key", SDLK_RETURN2, KMOD_NONE, PromptAction::Accept, true},
        {"Shift+Enter", SDLK_RETURN, KMOD_RSHIFT, PromptAction::AcceptBackwards, false},
        {"Escape", SDLK_ESCAPE, KMOD_NONE, PromptAction::Cancel, true},
    };
    for (const Case &c : cases) {
        Recorder r;
        openPrompt("Find:", "ADD", r.handler());
        press(c.key, c.mod);
        // Exactly one record also shows that the initial text "ADD" is not told as an edit.
        ASSERT_EQ(r.told.size(), 1u) << c.what;
        EXPECT_EQ(r.told[0].action, c.told) << c.what;
        EXPECT_EQ(r.told[0].text, "ADD") << c.what;
        EXPECT_EQ(promptOpen(), !c.closes) << c.what;
        // Needed for the Shift+Enter row, whose prompt is still open and would otherwise keep a
        // handler pointing at r after r is gone.
        closePrompt();
    }
}

TEST_F(PromptTest, AHandlerThatKeepsThePromptOpenGetsEveryEnter) {
    recorder.closeOn = {PromptAction::Cancel};
    openPrompt("Find:", "X", recorder.handler());
    press(SDLK_RETURN);
    press(SDLK_RETURN, KMOD_LSHIFT);
    press(SDLK_RETURN);
    EXPECT_TRUE(promptOpen());
    EXPECT_EQ(recorder.actions(),
              (std::vector<PromptAction>{PromptAction::Accept, PromptAction::AcceptBackwards,
                                         PromptAction::Accept}));
    press(SDLK_ESCAPE);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(recorder.told.back().action, PromptAction::Cancel);
}

TEST_F(PromptTest, OnlyPrintableAsciiIsTypedAndTheTextIsBounded) {
    openPrompt("Name:", nullptr, nullptr);
    SDL_Event typed{};
    typed.type = SDL_TEXTINPUT;
    // The literal is split because a hex escape takes every hex digit after it: "\x7fc" would be
    // read as one escape. Of the seven bytes sent, three are kept.
    std::snprintf(typed.text.text, sizeof typed.text.text,
                  "a\xc3\xa9\tb\x7f"
                  "c");
    EXPECT_TRUE(send(typed));
    EXPECT_STREQ(promptText(), "abc") << "the bytes of a non-ASCII character, a tab and DEL drop";
    closePrompt();

    const std::string longText(300, 'x');
    openPrompt("Name:", longText.c_str(), nullptr);
    // Initial text that is too long is cut, not refused, leaving one byte for the terminator.
    EXPECT_EQ(std::strlen(promptText()), PROMPT_TEXT_SIZE - 1);
    type("yz");
    EXPECT_EQ(std::strlen(promptText()), PROMPT_TEXT_SIZE - 1) << "a full text takes no more";
}

TEST_F(PromptTest, EventsPassWhileClosedAndOtherEventsPassWhileOpen) {
    SDL_Event key{};
    key.type = SDL_KEYDOWN;
    key.key.keysym.sym = SDLK_a;
    EXPECT_FALSE(send(key)) << "no prompt open";
    openPrompt("Find:", nullptr, nullptr);
    // SDL_QUIT is in the list because a prompt that took it would keep the program from hearing
    // that it should end.
    for (uint32_t type : {uint32_t(SDL_MOUSEBUTTONDOWN), uint32_t(SDL_MOUSEWHEEL),
                          uint32_t(SDL_WINDOWEVENT), uint32_t(SDL_QUIT)}) {
        SDL_Event other{};
        other.type = type;
        EXPECT_FALSE(send(other)) << "event type " << type;
    }
    EXPECT_TRUE(send(key));
}

TEST_F(PromptTest, ANewPromptOpenedByAHandlerStaysOpen) {
    Recorder second;
    openPrompt("First:", "1", [&](PromptAction action, const char *) {
        if (action == PromptAction::Accept) openPrompt("Second:", "2", second.handler());
        // True asks to close the prompt that called, which by now has been replaced. The close
        // must not hit the second one.
        return true;
    });
    press(SDLK_RETURN);
    ASSERT_TRUE(promptOpen());
    EXPECT_STREQ(promptText(), "2");
    // The caption appears in promptPicture and not in promptText, so this shows that the caption
    // was replaced along with the text.
    EXPECT_NE(promptPicture(true).find("Second:"), std::string::npos);
}

TEST_F(PromptTest, OpeningAPromptOverAnotherCancelsTheFirst) {
    openPrompt("First:", "1", recorder.handler());
    openPrompt("Second:", "2", nullptr);
    EXPECT_EQ(recorder.actions(), std::vector<PromptAction>{PromptAction::Cancel});
    EXPECT_STREQ(promptText(), "2");
}

TEST_F(PromptTest, TheNoteShowsUntilTheNextEditAndThePictureFollowsEveryChange) {
    EXPECT_EQ(promptPicture(true), "") << "nothing drawn while closed";
    openPrompt("Find:", "AB", nullptr);
    const std::string opened = promptPicture(true);
    // Only the flag differs between the two calls, so the difference can come from nothing but the
    // caret.
    EXPECT_NE(promptPicture(false), opened) << "the caret's blink";
    press(SDLK_LEFT);
    const std::string moved = promptPicture(true);
    EXPECT_NE(moved, opened) << "the caret's place";
    setPromptNote(MessageKind::Warning, "not found");
    EXPECT_NE(promptPicture(true).find("not found"), std::string::npos);
    type("C");
    EXPECT_EQ(promptPicture(true).find("not found"), std::string::npos)
        << "an edit clears the note";
}

} // namespace
