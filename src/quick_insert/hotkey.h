// Shortcut texts ("Cmd+Shift+Digit2"), their values and symbol labels
// ("⇧⌘2"), and the rules for changing the one global shortcut.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/app.h"
#include "platform/desktop.h"

namespace velotide {

inline constexpr const char* kDefaultHotkey = "Cmd+Shift+Digit2";

enum Modifier : unsigned { kShift = 1, kCtrl = 2, kAlt = 4, kCmd = 8 };

// A parsed shortcut: equal exactly when modifiers and key are equal.
struct Shortcut {
    unsigned mods = 0;
    std::string key;  // the physical key code as the browser names it ("Digit2")
    bool operator==(const Shortcut&) const = default;
    uint64_t id() const;
};

Shortcut default_shortcut();

// The shortcut, or the parser's message.
std::variant<Shortcut, std::string> parse_shortcut(std::string_view text);

// The key codes the parser knows, with their XKB key names ("AE02").
const char* xkb_key_name(std::string_view code);

std::string hotkey_label(std::string_view text);
// The tray insert item's text: the page's insert label (or the default), two
// spaces, the label.
std::string hotkey_text_in(App& app, std::string_view text);

struct HotkeyAnswer {
    bool ok;
    std::string text;  // the label, or the failure (a translation key or a plain text)
};
HotkeyAnswer set_hotkey(App& app, const std::string& raw);
void pause_hotkey(App& app, bool paused);
// For every press and release of a registered shortcut; `time` is the X
// server time of the key event, kept for presenting the palette.
void handle_shortcut(App& app, const Shortcut& s, bool pressed, uint32_t time);
// Start-up: registers the current shortcut; logs and marks it unregistered on failure.
void register_startup_hotkey(App& app);

}  // namespace velotide
