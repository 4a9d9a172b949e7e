// Holds a key grab on the root window, as another application holding a
// global shortcut does, until it is killed.
// usage: x11_grab <modifier mask> <keysym name>   (Shift 0x1, Control 0x4, Mod1 0x8, Mod4 0x40)
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

namespace {
int g_error = 0;
int on_error(Display*, XErrorEvent* e) {
    g_error = e->error_code;
    return 0;
}
}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_grab <modifier mask> <keysym name>\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    XSetErrorHandler(on_error);
    unsigned mods = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 0));
    KeyCode kc = XKeysymToKeycode(dpy, XStringToKeysym(argv[2]));
    if (!kc) return 1;
    for (unsigned variant : {0u, static_cast<unsigned>(LockMask), static_cast<unsigned>(Mod2Mask),
                             static_cast<unsigned>(LockMask | Mod2Mask)})
        XGrabKey(dpy, kc, mods | variant, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
    XSync(dpy, False);
    if (g_error) return 1;
    std::printf("grabbed\n");
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}
