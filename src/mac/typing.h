// Synthetic key presses into the application in front.
#pragma once

#include <optional>
#include <string>

namespace velotide::mac {

// Types the text; nothing, or "no event source" / "no keyboard event".
// Any thread (own X connection).
std::optional<std::string> type_text(const std::string& text);

// Whether synthetic key presses are possible here (XTEST on an X11 session).
bool can_type();

}  // namespace velotide::mac
