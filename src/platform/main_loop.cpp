/*
 * Carries a function to the thread that owns the default main context and blocks until it has run.
 * A thread that can acquire the context runs it in place; otherwise a job on the caller's stack is
 * handed to the loop.
 */
#include "platform/main_loop.h"

#include <condition_variable>
#include <exception>
#include <mutex>

#include <glib.h>

namespace velotide::desktop {

void on_main(const std::function<void()>& fn) {
    GMainContext* ctx = g_main_context_default();
    // Succeeds also when this thread already owns the context, so nested on_main calls run
    // directly instead of waiting for themselves.
    if (g_main_context_acquire(ctx)) {
        // Releases the context even when fn throws.
        struct Release {
            GMainContext* ctx;
            ~Release() { g_main_context_release(ctx); }
        } release{ctx};
        fn();
        return;
    }
    struct Job {
        const std::function<void()>* fn;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    } job;
    job.fn = &fn;
    g_main_context_invoke(
        ctx,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            try {
                (*j->fn)();
            } catch (...) {
                // An exception must not unwind through GLib's C frames, so it is carried back to
                // the waiting thread.
                j->error = std::current_exception();
            }
            {
                std::lock_guard lock(j->mu);
                j->done = true;
            }
            j->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mu);
    job.cv.wait(lock, [&] { return job.done; });
    if (job.error) std::rethrow_exception(job.error);
}

}  // namespace velotide::desktop
