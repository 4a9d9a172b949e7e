// The device key's operations behind the entry.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/main_loop.h"
#include "request.h"

namespace devicekey {

using Result = nlohmann::json;  // the result keys, without "ok"

// Runs `fn` on the thread that owns the default main context.
using velotide::desktop::on_main;

Result status();
Result detect_qr(const Request& r);
Result seal(const Request& r);
Result open(const Request& r);
Result move_glyph(const Request& r);
// Linux only: removes the keyring items of a device-key file ("paths"[0])
// other than the one of "key".
Result prune_keys(const Request& r);

// A pending user-presence prompt, cancelled by "cancel". A newer prompt
// replaces an older one; an older one that ends leaves the newer pending.
uint64_t set_pending(std::function<void()> cancel);
void clear_pending();
void clear_pending(uint64_t id);  // only when `id` is still the pending one
void cancel_pending();

}  // namespace devicekey
