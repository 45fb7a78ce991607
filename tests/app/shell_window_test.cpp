// The window program after its real start-up, in a private X server: what the window shows, the
// frame pieces and the UI-side stepping rule, the glyph atlases and the status panels, the
// refresh of the memory view, resizing and the shutdown.
#include <SDL_opengl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "devices/peripheraldata.h"
#include "devices/sevenseg.h"
#include "devices/switches.h"
#include "machine/core.h"
#include "machine/memory.h"
#include "tests/support/window_fixture.h"
#include "ui/cpustatusui.h"
#include "ui/font.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

namespace {

using orlet_test::colourName;
using orlet_test::rgba;
using orlet_test::Screen;

constexpr uint32_t WHITE = rgba(255, 255, 255);
constexpr uint32_t BLACK = rgba(0, 0, 0);

class ShellWindow : public orlet_test::WindowTest {
  protected:
    // The picture one glyph of atlas leaves in a size x size cell over the given background:
    // the glyph drawn on its own, as the panels draw it.
    std::vector<uint32_t> glyphCell(const GlyphAtlas &atlas, char character, uint32_t background) {
        const int s = atlas.size;
        SDL_Texture *scratch =
            SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGBA8888, SDL_TEXTUREACCESS_TARGET, s, s);
        EXPECT_NE(scratch, nullptr) << SDL_GetError();
        SDL_SetRenderTarget(renderer, scratch);
        SDL_SetRenderDrawColor(renderer, background >> 24, (background >> 16) & 0xFF,
                               (background >> 8) & 0xFF, 255);
        SDL_RenderClear(renderer);
        SDL_Texture *glyph = atlas.textures[static_cast<uint8_t>(character)];
        if (glyph != nullptr) {
            SDL_Rect cell = {0, 0, s, s};
            SDL_RenderCopy(renderer, glyph, nullptr, &cell);
        }
        SDL_SetRenderTarget(renderer, nullptr);
        std::vector<uint32_t> pixels = texturePixels(scratch);
        SDL_DestroyTexture(scratch);
        return pixels;
    }

    // Checks that the size x size cell at (x, y) of an image of width w holds exactly the glyph.
    void expectGlyphAt(const std::vector<uint32_t> &image, int w, int x, int y,
                       const GlyphAtlas &atlas, char character, uint32_t background,
                       const std::string &where) {
        std::vector<uint32_t> cell = glyphCell(atlas, character, background);
        const int s = atlas.size;
        int lit = 0;
        for (int cy = 0; cy < s; cy++) {
            for (int cx = 0; cx < s; cx++) {
                uint32_t got = image[size_t(y + cy) * w + x + cx];
                uint32_t want = cell[size_t(cy) * s + cx];
                if (want == WHITE) lit++;
                if (got != want) {
                    ADD_FAILURE() << where << ": glyph '" << character << "' differs at (" << cx
                                  << ", " << cy << ") of its cell: " << colourName(got)
                                  << " instead of " << colourName(want);
                    return;
                }
            }
        }
        if (character != ' ') {
            EXPECT_GT(lit, 0) << where << ": glyph '" << character << "' has no lit pixel";
        }
    }

    // Checks the status line texture against the text, cell by cell, pen advancing by S + 1.
    void expectStatusLine(const char *text) {
        SCOPED_TRACE(text);
        SDL_Point size = textureSize(cpuStateTexture);
        ASSERT_EQ(size.x, 204);
        ASSERT_EQ(size.y, 17);
        std::vector<uint32_t> pixels = texturePixels(cpuStateTexture);
        for (int i = 0; text[i] != 0; i++)
            expectGlyphAt(pixels, size.x, i * 17, 0, fonts[0], text[i], rgba(TILE_PANEL),
                          "status line character " + std::to_string(i));
        // The column between two cells and the bottom row stay panel grey.
        for (int y = 0; y < 17; y++)
            EXPECT_EQ(pixels[size_t(y) * size.x + 16], rgba(TILE_PANEL));
        for (int x = 0; x < 204; x++)
            EXPECT_EQ(pixels[size_t(16) * size.x + x], rgba(TILE_PANEL));
    }

    // Checks that the screen shows the texture's pixels at logical position (x, y).
    void expectTextureOnScreen(const Screen &screen, SDL_Texture *texture, int x, int y,
                               const char *what) {
        SDL_Point size = textureSize(texture);
        ASSERT_GT(size.x, 0) << what << " does not exist";
        std::vector<uint32_t> pixels = texturePixels(texture);
        for (int ty = 0; ty < size.y; ty++) {
            for (int tx = 0; tx < size.x; tx++) {
                uint32_t got = screen.at(x + tx, y + ty);
                uint32_t want = pixels[size_t(ty) * size.x + tx];
                if (got != want) {
                    FAIL() << what << " pixel (" << tx << ", " << ty << ") shows "
                           << colourName(got) << " on screen instead of " << colourName(want);
                }
            }
        }
    }

    // A program of raw slots at address 0.
    void loadSlots(const std::vector<uint8_t> &bytes, uint8_t mode) {
        FrameLock lock;
        for (size_t i = 0; i < bytes.size(); i++)
            cpu.memory[i] = bytes[i];
        cpu.programSize = static_cast<uint32_t>((bytes.size() + 7) / 8 * 8);
        cpu.pc = 0;
        cpu.mode = mode;
    }
};

