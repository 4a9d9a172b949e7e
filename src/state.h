// Shared state objects created at start-up; each field has its own mutex.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app.h"
#include "hotkey.h"

typedef struct _GtkWidget GtkWidget;

namespace velotide {

namespace mac {
// The application in front when the palette or the main window opened.
struct Target {
    int32_t pid = 0;
    std::string name;
    std::string bundle_id;
    std::string title;
    std::string url;
    unsigned long xid = 0;  // its window, for re-activation; never sent to the page
};
json target_json(const Target& t);
}  // namespace mac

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
    Guarded<std::optional<mac::Target>> target;
    Guarded<bool> palette_mode{false};
};

struct Hotkey {
    Guarded<Shortcut> current{default_shortcut()};
    Guarded<std::string> shortcut_text{kDefaultHotkey};
    Guarded<GtkWidget*> palette_item{nullptr};  // the tray's insert item, once built
    Guarded<bool> registered{true};
};

struct Tray {
    Guarded<std::optional<std::string>> insert_label;  // sent by the page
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
