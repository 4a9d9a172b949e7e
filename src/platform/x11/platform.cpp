/*
 * Fits the X11 functions of this folder to the desktop interfaces the app works with. The small
 * classes mostly forward each call and hold no state, apart from Hold, which owns a key hold for
 * as long as it lives. make_platform() bundles them with the desktop parts that are not specific
 * to X11, and the Permissions methods answer from what the X display offers.
 */
#include "platform/x11/platform.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "platform/autostart.h"
#include "platform/gtk_ui.h"
#include "platform/open.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/screen.h"
#include "platform/x11/screen_lock.h"
#include "platform/x11/shortcuts.h"
#include "platform/x11/target.h"
#include "platform/x11/typing.h"

namespace velotide::x11 {

namespace {

// GDK's default display may be missing or of another kind, and Xlib calls need a real X
// connection, so both cases come back as null.
GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}

class FrontApp : public desktop::FrontApp {
public:
    void watch() override { watch_active_window(); }
    // The x11:: prefix is needed: inside the class the bare name finds this method, which would
    // call itself.
    std::optional<Target> frontmost() override { return x11::frontmost(); }
    std::optional<int32_t> frontmost_pid() override { return x11::frontmost_pid(); }
    void activate(const Target& target, unsigned long time) override { x11::activate(target, time); }
    void pass_focus_by(const Target& target) override { x11::pass_focus_by(target); }
};

class Hold : public desktop::KeyHold {
public:
    std::optional<std::string> type(const std::string& text) override { return hold_.type(text); }

private:
    // Unqualified, KeyHold would name the base class here.
    x11::KeyHold hold_;
};

class Typing : public desktop::Typing {
public:
    bool can_type() override { return x11::can_type(); }
    std::optional<std::string> type_text(const std::string& text) override { return x11::type_text(text); }
    std::unique_ptr<desktop::KeyHold> hold_keys() override { return std::make_unique<Hold>(); }
};

class Clipboard : public desktop::Clipboard {
public:
    // Called off the main thread, this returns only after the main thread has written the entry.
    void copy(const std::string& text) override { copy_to_clipboard(text); }
};

class Screenshots : public desktop::Screenshots {
public:
    Shots capture_screens(const std::string& folder) override { return x11::capture_screens(folder); }
    Shot capture_display_under_pointer(const std::string& folder, int max) override {
        return x11::capture_display_under_pointer(folder, max);
    }
    bool wait_window_shown(unsigned long id, bool shown, std::chrono::milliseconds limit) override {
        return x11::wait_window_shown(id, shown, limit);
    }
};

class ScreenLock : public desktop::ScreenLockWatch {
public:
    Sources watch(std::function<void()> on_lock) override { return watch_screen_lock(std::move(on_lock)); }
};

}  // namespace

// X11 has no permission to grant for sending keys; what counts is whether the server has the XTEST
// extension, through which a client can send fake input. The three numbers are outputs
// XQueryExtension requires and are not used further.
bool Permissions::accessibility_trusted() {
    GdkDisplay* display = x11_display();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "XTEST", &opcode, &event, &error);
}

// There is no question to put to the user, so asking is the same as checking again.
bool Permissions::request_accessibility() { return accessibility_trusted(); }

// An X client can read the screen without a grant, so having an X display is enough.
bool Permissions::screen_capture_allowed() { return x11_display() != nullptr; }

desktop::Platform make_platform() {
    desktop::Platform p;
    p.front_app = std::make_shared<FrontApp>();
    p.typing = std::make_shared<Typing>();
    p.clipboard = std::make_shared<Clipboard>();
    p.screenshots = std::make_shared<Screenshots>();
    p.screen_lock = std::make_shared<ScreenLock>();
    // A factory rather than an object: make_shortcuts() runs when this is called with a handler,
    // not while the platform is put together.
    p.global_shortcut = [](desktop::ShortcutHandler on_key) { return make_shortcuts(std::move(on_key)); };
    p.login_item = std::make_shared<desktop::AutostartEntry>();
    p.alerts = std::make_shared<desktop::GtkAlerts>();
    p.urls = std::make_shared<desktop::DefaultApps>();
    p.files = std::make_shared<desktop::FileManager1>();
    p.permissions = std::make_shared<Permissions>();
    return p;
}

}  // namespace velotide::x11
