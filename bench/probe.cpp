// Start-up time and the cost at rest of the built orlet binary, watched from outside on the X
// display named by DISPLAY (no window manager, so the window sits at (0, 0)).
//
//   bench_probe ORLET [RUNS [REST_SECONDS]]     (defaults 5 and 10)
//
// Start-up: the wall time from just before the fork to the first time the screen shows glyph
// pixels both in the memory view's first dump line and in the status line, polled every
// millisecond with XGetImage. Those two appear only in a frame presented after the start-up's
// full refresh, so the time covers the window, the atlases, the first assembly and the first
// frame. The median of RUNS start-ups is reported.
//
// At rest (the last run): the peak resident memory (VmHWM) once the first frame is up, then the
// CPU time (utime + stime of /proc/PID/stat, all threads) spent over REST_SECONDS with the machine
// halted and the window open, as a share of one core.
//
// Every orlet is closed as a user closes it (WM_DELETE_WINDOW) and reaped; one that does not go
// within five seconds is killed. The working directory must hold "PublicPixel.ttf".
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Screen areas where the first frame draws glyphs: the start of the first dump line (its address
// digits) and the start of the status line.
struct Area {
    int x, y, w, h;
};
constexpr Area DUMP_LINE = {738, 80, 64, 12};
constexpr Area STATUS_LINE = {100, 46, 150, 20};
// Glyphs are drawn in opaque white; a few dozen such pixels mean text is there.
constexpr int GLYPH_PIXELS_NEEDED = 40;

double now() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleepMs(int ms) {
    timespec t = {ms / 1000, static_cast<long>(ms % 1000) * 1000000L};
    nanosleep(&t, nullptr);
}

// White pixels in an area of the screen.
int glyphPixels(Display *display, const Area &area) {
    XImage *image =
        XGetImage(display, DefaultRootWindow(display), area.x, area.y,
                  static_cast<unsigned>(area.w), static_cast<unsigned>(area.h), AllPlanes, ZPixmap);
    if (image == nullptr) return 0;
    int count = 0;
    for (int y = 0; y < area.h; y++) {
        for (int x = 0; x < area.w; x++) {
            const unsigned long pixel = XGetPixel(image, x, y);
            const unsigned long r = (pixel & image->red_mask) * 255 / image->red_mask;
            const unsigned long g = (pixel & image->green_mask) * 255 / image->green_mask;
            const unsigned long b = (pixel & image->blue_mask) * 255 / image->blue_mask;
            if (r >= 0xF0 && g >= 0xF0 && b >= 0xF0) count++;
        }
    }
    XDestroyImage(image);
    return count;
}

bool textShown(Display *display) {
    return glyphPixels(display, DUMP_LINE) >= GLYPH_PIXELS_NEEDED &&
           glyphPixels(display, STATUS_LINE) >= GLYPH_PIXELS_NEEDED;
}

bool screenClear(Display *display) {
    return glyphPixels(display, DUMP_LINE) == 0 && glyphPixels(display, STATUS_LINE) == 0;
}

pid_t startOrlet(const char *path) {
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, 1);
            dup2(devnull, 2);
        }
        execl(path, path, static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

// The top-level window titled "Orlet simulator", or None.
Window findOrletWindow(Display *display) {
    Window root = DefaultRootWindow(display);
    Window rootReturn, parent;
    Window *children = nullptr;
    unsigned int count = 0;
    Window found = None;
    if (XQueryTree(display, root, &rootReturn, &parent, &children, &count) == 0) return None;
    for (unsigned int i = 0; i < count && found == None; i++) {
        char *name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (strcmp(name, "Orlet simulator") == 0) found = children[i];
            XFree(name);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Closes the window as a window manager does on the user's click, waits for the process and
// kills it when it does not end in five seconds. The exit status, or -1.
int closeOrlet(Display *display, pid_t pid) {
    Window window = findOrletWindow(display);
    if (window != None) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        event.xclient.data.l[0] =
            static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
        event.xclient.data.l[1] = CurrentTime;
        XSendEvent(display, window, False, NoEventMask, &event);
        XFlush(display);
    }
    int status = 0;
    for (int i = 0; i < 500; i++) {
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        sleepMs(10);
    }
    fprintf(stderr, "bench_probe: orlet did not close; killing it\n");
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// utime + stime of the process, in clock ticks, or -1.
long long cpuTicks(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    char buffer[4096];
    size_t n = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[n] = '\0';
    // The command name is in parentheses and may hold spaces: fields are counted after it.
    const char *p = strrchr(buffer, ')');
    if (p == nullptr) return -1;
    unsigned long long utime = 0, stime = 0;
    // Fields 3..13 come before utime (14) and stime (15).
    if (sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) != 2)
        return -1;
    return static_cast<long long>(utime + stime);
}

// A "Vm...:" line of /proc/PID/status in kibibytes, or -1.
long statusKiB(pid_t pid, const char *field) {
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE *file = fopen(path.c_str(), "r");
    if (file == nullptr) return -1;
    char line[256];
    long value = -1;
    const size_t length = strlen(field);
    while (fgets(line, sizeof line, file) != nullptr) {
        if (strncmp(line, field, length) == 0 && line[length] == ':') {
            value = atol(line + length + 1);
            break;
        }
    }
    fclose(file);
    return value;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s ORLET [RUNS [REST_SECONDS]]\n", argv[0]);
        return 64;
    }
    const char *orlet = argv[1];
    const int runs = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    const int restSeconds = argc > 3 ? std::max(1, atoi(argv[3])) : 10;
    // With no sound card the audio device opens only on SDL's dummy driver.
    setenv("SDL_AUDIODRIVER", "dummy", 0);
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fprintf(stderr, "bench_probe: cannot open the X display\n");
        return 2;
    }

    std::vector<double> startups;
    double restShare = -1;
    long peakKiB = -1;
    for (int run = 0; run < runs; run++) {
        for (int i = 0; i < 2000 && !screenClear(display); i++)
            sleepMs(1);
        if (!screenClear(display)) {
            fprintf(stderr, "bench_probe: the screen still shows text from before\n");
            return 1;
        }
        const double start = now();
        pid_t pid = startOrlet(orlet);
        if (pid < 0) {
            perror("fork");
            return 1;
        }
        bool shown = false;
        while (now() - start < 20) {
            if (textShown(display)) {
                shown = true;
                break;
            }
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                fprintf(stderr, "bench_probe: orlet exited during start-up\n");
                return 1;
            }
            sleepMs(1);
        }
        const double startup = now() - start;
        if (!shown) {
            fprintf(stderr, "bench_probe: no first frame within 20 s\n");
            closeOrlet(display, pid);
            return 1;
        }
        startups.push_back(startup * 1000);
        fprintf(stderr, "start-up %d: %.1f ms\n", run + 1, startup * 1000);

        if (run == runs - 1) {
            peakKiB = statusKiB(pid, "VmHWM");
            sleepMs(1000); // let the start-up's last work settle
            const long long ticksBefore = cpuTicks(pid);
            const double restStart = now();
            sleepMs(restSeconds * 1000);
            const long long ticksAfter = cpuTicks(pid);
            const double restElapsed = now() - restStart;
            if (ticksBefore >= 0 && ticksAfter >= ticksBefore) {
                restShare = static_cast<double>(ticksAfter - ticksBefore) /
                            static_cast<double>(sysconf(_SC_CLK_TCK)) / restElapsed * 100;
            }
        }
        const int status = closeOrlet(display, pid);
        if (status != 0) fprintf(stderr, "bench_probe: orlet closed with status %d\n", status);
    }
    XCloseDisplay(display);

    std::vector<double> sorted = startups;
    std::sort(sorted.begin(), sorted.end());
    printf("RESULT startup.ms %.6g\n", sorted[sorted.size() / 2]);
    printf("RESULT startup.min_ms %.6g\n", sorted.front());
    if (restShare >= 0) printf("RESULT rest.cpu %.6g\n", restShare);
    if (peakKiB >= 0) printf("RESULT rest.vmhwm %.6g\n", static_cast<double>(peakKiB) / 1024.0);
    return 0;
}
