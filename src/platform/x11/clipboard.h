// The clipboard entry of a copied code: marked as secret for clipboard
// managers and cleared after a while unless something else was copied.
#pragma once

#include <chrono>
#include <string>

namespace velotide::x11 {

inline constexpr const char* kPasswordHintTarget = "x-kde-passwordManagerHint";

// How long a copied text stays: 45 s (test builds may shorten it).
std::chrono::milliseconds clipboard_clear_delay();

// Writes the entry and starts its clearing; any thread (the write runs on
// the main thread, and this waits for it when called elsewhere).
void copy_to_clipboard(const std::string& text);

}  // namespace velotide::x11
