// Tells when the screen locks or the screen saver starts, from whichever
// of these the session has: logind's session (Lock, LockedHint) on the
// system bus, a screen saver service on the session bus (ActiveChanged),
// and the X server's own screen saver (MIT-SCREEN-SAVER). Several may
// report one lock; callers must take repeats in their stride.
#pragma once

#include <functional>

#include "platform/desktop.h"

namespace velotide::x11 {

using ScreenLockSources = desktop::ScreenLockWatch::Sources;

// Runs on_lock on the main thread at each report; the watch lasts for the
// life of the process. Never blocks: the logind session is looked up in
// the background.
ScreenLockSources watch_screen_lock(std::function<void()> on_lock);

}  // namespace velotide::x11
