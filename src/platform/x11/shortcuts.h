// The global shortcut on X11: key grabs on the root window.
#pragma once

#include <memory>

#include "platform/desktop.h"

namespace velotide::x11 {

// Grabs on the default GDK display's root window and calls `on_key` for
// presses and releases of the grabbed keys; none without an X11 display.
std::shared_ptr<desktop::GlobalShortcut> make_shortcuts(desktop::ShortcutHandler on_key);

}  // namespace velotide::x11
