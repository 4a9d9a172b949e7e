// The application in front, read over EWMH, and its re-activation.
#pragma once

#include <optional>
#include <string>

#include "platform/desktop.h"

namespace velotide::x11 {

using desktop::Target;

// Follows the active window so that, while one of ours is active, the last
// foreign one still answers as the front application. Main thread.
void watch_active_window();

// The active window's application; while ours is active, the last foreign
// active window's, unless ours has been active for longer than a short while
// (30 s). None when there is none. Main thread.
std::optional<Target> frontmost();

// The process of the active window, or none. Any thread (own connection).
std::optional<int32_t> frontmost_pid();

// Asks the window manager to activate the target's window. Failures are
// ignored. Any thread (own connection).
void activate(const Target& target, unsigned long time = 0);

// Tells the target's window that it gained the focus and lost it again,
// while the focus stays where it is. Firefox, running when the session's
// accessibility is turned on, starts its own only when one of its windows
// gains the focus. Any thread (own connection).
void pass_focus_by(const Target& target);

// The application id: the GTK application id, else the desktop-file id,
// else the lower-case WM_CLASS class.
std::string application_id(const std::string& gtk_id, const std::string& desktop_id, const std::string& wm_class);

}  // namespace velotide::x11
