/*
 * Finds out whether a newer release exists, tells or asks the user, and on consent downloads,
 * verifies and installs it. Configuration becomes Settings, the app's network, alerts, labels and
 * restart become Hooks, and one Updater built from both is registered with the app. The daily loop
 * reaches Updater::check through check_for_updates, which runs it on a new thread, so checks may
 * overlap. They share installing_, which install() claims and gives back on failure.
 * check_for_updates_daily has to come first, as it registers that Updater.
 */
#include "update/check.h"

#include <cstdlib>
#include <thread>

#include "core/app.h"
#include "build_settings.h"
#include "core/config.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "tray/tray.h"
#include "update/feed.h"
#include "update/install.h"
#include "update/restart.h"
#include "update/signature.h"

namespace velotide::update {

namespace {

// Resumes after the inserted text, so a `with` that contains `what` is not replaced again. `what`
// must not be empty, because an empty text is found at every position.
std::string replace_all(std::string text, std::string_view what, std::string_view with) {
    for (size_t pos = 0; (pos = text.find(what, pos)) != std::string::npos; pos += with.size())
        text.replace(pos, what.size(), with);
    return text;
}

// Outside a test build this yields null whatever the environment holds, so the overrides below
// have no effect there. An empty variable counts as unset.
const char* test_env(const char* name) {
    if constexpr (settings::kTestBuild) {
        const char* v = std::getenv(name);
        return v && *v ? v : nullptr;
    }
    return nullptr;
}

// An error as the alert shows it: a sentence, not a log fragment.
std::string sentence(std::string text) {
    if (text.empty()) return text;
    if (text[0] >= 'a' && text[0] <= 'z') text[0] = static_cast<char>(text[0] - 'a' + 'A');
    if (text.back() != '.') text += '.';
    return text;
}

}  // namespace

// Uses the first configured endpoint; without one, feed_url stays empty and check() reports it.
// The test overrides come last so that they win.
Settings settings_from(const AppConfig& config) {
    Settings s;
    s.feed_url = config.updater.endpoints.empty() ? std::string() : config.updater.endpoints.front();
    s.pubkey = config.updater.pubkey;
    s.current_version = config.version;
    s.install_folder = install_folder_of(running_executable());
    if (const char* origin = test_env("VELOTIDE_TEST_UPDATE_ORIGIN")) s.feed_url = std::string(origin) + kFeedPath;
    if (const char* key = test_env("VELOTIDE_TEST_UPDATE_PUBKEY")) s.pubkey = key;
    if (const char* cert = test_env("VELOTIDE_TEST_TLS_CERT")) s.ca_file = cert;
    return s;
}

std::string Updater::reason(const std::string& error, bool unreachable) const {
    if (unreachable)
        return hooks_.text(
            "updateUnreachable",
            "Velotide could not reach its update server. Check the internet connection, then try again.");
    return sentence(error);
}

// Gathers the outcome in release, newer and failure, and shows dialogs only after the try block.
// An interactive run ends in an alert in every case, an unattended one only when a newer release
// can be installed.
void Updater::check(bool interactive) {
    // A copy that cannot replace itself is offered nothing; asked, it says why.
    std::optional<std::string> fixed = not_updatable(settings_.install_folder);
    if (fixed && !interactive) return;
    std::optional<Release> release;
    bool newer = false;
    std::string failure;
    bool unreachable = false;
    try {
        if (settings_.feed_url.empty()) throw Error("no update feed is configured");
        public_key_from_setting(settings_.pubkey);  // an unusable key fails the check itself
        auto current = parse_version(settings_.current_version);
        if (!current) throw Error("the running version " + settings_.current_version + " is not a version");
        release = parse_feed(hooks_.get(settings_.feed_url, "the update feed", kFeedLimits), settings_.platform);
        // parse_feed has already refused a version that does not parse, so the dereference holds a
        // value. Running 1.9.3 against a feed of 1.10.0 compares minor 9 with 10 and sets newer;
        // equal versions give 0 and leave it false.
        newer = release && compare_versions(*parse_version(release->version), *current) > 0;
    } catch (const Unreachable& e) {
        // Unreachable derives from Error, so it has to be caught before std::exception or the flag
        // would stay false.
        failure = e.what();
        unreachable = true;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::string ok = hooks_.text("ok", "OK");
    if (!failure.empty()) {
        hooks_.log("update check failed: " + failure);
        if (interactive)
            hooks_.alert(hooks_.text("updateFailed", "Could not check for updates."), reason(failure, unreachable),
                         {ok});
        return;
    }
    // Also reached when the feed has no build for this platform: release is empty then and newer
    // stayed false.
    if (!newer) {
        if (interactive) hooks_.alert(hooks_.text("upToDate", "Velotide is up to date."), "", {ok});
        return;
    }
    if (fixed) {
        std::string title =
            replace_all(hooks_.text("updateManual",
                                    "Version {version} is available, but this copy of Velotide cannot update itself."),
                        "{version}", release->version);
        hooks_.alert(title, *fixed, {ok});
        return;
    }
    std::string title = hooks_.text("updateTitle", "A new version of Velotide is available");
    std::string body =
        replace_all(hooks_.text("updateBody", "Version {version} is ready to install. Your codes stay as they are."),
                    "{version}", release->version);
    std::vector<std::string> buttons{hooks_.text("updateInstall", "Install and Restart"),
                                     hooks_.text("updateLater", "Later")};
    // Only a real click on the first button installs: an alert that could
    // not be shown is no consent, least of all for the unattended check.
    std::optional<int> answer = hooks_.alert(title, body, buttons);
    if (!answer || *answer != 0) return;
    install(release->version, release->url, release->signature);
}

void Updater::install(const std::string& version, const std::string& url, const std::string& signature) {
    // Claims installing_ in one atomic step: with two dialogs answered at the same moment, one
    // exchange turns false into true, and the other finds true and returns without an alert.
    bool idle = false;
    if (!installing_.compare_exchange_strong(idle, true)) {
        hooks_.log("update " + version + " not installed: another installation is under way");
        return;
    }
    hooks_.log("installing update " + version);
    Installed installed;
    std::string error;
    bool failed = false, unreachable = false;
    try {
        if (auto why = not_updatable(settings_.install_folder)) throw Error(*why);
        PublicKey key = public_key_from_setting(settings_.pubkey);
        std::string archive = hooks_.get(url, "the download", kDownloadLimits);
        std::string trusted = verify_signature(archive, signature, key);
        // The signed comment names the release, so an older signed archive
        // cannot be passed off under a newer version.
        auto signed_version = trusted_version(trusted);
        if (!signed_version) throw Error("the signature names no version");
        // Compares the texts, not the precedence: a feed that says "v1.4.0" does not match a
        // signature for "1.4.0".
        if (*signed_version != version)
            throw Error("the signature is for version " + *signed_version + ", not " + version);
        // Reached only when the signature call returned and the version matched, so nothing is
        // unpacked before that.
        installed = hooks_.install(archive, settings_.install_folder);
    } catch (const Unreachable& e) {
        error = e.what();
        failed = unreachable = true;
    } catch (const std::exception& e) {
        error = e.what();
        failed = true;
    }
    if (failed) {
        hooks_.log("update failed: " + error);
        // Released before the alert, which may stay open for long, so that another attempt is not
        // turned away meanwhile.
        installing_.store(false);
        hooks_.alert(hooks_.text("updateFailed", "The update could not be installed."), reason(error, unreachable),
                     {hooks_.text("ok", "OK")});
        return;
    }
    // Still set: the process is about to hand over to the new version.
    hooks_.restart(installed);
}

// The certificate path is copied into the request hook, because check_for_updates_daily moves
// `settings` away afterwards. The text and restart hooks keep a reference to `app`, which must
// outlive them.
Hooks app_hooks(App& app, const Settings& settings) {
    Hooks h;
    h.get = [ca = settings.ca_file](const std::string& url, const std::string& what, const HttpLimits& limits) {
        return https_get(url, what, limits, ca);
    };
    h.alert = [](const std::string& title, const std::string& message, const std::vector<std::string>& buttons) {
        return std::optional<int>(desktop::platform().alerts->show(title, message, buttons));
    };
    h.text = [&app](const std::string& key, const std::string& fallback) { return text(app, key, fallback); };
    h.log = [](std::string_view line) { write_log(line); };
    h.install = [](std::string_view archive, const std::string& folder) { return install_release(archive, folder); };
    h.restart = [&app](const Installed& installed) { request_restart(app, installed); };
    return h;
}

void check_for_updates(App& app, bool interactive) {
    Updater* updater = app.try_state<Updater>();
    if (!updater) return;
    try {
        // An exception leaving a thread's function would end the process, so the inner catch logs
        // it. The outer one covers a thread that could not be started.
        std::thread([updater, interactive] {
            try {
                updater->check(interactive);
            } catch (const std::exception& e) {
                write_log(std::string("update check failed: ") + e.what());
            }
        }).detach();
    } catch (const std::system_error& e) {
        write_log(std::string("update check failed: ") + e.what());
    }
}

// The next pause begins when start_check returns, so it should return quickly, as
// check_for_updates does. An exception from one of the callbacks is the only way out of the loop.
void daily_loop(const std::function<void(std::chrono::milliseconds)>& sleep, const std::function<void()>& start_check,
                std::chrono::milliseconds first) {
    sleep(first);
    for (;;) {
        start_check();
        sleep(kCheckInterval);
    }
}

void check_for_updates_daily(App& app, const AppConfig& config) {
    Settings settings = settings_from(config);
    Hooks hooks = app_hooks(app, settings);
    // Registered before the thread starts, since each check looks the Updater up in the app.
    app.manage(std::make_shared<Updater>(std::move(settings), std::move(hooks)));
    std::chrono::milliseconds first = kFirstCheck;
    // atol gives 0 for text that is not a number, which makes the first check start at once.
    if (const char* ms = test_env("VELOTIDE_TEST_UPDATE_FIRST_CHECK_MS"))
        first = std::chrono::milliseconds(std::atol(ms));
    try {
        std::thread([&app, first] {
            daily_loop([](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                       [&app] { check_for_updates(app, false); }, first);
        }).detach();
    } catch (const std::system_error&) {
        panic("failed to spawn thread");
    }
}

}  // namespace velotide::update
