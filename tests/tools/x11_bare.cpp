// A plain X window with a title and WM_CLASS but no _NET_WM_PID, as some
// older toolkits make. usage: x11_bare <title> <class>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: x11_bare <title> <class>\n");
        return 2;
    }
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) return 1;
    Window w = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 10, 10, 300, 100, 0, 0, 0xffffff);
    XStoreName(dpy, w, argv[1]);
    XClassHint hint{argv[2], argv[2]};
    XSetClassHint(dpy, w, &hint);
    XMapWindow(dpy, w);
    XSync(dpy, False);
    std::printf("0x%lx\n", w);
    std::fflush(stdout);
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
    }
}
