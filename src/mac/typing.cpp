#include "mac/typing.h"

#include <chrono>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

namespace velotide::mac {

namespace {

void pause_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

struct Connection {
    Display* dpy = XOpenDisplay(nullptr);
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

bool has_xtest(Display* dpy) {
    int event = 0, error = 0, major = 0, minor = 0;
    return XTestQueryExtension(dpy, &event, &error, &major, &minor);
}

bool key_down(const char keys[32], int kc) { return keys[kc / 8] & (1 << (kc % 8)); }

// Lets go of the modifiers the user may still hold from the shortcut; a held
// Shift or Super would otherwise change or swallow the typed characters.
void release_modifiers(Display* dpy) {
    char keys[32];
    XQueryKeymap(dpy, keys);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return;
    for (int i = 0; i < 8 * map->max_keypermod; ++i) {
        KeyCode kc = map->modifiermap[i];
        if (kc && key_down(keys, kc)) XTestFakeKeyEvent(dpy, kc, False, CurrentTime);
    }
    XFreeModifiermap(map);
    XSync(dpy, False);
}

// Until no key is down (at most 2 s): a key still down when typing starts
// makes the first character go missing.
void wait_keys_up(Display* dpy) {
    for (int i = 0; i < 200; ++i) {
        char keys[32];
        XQueryKeymap(dpy, keys);
        bool any = false;
        for (char b : keys) any = any || b;
        if (!any) return;
        pause_ms(10);
    }
}

struct KeyPlace {
    KeyCode keycode = 0;
    bool shift = false;
};

// The key and level producing the keysym in the current group.
std::optional<KeyPlace> find_key(Display* dpy, KeySym sym, int group) {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    for (int level = 0; level < 2; ++level)
        for (int kc = min; kc <= max; ++kc)
            if (XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(kc), group, level) == sym)
                return KeyPlace{static_cast<KeyCode>(kc), level == 1};
    return std::nullopt;
}

// A keycode that produces nothing in the current mapping, to carry a
// keysym the layout lacks (Latin letters under a Cyrillic layout, say).
std::optional<KeyCode> spare_keycode(Display* dpy) {
    int min = 0, max = 0, per = 0;
    XDisplayKeycodes(dpy, &min, &max);
    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
    if (!map) return std::nullopt;
    std::optional<KeyCode> found;
    for (int kc = max; kc >= min && !found; --kc) {
        bool empty = true;
        for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
        if (empty) found = static_cast<KeyCode>(kc);
    }
    XFree(map);
    return found;
}

void map_keycode(Display* dpy, KeyCode kc, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, kc, 2, syms, 1);
    XSync(dpy, False);
}

KeySym keysym_of(gunichar c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

}  // namespace

bool can_type() {
    Connection c;
    return c.dpy && has_xtest(c.dpy);
}

std::optional<std::string> type_text(const std::string& text) {
    Connection c;
    if (!c.dpy || !has_xtest(c.dpy)) return std::string("no event source");
    Display* dpy = c.dpy;
    if (!g_utf8_validate(text.c_str(), -1, nullptr)) return std::string("no keyboard event");
    release_modifiers(dpy);
    wait_keys_up(dpy);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    // Caps Lock would turn the code's capitals into small letters (and the
    // other way round): off while typing, back on afterwards.
    const unsigned locked = state.locked_mods & LockMask;
    if (locked) {
        XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
        XSync(dpy, False);
    }
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    const char* p = text.c_str();
    std::optional<KeyCode> spare;
    bool spare_used = false;
    std::optional<std::string> failure;
    for (; *p; p = g_utf8_next_char(p)) {
        const KeySym sym = keysym_of(g_utf8_get_char(p));
        auto place = find_key(dpy, sym, state.group);
        if (place && place->shift && !shift) place.reset();
        if (!place) {
            if (!spare) spare = spare_keycode(dpy);
            if (!spare) {
                failure = "no keyboard event";
                break;
            }
            map_keycode(dpy, *spare, sym);
            spare_used = true;
            pause_ms(30);  // clients read the new mapping first
            place = KeyPlace{*spare, false};
        }
        if (place->shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, place->keycode, True, CurrentTime);
        XFlush(dpy);
        pause_ms(10);
        XTestFakeKeyEvent(dpy, place->keycode, False, CurrentTime);
        if (place->shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
        XFlush(dpy);
        pause_ms(60);
    }
    if (spare_used) map_keycode(dpy, *spare, NoSymbol);
    if (locked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, locked);
    XSync(dpy, False);
    return failure;
}

}  // namespace velotide::mac
