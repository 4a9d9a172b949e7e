// Screenshots of an X11 session: one picture per monitor (XRandR), read
// from the root window and written as PNG files.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

namespace velotide::x11 {

struct DisplayRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// The 1-based number of the first display holding the point; 1 (the
// primary) when none does.
int display_number_at(const std::vector<DisplayRect>& displays, int px, int py);

// The size scaled down, aspect kept, so that the longer side is at most
// `max`; unchanged when it already fits.
std::pair<int, int> fit_within(int width, int height, int max);

// The displays are the active RandR monitors, the primary first, or the
// whole screen when RandR lists none.

// Every display as "screen-<i>.png" in `folder`: the files that were
// written, in order (a display that could not be captured is skipped);
// an error text when none could be.
using Shots = desktop::Screenshots::Shots;
Shots capture_screens(const std::string& folder);

// The display under the pointer as "screen.png", scaled down to at most
// `max` pixels on its longer side.
using Shot = desktop::Screenshots::Shot;
Shot capture_display_under_pointer(const std::string& folder, int max);

// One rectangle of the screen as a PNG file at `path`; an error text when
// it is not (or no longer) inside the screen, or cannot be written.
std::optional<std::string> capture_rect(const DisplayRect& rect, const std::string& path);

// Waits until the X server shows the toplevel X window `xid` (shown) or
// draws nothing of it, nor of the frame its window manager put it in (not
// shown); false when that did not happen within `limit`.
bool wait_window_shown(unsigned long xid, bool shown, std::chrono::milliseconds limit);

}  // namespace velotide::x11
