// The one pending presence prompt, which "cancel" ends.
#include <mutex>

#include "ops.h"

namespace devicekey {

namespace {
std::mutex pending_lock;
std::function<void()> pending_context;
uint64_t pending_id = 0;
}  // namespace

uint64_t set_pending(std::function<void()> cancel) {
    std::lock_guard lock(pending_lock);
    pending_context = std::move(cancel);
    // The first id is 1.
    return ++pending_id;
}

void clear_pending() {
    std::lock_guard lock(pending_lock);
    pending_context = nullptr;
}

void clear_pending(uint64_t id) {
    std::lock_guard lock(pending_lock);
    if (id == pending_id) pending_context = nullptr;
}

void cancel_pending() {
    std::lock_guard lock(pending_lock);
    // Called with the lock held, so a prompt's clear_pending waits until its callback has
    // returned. The callback must not call into these functions itself: the mutex is not
    // recursive.
    if (pending_context) pending_context();
}

}  // namespace devicekey
