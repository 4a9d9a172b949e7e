// The Linux operations behind the door.
#pragma once

#include <cstdint>
#include <functional>

#include "request.h"

namespace devicekey {

using Result = nlohmann::json;  // the result keys, without "ok"

// Runs `fn` on the thread that owns the default main context: in place when
// this thread can own it, else through the loop, waiting until it is done.
void on_main(const std::function<void()>& fn);

Result status();
Result alert(const Request& r);
Result login_item(const Request& r);
Result launched_at_login();
Result open_url(const Request& r);
Result reveal(const Request& r);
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

namespace devicekey {
// One argument of a desktop entry's Exec line, quoted when it needs it.
std::string exec_argument(const std::string& arg);
}  // namespace devicekey
