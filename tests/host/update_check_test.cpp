// The check's dialogs, log lines and install, with the network, the
// alerts and the install replaced; and the daily schedule on a fake clock.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <thread>

#include "update/check.h"
#include "update_support.h"

namespace {

using namespace velotide::update;
using velotide::testing::base64;
using velotide::testing::MinisignKey;
using velotide::testing::TempDir;

// One alert as the hook received it, kept so that tests can compare its title, message and
// buttons.
struct Shown {
    std::string title, message;
    std::vector<std::string> buttons;
};

// A world for one or more checks: a feed, a release, answers to alerts.
class World {
public:
    explicit World(const std::string& key_dir) : key(key_dir) {}

    MinisignKey key;
    std::string feed_version = "1.0.1";
    std::string url = "https://updates.test/velotide-1.0.1.tar.gz";
    std::string archive = "archive bytes";
    // Kept apart from feed_version so that a test can offer one version while the signature speaks
    // for another.
    std::string signed_version = "1.0.1";
    // Set alone, this makes the feed request throw an Error with this text; with feed_unreachable
    // also set it throws Unreachable instead. The flag without a text has no effect.
    std::optional<std::string> feed_error;
    bool feed_unreachable = false;  // a transport failure rather than a bad answer
    std::optional<std::string> download_error;
    std::map<std::string, std::string> labels;
    // Answers to successive alerts; past the end every alert answers `rest`.
    std::vector<std::optional<int>> answers;
    // An answer is the index of the chosen button: 0 accepts an offer, 1 is "Later", and no value
    // stands for an alert that could not be shown.
    std::optional<int> rest = 0;
    // Both callbacks run before mu is taken, so they may block or change files while another check
    // goes on using the hooks.
    std::function<void()> during_install;
    std::function<void()> on_alert;
    std::string platform = "linux-x86_64";
    std::string folder;  // the install folder checks run from unless told

    // Guards what the hooks record, since a test may run two checks on different threads. Tests
    // read the lists without it once their checks are done.
    std::mutex mu;
    std::vector<Shown> shown;
    std::vector<std::string> log;
    std::vector<std::string> requests;
    int installs = 0;
    std::vector<std::string> restarts;

    // Put together at each request, so a changed version, address or signature shows in the next
    // check. The one platform entry is fixed; setting the platform field to something else gives a
    // machine the feed does not list. The get hook calls this while holding mu, so it must not
    // lock.
    std::string feed() const {
        return R"({"version": ")" + feed_version + R"(", "platforms": {"linux-x86_64": {"url": ")" + url +
               R"(", "signature": ")" + base64(signature) + R"("}}})";
    }
    std::string signature;

    // Signs the archive and version as they are now. Call it again after changing either, or the
    // old signature stays in the feed. The version travels in the signed comment, as one of its
    // tab-separated fields.
    void sign() { signature = key.sign(archive, "timestamp:1\tfile:velotide.tar.gz\tversion:" + signed_version); }

    // The settings are taken when this is called, while the hooks point back at this World. So
    // later changes to answers, labels or the feed reach an existing updater, later changes to the
    // folder or platform do not, and the World has to outlive the updater.
    Updater updater(const std::string& current = "1.0.0", std::optional<std::string> in = std::nullopt) {
        Settings s{"https://updates.test/desktop/latest.json", base64(key.pub_text()), current, in.value_or(folder),
                   ""};
        s.platform = platform;
        Hooks h;
        h.get = [this](const std::string& u, const std::string& what, const HttpLimits&) {
            std::lock_guard lock(mu);
            // Recorded before a failure is thrown, so failed requests count too.
            requests.push_back(what + " " + u);
            // The description tells the two requests apart: any other text is answered with the
            // archive.
            if (what == "the update feed") {
                if (feed_error && feed_unreachable) throw Unreachable(*feed_error);
                if (feed_error) throw Error(*feed_error);
                return feed();
            }
            if (download_error) throw Error(*download_error);
            return archive;
        };
        h.alert = [this](const std::string& t, const std::string& m, const std::vector<std::string>& b) {
            if (on_alert) on_alert();
            std::lock_guard lock(mu);
            shown.push_back({t, m, b});
            // The position of this alert among those shown so far picks its answer. With answers
            // {1} and rest 0, the first alert gets 1 and the second gets 0. Clearing shown starts
            // the count again.
            size_t i = shown.size() - 1;
            return i < answers.size() ? answers[i] : rest;
        };
        h.text = [this](const std::string& k, const std::string& fallback) {
            std::lock_guard lock(mu);
            auto it = labels.find(k);
            return it == labels.end() ? fallback : it->second;
        };
        h.log = [this](std::string_view line) {
            std::lock_guard lock(mu);
            log.emplace_back(line);
        };
        // The folder parameter hides the member of the same name, so the result is built from the
        // folder the updater passed. The archive must arrive exactly as it was served.
        h.install = [this](std::string_view a, const std::string& folder) {
            if (during_install) during_install();
            std::lock_guard lock(mu);
            EXPECT_EQ(a, archive);
            ++installs;
            return Installed{folder, folder + "/velotide", folder + ".old"};
        };
        h.restart = [this](const Installed& installed) {
            std::lock_guard lock(mu);
            restarts.push_back(installed.program);
        };
        return Updater(s, h);
    }
};

