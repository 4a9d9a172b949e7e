// Synthetic key presses into the application in front.
#pragma once

#include <optional>
#include <string>

namespace velotide::x11 {

// Types the text; nothing, or "no event source" / "no keyboard event".
// Any thread (own X connection).
std::optional<std::string> type_text(const std::string& text);

// Whether synthetic key presses are possible here (XTEST on an X11 session).
bool can_type();

// Holds every key pressed from its creation, away from all windows, and
// presses them again, in order, once it is let go: after the typed text, as
// one unit that the held keys cannot get into, or at its end.
class KeyHold {
public:
    KeyHold();
    ~KeyHold();
    KeyHold(const KeyHold&) = delete;
    KeyHold& operator=(const KeyHold&) = delete;

    // Types the text as type_text does, then lets go.
    std::optional<std::string> type(const std::string& text);

private:
    struct Impl;
    Impl* impl_;
};

}  // namespace velotide::x11
