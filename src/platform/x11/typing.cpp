#include "platform/x11/typing.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <glib.h>

namespace velotide::x11 {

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

void map_keycode(Display* dpy, KeyCode kc, KeySym sym) {
    KeySym syms[2] = {sym, sym};
    XChangeKeyboardMapping(dpy, kc, 2, syms, 1);
    XSync(dpy, False);
}

KeySym keysym_of(gunichar c) {
    if ((c >= 0x20 && c <= 0x7e) || (c >= 0xa0 && c <= 0xff)) return c;
    return 0x01000000 | c;
}

// The keys of a text, in the current layout; keysyms the layout lacks go
// on keycodes that produce nothing, mapped for the time of the typing.
struct Plan {
    std::vector<KeyPlace> keys;
    std::vector<KeyCode> mapped;
};

std::optional<Plan> plan_keys(Display* dpy, const std::string& text, int group, bool have_shift) {
    Plan plan;
    std::vector<std::pair<KeySym, KeyCode>> extra;
    int min = 0, max = 0, per = 0;
    for (const char* p = text.c_str(); *p; p = g_utf8_next_char(p)) {
        const KeySym sym = keysym_of(g_utf8_get_char(p));
        auto place = find_key(dpy, sym, group);
        if (place && place->shift && !have_shift) place.reset();
        if (!place) {
            auto known = std::find_if(extra.begin(), extra.end(), [&](const auto& e) { return e.first == sym; });
            if (known == extra.end()) {
                // A keycode without symbols, not taken yet by another of the text's.
                if (!per) {
                    XDisplayKeycodes(dpy, &min, &max);
                    KeySym* map = XGetKeyboardMapping(dpy, static_cast<KeyCode>(min), max - min + 1, &per);
                    if (!map) return std::nullopt;
                    for (int kc = max; kc >= min; --kc) {
                        bool empty = true;
                        for (int i = 0; i < per; ++i) empty = empty && map[(kc - min) * per + i] == NoSymbol;
                        if (empty) plan.mapped.push_back(static_cast<KeyCode>(kc));
                    }
                    XFree(map);
                }
                if (extra.size() >= plan.mapped.size()) return std::nullopt;
                extra.emplace_back(sym, plan.mapped[extra.size()]);
                known = extra.end() - 1;
            }
            place = KeyPlace{known->second, false};
        }
        plan.keys.push_back(*place);
    }
    plan.mapped.resize(extra.size());
    for (const auto& [sym, kc] : extra) map_keycode(dpy, kc, sym);
    return plan;
}

// Types the text on a connection that may hold the keyboard: with `held`,
// the keyboard is let go and the keys it held are pressed again right after
// the text, all under a server grab, so that no other client's keys get in
// between.
std::optional<std::string> deliver(Display* dpy, const std::string& text, bool holding) {
    if (!g_utf8_validate(text.c_str(), -1, nullptr)) return std::string("no keyboard event");
    release_modifiers(dpy);
    if (!text.empty()) wait_keys_up(dpy);
    XkbStateRec state{};
    XkbGetState(dpy, XkbUseCoreKbd, &state);
    const KeyCode shift = XKeysymToKeycode(dpy, XK_Shift_L);
    auto plan = plan_keys(dpy, text, state.group, shift != 0);
    if (!plan) return std::string("no keyboard event");
    if (!plan->mapped.empty()) pause_ms(30);  // clients read the new mapping first
    XGrabServer(dpy);
    std::vector<std::pair<KeyCode, bool>> held;
    if (holding) {
        XUngrabKeyboard(dpy, CurrentTime);
        XSync(dpy, False);
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            if (ev.type == KeyPress || ev.type == KeyRelease)
                held.emplace_back(static_cast<KeyCode>(ev.xkey.keycode), ev.type == KeyPress);
        }
        // Modifiers pressed while held would change the text.
        release_modifiers(dpy);
    }
    // Caps Lock would turn the code's capitals into small letters (and the
    // other way round): off while typing, back on afterwards.
    const unsigned locked = state.locked_mods & LockMask;
    if (locked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, 0);
    // All at once: the server takes them in order, and nothing else comes
    // in between while it is grabbed. A key pressed again straight after its
    // release, within the same millisecond, reads to some clients (Firefox)
    // as the key's own repeat and is dropped: the server holds such a press
    // back a little, so that it gets a time of its own.
    KeyCode last = 0;
    for (const KeyPlace& k : plan->keys) {
        if (k.shift) XTestFakeKeyEvent(dpy, shift, True, CurrentTime);
        XTestFakeKeyEvent(dpy, k.keycode, True, k.keycode == last ? 2 : CurrentTime);
        last = k.keycode;
        XTestFakeKeyEvent(dpy, k.keycode, False, CurrentTime);
        if (k.shift) XTestFakeKeyEvent(dpy, shift, False, CurrentTime);
    }
    if (locked) XkbLockModifiers(dpy, XkbUseCoreKbd, LockMask, locked);
    for (const auto& [keycode, press] : held) XTestFakeKeyEvent(dpy, keycode, press, CurrentTime);
    XUngrabServer(dpy);
    XSync(dpy, False);
    // The answer comes once the application had time to take the keys, and
    // the extra symbols stay mapped until then.
    if (!text.empty()) pause_ms(60);
    for (KeyCode kc : plan->mapped) map_keycode(dpy, kc, NoSymbol);
    return std::nullopt;
}

}  // namespace

bool can_type() {
    Connection c;
    return c.dpy && has_xtest(c.dpy);
}

std::optional<std::string> type_text(const std::string& text) {
    Connection c;
    if (!c.dpy || !has_xtest(c.dpy)) return std::string("no event source");
    return deliver(c.dpy, text, false);
}

struct KeyHold::Impl {
    Connection c;
    bool holding = false;
};

KeyHold::KeyHold() : impl_(new Impl) {
    Display* dpy = impl_->c.dpy;
    if (!dpy) return;
    // The shortcut's or Enter's modifiers still down are not the user's next keys.
    if (has_xtest(dpy)) release_modifiers(dpy);
    impl_->holding =
        XGrabKeyboard(dpy, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync, CurrentTime) == GrabSuccess;
    XSync(dpy, False);
}

KeyHold::~KeyHold() {
    if (impl_->holding) deliver(impl_->c.dpy, "", true);
    delete impl_;
}

std::optional<std::string> KeyHold::type(const std::string& text) {
    Display* dpy = impl_->c.dpy;
    if (!dpy || !has_xtest(dpy)) return std::string("no event source");
    const bool holding = impl_->holding;
    impl_->holding = false;
    auto failure = deliver(dpy, text, holding);
    // A text that cannot be typed still gives the held keys back.
    if (failure && holding) deliver(dpy, "", true);
    return failure;
}

}  // namespace velotide::x11