class UpdateCheck : public ::testing::Test {
protected:
    // The velotide.install file is what makes the folder count as an install folder; without it
    // the updater would not offer the update. Signing is needed as well, since the feed carries
    // the signature.
    void SetUp() override {
        folder = install_dir.path() + "/velotide";
        std::filesystem::create_directory(folder);
        velotide::testing::write_text(folder + "/velotide.install", "Velotide\n");
        world.folder = folder;
        world.sign();
    }
    // Has to stay above world: members are built in the order they are declared, and world takes
    // its key from the path of key_dir.
    TempDir key_dir, install_dir;
    World world{key_dir.path()};
    std::string folder;
};

const std::vector<std::string> kOk{"OK"};
const std::vector<std::string> kOffer{"Install and Restart", "Later"};

TEST_F(UpdateCheck, AnUnreachableFeedAlertsOnlyWhenAsked) {
    world.feed_error = "the update feed failed: Could not connect to server";
    world.feed_unreachable = true;
    for (bool interactive : {false, true}) {
        // The same World serves both rounds, so its records are emptied to judge each check by
        // itself.
        world.shown.clear();
        world.log.clear();
        world.updater().check(interactive);
        // The log line is the same for both kinds of check; only the alert depends on being asked.
        EXPECT_EQ(
            world.log,
            (std::vector<std::string>{"update check failed: the update feed failed: Could not connect to server"}));
        if (interactive) {
            ASSERT_EQ(world.shown.size(), 1u);
            EXPECT_EQ(world.shown[0].title, "Could not check for updates.");
            // The alert says what to do; the transport's words stay in the log.
            EXPECT_EQ(world.shown[0].message,
                      "Velotide could not reach its update server. Check the internet connection, then try again.");
            EXPECT_EQ(world.shown[0].buttons, kOk);
        } else {
            EXPECT_TRUE(world.shown.empty()) << "the daily check stays silent";
        }
    }
}

TEST_F(UpdateCheck, TheRunningVersionOrOlderIsUpToDateOnlyWhenAsked) {
    // The same version, a lower one, and a release candidate, which ranks below the 1.0.0 it leads
    // up to.
    for (const char* offered : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
        world.feed_version = offered;
        for (bool interactive : {false, true}) {
            world.shown.clear();
            world.updater().check(interactive);
            if (interactive) {
                ASSERT_EQ(world.shown.size(), 1u) << offered;
                EXPECT_EQ(world.shown[0].title, "Velotide is up to date.");
                EXPECT_EQ(world.shown[0].message, "");
                EXPECT_EQ(world.shown[0].buttons, kOk);
            } else {
                EXPECT_TRUE(world.shown.empty()) << offered;
            }
        }
    }
    // The log is not cleared in the loops, so this covers all six checks.
    EXPECT_TRUE(world.log.empty());
    EXPECT_EQ(world.installs, 0);
}