TEST_F(ShellWindow, StartsHaltedAtSecondSpeedWithAnEmptyProgram) {
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_SECOND);
    EXPECT_EQ(cpu.pc, 0u);
    EXPECT_EQ(cpu.programSize, 0u);
    EXPECT_EQ(running.load(), 1);
    EXPECT_EQ(activeEditorIndex, 0);
    // The start-up assembly refreshed everything: the memory view holds the whole dump.
    EXPECT_EQ(editors[1].lineCount, 131070);
    EXPECT_STREQ(editors[1].lines[0].text,
                 "0000000   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
    EXPECT_STREQ(editors[1].lines[131069].text,
                 "01fffd0   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
    int w = 0;
    int h = 0;
    SDL_GetWindowSize(window, &w, &h);
    EXPECT_EQ(w, 1280);
    EXPECT_EQ(h, 720);
    EXPECT_STREQ(SDL_GetWindowTitle(window), "Orlet simulator");
    EXPECT_NE(SDL_GetWindowFlags(window) & SDL_WINDOW_RESIZABLE, 0u);
    SDL_RendererInfo info;
    ASSERT_EQ(SDL_GetRendererInfo(renderer, &info), 0);
    EXPECT_STREQ(info.name, "opengl");
    EXPECT_EQ(info.flags & SDL_RENDERER_PRESENTVSYNC, 0u);
    int lw = 0;
    int lh = 0;
    SDL_RenderGetLogicalSize(renderer, &lw, &lh);
    EXPECT_EQ(lw, 1280);
    EXPECT_EQ(lh, 720);
    ASSERT_NE(SDL_GetCurrentAudioDriver(), nullptr);
    EXPECT_STREQ(SDL_GetCurrentAudioDriver(), "dummy");
}

TEST_F(ShellWindow, StatusLineReadsHaltOnceSecondAfterStartUp) {
    expectStatusLine("HLT ONCE SEC");
    runFrames(1);
    Screen screen = readScreen();
    ASSERT_EQ(screen.w, 1280);
    ASSERT_EQ(screen.h, 720);
    expectTextureOnScreen(screen, cpuStateTexture, 100, 46, "the status line");
    // Right of it and below it lies the window's background.
    EXPECT_EQ(screen.at(100 + 204, 50), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(304, 50));
    EXPECT_EQ(screen.at(150, 46 + 17), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(150, 63));
}

TEST_F(ShellWindow, TileRowShowsNamesAndValuesAtTheTop) {
    SDL_Point size = textureSize(cpuStatsTexture);
    ASSERT_EQ(size.x, 1265);
    ASSERT_EQ(size.y, 35);
    std::vector<uint32_t> tiles = texturePixels(cpuStatsTexture);
    // Tile outlines are white, their inside panel grey.
    for (int i = 0; i < 23; i++) {
        EXPECT_EQ(tiles[size_t(17) * size.x + i * 55], WHITE) << "left edge of tile " << i;
        EXPECT_EQ(tiles[size_t(0) * size.x + i * 55 + 27], WHITE) << "top edge of tile " << i;
        EXPECT_EQ(tiles[size_t(34) * size.x + i * 55 + 27], WHITE) << "bottom edge of tile " << i;
        EXPECT_EQ(tiles[size_t(2) * size.x + i * 55 + 2], rgba(TILE_PANEL))
            << "inside of tile " << i;
    }
    // Names in 12-pixel glyphs touching each other, values in 8-pixel glyphs at y = 20.
    const char *mode = "MODE";
    for (int c = 0; c < 4; c++)
        expectGlyphAt(tiles, size.x, 3 * 55 + 4 + c * 12, 4, fonts[1], mode[c], rgba(TILE_PANEL),
                      "MODE tile name");
    expectGlyphAt(tiles, size.x, 3 * 55 + 4, 20, fonts[2], '3', rgba(TILE_PANEL),
                  "MODE tile value");
    expectGlyphAt(tiles, size.x, 3 * 55 + 4 + 8, 20, fonts[2], '4', rgba(TILE_PANEL),
                  "MODE tile value");
    expectGlyphAt(tiles, size.x, 22 * 55 + 4, 4, fonts[1], 'R', rgba(TILE_PANEL), "R17 tile name");
    expectGlyphAt(tiles, size.x, 22 * 55 + 4 + 12, 4, fonts[1], '1', rgba(TILE_PANEL),
                  "R17 tile name");
    expectGlyphAt(tiles, size.x, 22 * 55 + 4 + 24, 4, fonts[1], '7', rgba(TILE_PANEL),
                  "R17 tile name");
    expectGlyphAt(tiles, size.x, 22 * 55 + 4, 20, fonts[2], '0', rgba(TILE_PANEL),
                  "R17 tile value");

    runFrames(1);
    Screen screen = readScreen();
    expectTextureOnScreen(screen, cpuStatsTexture, 9, 0, "the tile row");
    EXPECT_EQ(screen.at(4, 10), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(4, 10));
}

TEST_F(ShellWindow, TilesFollowTheMachineAfterARefresh) {
    {
        FrameLock lock;
        cpu.regs[0] = 255;
        cpu.cycles = 1234567; // wider than its tile: shown in the short form that fits
        updateState(false);
    }
    std::vector<uint32_t> tiles = texturePixels(cpuStatsTexture);
    const int w = 1265;
    expectGlyphAt(tiles, w, 5 * 55 + 4, 20, fonts[2], '2', rgba(TILE_PANEL), "R0 value 255");
    expectGlyphAt(tiles, w, 5 * 55 + 4 + 8, 20, fonts[2], '5', rgba(TILE_PANEL), "R0 value 255");
    expectGlyphAt(tiles, w, 5 * 55 + 4 + 16, 20, fonts[2], '5', rgba(TILE_PANEL), "R0 value 255");
    const char *shortForm = "1.23M";
    for (int i = 0; i < 5; i++)
        expectGlyphAt(tiles, w, 4 * 55 + 4 + i * 8, 20, fonts[2], shortForm[i], rgba(TILE_PANEL),
                      "CYCL value 1.23M");
}

TEST_F(ShellWindow, FramebufferIsABlackSquareOnTheBackground) {
    runFrames(1);
    Screen screen = readScreen();
    for (int y = 50; y < 210; y += 9)
        for (int x = FRAMEBUFFER_AT.x; x < FRAMEBUFFER_AT.x + 160; x += 9)
            ASSERT_EQ(screen.at(x, y), BLACK)
                << "(" << x << ", " << y << ") shows " << colourName(screen.at(x, y));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x + 159, 209), BLACK);
    EXPECT_EQ(screen.at(529, 100), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(529, 100));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x + 160, 100), rgba(WINDOW_BACKGROUND))
        << colourName(screen.at(FRAMEBUFFER_AT.x + 160, 100));
    EXPECT_EQ(screen.at(600, 49), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(600, 49));
    EXPECT_EQ(screen.at(600, 210), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(600, 210));
    EXPECT_EQ(screen.at(400, 40), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(400, 40));
    EXPECT_EQ(screen.at(1000, 50), rgba(WINDOW_BACKGROUND)) << colourName(screen.at(1000, 50));
}

