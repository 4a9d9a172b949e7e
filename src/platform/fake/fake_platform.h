// A platform for host tests: records what the host asks of the desktop and
// answers as the test sets it, with no display or bus needed.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace velotide::fake {

// What set_hotkey asks of the facility; `taken` ones (or all, with
// `refuse_all`) are refused with `refusal`.
class GlobalShortcut : public desktop::GlobalShortcut {
public:
    std::set<std::string> taken;
    bool refuse_all = false;
    std::string refusal = "grab refused";
    std::set<std::string> held;
    std::vector<std::string> calls;

    // "<mods>:<key>"
    static std::string name(const Shortcut& s);

    std::optional<std::string> register_shortcut(const Shortcut& s) override;
    void unregister_shortcut(const Shortcut& s) override;
    bool is_registered(const Shortcut& s) override;
};

// Alerts shown, as {title, message, buttons}; each answers `answer`.
class Alerts : public desktop::Alerts {
public:
    struct Shown {
        std::string title, message;
        std::vector<std::string> buttons;
        std::optional<int> cancel;
        bool operator==(const Shown&) const = default;
    };
    int answer = 0;
    std::vector<Shown> shown;
    int show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
             std::optional<int> cancel) override;
};

// The login item's state; `failure` makes every call fail with it.
// `calls` records "read", "enable" and "disable".
class LoginItem : public desktop::LoginItem {
public:
    bool enabled = false;
    bool at_login = false;
    std::optional<std::string> failure;
    std::vector<std::string> calls;
    Outcome set(std::optional<bool> change) override;
    bool launched_at_login() override { return at_login; }
};

class UrlOpener : public desktop::UrlOpener {
public:
    std::vector<std::string> opened;
    std::optional<std::string> failure;
    std::optional<std::string> open(const std::string& url) override;
};

class FileManager : public desktop::FileManager {
public:
    std::vector<std::vector<std::string>> revealed;
    void reveal(const std::vector<std::string>& paths) override { revealed.push_back(paths); }
};

class Permissions : public desktop::Permissions {
public:
    bool typing = true;
    bool screen = true;
    std::vector<std::string> panes;
    bool accessibility_trusted() override { return typing; }
    bool request_accessibility() override { return typing; }
    bool screen_capture_allowed() override { return screen; }
    void open_privacy_pane(const std::string& kind) override { panes.push_back(kind); }
};

class Clipboard : public desktop::Clipboard {
public:
    std::mutex mu;
    std::vector<std::string> copied;
    void copy(const std::string& text) override {
        std::lock_guard lock(mu);
        copied.push_back(text);
    }
};

// Every capability faked; tests take the parts they read.
struct Platform {
    std::shared_ptr<GlobalShortcut> shortcuts = std::make_shared<GlobalShortcut>();
    std::shared_ptr<Alerts> alerts = std::make_shared<Alerts>();
    std::shared_ptr<LoginItem> login_item = std::make_shared<LoginItem>();
    std::shared_ptr<UrlOpener> urls = std::make_shared<UrlOpener>();
    std::shared_ptr<FileManager> files = std::make_shared<FileManager>();
    std::shared_ptr<Permissions> permissions = std::make_shared<Permissions>();
    std::shared_ptr<Clipboard> clipboard = std::make_shared<Clipboard>();

    // The desktop::Platform made of these; the capabilities not faked here
    // (front application, typing, screenshots, screen lock) are `real`'s.
    desktop::Platform over(desktop::Platform real) const;
};

// Puts the fake in place for its lifetime, and the platform before back after.
class ScopedPlatform {
public:
    ScopedPlatform();
    ~ScopedPlatform();
    ScopedPlatform(const ScopedPlatform&) = delete;
    ScopedPlatform& operator=(const ScopedPlatform&) = delete;
    Platform fake;

private:
    desktop::Platform before_;
};

}  // namespace velotide::fake