TEST_F(UpdateCheck, ANewerVersionIsOfferedAndLaterChangesNothing) {
    // Answers "Later" to every offer.
    world.rest = 1;
    for (bool interactive : {false, true}) {
        world.shown.clear();
        world.updater().check(interactive);
        ASSERT_EQ(world.shown.size(), 1u) << "offered by both checks";
        EXPECT_EQ(world.shown[0].title, "A new version of Velotide is available");
        EXPECT_EQ(world.shown[0].message, "Version 1.0.1 is ready to install. Your codes stay as they are.");
        EXPECT_EQ(world.shown[0].buttons, kOffer);
    }
    EXPECT_TRUE(world.log.empty());
    EXPECT_EQ(world.installs, 0);
    // One feed read for each of the two checks.
    EXPECT_EQ(world.requests.size(), 2u) << "no download";
}

TEST_F(UpdateCheck, AnAlertThatCannotShowIsNoConsent) {
    // The offer gets no answer at all. That has to count as a no: nothing is installed, and it is
    // not logged as a failure.
    world.rest = std::nullopt;
    for (bool interactive : {false, true}) world.updater().check(interactive);
    EXPECT_EQ(world.shown.size(), 2u);
    EXPECT_TRUE(world.log.empty());
    EXPECT_EQ(world.installs, 0);
    EXPECT_TRUE(world.restarts.empty());
}

TEST_F(UpdateCheck, TheDialogsSpeakThePagesLabels) {
    world.labels = {{"updateTitle", "Neue Version"},
                    {"updateBody", "{version} und {version}"},
                    {"updateInstall", "Installieren"},
                    {"updateLater", "Später"},
                    {"ok", "Gut"},
                    {"upToDate", "Aktuell"},
                    {"updateFailed", "Fehlgeschlagen"},
                    {"updateUnreachable", "Keine Verbindung"}};
    // Turns the offer down, so the first check ends with a single alert. Changing the feed between
    // the checks then brings up the three dialogs in turn: the offer, up to date, and unreachable.
    world.rest = 1;
    world.updater().check(true);
    world.feed_version = "1.0.0";
    world.updater().check(true);
    world.feed_error = "down";
    world.feed_unreachable = true;
    world.updater().check(true);
    ASSERT_EQ(world.shown.size(), 3u);
    EXPECT_EQ(world.shown[0].title, "Neue Version");
    EXPECT_EQ(world.shown[0].message, "1.0.1 und 1.0.1");
    EXPECT_EQ(world.shown[0].buttons, (std::vector<std::string>{"Installieren", "Später"}));
    EXPECT_EQ(world.shown[1].title, "Aktuell");
    EXPECT_EQ(world.shown[1].buttons, (std::vector<std::string>{"Gut"}));
    EXPECT_EQ(world.shown[2].title, "Fehlgeschlagen");
    EXPECT_EQ(world.shown[2].message, "Keine Verbindung");
}

TEST_F(UpdateCheck, InstallDownloadsVerifiesInstallsAndRestarts) {
    // The daily kind of check, with the default answer 0: once the offer is accepted it installs
    // just as an asked one does.
    world.updater("1.0.0", folder).check(false);
    EXPECT_EQ(world.log, (std::vector<std::string>{"installing update 1.0.1"}));
    // The feed comes first, as the address of the download is read from it.
    EXPECT_EQ(world.requests, (std::vector<std::string>{"the update feed https://updates.test/desktop/latest.json",
                                                        "the download https://updates.test/velotide-1.0.1.tar.gz"}));
    EXPECT_EQ(world.installs, 1);
    // The restart gets the program path that the install step returned.
    EXPECT_EQ(world.restarts, (std::vector<std::string>{folder + "/velotide"}));
    EXPECT_EQ(world.shown.size(), 1u) << "only the offer";
}