TEST_F(ShellWindow, PixelStoresShowAfterTheNextFrameUpload) {
    {
        FrameLock lock;
        write_mem(&cpu, 0xEF00 + 160 * 1 + 0, 0xE0);     // (0, 1) red
        write_mem(&cpu, 0xEF00 + 160 * 159 + 159, 0xFF); // bottom right, near white
        write_mem(&cpu, 0xEF00 + 160 * 80 + 40, 0x03);
        write_mem(&cpu, 0xEF00 + 160 * 80 + 40, 0x1C); // the second store wins
    }
    EXPECT_EQ(gpuSurfDirty, 1);
    runFrames(1);
    EXPECT_EQ(gpuSurfDirty, 0) << "the frame did not upload the picture";
    Screen screen = readScreen();
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y + 1), rgba(252, 0, 0))
        << colourName(screen.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y + 1));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x + 159, 209), rgba(252, 252, 255))
        << colourName(screen.at(FRAMEBUFFER_AT.x + 159, 209));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x + 40, FRAMEBUFFER_AT.y + 80), rgba(0, 252, 0))
        << colourName(screen.at(FRAMEBUFFER_AT.x + 40, FRAMEBUFFER_AT.y + 80));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y), BLACK)
        << colourName(screen.at(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y));
    EXPECT_EQ(screen.at(FRAMEBUFFER_AT.x + 1, 51), BLACK)
        << colourName(screen.at(FRAMEBUFFER_AT.x + 1, 51));
}

// The frame holds cpu_mutex only while it queues its drawing: SDL's render batching keeps the
// commands until the flush that the present brings, after the release, so the worker never
// waits for the rasterizer. Read straight from the window's OpenGL back buffer (which SDL's own
// read would flush first), a frame queued under the lock has not reached it yet; the flush
// puts it there. With batching off, the drawing would land at once, under the lock.
TEST_F(ShellWindow, FrameDrawnUnderTheLockReachesTheWindowOnlyAfterTheRelease) {
    using ReadPixels = void(APIENTRY *)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void *);
    const auto readPixels = reinterpret_cast<ReadPixels>(SDL_GL_GetProcAddress("glReadPixels"));
    ASSERT_NE(readPixels, nullptr) << SDL_GetError();
    int w = 0;
    int h = 0;
    SDL_GetRendererOutputSize(renderer, &w, &h);
    // A window pixel only the frame's clear covers, read in OpenGL's bottom-up rows.
    const SDL_Point probe = {3, SCREEN_HEIGHT - 4};
    auto backBuffer = [&]() {
        uint8_t p[4] = {0, 0, 0, 0};
        readPixels(probe.x, h - 1 - probe.y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p);
        return rgba(p[0], p[1], p[2], p[3]);
    };
    const uint32_t MARK = rgba(200, 10, 100);
    runFrames(1); // the first frame after start-up; the next one draws because of the mark
    SDL_SetRenderDrawColor(renderer, 200, 10, 100, 255);
    SDL_RenderClear(renderer);
    SDL_RenderFlush(renderer);
    ASSERT_EQ(backBuffer(), MARK) << "the probe does not read the window's back buffer";

    {
        FrameLock lock;
        ASSERT_TRUE(composeChangedFrame(true, true));
        EXPECT_EQ(backBuffer(), MARK)
            << "the frame was rasterized while cpu_mutex was held (is SDL's render batching "
               "off?); it shows "
            << colourName(backBuffer());
    }
    SDL_RenderFlush(renderer);
    EXPECT_EQ(backBuffer(), rgba(WINDOW_BACKGROUND))
        << "the queued frame never reached the window; it shows " << colourName(backBuffer());
    presentFrame();
}

// The number of pixels where two window pictures differ in colour, and the first of them.
struct PictureDifference {
    size_t count = 0;
    size_t first = 0;
};
PictureDifference compareColours(const Screen &a, const Screen &b) {
    PictureDifference difference;
    for (size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); i++)
        if (((a.pixels[i] ^ b.pixels[i]) & 0xFFFFFF00u) != 0 && difference.count++ == 0)
            difference.first = i;
    return difference;
}

// Paints a rectangle into the window's back buffer behind the program's back, as a driver that
// lost the picture would leave garbage; the next frame draws over it or leaves it.
constexpr uint32_t SCRIBBLE = rgba(255, 0, 255);
void scribble(const SDL_Rect &where) {
    FrameLock lock;
    SDL_SetRenderDrawColor(renderer, 255, 0, 255, 255);
    SDL_RenderFillRect(renderer, &where);
}

