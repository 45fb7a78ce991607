// Key bindings seen in the real window under Xvfb: typed text, the execution highlight following
// pc, the focus frames, the status line and a switch click in a resized window.
#include "tests/support/window_fixture.h"

#include "devices/peripheraldata.h"
#include "devices/switches.h"
#include "ui/layout.h"

namespace {

using orlet_test::colourName;
using orlet_test::rgba;
using orlet_test::Screen;

// A glyph's pixel in any of the code editor's word colours (not the cyan caret's).
bool isGlyphInk(uint32_t c) {
    return (c >> 24) > 90 && (c >> 24) + ((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) > 350;
}

// Pixels inside (x, y, w, h) for which the test holds.
template <typename Test> int countPixels(const Screen &screen, SDL_Rect r, Test test) {
    int n = 0;
    for (int y = r.y; y < r.y + r.h; ++y) {
        for (int x = r.x; x < r.x + r.w; ++x) {
            n += test(screen.at(x, y)) ? 1 : 0;
        }
    }
    return n;
}

int countColour(const Screen &screen, SDL_Rect r, uint32_t colour) {
    return countPixels(screen, r, [colour](uint32_t c) { return c == colour; });
}

// Row `row` of the code pane (12-pixel glyphs, 13 pixels a row), the whole pane width.
SDL_Rect codeRow(int row) {
    return {CODE_TEXT_X, 80 + 2 + 13 * row, 458, 12};
}
// The half of memory-view row `row` (8-pixel glyphs, 9 pixels a row) that holds slot `slot`.
SDL_Rect memoryHalf(int row, int half) {
    return {MEMORY_PANE_AT.x + 90 + 224 * half, 80 + 2 + 9 * row, 212, 8};
}

class InputWindowTest : public orlet_test::WindowTest {
  protected:
    void typeLines(const std::vector<std::string> &lines) {
        for (size_t i = 0; i < lines.size(); ++i) {
            if (i > 0) {
                pushKey(SDLK_RETURN);
            }
            pushText(lines[i].c_str());
        }
        runFrames(1);
    }

    // The code-pane row and memory-view half that carry the highlight bar; -1 when none does.
    // A bar fills most of its row with the highlight colour, glyphs cover the rest.
    static int highlightedCodeRow(const Screen &screen) {
        int found = -1;
        for (int row = 0; row < 48; ++row) {
            const int n = countColour(screen, codeRow(row), rgba(EXECUTION_BAR));
            if (n > 458 * 12 / 2) {
                EXPECT_EQ(found, -1) << "two highlighted rows in the code pane";
                found = row;
            } else {
                EXPECT_EQ(n, 0) << "highlight colour leaks into code row " << row;
            }
        }
        return found;
    }
    static int highlightedSlot(const Screen &screen) {
        int found = -1;
        for (int row = 0; row < 70; ++row) {
            for (int half = 0; half < 2; ++half) {
                const int n = countColour(screen, memoryHalf(row, half), rgba(EXECUTION_BAR));
                if (n > 212 * 8 / 4) {
                    EXPECT_EQ(found, -1) << "two highlighted slots in the memory view";
                    found = row * 2 + half;
                }
            }
        }
        return found;
    }
};

TEST_F(InputWindowTest, TypedTextAppearsInTheCodePane) {
    const SDL_Rect firstCells{CODE_TEXT_X, 81, 3 * 13, 13};
    const SDL_Rect nextCells{CODE_TEXT_X + 3 * 13, 81, 3 * 13, 13};
    Screen before = readScreen();
    EXPECT_EQ(countPixels(before, firstCells, isGlyphInk), 0) << "the new editor is empty";

    pushText("hlt");
    runFrames(1);
    EXPECT_STREQ(editors[0].lines[0].text, "HLT");
    Screen after = readScreen();
    EXPECT_GT(countPixels(after, firstCells, isGlyphInk), 30) << "no glyphs drawn for HLT";
    EXPECT_EQ(countPixels(after, nextCells, isGlyphInk), 0) << "glyphs past the typed text";
}

// The highlight bar follows pc in both panes, one instruction per run request at STP and one
// per frame at FRM; blank and comment lines shift the code-pane bar but not the memory bar.
TEST_F(InputWindowTest, HighlightFollowsPcInBothPanes) {
    struct Case {
        const char *name;
        int speedPresses; // F8 presses from SEC
        bool pressF7EachStep;
    };
    const Case cases[] = {{"STP", 3, true}, {"FRM", 1, false}};
    typeLines({"; three steps", "nop", "", "nop", "nop", "hlt"});
    const int sourceLineOfSlot[] = {1, 3, 4, 5};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        pushKey(SDLK_ESCAPE, KMOD_LCTRL); // halted at SEC
        for (int i = 0; i < c.speedPresses; ++i) {
            pushKey(SDLK_F8);
        }
        pushKey(SDLK_F5);
        runFrames(1); // this frame's step runs slot 0
        for (uint32_t slot = 1; slot <= 3; ++slot) {
            ASSERT_EQ(cpu.pc, 8 * slot);
            Screen screen = readScreen();
            EXPECT_EQ(highlightedCodeRow(screen), sourceLineOfSlot[slot]) << "pc " << cpu.pc;
            EXPECT_EQ(highlightedSlot(screen), static_cast<int>(slot)) << "pc " << cpu.pc;
            if (c.pressF7EachStep) {
                EXPECT_EQ(cpu.mode & MODE_PAUSE, MODE_PAUSE) << "one step per run request";
                pushKey(SDLK_F7);
            }
            runFrames(1);
        }
        // Slot 3 held HLT: the machine stopped with pc on the slot after it.
        EXPECT_EQ(cpu.mode & MODE_HALT, MODE_HALT);
    }
}

TEST_F(InputWindowTest, TabMovesTheFocusFrame) {
    // Points on the left edges of the two frames, 6 pixels wide around each pane.
    const int y = 300;
    Screen start = readScreen();
    EXPECT_EQ(start.at(CODE_PANE_AT.x - 3, y), rgba(CODE_FOCUS))
        << colourName(start.at(CODE_PANE_AT.x - 3, y));
    EXPECT_EQ(start.at(735, y), rgba(WINDOW_BACKGROUND)) << colourName(start.at(735, y));

    pushKey(SDLK_TAB);
    runFrames(1);
    Screen memory = readScreen();
    EXPECT_EQ(memory.at(CODE_PANE_AT.x - 3, y), rgba(WINDOW_BACKGROUND))
        << colourName(memory.at(CODE_PANE_AT.x - 3, y));
    EXPECT_EQ(memory.at(735, y), rgba(MEMORY_FOCUS)) << colourName(memory.at(735, y));

    pushKey(SDLK_TAB);
    runFrames(1);
    Screen back = readScreen();
    EXPECT_EQ(back.at(CODE_PANE_AT.x - 3, y), rgba(CODE_FOCUS))
        << colourName(back.at(CODE_PANE_AT.x - 3, y));
    EXPECT_EQ(back.at(735, y), rgba(WINDOW_BACKGROUND)) << colourName(back.at(735, y));
}

// The status line (204 x 17 at (100, 46)) shows the speed in its last three cells: each F8
// press changes only those, and four presses bring the first picture back.
TEST_F(InputWindowTest, StatusLineShowsTheSpeedChosenWithF8) {
    auto statusLine = [](const Screen &screen) {
        std::vector<uint32_t> pixels;
        for (int y = 46; y < 46 + 17; ++y) {
            for (int x = 100; x < 100 + 204; ++x) {
                pixels.push_back(screen.at(x, y));
            }
        }
        return pixels;
    };
    auto differsOnlyInSpeed = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
        bool speedDiffers = false;
        for (size_t i = 0; i < a.size(); ++i) {
            const int x = static_cast<int>(i % 204);
            if (a[i] != b[i]) {
                if (x < 9 * 17) {
                    return false;
                }
                speedDiffers = true;
            }
        }
        return speedDiffers;
    };
    std::vector<std::vector<uint32_t>> pictures{statusLine(readScreen())}; // SEC
    for (int press = 1; press <= 4; ++press) {
        pushKey(SDLK_F8);
        runFrames(1);
        pictures.push_back(statusLine(readScreen()));
    }
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND);
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(differsOnlyInSpeed(pictures[i - 1], pictures[i]))
            << "press " << i << " must change the speed word and nothing else";
    }
    EXPECT_TRUE(differsOnlyInSpeed(pictures[1], pictures[3])) << "FRM and STP look alike";
    EXPECT_EQ(pictures[4], pictures[0]) << "four presses return to SEC";
}

