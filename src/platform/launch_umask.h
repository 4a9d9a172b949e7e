// The umask the app was started with. The app itself runs with 077, so that
// what it and its web view write stays private; a program it starts for the
// user (a browser) gets this one back.
#pragma once

#include <atomic>

#include <sys/types.h>

namespace velotide::desktop {

inline std::atomic<mode_t> launch_umask{022};

}  // namespace velotide::desktop
