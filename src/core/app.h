// The thin application layer the host is built on: state kept by type,
// events to the page, work posted to the main thread, a blocking pool and
// the process exit status.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <typeindex>
#include <vector>

#include <nlohmann/json.hpp>

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;

namespace velotide {

using json = nlohmann::ordered_json;

// Runs fn on the main loop (at once when already there and `inline_ok`).
void post_main(std::function<void()> fn);
bool on_main_thread();
void mark_main_thread();

class BlockingPool {
public:
    explicit BlockingPool(unsigned threads);
    void spawn(std::function<void()> job);

private:
    // Shared with the workers, which outlive the pool object (they are
    // never joined), so its destruction never waits on them.
    struct Queue {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<std::function<void()>> jobs;
    };
    static void worker(std::shared_ptr<Queue> q);
    std::shared_ptr<Queue> queue_ = std::make_shared<Queue>();
};

class App {
public:
    App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    template <class T>
    void manage(std::shared_ptr<T> value) {
        std::lock_guard lock(state_mu_);
        states_[std::type_index(typeid(T))] = std::move(value);
    }
    template <class T>
    T* try_state() {
        std::lock_guard lock(state_mu_);
        auto it = states_.find(std::type_index(typeid(T)));
        return it == states_.end() ? nullptr : static_cast<T*>(it->second.get());
    }
    template <class T>
    T& state() {
        T* s = try_state<T>();
        if (!s) throw std::logic_error(std::string("state not managed: ") + typeid(T).name());
        return *s;
    }

    // Delivered to the page's listeners of `event`; dropped silently when
    // there is no web view or nobody listens. Callable from any thread.
    void emit(std::string_view event, const json& payload);
    void add_listener(const std::string& event, uint32_t id);
    void remove_listener(const std::string& event, uint32_t id);

    BlockingPool& pool() { return pool_; }
    // One worker: what is queued here runs in order. Started by its first
    // job, not with the app.
    BlockingPool& store_queue();

    // Ends the event loop; the process exits with `status`.
    void exit(int status);
    int exit_status() const { return exit_status_.load(); }

    // Owned by the GTK side, set during setup.
    GtkWidget* window = nullptr;
    WebKitWebView* web_view = nullptr;

private:
    std::mutex state_mu_;
    std::map<std::type_index, std::shared_ptr<void>> states_;
    std::mutex listeners_mu_;
    std::map<std::string, std::set<uint32_t>> listeners_;
    BlockingPool pool_;
    std::once_flag store_queue_once_;
    std::unique_ptr<BlockingPool> store_queue_;
    std::atomic<int> exit_status_{0};
};

}  // namespace velotide
