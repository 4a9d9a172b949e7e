// Work that must run on the thread that owns the default main context.
#pragma once

#include <functional>

namespace velotide::desktop {

// Runs `fn` there: in place when this thread can own the context, else
// through the loop, waiting until it is done (its exception is rethrown).
void on_main(const std::function<void()>& fn);

}  // namespace velotide::desktop