// Under Xvfb the window keeps its picture across a present (Mesa's software rasterizer copies
// the back buffer out), so the frame loop redraws only what changed. After each change a user
// can make (the machine running, typing, a selection, focus, a breakpoint, a device, a message,
// the framebuffer, the caret's blink, the help screen), the picture the partial frames left in
// the window equals, pixel for pixel, the whole frame drawn anew.
TEST_F(ShellWindow, PartialFramesAfterEachChangeEqualTheWholeFrame) {
    ASSERT_TRUE(windowKeepsPicture) << "the probe found the back buffer not kept under Xvfb";
    {
        FrameLock lock;
        const char *source = "; COUNT\nLOOP: INC R1\nINC R2\nINC [0x60]\nJMP LOOP\n";
        fill_editor_from_string(&editors[0], source, 0, true, renderer);
    }
    pushKey(SDLK_F5);
    runFrames(2);
    const auto setMode = [](uint8_t mode) {
        FrameLock lock;
        cpu.mode = mode;
    };
    // An event the program ignores: the frame after it is drawn, as after any event.
    const auto pushNothing = [] {
        SDL_Event event{};
        event.type = SDL_USEREVENT;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    };
    struct Stage {
        const char *what;
        std::function<void()> change;
    };
    const Stage stages[] = {
        {"the machine running at frame speed",
         [&] {
             setMode(MODE_FRAME);
             runFrames(7);
         }},
        {"the memory view scrolled down and back while the machine stores",
         [&] {
             pushKey(SDLK_TAB);
             runFrames(1);
             pushKey(SDLK_PAGEDOWN);
             runFrames(1);
             setMode(MODE_FRAME);
             runFrames(4);
             pushKey(SDLK_PAGEUP);
             runFrames(4);
             pushKey(SDLK_TAB);
         }},
        {"a character typed", [&] { pushText("Q"); }},
        {"the caret moved down", [&] { pushKey(SDLK_DOWN); }},
        {"a line added", [&] { pushKey(SDLK_RETURN); }},
        {"a selection stretched", [&] { pushKey(SDLK_DOWN, KMOD_SHIFT); }},
        {"the selection ended", [&] { pushKey(SDLK_LEFT); }},
        {"a click, a drag selecting and the wheel",
         [&] {
             pushClick(60, 100);
             pushDrag(30, 87);
             runFrames(1);
             pushRelease(30, 87);
             pushWheel(200, 300, -1);
             runFrames(1);
             pushWheel(200, 300, 1);
         }},
        {"a click in the memory view and one back",
         [&] {
             pushClick(800, 200);
             pushRelease(800, 200);
             runFrames(1);
             pushClick(40, 87);
             pushRelease(40, 87);
         }},
        {"the focus on the memory view", [&] { pushKey(SDLK_TAB); }},
        {"the focus back and a breakpoint",
         [&] {
             pushKey(SDLK_TAB);
             runFrames(1);
             pushKey(SDLK_F2);
         }},
        {"line counts on while the machine runs",
         [&] {
             pushKey(SDLK_F12);
             setMode(MODE_FRAME);
             runFrames(5);
         }},
        {"a watch on the code line's address, hit by the running machine",
         [&] {
             {
                 FrameLock lock;
                 for (int32_t line = 0; line < editors[0].lineCount; line++)
                     if (strstr(editors[0].lines[line].text, "[0x60]") != nullptr)
                         move_cursor(&editors[0], line, 0, false, renderer);
             }
             pushKey(SDLK_F3);
             setMode(MODE_FRAME);
             runFrames(4);
         }},
        {"the watch cleared from the memory view, the counts off",
         [&] {
             pushKey(SDLK_TAB);
             runFrames(1);
             {
                 FrameLock lock;
                 move_cursor(&editors[1], 6, 10, false, renderer);
             }
             pushKey(SDLK_F3);
             runFrames(1);
             pushKey(SDLK_TAB);
             pushKey(SDLK_F12);
         }},
        {"a display and a switch bank changed by the running machine",
         [&] {
             {
                 FrameLock lock;
                 allDisplays[2]->value = 0x5B;
                 allSwitchBanks[1]->state = 0x0F0F;
                 cpu.mode = MODE_FRAME;
             }
             runFrames(1);
         }},
        {"a message",
         [&] {
             showMessage(MessageKind::Warning, "a warning to show");
             pushNothing();
         }},
        {"the framebuffer painted",
         [&] {
             FrameLock lock;
             auto *pixels = static_cast<uint32_t *>(gpuSurf->pixels);
             for (int i = 0; i < 160 * 40; i++)
                 pixels[i] = 0xFF8000FF;
             gpuSurfDirty = 1;
         }},
        {"the caret blinking off",
         [&] {
             frames = 59;
             pushNothing();
         }},
        {"the help screen", [&] { pushKey(SDLK_F1); }},
        {"the machine running under the help screen",
         [&] {
             setMode(MODE_FRAME);
             runFrames(3);
         }},
        {"the help screen gone", [&] { pushKey(SDLK_F1); }},
        {"the machine running again",
         [&] {
             setMode(MODE_FRAME);
             runFrames(3);
         }},
        {"the message gone",
         [&] {
             clearMessage();
             pushNothing();
         }},
    };
    for (const Stage &stage : stages) {
        stage.change();
        // Stopped, the next frames show the machine as it is (the first may still show the
        // refresh the step left); frames is kept off the blink.
        setMode(cpu.mode | MODE_PAUSE);
        runFrames(1);
        frames = 10;
        runFrames(2);
        const Screen partial = readBackBuffer();
        const Screen whole = readScreen();
        ASSERT_EQ(whole.w, SCREEN_WIDTH);
        ASSERT_EQ(whole.h, SCREEN_HEIGHT);
        ASSERT_EQ(partial.pixels.size(), whole.pixels.size());
        const PictureDifference difference = compareColours(partial, whole);
        EXPECT_EQ(difference.count, 0u)
            << "after " << stage.what << ", first at (" << difference.first % SCREEN_WIDTH << ", "
            << difference.first / SCREEN_WIDTH << "): partial frames "
            << colourName(partial.pixels[difference.first]) << ", whole frame "
            << colourName(whole.pixels[difference.first]);
    }
}

// A frame of the frame loop builds on the picture in the window only where that is safe: where
// the back buffer is kept and nothing may have spoiled it, the background a running machine
// does not change is left as it is (a scribble there stays); where the buffer is not kept, after
// a window event (an expose), after a resize and for a forced frame, the frame is drawn whole
// (the scribble is gone) and shows the machine as a whole redraw does.
TEST_F(ShellWindow, FramesDrawWholeWhereThePictureInTheWindowCannotBeTrusted) {
    ASSERT_TRUE(windowKeepsPicture) << "the probe found the back buffer not kept under Xvfb";
    {
        FrameLock lock;
        fill_editor_from_string(&editors[0], "LOOP: INC R1\nJMP LOOP\n", 0, true, renderer);
    }
    pushKey(SDLK_F5);
    runFrames(2);
    // Bottom right, below the memory view: background that no frame at FRM changes.
    const SDL_Rect corner = {1250, 700, 20, 12};
    const auto scribbleShows = [&] {
        const Screen now = readBackBuffer();
        return now.at(corner.x + 5, corner.y + 5) == SCRIBBLE;
    };
    const auto pushExposed = [] {
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(window);
        event.window.event = SDL_WINDOWEVENT_EXPOSED;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    };
    struct Case {
        const char *what;
        std::function<void()> before; // runs after the scribble, before the frame
        bool scribbleStays;
    };
    const Case cases[] = {
        {"a frame at FRM in a window that keeps its picture", [] {}, true},
        {"a frame after an expose", pushExposed, false},
        {"a frame where the buffer is not kept", [] { windowKeepsPicture = false; }, false},
        {"a forced frame",
         [] {
             {
                 FrameLock lock;
                 composeChangedFrame(true, true);
             }
             presentFrame();
         },
         false},
    };
    for (const Case &test : cases) {
        {
            FrameLock lock;
            cpu.mode = MODE_FRAME;
        }
        runFrames(1);
        scribble(corner);
        test.before();
        const uint32_t cycles = cpu.cycles;
        runFrames(1);
        EXPECT_EQ(cpu.cycles, cycles + 1) << test.what;
        windowKeepsPicture = true;
        EXPECT_EQ(scribbleShows(), test.scribbleStays) << test.what;
        // Outside the scribble, the picture is the machine as it is now.
        {
            FrameLock lock;
            cpu.mode |= MODE_PAUSE;
        }
        runFrames(3); // the first may still show the refresh the last step left
        const Screen partial = readBackBuffer();
        const Screen whole = readScreen();
        size_t differing = 0;
        for (int y = 0; y < whole.h; y++)
            for (int x = 0; x < whole.w; x++) {
                SDL_Point at = {x, y};
                if (SDL_PointInRect(&at, &corner)) continue;
                if (((partial.at(x, y) ^ whole.at(x, y)) & 0xFFFFFF00u) != 0) differing++;
            }
        EXPECT_EQ(differing, 0u) << test.what;
    }
}

