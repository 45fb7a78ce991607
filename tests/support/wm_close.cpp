// Asks a window to close the way a window manager does when the user clicks its close button:
// a WM_DELETE_WINDOW client message of the WM_PROTOCOLS kind. (Destroying the window instead, as
// xdotool windowclose does, gives the program no chance to shut down.)
//
//   orlet_wm_close WINDOW_ID     on the display named by DISPLAY; exit 0 once the message is sent
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: orlet_wm_close WINDOW_ID\n");
        return 64;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fprintf(stderr, "orlet_wm_close: cannot open the display\n");
        return 1;
    }
    Window target = static_cast<Window>(strtoul(argv[1], nullptr, 0));
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, target, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (sent == 0) {
        fprintf(stderr, "orlet_wm_close: the message could not be sent\n");
        return 1;
    }
    return 0;
}
