// The quick-insert palette: opening it over the front application, the
// site look-up, and delivering a chosen code.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/app.h"
#include "core/state.h"

namespace velotide {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
};
struct Point {
    int x = 0, y = 0;
};

// The window's top-left corner centred on the monitor, clamped to its
// top-left corner when the window is larger (all in physical pixels).
Point palette_position(const Rect& monitor, int window_width, int window_height);

// Remembers the window manager's frame size while the window shows; main thread.
void note_frame_extents(App& app);

// Main thread; `time` is the X server time of the shortcut press (0 when
// there is none, as from the tray).
void open_palette(App& app, uint32_t time = 0);

// Starts the browser-tab look-up for a target; emits "site" when it ends.
// Without an address it asks again for up to `settle`, with `nudge` run
// before the first try and about once a second after.
void learn_site(App& app, const std::optional<desktop::Target>& target,
                std::chrono::milliseconds settle = std::chrono::milliseconds(0), std::function<void()> nudge = {});

// The blocking delivery of `insert_code`: hides the window, re-activates the
// target and types, else copies. "typed" or "copied", or a failure text.
struct Delivery {
    bool ok;
    std::string text;
};
Delivery insert_code(App& app, const std::string& code, bool copy);

// True while `insert_code` holds the keyboard and has not hidden the window
// yet: the focus that the hold takes from the window is no blur of its own.
bool holding_keys_to_type();

}  // namespace velotide
