// The desktop services the host uses, one small interface per capability.
// One implementation per kind of session (x11/ today) and a fake for tests
// (fake/); `platform()` answers the one chosen at start.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace velotide {

struct Shortcut;

namespace desktop {

// The application in front when the palette or the main window opened.
struct Target {
    int32_t pid = 0;
    std::string name;
    std::string app_id;  // the page reads it as "bundleId"
    std::string title;
    std::string url;
    unsigned long window = 0;  // for re-activation; never sent to the page
};
// The page's form: {pid, name, bundleId, title, url}.
nlohmann::ordered_json target_json(const Target& t);

// The application in front and its re-activation.
class FrontApp {
public:
    virtual ~FrontApp() = default;
    // Starts following the active window, so that while one of ours is
    // active the last foreign one still answers. Main thread.
    virtual void watch() = 0;
    // The front application; while ours is active, the last foreign one for
    // a short while. Main thread.
    virtual std::optional<Target> frontmost() = 0;
    // The process of the active window. Any thread.
    virtual std::optional<int32_t> frontmost_pid() = 0;
    // Asks for the target's window to be activated; failures are ignored.
    // `time`: the user's request time (0: now). Any thread.
    virtual void activate(const Target& target, unsigned long time = 0) = 0;
    // Tells the target's window that it gained the focus and lost it again,
    // the focus staying where it is. Any thread.
    virtual void pass_focus_by(const Target& target) = 0;
};

// Holds every key pressed from its creation and presses them again once the
// typed text is out, so that no key of the user's lands inside it.
class KeyHold {
public:
    virtual ~KeyHold() = default;
    // Types the text, then lets go; nothing, or the failure's text.
    virtual std::optional<std::string> type(const std::string& text) = 0;
};

// Synthetic key presses into the application in front.
class Typing {
public:
    virtual ~Typing() = default;
    virtual bool can_type() = 0;
    // Nothing, or the failure's text. Any thread.
    virtual std::optional<std::string> type_text(const std::string& text) = 0;
    // None when keys cannot be held here.
    virtual std::unique_ptr<KeyHold> hold_keys() = 0;
};

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // A copied code: marked secret for clipboard managers, cleared after a
    // while unless something else was copied. Any thread.
    virtual void copy(const std::string& text) = 0;
};

// Pictures of the screen as PNG files.
class Screenshots {
public:
    virtual ~Screenshots() = default;
    struct Shots {
        std::vector<std::string> paths;
        std::optional<std::string> error;
    };
    struct Shot {
        std::string path;
        std::optional<std::string> error;
    };
    // Every display as "screen-<i>.png" in `folder`.
    virtual Shots capture_screens(const std::string& folder) = 0;
    // The display under the pointer as "screen.png", its longer side at most `max`.
    virtual Shot capture_display_under_pointer(const std::string& folder, int max) = 0;
    // Waits until the window `id` is drawn (shown) or nothing of it is
    // (not shown); false past `limit`.
    virtual bool wait_window_shown(unsigned long id, bool shown, std::chrono::milliseconds limit) = 0;
};

class ScreenLockWatch {
public:
    virtual ~ScreenLockWatch() = default;
    // Which sources report locks; several may report one lock.
    struct Sources {
        bool logind = false;
        bool screensaver = false;
        bool x11 = false;
    };
    // Runs on_lock on the main thread at each report, for the life of the
    // process. Never blocks.
    virtual Sources watch(std::function<void()> on_lock) = 0;
};

// The global-shortcut facility.
class GlobalShortcut {
public:
    virtual ~GlobalShortcut() = default;
    // Nothing, or the failure's text.
    virtual std::optional<std::string> register_shortcut(const Shortcut& s) = 0;
    virtual void unregister_shortcut(const Shortcut& s) = 0;
    virtual bool is_registered(const Shortcut& s) = 0;
};
// Called for each press and release of a registered shortcut, with the
// time of the key event.
using ShortcutHandler = std::function<void(const Shortcut&, bool pressed, uint32_t time)>;

class LoginItem {
public:
    virtual ~LoginItem() = default;
    struct Outcome {
        bool ok = false;
        bool enabled = false;
        std::string error;
    };
    // `change` absent only reads; answers the state after the change.
    virtual Outcome set(std::optional<bool> change = std::nullopt) = 0;
    // Whether this launch came from the login item.
    virtual bool launched_at_login() = 0;
};

class Alerts {
public:
    virtual ~Alerts() = default;
    // A modal alert; the chosen button's index. Closing it answers `cancel`
    // when given, else the last button. Any thread.
    virtual int show(const std::string& title, const std::string& message,
                     const std::vector<std::string>& buttons = {"OK"}, std::optional<int> cancel = std::nullopt) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // In the user's default application; an error text on failure.
    virtual std::optional<std::string> open(const std::string& url) = 0;
};

class FileManager {
public:
    virtual ~FileManager() = default;
    // Shows the files; not being shown them is no failure.
    virtual void reveal(const std::vector<std::string>& paths) = 0;
};

// What the session lets the app do to other applications.
class Permissions {
public:
    virtual ~Permissions() = default;
    // Typing into other applications.
    virtual bool accessibility_trusted() = 0;
    // Asks for it where a prompt exists; answers the check after.
    virtual bool request_accessibility() = 0;
    // Reading the screen.
    virtual bool screen_capture_allowed() = 0;
    // Opens the settings page that grants `kind`, where there is one.
    virtual void open_privacy_pane(const std::string& kind) = 0;
};

struct Platform {
    std::shared_ptr<FrontApp> front_app;
    std::shared_ptr<Typing> typing;
    std::shared_ptr<Clipboard> clipboard;
    std::shared_ptr<Screenshots> screenshots;
    std::shared_ptr<ScreenLockWatch> screen_lock;
    // None where the session has no global shortcuts.
    std::function<std::shared_ptr<GlobalShortcut>(ShortcutHandler)> global_shortcut;
    std::shared_ptr<LoginItem> login_item;
    std::shared_ptr<Alerts> alerts;
    std::shared_ptr<UrlOpener> urls;
    std::shared_ptr<FileManager> files;
    std::shared_ptr<Permissions> permissions;
};

// The implementation for the session the app runs in. The one place that
// chooses: a Wayland session will get its own beside X11.
Platform make_platform();

// The platform in use: made by make_platform() when first asked for.
Platform& platform();
// Puts `p` in place and answers the one before (tests; start-up).
Platform set_platform(Platform p);

}  // namespace desktop
}  // namespace velotide
