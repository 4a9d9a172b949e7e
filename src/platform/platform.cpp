/*
 * Holds the one current Platform of the process, built at first use or put in place by
 * set_platform, and turns a Target into JSON.
 */
#include "platform/desktop.h"

#include <mutex>

#include "platform/x11/platform.h"

namespace velotide::desktop {

// An ordered object keeps the keys in the order written here.
nlohmann::ordered_json target_json(const Target& t) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["pid"] = t.pid;
    j["name"] = t.name;
    j["bundleId"] = t.app_id;
    j["title"] = t.title;
    j["url"] = t.url;
    return j;
}

Platform make_platform() {
    // X11 is the only session served so far.
    return x11::make_platform();
}

namespace {
std::once_flag made;
Platform current;
}  // namespace

Platform& platform() {
    std::call_once(made, [] {
        if (!current.alerts) current = make_platform();
    });
    // A reference to the shared object: a later set_platform changes what it shows.
    return current;
}

Platform set_platform(Platform p) {
    // Uses up the flag, so that a later platform() does not build the real one over `p`.
    std::call_once(made, [] {});
    std::swap(current, p);
    return p;
}

}  // namespace velotide::desktop
