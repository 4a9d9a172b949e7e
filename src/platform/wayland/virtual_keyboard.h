// Typing through the compositor's virtual keyboard (wlroots compositors such
// as sway): one long-lived client with the US layout, so that the keymap the
// receiving window sees stays the same between codes and the focus is never
// taken from it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velotide::wayland {

class VirtualKeyboard {
public:
    // Connects to the compositor (display: a WAYLAND_DISPLAY name, or null for
    // the environment's) and sets up the keyboard. Null, with the reason in
    // *error, where there is no compositor or it offers no virtual keyboard.
    static std::unique_ptr<VirtualKeyboard> connect(const char* display, std::string* error);
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Whether every character of the text has a key in the layout.
    bool can_type(std::string_view utf8) const;

    // Presses and lets go the keys of the text in order (Shift where the
    // character needs it), and returns once the compositor has taken them
    // all. Sends nothing when a character has no key, or the text is not
    // UTF-8. Empty on success, else the reason.
    std::string type_text(std::string_view utf8);

private:
    struct Impl;
    explicit VirtualKeyboard(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace velotide::wayland
