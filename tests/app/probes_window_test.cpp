// Going back to the cause in the real window: F3 watches set from the code editor's line and
// from the memory view's byte, pausing the real worker at full speed with their message and
// marks; Shift+F6 running back to a breakpoint, a watch and the history's start; Ctrl+F6 on a
// byte; F12's line counts beside the code; F6 held down stepping back on every repeat.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "machine/debugger.h"
#include "machine/memory.h"
#include "tests/support/window_fixture.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

namespace {

using orlet_test::rgba;

constexpr uint32_t AMBER = rgba(255, 176, 0);

// A loop of 201 instructions, then a store to display A (line 5) and a halt.
const std::vector<std::string> STORE_AFTER_LOOP = {"MOV 100 R2",  "W: SUB R2 1",     "JNE W",
                                                   "MOV 0X2A R1", "MOV R1 [0XDF12]", "HLT"};

// 0 MOV 50 R3, 1 MOV 0 R1, 2 LOOP: INC R1, 3 the store, 4 CMP, 5 JNE, 6 HLT: 203 instructions.
const std::vector<std::string> STORE_LOOP = {
    "MOV 50 R3", "MOV 0 R1", "LOOP: INC R1", "MOV R1 [0X3000]", "CMP R1 R3", "JNE LOOP", "HLT"};

class ProbesWindow : public orlet_test::WindowTest {
  protected:
    // A key pressed and let go, as a keyboard sends it (function keys type no text), then a frame.
    void press(SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
        pushKeyStroke(key, modifiers);
        runFrames(1);
    }
    std::string message() {
        FrameLock lock;
        return messageLine;
    }
    void fullSpeedRun() {
        {
            FrameLock lock;
            cpu.mode = static_cast<uint8_t>(cpu.mode & ~(MODE_STEP | MODE_SECOND | MODE_FRAME));
        }
        if (!cpu_thread.joinable()) startCpuWorker();
        press(SDLK_F5);
        ASSERT_TRUE(runUntilStopped());
        runFrames(1); // the frame after a stop the worker made tells it
    }
    // The memory view focused, its caret on the byte at address.
    void memoryCaretTo(uint32_t address) {
        press(SDLK_TAB);
        FrameLock lock;
        const int32_t index = static_cast<int32_t>(address % 16);
        move_cursor(&editors[1], static_cast<int32_t>(address / 16),
                    10 + 3 * index + (index >= 8 ? 1 : 0), false, renderer);
    }
    uint32_t cycles() {
        FrameLock lock;
        return cpu.cycles;
    }
    uint8_t byteAt(uint32_t address) {
        FrameLock lock;
        return cpu.memory[address];
    }
    // Whether any pixel of the rectangle is amber.
    static bool amberIn(const orlet_test::Screen &screen, SDL_Rect r) {
        for (int y = r.y; y < r.y + r.h; y++)
            for (int x = r.x; x < r.x + r.w; x++)
                if (screen.at(x, y) == AMBER) return true;
        return false;
    }
};

// Code editor rows: 12-pixel glyphs in 13-pixel rows from y = 80 + 1; the pane ends at x 471.
SDL_Rect codeRightEdge(int line) {
    return {CODE_TEXT_X + 13 * 35 - 1, 80 + 1 + 13 * line, 12, 13};
}

TEST_F(ProbesWindow, AWatchSetOnTheCodeLinePausesTheWorkerAtFullSpeedRightAfterTheStore) {
    loadCode(STORE_AFTER_LOOP, 4);
    const orlet_test::Screen before = readScreen();
    press(SDLK_F3);
    EXPECT_EQ(message(), "Watching 0xDF12: the machine pauses when an instruction changes it");
    const orlet_test::Screen marked = readScreen();
    EXPECT_TRUE(amberIn(marked, codeRightEdge(4))) << "the watched line's tab";
    EXPECT_FALSE(amberIn(before, codeRightEdge(4)));
    EXPECT_FALSE(amberIn(marked, codeRightEdge(3)));
    fullSpeedRun();
    EXPECT_EQ(message(), "Line 5 changed 0xDF12 from 0x00 to 0x2A");
    {
        FrameLock lock;
        EXPECT_EQ(cpu.mode & MODE_STOPPED, MODE_PAUSE);
        EXPECT_EQ(cpu.cycles, 203u) << "paused right after the store, in front of the HLT";
        EXPECT_EQ(next_fetch(&cpu), 40u);
    }
    // F7 goes on to the HLT; F3 again clears the watch.
    press(SDLK_F7);
    ASSERT_TRUE(runUntilStopped());
    EXPECT_EQ(cycles(), 204u);
    press(SDLK_F3);
    EXPECT_EQ(message(), "No longer watching 0xDF12");
    EXPECT_FALSE(amberIn(readScreen(), codeRightEdge(4)));
    // A line that names no address says so.
    {
        FrameLock lock;
        move_cursor(&editors[0], 0, 0, false, renderer);
    }
    press(SDLK_F3);
    EXPECT_EQ(message(), "Line 1 names no address in brackets");
}

TEST_F(ProbesWindow, AWatchOnTheMemoryViewsByteIsFramedThereAndPausesTheMachine) {
    loadCode(STORE_LOOP);
    memoryCaretTo(0x3000);
    press(SDLK_F3);
    EXPECT_EQ(message(), "Watching 0x3000: the machine pauses when an instruction changes it");
    {
        FrameLock lock;
        EXPECT_TRUE(is_watched(&debugger, 0x3000));
    }
    press(SDLK_TAB);
    fullSpeedRun();
    EXPECT_EQ(message(), "Line 4 changed 0x3000 from 0x00 to 0x01");
    EXPECT_EQ(cycles(), 4u);
    // The memory view shows the dump round pc; the watched byte's row, when shown, is framed.
    memoryCaretTo(0x3000);
    runFrames(1);
    const orlet_test::Screen screen = readScreen();
    int row = -1;
    {
        FrameLock lock;
        row = static_cast<int>(0x300 - editors[1].scrollTop);
    }
    ASSERT_GE(row, 0);
    // 8-pixel glyphs in 9-pixel columns and rows from (MEMORY_PANE_AT.x + 2, 80 + 1); byte 0 at
    // column 10.
    const SDL_Rect frame = {MEMORY_PANE_AT.x + 2 + 10 * 9 - 1, 80 + 1 + 9 * row, 20, 9};
    EXPECT_TRUE(amberIn(screen, frame));
    const SDL_Rect nextByte = {MEMORY_PANE_AT.x + 2 + 13 * 9 + 1, 80 + 1 + 9 * row + 2, 14, 5};
    EXPECT_FALSE(amberIn(screen, nextByte));
}

TEST_F(ProbesWindow, ShiftF6RunsBackToABreakpointAWatchAndTheStart) {
    loadCode(STORE_LOOP, 3);
    fullSpeedRun();
    ASSERT_EQ(cycles(), 203u);
    press(SDLK_F2); // a breakpoint on the store
    press(SDLK_F6, KMOD_LSHIFT);
    EXPECT_EQ(message(), "Back at the breakpoint on line 4, 4 instructions back");
    EXPECT_EQ(byteAt(0x3000), 49);
    press(SDLK_F2);
    press(SDLK_F3); // the store's address watched: back to the change before
    press(SDLK_F6, KMOD_LSHIFT);
    EXPECT_EQ(message(), "Line 4 changed 0x3000 from 0x30 to 0x31, 4 instructions back; F7 runs "
                         "it again");
    EXPECT_EQ(byteAt(0x3000), 48);
    press(SDLK_F3);
    press(SDLK_F6, KMOD_LSHIFT);
    EXPECT_EQ(message(), "Back at the start of the history, line 1, 195 instructions back");
    EXPECT_EQ(cycles(), 0u);
    press(SDLK_F6, KMOD_LSHIFT);
    EXPECT_EQ(message(), "No earlier instruction in the history");
}

TEST_F(ProbesWindow, CtrlF6GoesBackToTheInstructionThatWroteTheByte) {
    loadCode(STORE_LOOP, 3);
    fullSpeedRun();
    press(SDLK_F6, KMOD_LCTRL);
    EXPECT_EQ(message(), "Line 4 wrote 0x32 to 0x3000, 4 instructions ago");
    EXPECT_EQ(byteAt(0x3000), 49);
    EXPECT_EQ(cycles(), 199u);
    memoryCaretTo(0x3001);
    press(SDLK_F6, KMOD_LCTRL);
    EXPECT_EQ(message(), "No instruction in the history wrote 0x3001");
    EXPECT_EQ(cycles(), 199u) << "nothing moved";
}

TEST_F(ProbesWindow, F12ShowsHowOftenEachLineRanAtTheRightOfTheCode) {
    loadCode(STORE_LOOP);
    const orlet_test::Screen plain = readScreen();
    press(SDLK_F12);
    EXPECT_EQ(message(), "Line counts on: how often each line ran since F5");
    fullSpeedRun();
    {
        FrameLock lock;
        EXPECT_EQ(slot_count(&debugger, &cpu, 2), 50u);
    }
    const orlet_test::Screen counted = readScreen();
    // Amber digits at the right of the loop's lines and of the lines run once, nothing left of
    // them: the code's own text keeps its place.
    const auto countArea = [](int line) {
        return SDL_Rect{CODE_PANE_AT.x + 410, CODE_PANE_AT.y + 3 + 13 * line, 46, 8};
    };
    for (int line = 0; line < 7; line++) {
        bool lit = false;
        const SDL_Rect r = countArea(line);
        for (int y = r.y; y < r.y + r.h && !lit; y++)
            for (int x = r.x; x < r.x + r.w && !lit; x++)
                lit = counted.at(x, y) == rgba(255, 208, 96);
        EXPECT_TRUE(lit) << "line " << line + 1 << " shows its count";
    }
    for (int y = 80; y < 80 + 13 * 7; y++)
        for (int x = 12; x < 300; x++)
            ASSERT_EQ(counted.at(x, y) == rgba(255, 208, 96), false) << x << ", " << y;
    // Off, the counts are gone.
    press(SDLK_F12);
    EXPECT_EQ(message(), "Line counts off");
    const orlet_test::Screen off = readScreen();
    for (int y = 80; y < 80 + 13 * 7; y++)
        for (int x = 12; x < 470; x++) {
            ASSERT_NE(off.at(x, y), rgba(255, 208, 96)) << x << ", " << y;
            ASSERT_NE(plain.at(x, y), rgba(255, 208, 96)) << x << ", " << y;
        }
    // F5 starts the counts over, and Ctrl+Escape clears them.
    press(SDLK_F12);
    press(SDLK_ESCAPE, KMOD_LCTRL);
    FrameLock lock;
    EXPECT_EQ(slot_count(&debugger, &cpu, 2), 0u);
}

TEST_F(ProbesWindow, HoldingF6StepsBackOnEveryRepeat) {
    loadCode(STORE_LOOP);
    fullSpeedRun();
    ASSERT_EQ(cycles(), 203u);
    // A held key: one key-down, then the repeats the keyboard sends, then one key-up.
    pushKey(SDLK_F6);
    for (int i = 0; i < 29; i++) {
        SDL_Event repeat{};
        repeat.type = SDL_KEYDOWN;
        repeat.key.windowID = SDL_GetWindowID(window);
        repeat.key.state = SDL_PRESSED;
        repeat.key.repeat = 1;
        repeat.key.keysym.sym = SDLK_F6;
        repeat.key.keysym.scancode = SDL_SCANCODE_F6;
        ASSERT_EQ(SDL_PushEvent(&repeat), 1);
        if (i % 10 == 0) runFrames(1);
    }
    SDL_Event up{};
    up.type = SDL_KEYUP;
    up.key.windowID = SDL_GetWindowID(window);
    up.key.state = SDL_RELEASED;
    up.key.keysym.sym = SDLK_F6;
    up.key.keysym.scancode = SDL_SCANCODE_F6;
    ASSERT_EQ(SDL_PushEvent(&up), 1);
    runFrames(2);
    EXPECT_EQ(cycles(), 173u);
}

} // namespace
