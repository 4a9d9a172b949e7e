/*
 * Turns shortcut texts into a modifier mask plus a physical key code, and keeps the global
 * shortcut registered with the desktop facility in step with the app's Hotkey state. Parsing and
 * labelling touch no app state; changing, pausing and start-up work through the shared current
 * shortcut, its text and its registered flag. A change is parsed and checked against the rules
 * first, then the old registration is swapped for the new one, and the state and tray item are
 * updated once that has succeeded. A key press coming back from the facility opens the palette if
 * it matches the current shortcut.
 */
#include "quick_insert/hotkey.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "core/log.h"
#include "quick_insert/palette.h"
#include "tray/tray.h"
#include "core/state.h"

namespace velotide {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The parts are views into the given text, which must outlive them. Empty parts are kept:
// "Ctrl++KeyA" gives "Ctrl", "" and "KeyA", and an empty text gives one empty part, so the result
// has at least one element.
std::vector<std::string_view> split_plus(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t end = text.find('+', start);
        if (end == std::string_view::npos) {
            parts.push_back(text.substr(start));
            return parts;
        }
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

// None means the part is not a modifier, and parse_shortcut then tries it as a key.
std::optional<unsigned> modifier_word(std::string_view part) {
    std::string l = lower(part);
    if (l == "ctrl" || l == "control") return kCtrl;
    if (l == "alt" || l == "option") return kAlt;
    if (l == "shift") return kShift;
    if (l == "cmd" || l == "command" || l == "super") return kCmd;
    return std::nullopt;
}

// Browser key codes and the XKB names of the same physical keys, so that a
// grab follows the key's place on the keyboard, whatever the layout.
struct KeyName {
    std::string code;
    std::string xkb;
};

// Built on the first call and not changed afterwards, so pointers into its strings, as
// xkb_key_name returns them, stay valid.
const std::vector<KeyName>& key_names() {
    static const std::vector<KeyName> table = [] {
        std::vector<KeyName> t;
        // In keyboard order, with 0 last: Digit2 is at index 1 and becomes AE02, Digit0 is at
        // index 9 and becomes AE10.
        const char* digits = "1234567890";
        for (int i = 0; i < 10; ++i) {
            char xkb[16];
            std::snprintf(xkb, sizeof xkb, "AE%02d", i + 1);
            t.push_back({std::string("Digit") + digits[i], xkb});
        }
        auto row = [&t](const char* letters, const char* prefix) {
            for (int i = 0; letters[i]; ++i) {
                char xkb[16];
                std::snprintf(xkb, sizeof xkb, "%s%02d", prefix, i + 1);
                t.push_back({std::string("Key") + letters[i], xkb});
            }
        };
        // The position in the string gives the number, so the letters must stay in US keyboard
        // order: KeyL is ninth and becomes AC09, and Semicolon follows below as AC10.
        row("QWERTYUIOP", "AD");
        row("ASDFGHJKL", "AC");
        row("ZXCVBNM", "AB");
        for (int i = 1; i <= 24; ++i) {
            char xkb[16];
            std::snprintf(xkb, sizeof xkb, "FK%02d", i);
            t.push_back({"F" + std::to_string(i), xkb});
        }
        const std::pair<const char*, const char*> rest[] = {
            {"Minus", "AE11"},     {"Equal", "AE12"},     {"BracketLeft", "AD11"}, {"BracketRight", "AD12"},
            {"Semicolon", "AC10"}, {"Quote", "AC11"},     {"Backquote", "TLDE"},   {"Backslash", "BKSL"},
            {"Comma", "AB08"},     {"Period", "AB09"},    {"Slash", "AB10"},       {"IntlBackslash", "LSGT"},
            {"Space", "SPCE"},     {"Enter", "RTRN"},     {"Tab", "TAB"},          {"Backspace", "BKSP"},
            {"Escape", "ESC"},     {"Insert", "INS"},     {"Delete", "DELE"},      {"Home", "HOME"},
            {"End", "END"},        {"PageUp", "PGUP"},    {"PageDown", "PGDN"},    {"ArrowUp", "UP"},
            {"ArrowDown", "DOWN"}, {"ArrowLeft", "LEFT"}, {"ArrowRight", "RGHT"},
        };
        for (auto [code, xkb] : rest) t.push_back({code, xkb});
        return t;
    }();
    return table;
}

// Ignores case but returns the table's spelling, "digit2" as "Digit2", because shortcuts are
// compared and looked up by exact key text.
std::optional<std::string> canonical_key(std::string_view part) {
    std::string l = lower(part);
    for (const auto& k : key_names())
        if (lower(k.code) == l) return k.code;
    return std::nullopt;
}

bool is_function_key(std::string_view key) {
    // The length check keeps out a bare "F": all_of over no characters would be true.
    if (key.size() < 2 || key[0] != 'F') return false;
    return std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

struct SystemShortcut {
    unsigned mods;
    std::vector<const char*> keys;
};

// Combinations the X server and the usual window managers (Mutter, Xfwm,
// KWin, Openbox) keep for themselves: window switching and closing, the run
// dialog and window menu, workspaces, moving windows between monitors,
// logging out, locking and the virtual consoles.
const std::vector<SystemShortcut>& system_shortcuts() {
    static const std::vector<SystemShortcut> table = {
        {kAlt, {"Tab", "Escape", "Space", "F1", "F2", "F4", "F7", "F8"}},
        {kAlt | kShift, {"Tab", "Escape"}},
        {kCtrl | kAlt,
         {"Delete", "Backspace", "Tab", "KeyL", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "F1",  "F2",
          "F3",     "F4",        "F5",  "F6",   "F7",      "F8",        "F9",        "F10",        "F11", "F12"}},
        {kCtrl | kAlt | kShift, {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"}},
        {kCmd | kShift, {"ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight", "PageUp", "PageDown"}},
    };
    return table;
}

bool is_system(unsigned mods, std::string_view key) {
    for (const auto& s : system_shortcuts()) {
        // The whole mask has to match: Ctrl+Alt+F1 is on the list, while Ctrl+Alt+Shift+F1 is not.
        if (s.mods != mods) continue;
        for (const char* k : s.keys)
            if (key == k) return true;
    }
    return false;
}

desktop::GlobalShortcut* plugin(App& app) { return app.try_state<desktop::GlobalShortcut>(); }

// None means success and a string is the failure, so callers negate has_value() to get the
// registered flag. A missing facility counts as a failure.
std::optional<std::string> do_register(App& app, const Shortcut& s) {
    auto* p = plugin(app);
    if (!p) return std::string("no global-shortcut facility");
    return p->register_shortcut(s);
}

}  // namespace

// The shift leaves the low four bits zero, and the modifier mask, at most 15, fills them. The hash
// drops its top bits and can collide, so equal ids do not prove equal shortcuts.
uint64_t Shortcut::id() const { return (std::hash<std::string>{}(key) << 4) ^ mods; }

// Must stay equal to what parse_shortcut makes of kDefaultHotkey, including the table's spelling
// of the key.
Shortcut default_shortcut() { return Shortcut{kCmd | kShift, "Digit2"}; }

// Modifiers come first in any order, then exactly one key. "Cmd+Shift+Digit2" gives mods 8 | 1 = 9
// and key "Digit2".
std::variant<Shortcut, std::string> parse_shortcut(std::string_view text) {
    if (text.empty()) return std::string("empty shortcut");
    Shortcut s;
    bool have_key = false;
    for (std::string_view part : split_plus(text)) {
        if (part.empty()) return "empty part in \"" + std::string(text) + "\"";
        if (auto m = modifier_word(part)) {
            // Refusing this keeps the key the last part, which set_hotkey relies on when it takes
            // the text after the last plus.
            if (have_key) return "modifier \"" + std::string(part) + "\" after the key";
            // A repeated modifier sets the same bit again and is accepted: "Ctrl+Control+KeyA"
            // equals "Ctrl+KeyA".
            s.mods |= *m;
            continue;
        }
        if (have_key) return "more than one key in \"" + std::string(text) + "\"";
        auto key = canonical_key(part);
        if (!key) return "unknown key \"" + std::string(part) + "\"";
        s.key = *key;
        have_key = true;
    }
    if (!have_key) return "no key in \"" + std::string(text) + "\"";
    return s;
}

// Matches case exactly, so it expects the key of a parsed shortcut. Null for an unknown code.
const char* xkb_key_name(std::string_view code) {
    for (const auto& k : key_names())
        if (k.code == code) return k.xkb.c_str();
    return nullptr;
}

// Checks nothing, so it also takes texts the parser would refuse. The modifiers come out in a
// fixed order whatever the input's: "Cmd+Shift+Digit2" becomes "Shift+Super+2".
std::string hotkey_label(std::string_view text) {
    bool ctrl = false, alt = false, shift = false, cmd = false;
    std::string key;
    for (std::string_view view : split_plus(text)) {
        std::string part(view);
        std::string l = lower(part);
        if (l == "ctrl" || l == "control") ctrl = true;
        else if (l == "alt" || l == "option") alt = true;
        else if (l == "shift") shift = true;
        else if (l == "cmd" || l == "command" || l == "super") cmd = true;
        else {
            while (part.rfind("Key", 0) == 0) part.erase(0, 3);
            while (part.rfind("Digit", 0) == 0) part.erase(0, 5);
            // With several keys in the text, the last one wins.
            key = part;
        }
    }
    static const std::array<std::pair<const char*, const char*>, 11> symbols = {{
        {"Comma", ","},
        {"Slash", "/"},
        {"Quote", "'"},
        {"Minus", "-"},
        {"Equal", "="},
        {"Period", "."},
        {"Semicolon", ";"},
        {"Backslash", "\\"},
        {"Backquote", "`"},
        {"BracketLeft", "["},
        {"BracketRight", "]"},
    }};
    // A PC keyboard has no command or option key: name the keys pressed.
    std::string out;
    if (ctrl) out += "Ctrl+";
    if (alt) out += "Alt+";
    if (shift) out += "Shift+";
    if (cmd) out += "Super+";
    // Names without a symbol here, such as "Space" or "F5", are shown as they are.
    for (const auto& [name, symbol] : symbols)
        if (key == name) return out + symbol;
    return out + key;
}

std::string hotkey_text_in(App& app, std::string_view text) {
    auto* hotkey = app.try_state<Hotkey>();
    // Without a Hotkey state the shortcut counts as active.
    const bool active = !hotkey || hotkey->registered.get();
    if (auto* tray = app.try_state<Tray>()) return hotkey_text_in(*tray, text, active);
    Tray plain;
    return hotkey_text_in(plain, text, active);
}

namespace {

// The flag, and the tray's insert item, which tells when the shortcut is not active.
void set_registered(App& app, bool registered) {
    auto& hotkey = app.state<Hotkey>();
    // Read before the flag is overwritten, so that the tray item is refreshed on a real change
    // alone.
    const bool was = hotkey.registered.get();
    hotkey.registered.set(registered);
    if (was != registered) refresh_palette_item(app, hotkey.shortcut_text.get());
}

}  // namespace

HotkeyAnswer set_hotkey(App& app, const std::string& raw) {
    auto parsed = parse_shortcut(raw);
    if (auto* error = std::get_if<std::string>(&parsed)) return {false, "Not a shortcut: " + *error};
    const Shortcut wanted = std::get<Shortcut>(parsed);

    std::string_view key = raw;
    if (auto plus = key.rfind('+'); plus != std::string_view::npos) key = key.substr(plus + 1);
    if (!is_function_key(key)) {
        if (wanted.mods == 0) return {false, "desktop.ui.hotkey.needModifier"};
        // Compares the whole mask: Cmd+Digit2 has mods 8 and is refused, Cmd+Shift+Digit2 has 9
        // and passes.
        if (wanted.mods == kCmd) return {false, "desktop.ui.hotkey.cmdOnly"};
    }
    if (is_system(wanted.mods, key)) return {false, "desktop.ui.hotkey.system"};

    auto& hotkey = app.state<Hotkey>();
    const Shortcut current = hotkey.current.get();
    auto* p = plugin(app);
    // The same shortcut can come in another spelling, "Super" for "Cmd". It is registered again
    // only if it is not held now, and the new text is still stored below.
    if (wanted == current) {
        if (!p || !p->is_registered(current)) {
            if (auto error = do_register(app, current)) {
                set_registered(app, false);
                return {false, *error};
            }
        }
    } else {
        // The old shortcut is let go before the new one is tried, so a refusal has to register the
        // old one again.
        if (p) p->unregister_shortcut(current);
        if (auto error = do_register(app, wanted)) {
            // The previous shortcut stays current; say so only when it is really back.
            set_registered(app, !do_register(app, current).has_value());
            write_log("hotkey " + hotkey_label(raw) + " refused: " + *error);
            return {false, "desktop.ui.hotkey.taken"};
        }
    }
    hotkey.current.set(wanted);
    hotkey.shortcut_text.set(raw);
    // Set directly rather than through set_registered, which would skip the tray when the flag was
    // already true; the text may be new, so the item is refreshed in either case.
    hotkey.registered.set(true);
    refresh_palette_item(app, raw);
    return {true, hotkey_label(raw)};
}

void pause_hotkey(App& app, bool paused) {
    auto& hotkey = app.state<Hotkey>();
    const Shortcut current = hotkey.current.get();
    auto* p = plugin(app);
    // Pausing leaves the registered flag and the current shortcut alone, so the tray does not
    // report a failure and resuming knows what to register.
    if (paused) {
        if (p) p->unregister_shortcut(current);
        return;
    }
    // A shortcut set during the pause is already registered by set_hotkey.
    if (p && p->is_registered(current)) return;
    // The flag follows what the facility did, so the page never shows a
    // shortcut as working when it is not.
    set_registered(app, !do_register(app, current).has_value());
}

void handle_shortcut(App& app, const Shortcut& s, bool pressed, uint32_t time) {
    if (!pressed) return;
    auto* hotkey = app.try_state<Hotkey>();
    // Drops an event for a shortcut that is no longer the current one.
    if (!hotkey || !(hotkey->current.get() == s)) return;
    open_palette(app, time);
}

void register_startup_hotkey(App& app) {
    auto& hotkey = app.state<Hotkey>();
    const Shortcut current = hotkey.current.get();
    // On success the flag is not touched and keeps the value the state was created with.
    if (auto error = do_register(app, current)) {
        set_registered(app, false);
        // The keys as a PC keyboard names them, not the stored text.
        write_log("hotkey " + hotkey_label(hotkey.shortcut_text.get()) + " unavailable: " + *error);
    }
}

}  // namespace velotide
