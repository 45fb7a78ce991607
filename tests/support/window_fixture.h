// The window test harness: a private X server, the real start-up of the program, and helpers that
// push events, run frames and read the pixels of the window.
//
// Every test gets a fresh start-up (init) and shutdown, in a fresh working directory holding
// the font, on an Xvfb display that the test suite started for itself (so test processes that
// run in parallel never share a display or a file). The audio output goes to SDL's dummy driver.
//
// Use it by linking the CMake target orlet_window_fixture, which brings orlet_app, GoogleTest
// and the path of the font (ORLET_FONT_FILE) along:
//
//     class MyTest : public orlet_test::WindowTest {};
//     TEST_F(MyTest, F8ShowsFrameSpeed) {
//         pushKey(SDLK_F8);
//         runFrames(1);
//         EXPECT_EQ(cpu.mode & MODE_FRAME, MODE_FRAME);
//     }
#pragma once

#include <SDL.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "app/main.h"
#include "app/testhooks.h"
#include "machine/memory.h"
#include "tests/support/key_events.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tempdir.h"
#include "tests/support/xserver.h"
#include "ui/layout.h"
#include "ui/texteditor.h"

#ifndef ORLET_FONT_FILE
#error "ORLET_FONT_FILE must name the font file the program opens (link orlet_window_fixture)"
#endif