TEST_F(UpdateCheck, InstallFailuresAlertEvenForTheDailyCheck) {
    TempDir other_key_dir;
    MinisignKey other(other_key_dir.path());
    struct Case {
        std::string name;
        std::function<void(World&)> change;
        std::string folder;
        // Compared as a prefix, so a case may leave out the end of a longer message.
        std::string error;  // the start of it
    };
    std::string good_folder = folder;
    // A folder that stops being an install folder while the offer shows.
    std::string lost_folder = install_dir.path() + "/lost";
    for (const auto& c : std::vector<Case>{
             {"tampered archive",
              [](World& w) {
                  // The signature covers the original bytes while the feed serves one more
                  // character, so the key matches but the content does not.
                  w.archive = "archive bytes!";
                  w.signature = w.key.sign("archive bytes", "version:1.0.1");
              },
              good_folder, "the signature does not match the release archive"},
             {"another key", [&](World& w) { w.signature = other.sign(w.archive, "version:1.0.1"); }, good_folder,
              "the signature was made with another key"},
             {"older release re-signed comment",
              [](World& w) {
                  // A valid signature from the right key over the right bytes; just the version in
                  // its comment differs from the one offered. This is what stops an older release
                  // from being passed off as a newer one.
                  w.signed_version = "1.0.0";
                  w.sign();
              },
              good_folder, "the signature is for version 1.0.0, not 1.0.1"},
             {"no version signed", [](World& w) { w.signature = w.key.sign(w.archive, "timestamp:1"); }, good_folder,
              "the signature names no version"},
             {"download failed", [](World& w) { w.download_error = "the download failed with status 404"; },
              good_folder, "the download failed with status 404"},
             {"mark gone before the install",
              [&](World& w) {
                  // The mark is there when the check begins, so the update is offered, and goes
                  // while the alert is up, so the folder has to be looked at again before
                  // installing. The callback runs for the failure alert too, where removing a file
                  // that is already gone does no harm.
                  std::filesystem::create_directory(lost_folder);
                  velotide::testing::write_text(lost_folder + "/velotide.install", "Velotide\n");
                  w.on_alert = [&] { std::filesystem::remove(lost_folder + "/velotide.install"); };
              },
              lost_folder, "the folder " + lost_folder + " is not a Velotide install folder"},
         }) {
        // A new key and World for each case, so no signature or record carries over.
        TempDir kd;
        World w(kd.path());
        w.folder = c.folder;
        w.sign();
        // Has to follow sign(), which would otherwise overwrite the signature the case puts in.
        c.change(w);
        w.updater().check(false);
        ASSERT_EQ(w.log.size(), 2u) << c.name;
        EXPECT_EQ(w.log[0], "installing update 1.0.1") << c.name;
        EXPECT_EQ(w.log[1].rfind("update failed: " + c.error, 0), 0u) << c.name << ": " << w.log[1];
        // The offer, then the failure. Unlike a failed daily check, a failed install is shown,
        // because someone has just agreed to it.
        ASSERT_EQ(w.shown.size(), 2u) << c.name;
        EXPECT_EQ(w.shown[1].title, "The update could not be installed.") << c.name;
        // The same error, written as a sentence.
        std::string error = w.log[1].substr(std::string("update failed: ").size());
        // "the signature is..." turns into "The signature is...". The cast to unsigned char is
        // needed because toupper is not defined for negative values.
        error[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(error[0])));
        EXPECT_EQ(w.shown[1].message, error + ".") << c.name;
        EXPECT_EQ(w.shown[1].buttons, kOk);
        EXPECT_EQ(w.installs, 0) << c.name;
        EXPECT_TRUE(w.restarts.empty()) << c.name;
    }
}

