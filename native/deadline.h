// Bounded waits for GIO calls: a cancellable that a watcher thread cancels
// when the limit passes, and bus connections made under such a limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace devicekey {

class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds limit) : cancellable_(g_cancellable_new()) {
        GCancellable* c = G_CANCELLABLE(g_object_ref(cancellable_));
        watcher_ = std::thread([this, c, limit] {
            std::unique_lock lock(mu_);
            if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(c);
            g_object_unref(c);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    GCancellable* get() const { return cancellable_; }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread watcher_;
};

// A private connection to the bus, or null when none answers within the
// limit. The session bus only when one is running: GLib would otherwise
// start a bus of its own that outlives the app.
GDBusConnection* connect_bus(GBusType type, std::chrono::milliseconds limit);

}  // namespace devicekey
