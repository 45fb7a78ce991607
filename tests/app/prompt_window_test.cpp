// The prompt in the real window: it takes the keyboard from the editors while it is open, it is
// drawn over the message line, and the frames that redraw only what changed show it as a whole
// frame does.
#include <gtest/gtest.h>

#include <string>

#include "app/prompt.h"
#include "tests/support/window_fixture.h"

namespace {

using orlet_test::rgba;
using orlet_test::Screen;

// Keys queued with typeKeys and pushKeyStroke are handled when runFrames runs the program's loop,
// so each test queues, runs frames and only then looks. It looks at the editor and cpu state, or
// at pixels read back from the window. Colour counts inside the message line's strip tell what is
// drawn there, and the last test compares two whole pictures pixel by pixel.
class PromptWindow : public orlet_test::WindowTest {};

// The message line's strip: 580 x 36 at (696, 37).
constexpr SDL_Rect STRIP = orlet_test::sdlRect(MESSAGE_LINE_AT);

// Counts exact matches only, so blended edge pixels are left out. Setting the low byte on both
// sides ignores alpha: 0xFF5A5000 and 0xFF5A50FF both count as rgba(255, 90, 80).
int countColour(const Screen &screen, const SDL_Rect &area, uint32_t colour) {
    int n = 0;
    for (int y = area.y; y < area.y + area.h; y++)
        for (int x = area.x; x < area.x + area.w; x++)
            n += (screen.at(x, y) | 0xFF) == (colour | 0xFF) ? 1 : 0;
    return n;
}

TEST_F(PromptWindow, TypedKeysGoToTheOpenPromptAndNotToTheCodeEditor) {
    std::string accepted;
    openPrompt("Find:", nullptr, [&](PromptAction action, const char *text) {
        if (action == PromptAction::Accept) accepted = text;
        // Closes on everything but an edit; returning true for Edited would close the prompt at
        // the first letter.
        return action != PromptAction::Edited;
    });
    typeKeys("inc R1");
    pushKeyStroke(SDLK_BACKSPACE);
    pushKeyStroke(SDLK_RETURN);
    runFrames(2);
    EXPECT_EQ(accepted, "inc R");
    EXPECT_FALSE(promptOpen());
    EXPECT_STREQ(editors[0].lines[0].text, "") << "the code editor took nothing";
    EXPECT_EQ(editors[0].cursorColumn, 0);
    // Closed, the keys reach the editor again.
    typeKeys("x");
    runFrames(1);
    // The editor turns the typed x into a capital, whereas the prompt above kept "inc" as typed.
    EXPECT_STREQ(editors[0].lines[0].text, "X");
}

TEST_F(PromptWindow, ThePromptIsDrawnOverTheMessageLineAndGoesWithEscape) {
    showMessage(MessageKind::Error, "An error the prompt covers");
    runFrames(1);
    const Screen before = readScreen();
    const int redBefore = countColour(before, STRIP, rgba(255, 90, 80));
    // Without red here, the zero expected while the prompt is open would prove nothing.
    ASSERT_GT(redBefore, 0) << "the message shows in red";

    openPrompt("Find:", "ADD", nullptr);
    runFrames(1);
    const Screen open = readScreen();
    EXPECT_EQ(countColour(open, STRIP, rgba(255, 90, 80)), 0) << "the message is covered";
    // Half of the strip is 580 * 36 / 2 = 10440 pixels.
    EXPECT_GT(countColour(open, STRIP, rgba(0, 0, 0)), STRIP.w * STRIP.h / 2)
        << "the prompt's black field fills the strip";
    EXPECT_GT(countColour(open, STRIP, rgba(255, 255, 255)), 20) << "the typed text in white";
    EXPECT_GT(countColour(open, STRIP, rgba(150, 200, 255)), 20) << "the caption in its colour";

    pushKeyStroke(SDLK_ESCAPE);
    runFrames(1);
    EXPECT_FALSE(promptOpen());
    EXPECT_EQ(cpu.mode & MODE_PAUSE, 0) << "Escape closed the prompt only, it paused nothing";
    const Screen after = readScreen();
    EXPECT_EQ(countColour(after, STRIP, rgba(255, 90, 80)), redBefore) << "the message is back";
}

TEST_F(PromptWindow, PartialFramesShowThePromptAsAWholeFrameDoes) {
    // Redrawing only what changed relies on the back buffer still holding the previous picture.
    ASSERT_TRUE(windowKeepsPicture) << "the probe found the back buffer not kept under Xvfb";
    const auto compare = [&](const char *when) {
        frames = 10; // off the blink
        runFrames(2);
        // The back buffer has to be read before readScreen supplies the whole frame it is compared
        // with.
        const Screen partial = readBackBuffer();
        const Screen whole = readScreen();
        size_t differ = 0;
        for (size_t i = 0; i < whole.pixels.size(); i++)
            differ += ((partial.pixels[i] ^ whole.pixels[i]) & 0xFFFFFF00u) != 0 ? 1 : 0;
        EXPECT_EQ(differ, 0u) << when;
    };
    runFrames(2);
    openPrompt("Go to line:", nullptr, nullptr);
    // This key types and edits nothing; it only sends an event through the loop after the direct
    // call to openPrompt.
    pushKeyStroke(SDLK_UNKNOWN);
    compare("the prompt opened");
    typeKeys("123");
    compare("text typed");
    pushKeyStroke(SDLK_LEFT);
    compare("the caret moved");
    setPromptNote(MessageKind::Warning, "No line 123");
    pushKeyStroke(SDLK_UNKNOWN);
    compare("a note");
    // Puts the counter just before the blink for one frame; compare then sets it back to 10.
    frames = 59;
    runFrames(1);
    compare("the caret blinked");
    pushKeyStroke(SDLK_ESCAPE);
    compare("the prompt closed");
}

} // namespace
