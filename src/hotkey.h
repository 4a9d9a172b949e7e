// Shortcut texts ("Cmd+Shift+Digit2") and their symbol labels ("⇧⌘2").
#pragma once

#include <string>
#include <string_view>

namespace velotide {

inline constexpr const char* kDefaultHotkey = "Cmd+Shift+Digit2";

std::string hotkey_label(std::string_view text);

}  // namespace velotide