namespace orlet_test {

// An RGBA8888 pixel word, as readScreen returns them.
constexpr uint32_t rgba(uint8_t r, uint8_t g, uint8_t b, uint8_t a = 255) {
    return uint32_t(r) << 24 | uint32_t(g) << 16 | uint32_t(b) << 8 | a;
}
// The pixel word of one of the window's colours (ui/layout.h).
constexpr uint32_t rgba(LayoutColour c) {
    return rgba(c.r, c.g, c.b);
}
// One of the window's places (ui/layout.h) as SDL's rectangle.
constexpr SDL_Rect sdlRect(LayoutRect r) {
    return {r.x, r.y, r.w, r.h};
}

// "rgba(r,g,b,a)" for failure messages.
inline std::string colourName(uint32_t c) {
    char text[32];
    snprintf(text, sizeof text, "rgba(%u,%u,%u,%u)", c >> 24, (c >> 16) & 0xFF, (c >> 8) & 0xFF,
             c & 0xFF);
    return text;
}

// The pixels of the window as drawn by one frame, row by row, in output (window) pixels.
struct Screen {
    int w = 0;
    int h = 0;
    std::vector<uint32_t> pixels;
    uint32_t at(int x, int y) const { return pixels[size_t(y) * w + x]; }
};

// A test that runs the real program: its own Xvfb for the suite, init before each test and the
// shutdown sequence after it.
class WindowTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string why;
        xServerReady = startXvfb(&xServer, &why);
        if (!xServerReady) xServerError = why;
    }
    static void TearDownTestSuite() { stopXvfb(&xServer); }

    void SetUp() override {
        ASSERT_TRUE(xServerReady) << "no X server for the window tests: " << xServerError;
        std::string display = ":" + std::to_string(xServer.display);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
#if defined(ORLET_TEST_UNDER_TSAN)
        // Mesa's software rasterizer synchronises its own threads in ways ThreadSanitizer does
        // not see; rasterizing on the calling thread keeps the reports to this program's threads.
        setenv("LP_NUM_THREADS", "0", 1);
        // Nor does it see the threads of Mesa's shader disk cache, which is off in these runs.
        setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
#endif

        // A working directory of this test alone, with the font the program opens by name.
        workDir = makeTempDir("window");
        ASSERT_FALSE(workDir.empty()) << strerror(errno);
        std::error_code error;
        std::filesystem::create_symlink(ORLET_FONT_FILE, workDir / "PublicPixel.ttf", error);
        ASSERT_FALSE(error) << "cannot link the font: " << error.message();
        previousDir = std::filesystem::current_path();
        std::filesystem::current_path(workDir);

        // init leaves the application globals and the frame loop as a fresh process has them.
        ASSERT_EQ(init(), 0) << "start-up failed: " << SDL_GetError();
        started = true;
    }

    void TearDown() override {
        if (started) {
            running = 0;
            shutdown();
            started = false;
        }
        if (!previousDir.empty()) std::filesystem::current_path(previousDir);
        if (!workDir.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(workDir, ignored);
        }
    }

    // Starts the CPU worker beside the frames the test runs; the shutdown joins it.
    void startCpuWorker() {
        ASSERT_TRUE(startWorker());
    }

    // Key down with the key code and modifier mask (KMOD_LCTRL, KMOD_LSHIFT, ...).
    void pushKey(SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
        ASSERT_TRUE(pushKeyEvent(window, SDL_KEYDOWN, key, modifiers)) << SDL_GetError();
    }

    // The key let go, with the modifiers still held.
    void pushKeyUp(SDL_Keycode key, uint16_t modifiers = KMOD_NONE) {
        ASSERT_TRUE(pushKeyEvent(window, SDL_KEYUP, key, modifiers)) << SDL_GetError();
    }

    // Text input; at most 31 bytes of text go into one event, as SDL delivers them.
    void pushText(const char *text) {
        SDL_Event event{};
        event.type = SDL_TEXTINPUT;
        event.text.windowID = SDL_GetWindowID(window);
        snprintf(event.text.text, sizeof event.text.text, "%s", text);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // A key as a keyboard (or xdotool) sends it: the key-down, the text it types when it types
    // one (text, or nullptr), and the key-up.
    void pushKeyStroke(SDL_Keycode key, uint16_t modifiers = KMOD_NONE,
                       const char *text = nullptr) {
        pushKey(key, modifiers);
        if (text != nullptr) pushText(text);
        pushKeyUp(key, modifiers);
    }

    // Typed text key by key as a keyboard sends it (capitals with Shift held).
    void typeKeys(const char *text) {
        for (const char *c = text; *c != '\0'; c++) {
            const char one[2] = {*c, '\0'};
            const bool upper = *c >= 'A' && *c <= 'Z';
            pushKeyStroke(upper ? SDL_Keycode(*c + 32) : SDL_Keycode(*c),
                          upper ? KMOD_LSHIFT : KMOD_NONE, one);
        }
    }

    // The code editor holding lines, each ended by a newline, with the caret at the start of line
    // `caret`: filled under the frame lock, as a frame changes it.
    void loadCode(const std::vector<std::string> &lines, int caret = 0) {
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        FrameLock lock;
        fill_editor_from_string(&editors[0], text.c_str(), 0, true, renderer);
        move_cursor(&editors[0], caret, 0, false, renderer);
    }

    // A file dropped on the window, as the X server's drag and drop delivers it: SDL_DROPFILE
    // with a copy of the path that the event's handler frees.
    void pushDrop(const std::string &path) {
        SDL_Event event{};
        event.type = SDL_DROPFILE;
        event.drop.file = SDL_strdup(path.c_str());
        event.drop.windowID = SDL_GetWindowID(window);
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Moves the X pointer to window pixel (x, y) and waits until SDL's mouse state has it there:
    // the program reads the pointer position from that state rather than from the events.
    void warpPointer(int x, int y) {
        SDL_WarpMouseInWindow(window, x, y);
        int mx = -1;
        int my = -1;
        for (int i = 0; i < 200; i++) {
            SDL_PumpEvents();
            SDL_GetMouseState(&mx, &my);
            if (mx == x && my == y) break;
            SDL_Delay(5);
        }
        ASSERT_EQ(mx, x) << "the pointer did not reach the click position";
        ASSERT_EQ(my, y) << "the pointer did not reach the click position";
        // The warp leaves motion events behind; they are no concern of the program's.
        SDL_FlushEvent(SDL_MOUSEMOTION);
    }

    // A button press at window pixel (x, y), the pointer moved there first; clicks is SDL's count
    // of quick presses in one place (2 for a double click).
    void pushClick(int x, int y, uint8_t button = SDL_BUTTON_LEFT, uint8_t clicks = 1) {
        pushButton(SDL_MOUSEBUTTONDOWN, x, y, button, clicks);
    }

    // The button let go at window pixel (x, y).
    void pushRelease(int x, int y, uint8_t button = SDL_BUTTON_LEFT) {
        pushButton(SDL_MOUSEBUTTONUP, x, y, button, 1);
    }

    // The pointer moved to window pixel (x, y) with the left button held (a drag). The next
    // pointer move flushes motion events still queued: run a frame before it.
    void pushDrag(int x, int y) {
        warpPointer(x, y);
        SDL_Event event{};
        event.type = SDL_MOUSEMOTION;
        event.motion.windowID = SDL_GetWindowID(window);
        event.motion.state = SDL_BUTTON_LMASK;
        event.motion.x = x;
        event.motion.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // notches of the wheel (positive: away from the user) with the pointer at window pixel (x, y).
    void pushWheel(int x, int y, int notches) {
        warpPointer(x, y);
        SDL_Event event{};
        event.type = SDL_MOUSEWHEEL;
        event.wheel.windowID = SDL_GetWindowID(window);
        event.wheel.y = notches;
        event.wheel.preciseY = float(notches);
        event.wheel.direction = SDL_MOUSEWHEEL_NORMAL;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    void pushButton(uint32_t type, int x, int y, uint8_t button, uint8_t clicks) {
        warpPointer(x, y);
        SDL_Event event{};
        event.type = type;
        event.button.windowID = SDL_GetWindowID(window);
        event.button.button = button;
        event.button.state = type == SDL_MOUSEBUTTONDOWN ? SDL_PRESSED : SDL_RELEASED;
        event.button.clicks = clicks;
        event.button.x = x;
        event.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // A quit request, as closing the window makes one.
    void pushQuit() {
        SDL_Event event{};
        event.type = SDL_QUIT;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Resizes the window to w x h and delivers the resize event a user's resize brings (SDL sends
    // none for a resize the program asked for itself).
    void pushResize(int w, int h) {
        SDL_SetWindowSize(window, w, h);
        SDL_Event event{};
        event.type = SDL_WINDOWEVENT;
        event.window.windowID = SDL_GetWindowID(window);
        event.window.event = SDL_WINDOWEVENT_RESIZED;
        event.window.data1 = w;
        event.window.data2 = h;
        ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
    }

    // Runs n frames of the frame loop without its sleep.
    void runFrames(int n) {
        for (int i = 0; i < n; i++)
            runFrame();
    }

    // Frames until the machine is stopped (at most limit frames); true when it stopped.
    bool runUntilStopped(int limit = 4000) {
        for (int i = 0; i < limit; i++) {
            runFrame();
            FrameLock lock;
            if (cpu.mode & MODE_STOPPED) return true;
        }
        return false;
    }

    // Draws the current state as a frame does and reads the window back (before any present, so
    // the picture is the one just drawn). Takes cpu_mutex like a frame.
    Screen readScreen() {
        return readWindow(true);
    }

    // Reads the window's back buffer as the frames left it, drawing nothing: after a present,
    // the picture the last frame built (where the window keeps its picture, windowKeepsPicture).
    Screen readBackBuffer() {
        return readWindow(false);
    }

    Screen readWindow(bool drawFirst) {
        Screen screen;
        int status = -1;
        {
            FrameLock lock;
            if (drawFirst) composeFrame(true);
            SDL_GetRendererOutputSize(renderer, &screen.w, &screen.h);
            screen.pixels.assign(size_t(screen.w) * screen.h, 0);
            // SDL reads only inside the viewport, which the logical size shrinks to the letterboxed
            // canvas; the whole window is read with the logical size off for a moment.
            int logicalW = 0;
            int logicalH = 0;
            SDL_RenderGetLogicalSize(renderer, &logicalW, &logicalH);
            SDL_RenderSetLogicalSize(renderer, 0, 0);
            SDL_RenderSetViewport(renderer, nullptr);
            status = SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA8888,
                                          screen.pixels.data(), screen.w * 4);
            SDL_RenderSetLogicalSize(renderer, logicalW, logicalH);
        }
        EXPECT_EQ(status, 0) << SDL_GetError();
        return screen;
    }

    // Where logical canvas pixel (x, y) lands in the window's output pixels under the current
    // logical scaling (the identity while the window is 1280 x 720).
    SDL_Point logicalToOutput(int x, int y) {
        float sx = 1;
        float sy = 1;
        SDL_RenderGetScale(renderer, &sx, &sy);
        SDL_Rect viewport;
        SDL_RenderGetViewport(renderer, &viewport);
        return {int((viewport.x + x) * sx), int((viewport.y + y) * sy)};
    }

    // The size of a texture, {0, 0} when it is absent.
    static SDL_Point textureSize(SDL_Texture *texture) {
        SDL_Point size = {0, 0};
        if (texture != nullptr) SDL_QueryTexture(texture, nullptr, nullptr, &size.x, &size.y);
        return size;
    }

    // The pixels of a render-target texture, row by row; the window is the target afterwards.
    static std::vector<uint32_t> texturePixels(SDL_Texture *texture) {
        SDL_Point size = textureSize(texture);
        std::vector<uint32_t> pixels(size_t(size.x) * size.y);
        EXPECT_EQ(SDL_SetRenderTarget(renderer, texture), 0) << SDL_GetError();
        EXPECT_EQ(SDL_RenderReadPixels(renderer, nullptr, SDL_PIXELFORMAT_RGBA8888, pixels.data(),
                                       size.x * 4),
                  0)
            << SDL_GetError();
        SDL_SetRenderTarget(renderer, nullptr);
        return pixels;
    }

    std::filesystem::path workDir;     // the test's working directory
    std::filesystem::path previousDir; // restored after the test
    bool started = false;              // init succeeded; the shutdown is due

    static inline XServer xServer;
    static inline bool xServerReady = false;
    static inline std::string xServerError;
};

} // namespace orlet_test
