// The application in front, read over EWMH, and its re-activation.
#pragma once

#include <optional>

#include "state.h"

namespace velotide::mac {

// The active window's application; none when it is this app or nothing is active.
std::optional<Target> frontmost();

// Asks the window manager to activate the target's window. Failures are ignored.
void activate(const Target& target);

}  // namespace velotide::mac