TEST_F(UpdateCheck, TwoAnsweredOffersInstallOnce) {
    std::mutex m;
    std::condition_variable cv;
    bool first_inside = false, release_first = false;
    // Holds the first install inside its hook until the test lets it go. Waiting on cv gives up m,
    // so the main thread can get in to set release_first.
    world.during_install = [&] {
        std::unique_lock lock(m);
        first_inside = true;
        cv.notify_all();
        cv.wait(lock, [&] { return release_first; });
    };
    Updater updater = world.updater("1.0.0", folder);
    std::thread first([&] { updater.check(false); });
    {
        std::unique_lock lock(m);
        // Without this wait the second check might run before the first one installs, and the two
        // would not overlap. The condition also covers a notice sent before the wait began.
        cv.wait(lock, [&] { return first_inside; });
    }
    // Has to return while the first install is still held: it is released only further down, so a
    // check that waited its turn here would hang the test.
    updater.check(true);  // answered "Install" while the first installs
    {
        std::lock_guard lock(m);
        release_first = true;
    }
    cv.notify_all();
    first.join();
    EXPECT_EQ(world.installs, 1);
    EXPECT_EQ(world.restarts.size(), 1u);
    EXPECT_EQ(world.log, (std::vector<std::string>{"installing update 1.0.1",
                                                   "update 1.0.1 not installed: another installation is under way"}));
    // Once a restart is asked, nothing installs any more...
    world.during_install = nullptr;
    updater.check(true);
    EXPECT_EQ(world.installs, 1);
    // ...until the new version fails to start and this one goes on.
    updater.handed_back();
    updater.check(true);
    EXPECT_EQ(world.installs, 2);
    EXPECT_EQ(world.restarts.size(), 2u);
}

TEST_F(UpdateCheck, AFeedWithoutThisMachineOffersNothing) {
    // The feed still offers 1.0.1, but for linux-x86_64 alone. A newer version that has nothing
    // for this machine is treated as up to date and not as an error.
    world.platform = "linux-riscv64";
    world.updater().check(false);
    EXPECT_TRUE(world.shown.empty()) << "the daily check shows nothing";
    world.updater().check(true);
    ASSERT_EQ(world.shown.size(), 1u);
    EXPECT_EQ(world.shown[0].title, "Velotide is up to date.");
    EXPECT_EQ(world.shown[0].buttons, kOk);
    EXPECT_TRUE(world.log.empty()) << "nothing failed";
    EXPECT_EQ(world.installs, 0);
    EXPECT_EQ(world.requests.size(), 2u) << "the two feed reads, no download";
}

