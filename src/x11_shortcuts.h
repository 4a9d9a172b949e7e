// The global shortcut on X11: key grabs on the root window.
#pragma once

#include <memory>

#include "hotkey.h"

namespace velotide {

// Grabs on the default GDK display's root window and calls
// `handle_shortcut` for presses and releases of the grabbed keys.
std::shared_ptr<ShortcutPlugin> make_x11_shortcuts(App& app);

}  // namespace velotide
