/*
 * Stands in for the desktop in tests: the fakes log what they are asked and answer from fields the
 * test sets beforehand. ScopedPlatform lays them over the current desktop::Platform through
 * Platform::over, so the test and the host share the same objects through shared_ptr.
 */
#include "platform/fake/fake_platform.h"

#include "quick_insert/hotkey.h"

namespace velotide::fake {

std::string GlobalShortcut::name(const Shortcut& s) { return std::to_string(s.mods) + ":" + s.key; }

// The attempt is logged before the refusal check, so a refused one shows in `calls` but not in
// `held`.
std::optional<std::string> GlobalShortcut::register_shortcut(const Shortcut& s) {
    calls.push_back("register " + name(s));
    if (refuse_all || taken.count(name(s))) return refusal;
    held.insert(name(s));
    return std::nullopt;
}

void GlobalShortcut::unregister_shortcut(const Shortcut& s) {
    calls.push_back("unregister " + name(s));
    held.erase(name(s));
}

bool GlobalShortcut::is_registered(const Shortcut& s) { return held.count(name(s)) != 0; }

int Alerts::show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
                 std::optional<int> cancel) {
    shown.push_back({title, message, buttons, cancel});
    return answer;
}

// With `failure` set, `enabled` keeps its value; with no change given, the call just reports it.
desktop::LoginItem::Outcome LoginItem::set(std::optional<bool> change) {
    calls.push_back(!change ? "read" : *change ? "enable" : "disable");
    if (failure) return {false, false, *failure};
    if (change) enabled = *change;
    return {true, enabled, {}};
}

std::optional<std::string> UrlOpener::open(const std::string& url) {
    // A failed open leaves nothing in `opened`.
    if (failure) return failure;
    opened.push_back(url);
    return std::nullopt;
}

desktop::Platform Platform::over(desktop::Platform real) const {
    // The handler is dropped: registering here records a shortcut but gives no way to fire it.
    real.global_shortcut = [s = shortcuts](desktop::ShortcutHandler) { return s; };
    real.alerts = alerts;
    real.login_item = login_item;
    real.urls = urls;
    real.files = files;
    real.permissions = permissions;
    real.clipboard = clipboard;
    return real;
}

// before_ is a copy, so swapping the current platform leaves it intact for the destructor.
ScopedPlatform::ScopedPlatform() : before_(desktop::platform()) { desktop::set_platform(fake.over(before_)); }

ScopedPlatform::~ScopedPlatform() { desktop::set_platform(before_); }

}  // namespace velotide::fake