// A window resized to another size than the canvas gets whole frames, scaled: the letterbox
// bars are drawn too, and a scribble anywhere is gone after the next frame.
TEST_F(ShellWindow, FramesInAScaledWindowAreDrawnWhole) {
    pushResize(960, 540);
    runFrames(2);
    scribble({0, 0, 1280, 720});
    {
        FrameLock lock;
        cpu.mode = MODE_FRAME;
    }
    runFrames(1);
    const Screen partial = readBackBuffer();
    ASSERT_GT(partial.pixels.size(), 0u);
    for (size_t i = 0; i < partial.pixels.size(); i++)
        ASSERT_NE(partial.pixels[i], SCRIBBLE) << "at pixel " << i;
}

TEST_F(ShellWindow, EachFrameCountsAndTheCaretBlinksEverySixtyFrames) {
    runFrames(59);
    EXPECT_EQ(frames, 59u);
    EXPECT_EQ(cursor, 1);
    runFrames(1);
    EXPECT_EQ(cursor, 0);
    runFrames(59);
    EXPECT_EQ(cursor, 0);
    runFrames(1);
    EXPECT_EQ(frames, 120u);
    EXPECT_EQ(cursor, 1);
}

TEST_F(ShellWindow, FramesWrapPastTheLargestCount) {
    frames = 0xFFFFFFFEu;
    runFrames(1);
    EXPECT_EQ(frames, 0xFFFFFFFFu);
    EXPECT_EQ(cursor, 1) << "4294967295 is no multiple of 60";
    // At second speed the wrapped count 0 is a multiple of 60: the UI thread steps.
    loadSlots({}, MODE_SECOND);
    runFrames(1);
    EXPECT_EQ(frames, 0u);
    EXPECT_EQ(cursor, 0);
    EXPECT_EQ(cpu.cycles, 1u);
    runFrames(59);
    EXPECT_EQ(cpu.cycles, 1u);
    runFrames(1);
    EXPECT_EQ(frames, 60u);
    EXPECT_EQ(cpu.cycles, 2u);
}

TEST_F(ShellWindow, SecondSpeedStepsOnEverySixtiethFrame) {
    loadSlots({}, MODE_SECOND);
    runFrames(59);
    EXPECT_EQ(cpu.cycles, 0u) << "stepped before frame 60";
    runFrames(1);
    EXPECT_EQ(cpu.cycles, 1u) << "no step on frame 60";
    runFrames(60);
    EXPECT_EQ(cpu.cycles, 2u) << "frame 120";
    runFrames(60);
    EXPECT_EQ(cpu.cycles, 3u) << "frame 180";
    EXPECT_EQ(cpu.mode, MODE_SECOND) << "second speed does not pause";
}

TEST_F(ShellWindow, FrameAndFullSpeedStepEveryFrame) {
    for (uint8_t mode : {MODE_FRAME, uint8_t(0), uint8_t(MODE_LOOP)}) {
        loadSlots({}, mode);
        cpu.cycles = 0;
        runFrames(5);
        EXPECT_EQ(cpu.cycles, 5u) << "mode " << int(mode);
        EXPECT_EQ(cpu.mode, mode);
    }
}

TEST_F(ShellWindow, StoppedMachineIsNeverSteppedByFrames) {
    for (uint8_t stop : {MODE_PAUSE, MODE_HALT, MODE_ERROR}) {
        for (uint8_t speed : {uint8_t(0), MODE_STEP, MODE_SECOND, MODE_FRAME}) {
            loadSlots({}, stop | speed);
            cpu.cycles = 0;
            frames = 59; // the next frame is a sixtieth
            runFrames(3);
            EXPECT_EQ(cpu.cycles, 0u) << "stop " << int(stop) << " speed " << int(speed);
            EXPECT_EQ(cpu.mode, stop | speed);
        }
    }
}

TEST_F(ShellWindow, SingleStepRunsOneInstructionPerRunRequestThenPauses) {
    loadSlots({0x03, 7, 0, 0, 0, 0, 0, 0,  // MOV 7, R0
               0x0A, 0, 1, 0, 0, 0, 0, 0}, // ADD R0, 1
              MODE_STEP);
    runFrames(1);
    EXPECT_EQ(cpu.cycles, 1u);
    EXPECT_EQ(cpu.regs[0], 7);
    EXPECT_EQ(cpu.pc, 8u);
    EXPECT_EQ(cpu.mode, MODE_STEP | MODE_PAUSE);
    expectStatusLine("PAU ONCE STP");
    runFrames(10);
    EXPECT_EQ(cpu.cycles, 1u) << "a paused machine went on";
    // F7 is the run request: exactly one more instruction.
    pushKey(SDLK_F7);
    runFrames(1);
    EXPECT_EQ(cpu.cycles, 2u);
    EXPECT_EQ(cpu.regs[0], 8);
    EXPECT_EQ(cpu.mode, MODE_STEP | MODE_PAUSE);
    runFrames(3);
    EXPECT_EQ(cpu.cycles, 2u);
}

