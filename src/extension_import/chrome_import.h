// The companion browser extension's stored data, read from the Chromium
// browsers' profiles for the move into the app. Only reads; never writes
// into a browser's folder.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace velotide::chrome_import {

using json = nlohmann::ordered_json;

struct Browser {
    std::string folder;  // under the configuration base
    std::string label;
};

struct Found {
    std::string browser;
    std::string profile;
    json local = json::object();
    json sync = json::object();
    std::optional<std::string> error;
};

json to_json(const Found& f);

// The kept keys of one area, or a failure text.
using Read = std::variant<json, std::string>;

// Where the browsers keep their profiles: $CHROME_CONFIG_HOME, else
// $XDG_CONFIG_HOME, else home/.config.
std::string config_base(const std::string& home);

// The browser folders looked at under a configuration base, in order.
const std::vector<Browser>& browsers();

// Every profile with the extension's data, under `base` (a configuration
// folder) and then the Flatpak and Snap folders under `home`.
std::vector<Found> find(const std::string& home, const std::string& base, const std::string& extension_id);

// Reads until two successive reads agree (at most 5); `read_once` and `wait`
// are the real reader and sleep unless a test puts others in.
Read read_stable(const std::string& folder, const std::function<Read(const std::string&)>& read_once,
                 const std::function<void()>& wait);
Read read_stable(const std::string& folder);

// One read of a LevelDB folder through a private copy without LOCK; the copy
// is removed whatever happens.
Read read_storage_once(const std::string& folder);

// Whether a stored key is one the move needs.
bool kept_key(const std::string& key);

}  // namespace velotide::chrome_import