// The canvas keeps its shape in a resized window, scaled and centred, and a click lands on the
// switch drawn under the pointer.
TEST_F(InputWindowTest, ClickInAResizedWindowFlipsTheSwitchUnderThePointer) {
    runFrames(1);
    ASSERT_EQ(switchesA.state, 3);
    pushClick(SWITCHES_AT[0].x + 10, SWITCHES_AT[0].y + 10); // switch 0 of bank A at full size
    runFrames(1);
    EXPECT_EQ(switchesA.state, 2);
    pushClick(SWITCHES_AT[0].x + SWITCHES_W / 4, SWITCHES_AT[0].y + 10,
              SDL_BUTTON_RIGHT); // the gap between switches 0 and 1
    runFrames(1);
    EXPECT_EQ(switchesA.state, 2);

    pushResize(640, 360);
    runFrames(2);
    Screen half = readScreen();
    ASSERT_EQ(half.w, 640);
    ASSERT_EQ(half.h, 360);
    EXPECT_EQ(half.at((CODE_PANE_AT.x - 3) / 2, 150), rgba(CODE_FOCUS))
        << "the code pane's frame, scaled to the window: "
        << colourName(half.at((CODE_PANE_AT.x - 3) / 2, 150));

    pushClick((SWITCHES_AT[0].x + 10) / 2, (SWITCHES_AT[0].y + 10) / 2,
              SDL_BUTTON_MIDDLE); // switch 0 of bank A
    runFrames(1);
    EXPECT_EQ(switchesA.state, 3);
    // The bottom right corner of switch 15 of bank A.
    pushClick((SWITCHES_AT[0].x + 4 * (SWITCHES_W / 4) - 1) / 2,
              (SWITCHES_AT[0].y + SWITCHES_H - 1) / 2);
    runFrames(1);
    EXPECT_EQ(switchesA.state, 0x8003);

    // Wider than the canvas's shape: it is centred, with bars 160 pixels wide on both sides.
    pushResize(1600, 720);
    runFrames(2);
    pushClick(160 + SWITCHES_AT[0].x + 10, SWITCHES_AT[0].y + 10);
    runFrames(1);
    EXPECT_EQ(switchesA.state, 0x8002);
    EXPECT_EQ(switchesB.state, 3);
    EXPECT_EQ(switchesC.state, 3);
    EXPECT_EQ(switchesD.state, 3);
}

} // namespace
