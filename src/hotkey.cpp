/*
 * Turns a shortcut text into its symbol label by splitting it at "+", collecting the modifiers as
 * flags and keeping the last other part as the key.
 */
#include "hotkey.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace velotide {

std::string hotkey_label(std::string_view text) {
    bool ctrl = false, alt = false, shift = false, cmd = false;
    std::string key;
    size_t start = 0;
    // The equal case still handles an empty last part, so "Cmd+" gives just "⌘"; the next start
    // then lies past the end.
    while (start <= text.size()) {
        size_t end = text.find('+', start);
        if (end == std::string_view::npos) end = text.size();
        std::string part(text.substr(start, end - start));
        std::string lower = part;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (lower == "ctrl" || lower == "control") ctrl = true;
        else if (lower == "alt" || lower == "option") alt = true;
        else if (lower == "shift") shift = true;
        else if (lower == "cmd" || lower == "command" || lower == "super") cmd = true;
        else {
            while (part.rfind("Key", 0) == 0) part.erase(0, 3);
            while (part.rfind("Digit", 0) == 0) part.erase(0, 5);
            key = part;
        }
        start = end + 1;
    }
    static const std::array<std::pair<const char*, const char*>, 12> symbols = {{
        {"Comma", ","}, {"Slash", "/"}, {"Quote", "'"}, {"Minus", "-"}, {"Equal", "="},
        {"Period", "."}, {"Semicolon", ";"}, {"Backslash", "\\"}, {"Backquote", "`"},
        {"BracketLeft", "["}, {"BracketRight", "]"}, {"", ""},
    }};
    // Modifiers come out in this fixed order whatever the input's: "Cmd+Ctrl+KeyA" gives "⌃⌘A".
    std::string out;
    if (ctrl) out += "⌃";
    if (alt) out += "⌥";
    if (shift) out += "⇧";
    if (cmd) out += "⌘";
    // Key names match with their case; one not listed, such as F5, is shown as it is.
    for (const auto& [name, symbol] : symbols) {
        if (*name && key == name) return out + symbol;
    }
    return out + key;
}

}  // namespace velotide
