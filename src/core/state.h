// Shared state objects created at start-up; each field has its own mutex.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/app.h"
#include "quick_insert/hotkey.h"
#include "platform/desktop.h"

typedef struct _DbusmenuMenuitem DbusmenuMenuitem;

namespace velotide {

template <class T>
class Guarded {
public:
    explicit Guarded(T v = T{}) : value_(std::move(v)) {}
    T get() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void set(T v) {
        std::lock_guard lock(mu_);
        value_ = std::move(v);
    }
    template <class F>
    auto with(F&& f) {
        std::lock_guard lock(mu_);
        return f(value_);
    }

private:
    mutable std::mutex mu_;
    T value_;
};

struct Palette {
    Guarded<std::optional<desktop::Target>> target;
    Guarded<bool> palette_mode{false};
};

struct Hotkey {
    Guarded<Shortcut> current{default_shortcut()};
    Guarded<std::string> shortcut_text{kDefaultHotkey};
    Guarded<bool> registered{true};
    // The tray's insert item: its text follows the registered shortcut.
    Guarded<DbusmenuMenuitem*> palette_item{nullptr};
};

// Menu items live on the main thread; the locks keep the fields consistent.
struct Tray {
    Guarded<std::vector<std::pair<std::string, DbusmenuMenuitem*>>> items;
    Guarded<DbusmenuMenuitem*> login_check_item{nullptr};
    Guarded<std::optional<std::string>> insert_label;  // sent by the page
    Guarded<std::map<std::string, std::string>> labels;
};

struct Asked {
    Guarded<bool> asked{false};
};

struct InstanceLock {
    int fd = -1;
};

struct Paths {
    std::string device_key;
};

}  // namespace velotide
