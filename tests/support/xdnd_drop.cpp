// Drops a file on a window the way a file manager does, through the X server's drag-and-drop
// protocol (XDND): this tool is the drag's source. It owns the XdndSelection, tells the target
// that a drag of a text/uri-list entered it and where the pointer is over it, waits for the
// target's status, drops, hands the file's URI over when the target converts the selection,
// and waits for the target to say that it finished.
//
//   orlet_xdnd_drop WINDOW_ID PATH     on the display named by DISPLAY; exit 0 once the target
//                                      finished the drop, 1 when it refused it or said nothing
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <sys/select.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

constexpr long XDND_VERSION = 5;

struct Atoms {
    Atom aware, selection, enter, position, status, drop, finished, leave, actionCopy, uriList;
};

Atoms internAtoms(Display *display) {
    auto atom = [display](const char *name) { return XInternAtom(display, name, False); };
    return {atom("XdndAware"),    atom("XdndSelection"), atom("XdndEnter"),
            atom("XdndPosition"), atom("XdndStatus"),    atom("XdndDrop"),
            atom("XdndFinished"), atom("XdndLeave"),     atom("XdndActionCopy"),
            atom("text/uri-list")};
}

// Sends the XDND client message type to target with the five data words.
void sendMessage(Display *display, Window target, Atom type, const long (&data)[5]) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = target;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    for (int i = 0; i < 5; i++)
        event.xclient.data.l[i] = data[i];
    XSendEvent(display, target, False, NoEventMask, &event);
    XFlush(display);
}

// The next event for the source within the deadline; false when none came.
bool nextEvent(Display *display, std::chrono::steady_clock::time_point deadline, XEvent *event) {
    while (XPending(display) == 0) {
        const auto left = deadline - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return false;
        const int fd = ConnectionNumber(display);
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(fd, &readable);
        timeval wait{0, 100000};
        select(fd + 1, &readable, nullptr, nullptr, &wait);
    }
    XNextEvent(display, event);
    return true;
}

// "file://" and the path with every byte outside the unreserved ones and "/" percent-encoded.
std::string fileUri(const char *path) {
    std::string uri = "file://";
    for (const char *c = path; *c != '\0'; c++) {
        const auto byte = static_cast<unsigned char>(*c);
        if (isalnum(byte) || strchr("/-._~", byte) != nullptr) {
            uri += *c;
        } else {
            char escaped[4];
            snprintf(escaped, sizeof escaped, "%%%02X", byte);
            uri += escaped;
        }
    }
    return uri + "\r\n";
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: orlet_xdnd_drop WINDOW_ID PATH\n");
        return 64;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        fprintf(stderr, "orlet_xdnd_drop: cannot open the display\n");
        return 1;
    }
    const Window target = static_cast<Window>(strtoul(argv[1], nullptr, 0));
    const std::string uri = fileUri(argv[2]);
    const Atoms atoms = internAtoms(display);

    // The target says which protocol versions it speaks in its XdndAware property.
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char *value = nullptr;
    if (XGetWindowProperty(display, target, atoms.aware, 0, 1, False, XA_ATOM, &type, &format,
                           &count, &after, &value) != Success ||
        count != 1) {
        fprintf(stderr, "orlet_xdnd_drop: the window takes no drops (no XdndAware)\n");
        if (value != nullptr) XFree(value);
        return 1;
    }
    const long version = std::min<long>(XDND_VERSION, *reinterpret_cast<Atom *>(value));
    XFree(value);

    // The source: a window of its own that owns the selection the target converts.
    const Window source =
        XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner(display, atoms.selection, source, CurrentTime);

    // The pointer over the middle of the target, in root coordinates.
    XWindowAttributes attributes;
    XGetWindowAttributes(display, target, &attributes);
    int rootX = 0;
    int rootY = 0;
    Window child = None;
    XTranslateCoordinates(display, target, DefaultRootWindow(display), attributes.width / 2,
                          attributes.height / 2, &rootX, &rootY, &child);

    const long sourceWord = static_cast<long>(source);
    sendMessage(display, target, atoms.enter,
                {sourceWord, version << 24, static_cast<long>(atoms.uriList), 0, 0});
    sendMessage(display, target, atoms.position,
                {sourceWord, 0, (long(rootX) << 16) | rootY, CurrentTime,
                 static_cast<long>(atoms.actionCopy)});

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool dropped = false;
    XEvent event;
    while (nextEvent(display, deadline, &event)) {
        if (event.type == ClientMessage && event.xclient.message_type == atoms.status) {
            if (dropped) continue;
            if ((event.xclient.data.l[1] & 1) == 0) {
                fprintf(stderr, "orlet_xdnd_drop: the window refused the drag\n");
                sendMessage(display, target, atoms.leave, {sourceWord, 0, 0, 0, 0});
                return 1;
            }
            sendMessage(display, target, atoms.drop, {sourceWord, 0, CurrentTime, 0, 0});
            dropped = true;
        } else if (event.type == SelectionRequest) {
            // The target asks for the dragged data: the URI list, written where it asked.
            const XSelectionRequestEvent &request = event.xselectionrequest;
            XEvent reply{};
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request.requestor;
            reply.xselection.selection = request.selection;
            reply.xselection.target = request.target;
            reply.xselection.time = request.time;
            reply.xselection.property = None;
            if (request.target == atoms.uriList && request.property != None) {
                XChangeProperty(display, request.requestor, request.property, atoms.uriList, 8,
                                PropModeReplace,
                                reinterpret_cast<const unsigned char *>(uri.data()),
                                static_cast<int>(uri.size()));
                reply.xselection.property = request.property;
            }
            XSendEvent(display, request.requestor, False, NoEventMask, &reply);
            XFlush(display);
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
            XDestroyWindow(display, source);
            XCloseDisplay(display);
            return 0;
        }
    }
    fprintf(stderr, "orlet_xdnd_drop: the window %s\n",
            dropped ? "did not finish the drop" : "sent no status for the drag");
    return 1;
}
