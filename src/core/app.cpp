#include "core/app.h"

#include <glib.h>
#include <webkit2/webkit2.h>

#include "core/wipe.h"

namespace velotide {

namespace {
std::thread::id g_main_id;

gboolean run_posted(gpointer data) {
    auto* fn = static_cast<std::function<void()>*>(data);
    (*fn)();
    return G_SOURCE_REMOVE;
}
void free_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }
}  // namespace

void mark_main_thread() { g_main_id = std::this_thread::get_id(); }
bool on_main_thread() { return std::this_thread::get_id() == g_main_id; }

void post_main(std::function<void()> fn) {
    // Always queued, also from the main thread: the task runs after the
    // current handler, never inside it.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), free_posted);
}

BlockingPool::BlockingPool(unsigned threads) {
    for (unsigned i = 0; i < threads; ++i) std::thread(worker, queue_).detach();
}

void BlockingPool::spawn(std::function<void()> job) {
    {
        std::lock_guard lock(queue_->mu);
        queue_->jobs.push_back(std::move(job));
    }
    queue_->cv.notify_one();
}

void BlockingPool::worker(std::shared_ptr<Queue> q) {
    for (;;) {
        std::function<void()> job;
        {
            std::unique_lock lock(q->mu);
            q->cv.wait(lock, [&] { return !q->jobs.empty(); });
            job = std::move(q->jobs.front());
            q->jobs.pop_front();
        }
        job();
    }
}

App::App() : pool_(4) {}

BlockingPool& App::store_queue() {
    std::call_once(store_queue_once_, [this] { store_queue_ = std::make_unique<BlockingPool>(1); });
    return *store_queue_;
}

void App::add_listener(const std::string& event, uint32_t id) {
    std::lock_guard lock(listeners_mu_);
    listeners_[event].insert(id);
}

void App::remove_listener(const std::string& event, uint32_t id) {
    std::lock_guard lock(listeners_mu_);
    auto it = listeners_.find(event);
    if (it == listeners_.end()) return;
    it->second.erase(id);
    if (it->second.empty()) listeners_.erase(it);
}

void App::emit(std::string_view event, const json& payload) {
    std::string name(event);
    std::string script;
    try {
        // As JSON text in a string: the engine parses JSON many times faster
        // than the same object written as script (a list of ten thousand
        // accounts, old and new, held the page for half a second).
        script = "window.__velotide_ipc&&window.__velotide_ipc.emit(" + json(name).dump() + ",JSON.parse(" +
                 json(payload.dump()).dump() + "))";
    } catch (const std::exception&) {
        return;  // payload that cannot be serialised: dropped
    }
    post_main([this, name, script = std::move(script)] {
        {
            std::lock_guard lock(listeners_mu_);
            if (!listeners_.count(name)) return;
        }
        if (!web_view) return;
        webkit_web_view_evaluate_javascript(web_view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    });
    wipe_stack();
}

void App::exit(int status) {
    exit_status_.store(status);
    post_main([] { gtk_main_quit(); });
}

}  // namespace velotide