TEST_F(ShellWindow, StepOnTheUiThreadRefreshesTheViews) {
    loadSlots({0x02}, MODE_FRAME); // HLT
    runFrames(1);
    EXPECT_EQ(cpu.cycles, 1u);
    EXPECT_NE(cpu.mode & MODE_HALT, 0);
    // The refresh after the step redrew the status line and the visible dump.
    expectStatusLine("HLT ONCE FRM");
    EXPECT_STREQ(editors[1].lines[0].text,
                 "0000000   02 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
    runFrames(3);
    EXPECT_EQ(cpu.cycles, 1u) << "a halted machine went on";
}

TEST_F(ShellWindow, MachineStoppedByTheWorkerIsShownOnTheNextFrame) {
    loadSlots({0x03, 42, 0, 0, 0, 0, 0, 0, 0x02}, MODE_FRAME); // MOV 42, R0; HLT
    runFrames(1);
    expectStatusLine("RUN ONCE FRM");
    // The worker runs the HLT between two frames; it never refreshes a view itself.
    {
        FrameLock lock;
        step(&cpu);
        ASSERT_NE(cpu.mode & MODE_HALT, 0);
    }
    runFrames(1);
    expectStatusLine("HLT ONCE FRM");
    std::vector<uint32_t> tiles = texturePixels(cpuStatsTexture);
    expectGlyphAt(tiles, 1265, 4 * 55 + 4, 20, fonts[2], '2', rgba(TILE_PANEL),
                  "cycles after the HLT");
}

TEST_F(ShellWindow, RefreshOfTheLiveMachineSupersedesACapturedStep) {
    loadSlots({0x03, 42, 0, 0, 0, 0, 0, 0}, MODE_FRAME); // MOV 42, R0
    {
        FrameLock lock;
        ASSERT_TRUE(stepFromFrame());
        EXPECT_EQ(cpu.regs[0], 42);
        cpu.regs[0] = 99; // changed after the capture, and refreshed from the live machine
        updateState(false);
    }
    refreshShownState(); // nothing left to draw: the captured R0 = 42 must not come back
    std::vector<uint32_t> tiles = texturePixels(cpuStatsTexture);
    expectGlyphAt(tiles, 1265, 5 * 55 + 4, 20, fonts[2], '9', rgba(TILE_PANEL), "R0 value");
    expectGlyphAt(tiles, 1265, 5 * 55 + 4 + 8, 20, fonts[2], '9', rgba(TILE_PANEL), "R0 value");

    // A stopped machine is not stepped and leaves nothing to refresh.
    {
        FrameLock lock;
        cpu.mode = MODE_HALT;
        EXPECT_FALSE(stepFromFrame());
    }
}

TEST_F(ShellWindow, PartialRefreshRewritesOnlyTheVisibleDump) {
    {
        FrameLock lock;
        // Nothing changed: the lines stay as the full dump left them, the one below the window too.
        updateState(false);
        EXPECT_STREQ(editors[1].lines[70].text,
                     "0000460   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
        cpu.memory[0x10] = 0xAB;          // dump line 1, visible
        cpu.memory[16 * 100 + 15] = 0xCD; // dump line 100, below the window
        updateState(false);
    }
    EXPECT_STREQ(editors[1].lines[1].text,
                 "0000010   ab 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
    EXPECT_STREQ(editors[1].lines[100].text,
                 "0000640   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
    EXPECT_EQ(editors[1].lineCount, 131070);
    // The refresh after an assembly dumps the visible rows too, and leaves the others' lines
    // whole; a row is dumped when it comes into view, also by a scroll that did not refresh
    // (the next frame does).
    {
        FrameLock lock;
        updateState(true);
        EXPECT_STREQ(editors[1].lines[70].text,
                     "0000460   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00 ");
        editors[1].scrollTop = 60;
    }
    runFrames(1);
    EXPECT_STREQ(editors[1].lines[100].text,
                 "0000640   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 cd ");
}

// After F5 the memory view shows the program's bytes, and wherever the student scrolls to (the
// keys, the wheel) the bytes memory holds there, also those the program stored far below.
TEST_F(ShellWindow, AfterF5TheMemoryViewShowsTheBytesWhereverItScrolls) {
    struct Case {
        const char *how;
        std::function<void()> scroll;
        int32_t top; // the first visible line afterwards
    };
    const Case cases[] = {
        {"eleven PageDowns",
         [this] {
             for (int i = 0; i < 11; i++)
                 pushKeyStroke(SDLK_PAGEDOWN);
         },
         770},
        {"the wheel, 250 notches down", // three lines a notch
         [this] { pushWheel(MEMORY_PANE_AT.x + 100, MEMORY_PANE_AT.y + 100, -250); }, 750},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.how);
        {
            FrameLock lock;
            // Stores 0xAB at 0x3025 (dump line 770) and 0xCD at 0x2EE7 (line 750).
            fill_editor_from_string(&editors[0],
                                    "MOV 0XAB R1\nMOV R1 [0X3025]\nMOV 0XCD R1\nMOV R1 "
                                    "[0X2EE7]\nHLT\n",
                                    0, true, renderer);
            activeEditorIndex = 0;
        }
        pushKeyStroke(SDLK_F5);
        runFrames(1);
        {
            // The run to the HLT, as the worker makes it; the next frame shows the stop.
            FrameLock lock;
            for (int i = 0; i < 10 && (cpu.mode & MODE_STOPPED) == 0; i++)
                step(&cpu);
            ASSERT_NE(cpu.mode & MODE_HALT, 0);
        }
        runFrames(1);
        // The program's first slot: MOV 0XAB R1 is opcode, value, register.
        ASSERT_EQ(std::string(editors[1].displayText).substr(0, 13), "0000000   03 ");
        pushKeyStroke(SDLK_TAB);
        c.scroll();
        runFrames(1);
        ASSERT_EQ(editors[1].scrollTop, c.top);
        const std::string shown = editors[1].displayText;
        const struct {
            int32_t line;
            const char *text;
        } stored[] = {{770, "0003020   00 00 00 00 00 ab 00 00  00 00 00 00 00 00 00 00 \n"},
                      {750, "0002ee0   00 00 00 00 00 00 00 cd  00 00 00 00 00 00 00 00 \n"}};
        for (const auto &line : stored) {
            if (line.line < c.top || line.line >= c.top + 70) continue;
            EXPECT_NE(shown.find(line.text), std::string::npos) << line.text << " not in:\n"
                                                                << shown.substr(0, 240);
        }
        // Back to the top for the next case, the code editor focused.
        {
            FrameLock lock;
            move_cursor(&editors[1], 0, 0, true, renderer);
            updateState(false);
            activeEditorIndex = 0;
        }
    }
}

TEST_F(ShellWindow, PartialRefreshAtTheEndOfMemoryStopsAtTheLastByte) {
    {
        FrameLock lock;
        cpu.memory[MEMORY_SIZE - 1] = 0xEE;
        editors[1].scrollTop = 131070 - 70;
        updateState(false);
        EXPECT_STREQ(editors[1].lines[131069].text,
                     "01fffd0   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 ee ");
        // A scroll position past the editor's own limit still reads no byte beyond memory.
        editors[1].scrollTop = 131069;
        updateState(false);
    }
    EXPECT_STREQ(editors[1].lines[131069].text,
                 "01fffd0   00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 ee ");
}

TEST_F(ShellWindow, QuitEndsTheLoopAfterTheFrameEvenWithEventsBehindIt) {
    pushQuit();
    pushKey(SDLK_F8); // handled in the same drain: the speed still changes
    pushText("a");
    runFrames(1);
    EXPECT_EQ(running.load(), 0);
    EXPECT_EQ(frames, 1u) << "the frame was not drawn after the quit request";
    EXPECT_EQ(cpu.mode, MODE_HALT | MODE_FRAME);
    EXPECT_STREQ(editors[0].lines[0].text, "A");
    EXPECT_EQ(SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT), 0);
    frameLoop(); // returns at once: running stays cleared
    EXPECT_EQ(frames, 1u);
}

TEST_F(ShellWindow, ResizedWindowKeepsTheCanvasScaledWithItsAspect) {
    // Twice as large: everything doubles.
    pushResize(2560, 1440);
    runFrames(2);
    EXPECT_EQ(editors[1].lineCount, 131070);
    Screen big = readScreen();
    ASSERT_EQ(big.w, 2560);
    ASSERT_EQ(big.h, 1440);
    SDL_Point fb = logicalToOutput(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y);
    EXPECT_EQ(fb.x, 2 * FRAMEBUFFER_AT.x);
    EXPECT_EQ(fb.y, 100);
    EXPECT_EQ(big.at(fb.x + 1, 101), BLACK) << colourName(big.at(fb.x + 1, 101));
    EXPECT_EQ(big.at(fb.x + 318, 100 + 318), BLACK);
    EXPECT_EQ(big.at(fb.x - 2, 150), rgba(WINDOW_BACKGROUND)) << colourName(big.at(fb.x - 2, 150));
    EXPECT_EQ(big.at(fb.x + 322, 150), rgba(WINDOW_BACKGROUND))
        << colourName(big.at(fb.x + 322, 150));

    // Wider than 16:9: the canvas keeps its scale of 1 and is centred with bars left and right.
    pushResize(1600, 720);
    runFrames(2);
    Screen wide = readScreen();
    ASSERT_EQ(wide.w, 1600);
    fb = logicalToOutput(FRAMEBUFFER_AT.x, FRAMEBUFFER_AT.y);
    EXPECT_EQ(fb.x, 160 + FRAMEBUFFER_AT.x);
    EXPECT_EQ(fb.y, 50);
    EXPECT_EQ(wide.at(fb.x + 1, 51), BLACK) << colourName(wide.at(fb.x + 1, 51));
    EXPECT_EQ(wide.at(FRAMEBUFFER_AT.x + 1, 51), rgba(WINDOW_BACKGROUND))
        << "the canvas was not moved to the middle";
    expectTextureOnScreen(wide, cpuStateTexture, 160 + 100, 46, "the status line");
}

TEST_F(ShellWindow, AtlasesHoldEveryByteWithABlankSoftHyphen) {
    const uint8_t sizes[3] = {16, 12, 8};
    for (int f = 0; f < 3; f++) {
        const GlyphAtlas &atlas = fonts[f];
        EXPECT_EQ(atlas.size, sizes[f]);
        EXPECT_EQ(atlas.color.r, 255);
        EXPECT_EQ(atlas.color.g, 255);
        EXPECT_EQ(atlas.color.b, 255);
        EXPECT_EQ(atlas.color.a, 255);
        EXPECT_EQ(atlas.textures[0], nullptr);
        EXPECT_EQ(atlas.surfaces[0], nullptr);
        for (int v = 1; v < 256; v++) {
            EXPECT_NE(atlas.textures[v], nullptr) << "size " << int(sizes[f]) << " byte " << v;
            EXPECT_NE(atlas.surfaces[v], nullptr) << "size " << int(sizes[f]) << " byte " << v;
        }
        SDL_Surface *blank = atlas.surfaces[173];
        ASSERT_NE(blank, nullptr);
        EXPECT_EQ(blank->w, sizes[f]);
        EXPECT_EQ(blank->h, sizes[f]);
        EXPECT_EQ(blank->format->BitsPerPixel, 32);
        EXPECT_EQ(blank->format->Amask, 0u) << "the blank glyph has no alpha channel";
        const uint8_t *bytes = static_cast<const uint8_t *>(blank->pixels);
        for (int y = 0; y < blank->h; y++)
            for (int x = 0; x < blank->w * 4; x++)
                ASSERT_EQ(bytes[y * blank->pitch + x], 0) << "blank glyph byte " << x << "," << y;
        // A real glyph is rendered in the atlas colour.
        SDL_Surface *a = atlas.surfaces[int{'A'}];
        ASSERT_NE(a, nullptr);
        ASSERT_NE(a->format->palette, nullptr) << "solid glyphs are palette surfaces";
        EXPECT_EQ(a->format->palette->colors[1].r, 255);
        EXPECT_EQ(a->format->palette->colors[1].g, 255);
        EXPECT_EQ(a->format->palette->colors[1].b, 255);
    }
    // A glyph of the upper half has its own texture.
    EXPECT_NE(fonts[0].textures[128], fonts[0].textures[255]);
}

TEST_F(ShellWindow, MissingFontLeavesEveryGlyphAbsentButTheBlank) {
    GlyphAtlas atlas = prepText(renderer, 16, "no-such-font.ttf", 255, 255, 255, 255);
    EXPECT_EQ(atlas.size, 16);
    for (int v = 1; v < 256; v++) {
        if (v == 173) continue;
        EXPECT_EQ(atlas.textures[v], nullptr) << "byte " << v;
        EXPECT_EQ(atlas.surfaces[v], nullptr) << "byte " << v;
    }
    EXPECT_NE(atlas.surfaces[173], nullptr);

    // Panels drawn from such an atlas show their backgrounds only.
    SDL_Texture *line = nullptr;
    renderState(&cpu, &atlas, renderer, &line);
    ASSERT_NE(line, nullptr);
    SDL_Point size = textureSize(line);
    EXPECT_EQ(size.x, 204);
    std::vector<uint32_t> pixels = texturePixels(line);
    for (uint32_t p : pixels)
        ASSERT_EQ(p, rgba(TILE_PANEL)) << colourName(p);
    SDL_DestroyTexture(line);
    destroyFont(&atlas);
}

TEST_F(ShellWindow, AbsentGlyphsAreSkippedWithoutMovingThePen) {
    GlyphAtlas holey = fonts[0];
    holey.textures[int{'O'}] = nullptr;
    SDL_Texture *line = nullptr;
    renderState(&cpu, &holey, renderer, &line);
    ASSERT_NE(line, nullptr);
    SDL_Point size = textureSize(line);
    ASSERT_EQ(size.x, 204) << "the width comes from the text, not from the glyphs drawn";
    std::vector<uint32_t> pixels = texturePixels(line);
    const char *shown = "HLT NCE SEC"; // the O is gone and the rest moves up one cell
    for (int i = 0; shown[i] != 0; i++)
        expectGlyphAt(pixels, size.x, i * 17, 0, fonts[0], shown[i], rgba(TILE_PANEL),
                      "cell " + std::to_string(i));
    for (int y = 0; y < 16; y++)
        for (int x = 11 * 17; x < 204; x++)
            ASSERT_EQ(pixels[size_t(y) * 204 + x], rgba(TILE_PANEL));
    SDL_DestroyTexture(line);

    // The same in the tiles: the value pen stays where an absent digit would have gone.
    GlyphAtlas noFour = fonts[2];
    noFour.textures[int{'4'}] = nullptr;
    SDL_Texture *tiles = nullptr;
    cpu.regs[0] = 141;
    renderVals(&cpu, &fonts[1], &noFour, renderer, &tiles);
    ASSERT_NE(tiles, nullptr);
    std::vector<uint32_t> tilePixels = texturePixels(tiles);
    expectGlyphAt(tilePixels, 1265, 5 * 55 + 4, 20, fonts[2], '1', rgba(TILE_PANEL), "R0 value");
    expectGlyphAt(tilePixels, 1265, 5 * 55 + 4 + 8, 20, fonts[2], '1', rgba(TILE_PANEL),
                  "R0 value");
    expectGlyphAt(tilePixels, 1265, 5 * 55 + 4 + 16, 20, fonts[2], ' ', rgba(TILE_PANEL),
                  "R0 value");
    SDL_DestroyTexture(tiles);
}

// A refresh redraws only the tiles whose values changed and the status line only when its text
// did: after the machine ran (the pc, the cycle count and registers moving, the count growing
// to seven digits and the status going from RUN to PAU, with a register going back to 0), the
// tile row and the status line the window copies equal the ones drawn whole from the machine.
TEST_F(ShellWindow, TilesAndStatusLineRedrawnInPartsEqualWholeRedraws) {
    {
        FrameLock lock;
        fill_editor_from_string(&editors[0], "LOOP: INC R1\nADD R2 7\nDEC R5\nJMP LOOP\n", 0, true,
                                renderer);
    }
    pushKey(SDLK_F5);
    runFrames(2);
    const auto compareWithWhole = [&](const char *when) {
        SDL_Texture *tiles = nullptr;
        SDL_Texture *status = nullptr;
        renderVals(&cpu, &fonts[1], &fonts[2], renderer, &tiles);
        renderState(&cpu, &fonts[0], renderer, &status);
        ASSERT_NE(tiles, nullptr);
        ASSERT_NE(status, nullptr);
        const auto differing = [](const std::vector<uint32_t> &a, const std::vector<uint32_t> &b) {
            size_t count = a.size() == b.size() ? 0 : std::max(a.size(), b.size());
            for (size_t i = 0; i < a.size() && i < b.size(); i++)
                count += a[i] != b[i];
            return count;
        };
        EXPECT_EQ(differing(texturePixels(cpuStatsTexture), texturePixels(tiles)), 0u)
            << "tile pixels " << when;
        EXPECT_EQ(differing(texturePixels(cpuStateTexture), texturePixels(status)), 0u)
            << "status line pixels " << when;
        SDL_DestroyTexture(tiles);
        SDL_DestroyTexture(status);
    };
    const auto runPaused = [&](int n) {
        {
            FrameLock lock;
            cpu.mode = MODE_FRAME;
        }
        runFrames(n);
        {
            FrameLock lock;
            cpu.mode |= MODE_PAUSE;
        }
        runFrames(2); // the stopped machine is shown once
    };
    runPaused(5);
    compareWithWhole("after five steps");
    {
        FrameLock lock;
        cpu.cycles = 9999990; // the count reaches seven digits and is shown shortened
        cpu.regs[5] = 1;      // DEC brings R5 back to 0
    }
    runPaused(13);
    EXPECT_GT(cpu.cycles, 10000000u);
    compareWithWhole("after the count grew to seven digits");
}

TEST_F(ShellWindow, ShutdownPrintsOneLineAndReleasesTheWindow) {
    testing::internal::CaptureStdout();
    running = 0;
    shutdown();
    started = false;
    std::string out = testing::internal::GetCapturedStdout();
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.back(), '\n');
    EXPECT_EQ(out.find('\n'), out.size() - 1) << "more than one line: " << out;
    EXPECT_EQ(window, nullptr);
    EXPECT_EQ(renderer, nullptr);
    EXPECT_EQ(cpuStatsTexture, nullptr);
    EXPECT_EQ(cpuStateTexture, nullptr);
    EXPECT_EQ(SDL_WasInit(SDL_INIT_VIDEO), 0u);
}

} // namespace
