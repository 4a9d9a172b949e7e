// Update checks: one a minute after start and then daily, silent unless an
// update exists, and one on demand from the tray.
#pragma once

#include <chrono>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/feed.h"
#include "update/http.h"
#include "update/install.h"

namespace velotide {
class App;
struct AppConfig;
}  // namespace velotide

namespace velotide::update {

struct Settings {
    std::string feed_url;
    std::string pubkey;  // base64 of the minisign public key's text form
    std::string current_version;
    std::string install_folder;
    std::string ca_file;                        // empty: the system's authorities
    std::string platform = running_platform();  // the feed's key for this machine
};

// The update settings of the configuration; test builds may point the
// feed, the key and the trusted authority at loopback stand-ins
// (VELOTIDE_TEST_UPDATE_ORIGIN, VELOTIDE_TEST_UPDATE_PUBKEY, VELOTIDE_TEST_TLS_CERT).
Settings settings_from(const AppConfig& config);

// What a check does outside itself; tests replace each.
struct Hooks {
    std::function<std::string(const std::string& url, const std::string& what, const HttpLimits&)> get;
    // The chosen button, or nothing when the alert could not be shown.
    std::function<std::optional<int>(const std::string& title, const std::string& message,
                                     const std::vector<std::string>& buttons)>
        alert;
    // The page's label for a key, else the default.
    std::function<std::string(const std::string& key, const std::string& fallback)> text;
    std::function<void(std::string_view)> log;
    // Unpacks and swaps in the release, keeping the previous one aside.
    std::function<Installed(std::string_view archive, const std::string& folder)> install;
    std::function<void(const Installed&)> restart;
};

inline constexpr HttpLimits kFeedLimits{15, 60, 1 << 20};
inline constexpr HttpLimits kDownloadLimits{15, 900, std::size_t(512) << 20};

class Updater {
public:
    Updater(Settings settings, Hooks hooks) : settings_(std::move(settings)), hooks_(std::move(hooks)) {}

    // One whole check on the calling thread, dialogs included.
    void check(bool interactive);

    const Settings& settings() const { return settings_; }

    // The installed release did not start and the previous one is back:
    // another installation may run.
    void handed_back() { installing_.store(false); }

private:
    // What the failure alert says: the log keeps the error as it came.
    std::string reason(const std::string& error, bool unreachable) const;
    void install(const std::string& version, const std::string& url, const std::string& signature);

    Settings settings_;
    Hooks hooks_;
    // Set from "Install and Restart" to the end of the install, and from a
    // restart's request until the new version runs or is handed back: two
    // dialogs may be answered, one installs.
    std::atomic<bool> installing_{false};
};

// The hooks of the running app: real network, alerts, labels, log, install, restart.
Hooks app_hooks(App& app, const Settings& settings);

// Starts a check on a thread of its own; nothing waits for it. Does
// nothing before the daily schedule has registered the updater.
void check_for_updates(App& app, bool interactive);

// Registers the updater and starts the thread that checks after `first`
// (60 s; test builds read VELOTIDE_TEST_UPDATE_FIRST_CHECK_MS) and then every day.
void check_for_updates_daily(App& app, const AppConfig& config);

inline constexpr std::chrono::milliseconds kFirstCheck{60'000};
inline constexpr std::chrono::milliseconds kCheckInterval{86'400'000};

// The daily thread's loop: sleep `first`, then forever start a check and
// sleep a day. `sleep` is the clock; tests end the loop by throwing from it.
void daily_loop(const std::function<void(std::chrono::milliseconds)>& sleep, const std::function<void()>& start_check,
                std::chrono::milliseconds first = kFirstCheck);

}  // namespace velotide::update
