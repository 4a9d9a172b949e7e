/* Presses a key chord through XTest each time a line arrives on stdin, and
   answers with the wall-clock time (ms since the epoch) at which it sent the
   press: the start of a shortcut's timeline, without the tens of
   milliseconds a key tool spends starting up for every press.
     press_keys Super_L Shift_L 2      one chord, keys as X keysym names */
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <time.h>

int main(int argc, char** argv) {
    if (argc < 2 || argc > 9) {
        fprintf(stderr, "usage: press_keys KEYSYM...\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "press_keys: no display\n");
        return 1;
    }
    KeyCode codes[8];
    int count = argc - 1;
    for (int i = 0; i < count; i++) {
        KeySym sym = XStringToKeysym(argv[i + 1]);
        codes[i] = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
        if (!codes[i]) {
            fprintf(stderr, "press_keys: no key for %s\n", argv[i + 1]);
            return 1;
        }
    }
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        for (int i = 0; i < count; i++) XTestFakeKeyEvent(display, codes[i], True, CurrentTime);
        XSync(display, False);
        for (int i = count - 1; i >= 0; i--) XTestFakeKeyEvent(display, codes[i], False, CurrentTime);
        XSync(display, False);
        printf("%.3f\n", now.tv_sec * 1e3 + now.tv_nsec / 1e6);
        fflush(stdout);
    }
    XCloseDisplay(display);
    return 0;
}
