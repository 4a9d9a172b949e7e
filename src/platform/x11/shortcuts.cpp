/*
 * Holds global shortcuts as passive key grabs on the X root window and reports their presses and
 * releases. Registering turns the key's name into a keycode and the modifiers into an X mask,
 * grabs that pair once for each lock state, and records it in held_. From then on the GDK filter
 * on the root window matches incoming key events against held_ and calls the handler. down_
 * remembers which keys are pressed, so that auto-repeat is not reported as new presses.
 */
#include "platform/x11/shortcuts.h"

#include <cstring>
#include <map>
#include <set>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "quick_insert/hotkey.h"

namespace velotide::x11 {

namespace {

// The modifiers a shortcut may use; Lock and NumLock are grabbed as variants
// and never compared.
constexpr unsigned kUsedMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Translates the shortcut's modifier bits to X's: kCtrl with kAlt gives ControlMask | Mod1Mask, 4
// | 8 = 12. The result stays within kUsedMask, which filter() relies on when it compares.
unsigned x_mods(unsigned mods) {
    unsigned m = 0;
    if (mods & kShift) m |= ShiftMask;
    if (mods & kCtrl) m |= ControlMask;
    if (mods & kAlt) m |= Mod1Mask;
    if (mods & kCmd) m |= Mod4Mask;
    return m;
}

// The key with the given XKB name on this keyboard, or 0.
KeyCode keycode_by_name(Display* dpy, const char* name) {
    XkbDescPtr desc = XkbGetMap(dpy, 0, XkbUseCoreKbd);
    if (!desc) return 0;
    KeyCode found = 0;
    if (XkbGetNames(dpy, XkbKeyNamesMask, desc) == Success && desc->names && desc->names->keys) {
        for (int kc = desc->min_key_code; kc <= desc->max_key_code && !found; ++kc) {
            // XKB key names have four characters at most and no terminator when they use all four,
            // hence the bounded comparison.
            if (std::strncmp(desc->names->keys[kc].name, name, XkbKeyNameLength) == 0) found = static_cast<KeyCode>(kc);
        }
    }
    XkbFreeKeyboard(desc, 0, True);
    return found;
}

// Finds which modifier bit NumLock sits on, as this depends on the keyboard mapping. The map has
// eight rows of max_keypermod keycodes, and the row number is the bit: with four keys per row,
// NumLock at index 16 is in row 4 and gives 1 << 4 = 16, Mod2Mask. Unused slots hold 0, so a
// missing NumLock key (0) must not be compared.
unsigned numlock_mask(Display* dpy) {
    unsigned mask = 0;
    KeyCode numlock = XKeysymToKeycode(dpy, XK_Num_Lock);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    if (!map) return 0;
    for (int mod = 0; mod < 8; ++mod)
        for (int k = 0; k < map->max_keypermod; ++k)
            if (numlock && map->modifiermap[mod * map->max_keypermod + k] == numlock) mask = 1u << mod;
    XFreeModifiermap(map);
    return mask;
}

class X11Shortcuts : public desktop::GlobalShortcut {
public:
    X11Shortcuts(desktop::ShortcutHandler on_key, GdkDisplay* display) : on_key_(std::move(on_key)), display_(display) {
        dpy_ = gdk_x11_display_get_xdisplay(display);
        root_ = DefaultRootWindow(dpy_);
        // Auto-repeat then sends presses without releases in between, so a
        // press of a key already down is a repeat.
        XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
        gdk_window_add_filter(gdk_get_default_root_window(), &X11Shortcuts::filter, this);
    }

    std::optional<std::string> register_shortcut(const Shortcut& s) override {
        // Already held counts as success; grabbing again would add nothing.
        if (held_.count(s.id())) return std::nullopt;
        const char* name = xkb_key_name(s.key);
        KeyCode kc = name ? keycode_by_name(dpy_, name) : 0;
        if (!kc) return "no key " + s.key + " on this keyboard";
        unsigned mods = x_mods(s.mods);
        // A refused grab does not show in XGrabKey's result but arrives later as an X error. The
        // trap catches it, and XSync makes the server answer before the trap is closed.
        gdk_x11_display_error_trap_push(display_);
        // X compares the modifiers of a grab exactly, so a grab without CapsLock or NumLock would
        // miss the shortcut while either is on.
        for (unsigned variant : variants())
            XGrabKey(dpy_, kc, mods | variant, root_, False, GrabModeAsync, GrabModeAsync);
        XSync(dpy_, False);
        int error = gdk_x11_display_error_trap_pop(display_);
        if (error) {
            // Some variants may have been granted before another was refused; all are given back,
            // so a failed shortcut leaves no partial grab.
            ungrab(kc, mods);
            if (error == BadAccess) return std::string("taken by another X client (BadAccess)");
            return "X error " + std::to_string(error);
        }
        held_[s.id()] = Grab{s, kc, mods};
        return std::nullopt;
    }

