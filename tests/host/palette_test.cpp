/*
 * Checks where the palette is placed, which id a window's application gets, and how a browser's
 * address is fetched from a helper program. The first two are tables over pure functions. For the
 * third, each test writes a small shell script as the helper, passes its path to browser_url, and
 * then compares the answer with the traces the script left in the temporary folder. A trace file
 * that is absent shows that no process was started.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/browser_tab.h"
#include "platform/x11/target.h"
#include "quick_insert/palette.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::read_file;
using velotide::testing::TempDir;
using namespace std::chrono_literals;

namespace {

struct PlaceCase {
    Rect monitor;
    int width, height;
    Point expected;
};

class Placement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, CentredOnTheMonitorUnderThePointer) {
    const auto& c = GetParam();
    Point p = palette_position(c.monitor, c.width, c.height);
    EXPECT_EQ(p.x, c.expected.x);
    EXPECT_EQ(p.y, c.expected.y);
}

// The margin is halved and added to the monitor's origin: 2560 + (1920 - 800) / 2 = 3120. A
// negative margin counts as 0 on its own axis, so a 1200 wide palette on a 1000 wide monitor at
// 100 starts at 100. Halving comes before the origin is added: -1920 + 1119 / 2 is -1920 + 559 =
// -1361, where rounding the sum towards zero would give -1360.
INSTANTIATE_TEST_SUITE_P(Table, Placement,
                         ::testing::Values(PlaceCase{{0, 0, 2560, 1440}, 800, 900, {880, 270}},
                                           PlaceCase{{2560, 0, 1920, 1080}, 800, 900, {3120, 90}},
                                           // Larger than the monitor: its top-left corner.
                                           PlaceCase{{0, 0, 2560, 1440}, 3000, 1500, {0, 0}},
                                           PlaceCase{{100, 50, 1000, 600}, 1200, 400, {100, 150}},
                                           // Odd remainders are dropped.
                                           PlaceCase{{0, 0, 1281, 1025}, 400, 640, {440, 192}},
                                           PlaceCase{{-1920, -200, 1920, 1080}, 801, 901, {-1361, -111}}));

struct AppIdCase {
    std::string gtk_id, desktop_id, wm_class, expected;
};
class AppId : public ::testing::TestWithParam<AppIdCase> {};
TEST_P(AppId, GtkIdThenDesktopIdThenLowerCaseClass) {
    const auto& c = GetParam();
    EXPECT_EQ(x11::application_id(c.gtk_id, c.desktop_id, c.wm_class), c.expected);
}
// The first id that is not empty wins. The GTK id and the desktop id keep their letter case; only
// the window class is lowered. With all three empty the answer is empty too.
INSTANTIATE_TEST_SUITE_P(
    Table, AppId,
    ::testing::Values(AppIdCase{"org.gnome.Epiphany", "epiphany", "Epiphany", "org.gnome.Epiphany"},
                      AppIdCase{"", "firefox-esr", "Firefox-esr", "firefox-esr"},
                      AppIdCase{"", "", "Google-chrome", "google-chrome"}, AppIdCase{"", "", "", ""}));

// A fake helper: a script that writes its arguments beside itself and then
// does what the test asks.
std::string fake_helper(const TempDir& dir, const std::string& body) {
    std::string path = dir.path() + "/helper";
    // The stream is a temporary, closed at the end of this statement. The script must be complete
    // and no longer open for writing before it is run, or Linux refuses to execute it.
    std::ofstream(path) << "#!/bin/sh\necho \"$@\" > \"" << dir.path() << "/argv\"\necho $$ > \"" << dir.path()
                        << "/pid\"\n"
                        << body << "\n";
    chmod(path.c_str(), 0755);
    return path;
}

struct UrlCase {
    std::string name;
    std::string body;
    std::optional<std::string> expected;
};
// Failed cases are reported by name instead of as a dump of the struct's bytes.
void PrintTo(const UrlCase& c, std::ostream* os) { *os << c.name; }
class BrowserUrl : public ::testing::TestWithParam<UrlCase> {};

TEST_P(BrowserUrl, AnswersOnlyAnHttpAddress) {
    TempDir dir;
    auto helper = fake_helper(dir, GetParam().body);
    auto url = desktop::browser_url("Google-Chrome", 4242, 5s, helper);
    EXPECT_EQ(url, GetParam().expected);
    // The id in its own letter case and the pid reach the helper as arguments.
    EXPECT_EQ(read_file(dir.path() + "/argv"), "--pid 4242 --app-id Google-Chrome\n");
}

// Surrounding white space is cut off, and the scheme must be written in small letters, though
// nothing need follow it. Output counts only if it is on standard output and the helper exits with
// 0. In the last case 100000 spaces overfill a pipe; a host that waited for the exit before
// reading would leave the child blocked until the timeout.
INSTANTIATE_TEST_SUITE_P(
    Table, BrowserUrl,
    ::testing::Values(UrlCase{"trimmed", "printf '   https://example.com/login?a=1\\n'",
                              "https://example.com/login?a=1"},
                      UrlCase{"http", "echo http://intranet.local/", "http://intranet.local/"},
                      UrlCase{"about_blank", "echo about:blank", std::nullopt}, UrlCase{"empty", "true", std::nullopt},
                      UrlCase{"capital_scheme", "echo HTTPS://example.com", std::nullopt},
                      UrlCase{"https_alone", "echo https://", "https://"},
                      UrlCase{"failed", "echo https://example.com; exit 3", std::nullopt},
                      UrlCase{"on_stderr", "echo https://example.com >&2", std::nullopt},
                      // More than a pipe's worth of output is read while the child runs.
                      UrlCase{"big_output", "printf https://example.com/; head -c 100000 /dev/zero | tr '\\000' ' '",
                              "https://example.com/"}));

TEST(BrowserUrlLimit, TimeoutKillsTheChild) {
    TempDir dir;
    // With exec, sleep takes over the shell's process, so the pid written by the script is the
    // very one that has to be killed.
    auto helper = fake_helper(dir, "exec sleep 30");
    auto start = std::chrono::steady_clock::now();
    auto url = desktop::browser_url("firefox", 77, 300ms, helper);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(url, std::nullopt);
    EXPECT_GE(took, 300ms);
    EXPECT_LT(took, 2s);
    pid_t pid = std::stoi(read_file(dir.path() + "/pid"));
    // Signal 0 only asks whether the process exists. A killed child that nobody has waited for
    // still does, so ESRCH shows it was reaped as well.
    EXPECT_EQ(kill(pid, 0), -1) << "the helper is gone";
    EXPECT_EQ(errno, ESRCH);
}

TEST(BrowserUrlIds, UnknownOrOddIdsStartNothing) {
    TempDir dir;
    auto helper = fake_helper(dir, "echo https://example.com");
    for (std::string id : {"org.gnome.TextEditor", "", "xterm", "firefox;rm", "fire fox", "firefox\n"}) {
        EXPECT_EQ(desktop::browser_url(id, 10, 5s, helper), std::nullopt) << id;
    }
    // The script writes this file before anything else. The check has to come before the call
    // below, which creates it.
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/argv")) << "no process was started";
    // A known browser in any letter case does start it.
    EXPECT_EQ(desktop::browser_url("Org.Mozilla.Firefox", 10, 5s, helper), "https://example.com");
    EXPECT_TRUE(std::filesystem::exists(dir.path() + "/argv"));
}

TEST(BrowserUrlIds, TheSharedListWithItsFlatpakIdsAndEditions) {
    for (const char* id : {"com.google.Chrome", "com.microsoft.Edge", "com.vivaldi.Vivaldi", "com.opera.Opera",
                           "io.gitlab.librewolf-community", "app.zen_browser.zen", "firefox-esr", "google-chrome-beta",
                           "vivaldi-stable", "chromium"})
        EXPECT_TRUE(desktop::is_known_browser(id)) << id;
    // A known name may be followed by a hyphen and an edition, as in firefox-esr, but not by more
    // letters, as in firefoxpwa or chromecast.
    for (const char* id : {"googlechrome", "firefoxpwa", "chromecast", "org.gnome.TextEditor", "firefox;rm", ""})
        EXPECT_FALSE(desktop::is_known_browser(id)) << id;
}

TEST(BrowserUrlIds, TheFrontWindowsTitleReachesTheHelper) {
    TempDir dir;
    auto helper = fake_helper(dir, "echo https://example.com");
    EXPECT_EQ(desktop::browser_url("chromium", 10, 5s, helper, "Sign in - Chromium"), "https://example.com");
    // The --title option appears only when a title is passed; the calls without one send just the
    // pid and the id.
    EXPECT_EQ(read_file(dir.path() + "/argv"), "--pid 10 --app-id chromium --title Sign in - Chromium\n");
}

TEST(BrowserUrlIds, MissingHelperGivesNone) {
    EXPECT_EQ(desktop::browser_url("chromium", 10, 1s, "/nonexistent/velotide-tab-url"), std::nullopt);
}

}  // namespace