TEST_F(UpdateCheck, ACopyThatCannotUpdateItselfIsNotOfferedAndSaysWhyWhenAsked) {
    std::string build = install_dir.path() + "/build";
    std::filesystem::create_directory(build);
    // An empty CMakeCache.txt is enough: its presence marks a build folder, whatever it holds. The
    // unmarked folder below has neither this nor velotide.install.
    velotide::testing::write_text(build + "/CMakeCache.txt", "");
    std::string unmarked = install_dir.path() + "/unmarked";
    std::filesystem::create_directory(unmarked);
    struct Case {
        std::string folder, reason;
    };
    for (const auto& c : std::vector<Case>{
             {"/usr/lib/velotide",
              "this copy of Velotide was installed with the system's packages; update it with the package manager"},
             {build, "this copy of Velotide runs from a build folder and does not update itself"},
             {unmarked, "the folder " + unmarked +
                            " is not a Velotide install folder (it holds no velotide.install), so it is not replaced"},
         }) {
        TempDir kd;
        World w(kd.path());
        w.folder = c.folder;
        w.sign();
        w.updater().check(false);
        // With nothing it could install, the daily check stops before the network; an asked one
        // goes on, so that it can tell whether there is anything newer.
        EXPECT_TRUE(w.requests.empty()) << c.folder << ": the daily check does not even ask";
        EXPECT_TRUE(w.shown.empty()) << c.folder;
        w.updater().check(true);
        ASSERT_EQ(w.shown.size(), 1u) << c.folder;
        EXPECT_EQ(w.shown[0].title, "Version 1.0.1 is available, but this copy of Velotide cannot update itself.");
        EXPECT_EQ(w.shown[0].message, c.reason);
        EXPECT_EQ(w.shown[0].buttons, kOk) << "nothing to install";
        // With no newer version, the reason why this copy cannot update does not matter and is not
        // shown.
        w.feed_version = "1.0.0";
        w.updater().check(true);
        ASSERT_EQ(w.shown.size(), 2u) << c.folder;
        EXPECT_EQ(w.shown[1].title, "Velotide is up to date.");
        EXPECT_TRUE(w.log.empty()) << c.folder;
        EXPECT_EQ(w.installs, 0) << c.folder;
        // Both come from the two asked checks; the daily one added none.
        EXPECT_EQ(w.requests.size(), 2u) << c.folder << ": the two feed reads, no download";
    }
    world.folder = "/usr/lib/velotide";
    // The version is filled into the title here, while the message keeps giving the reason.
    world.labels = {{"updateManual", "{version} gibt es, aber diese Kopie aktualisiert sich nicht selbst."},
                    {"ok", "Gut"}};
    world.updater().check(true);
    ASSERT_EQ(world.shown.size(), 1u);
    EXPECT_EQ(world.shown[0].title, "1.0.1 gibt es, aber diese Kopie aktualisiert sich nicht selbst.");
    EXPECT_EQ(world.shown[0].buttons, (std::vector<std::string>{"Gut"}));
}

TEST_F(UpdateCheck, AnUnusableKeyOrVersionFailsTheCheck) {
    Settings s{"https://updates.test/desktop/latest.json", "bm90IGEga2V5", "1.0.0", folder, ""};
    std::vector<std::string> log;
    Hooks h;
    // Both checks have to fail on their settings before any request. If one did reach the network,
    // this text would turn up in the log and break the comparison. Install and restart are left
    // unset for the same reason: nothing gets that far.
    h.get = [](auto&&...) -> std::string { throw Error("no request expected"); };
    h.alert = [](auto&&...) { return std::optional<int>(0); };
    h.text = [](const std::string&, const std::string& f) { return f; };
    h.log = [&](std::string_view l) { log.emplace_back(l); };
    Updater(s, h).check(false);
    // With a usable key the second check gets past the first complaint and stops at the empty feed
    // address. A new Updater is made so that it takes the changed settings.
    s.pubkey = base64(world.key.pub_text());
    s.feed_url.clear();
    Updater(s, h).check(false);
    EXPECT_EQ(log, (std::vector<std::string>{"update check failed: the update key is not a minisign public key",
                                             "update check failed: no update feed is configured"}));
}

TEST(UpdateSchedule, FirstAfterAMinuteThenDaily) {
    std::vector<std::string> steps;
    // Thrown out of the sleep callback, as this is the way the test gets out of a loop that goes
    // on day after day.
    struct Stop {};
    try {
        daily_loop(
            [&](std::chrono::milliseconds d) {
                steps.push_back("sleep " + std::to_string(d.count() / 1000));
                // The seventh entry ends the run: four sleeps with three checks between them. It
                // is recorded before the throw, so the last sleep is part of the expected list.
                if (steps.size() > 6) throw Stop{};
            },
            [&] { steps.push_back("check"); });
    } catch (Stop) {
    }
    EXPECT_EQ(steps, (std::vector<std::string>{"sleep 60", "check", "sleep 86400", "check", "sleep 86400", "check",
                                               "sleep 86400"}));
}

}  // namespace