    void unregister_shortcut(const Shortcut& s) override {
        auto it = held_.find(s.id());
        if (it == held_.end()) return;
        ungrab(it->second.keycode, it->second.mods);
        held_.erase(it);
    }

    bool is_registered(const Shortcut& s) override { return held_.count(s.id()) != 0; }

private:
    // The keycode and mask as they were grabbed, so that release and matching need no second
    // lookup by name.
    struct Grab {
        Shortcut shortcut;
        KeyCode keycode = 0;
        unsigned mods = 0;
    };

    std::set<unsigned> variants() {
        unsigned num = numlock_mask(dpy_);
        // With NumLock on 16 these are 0, 2, 16 and 18. Without a NumLock bit the set folds to 0
        // and 2, so nothing is grabbed twice.
        return {0u, LockMask, num, num | LockMask};
    }

    // Errors are ignored, as this also runs after a grab that was refused in part.
    void ungrab(KeyCode kc, unsigned mods) {
        gdk_x11_display_error_trap_push(display_);
        for (unsigned variant : variants()) XUngrabKey(dpy_, kc, mods | variant, root_);
        XSync(dpy_, False);
        gdk_x11_display_error_trap_pop_ignored(display_);
    }

    static GdkFilterReturn filter(GdkXEvent* native, GdkEvent*, gpointer data) {
        auto* self = static_cast<X11Shortcuts*>(data);
        auto* xev = static_cast<XEvent*>(native);
        if (xev->type != KeyPress && xev->type != KeyRelease) return GDK_FILTER_CONTINUE;
        const XKeyEvent& key = xev->xkey;
        if (key.window != self->root_) return GDK_FILTER_CONTINUE;
        // CapsLock and NumLock are dropped before comparing: Ctrl with NumLock arrives as 4 | 16 =
        // 20 and becomes 4, the mask stored in held_.
        const unsigned mods = key.state & kUsedMask;
        for (const auto& [id, grab] : self->held_) {
            if (grab.keycode != key.keycode || grab.mods != mods) continue;
            bool pressed = xev->type == KeyPress;
            if (pressed) {
                // A key still in down_ has sent no release yet, so this press is swallowed without
                // a call to the handler.
                if (!self->down_.insert(key.keycode).second) return GDK_FILTER_REMOVE;  // auto-repeat
            } else {
                self->down_.erase(key.keycode);
            }
            // A copy, followed by a return right after the call: the handler may unregister this
            // shortcut, which erases the entry the loop stands on.
            Shortcut s = grab.shortcut;
            self->on_key_(s, pressed, static_cast<uint32_t>(key.time));
            return GDK_FILTER_REMOVE;
        }
        // The grab ends when a modifier is let go first: forget the key then.
        if (xev->type == KeyRelease) self->down_.erase(key.keycode);
        return GDK_FILTER_CONTINUE;
    }

    desktop::ShortcutHandler on_key_;
    GdkDisplay* display_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    std::map<uint64_t, Grab> held_;
    // Keycodes with a reported press and no release so far, whichever shortcut they belong to.
    std::set<unsigned> down_;
};

}  // namespace

std::shared_ptr<desktop::GlobalShortcut> make_shortcuts(desktop::ShortcutHandler on_key) {
    GdkDisplay* display = gdk_display_get_default();
    // The constructor asks GDK for the X display straight away, so any other kind of display has
    // to be turned away here.
    if (!display || !GDK_IS_X11_DISPLAY(display)) return nullptr;
    return std::make_shared<X11Shortcuts>(std::move(on_key), display);
}

}  // namespace velotide::x11
