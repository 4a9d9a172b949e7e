/*
 * These tests run the opening and adoption of the local data file against real files in a
 * temporary folder. The first group feeds open_store_or_ask a damaged file with scripted answers,
 * then compares what was asked, what lies on disk and what the store returns. A middle test calls
 * set_aside directly, because its naming decides where damaged bytes are kept. The Adoption
 * fixture points the environment at a private home, and its tests call adopt several times to
 * stand for successive starts. A fixed clock is passed in throughout, so the file names that
 * contain a time can be written out in full.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>

#include "build_settings.h"
#include "storage/data_file.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::mode_of;
using velotide::testing::names_in;
using velotide::testing::read_file;
using velotide::testing::ScopedEnv;
using velotide::testing::TempDir;
using velotide::testing::write_text;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The same number of seconds appears as text in the expected set-aside names, so changing it here
// means changing those strings too.
const system_clock::time_point kNow = system_clock::time_point{} + seconds{1773057600};  // 2026-03-09T12:00Z

// Thrown by the quit callback, so that control leaves open_store_or_ask at that point without
// ending the test process.
struct QuitCalled {};

// ---- the unreadable data file ----

struct AskCase {
    std::string name;
    // Contents are written as given, so "{" makes a copy that does not parse and "[]" one that
    // parses but is no object.
    std::vector<std::pair<std::string, std::string>> copies;  // backups/<name>, content
    std::vector<std::string> buttons;                         // what the alert must offer
    // This is an index into buttons, and some cases put it outside on purpose: -1, or 3 when there
    // are three buttons.
    int answer;
    bool quits;
    // Quit cases leave this null, since the test returns before comparing it. An empty object
    // means a fresh start, for which the test expects the notice key instead.
    json store;  // the local area after opening
};

// GoogleTest finds this by argument lookup. The generated test names hold only an index, so this
// is what puts the readable case name in a failure report.
void PrintTo(const AskCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFile : public ::testing::TestWithParam<AskCase> {};

// Each case goes through the same damaged file, and only the copies and the answer differ. The
// checks on the question run for every case, then the quit branch and the carry-on branch check
// opposite results on disk.
TEST_P(UnreadableFile, AnswersDoWhatTheyOffer) {
    const AskCase& c = GetParam();
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    write_text(path, "{");
    for (auto& [name, content] : c.copies) write_text(dir.path() + "/backups/" + name, content);

    std::vector<std::string> shown;
    std::string message;
    int quits = 0;
    // The callback plays the person: it keeps the message and buttons for checking after the call
    // and returns the scripted index.
    AskOptions opts{[&](const std::string& title, const std::string& msg, const std::vector<std::string>& buttons) {
                        EXPECT_EQ(title, "Your codes could not be read");
                        message = msg;
                        shown = buttons;
                        return c.answer;
                    },
                    [] { return kNow; },
                    [&] {
                        ++quits;
                        throw QuitCalled{};
                    }};
    // This stays null when the quit callback throws, because the assignment is never reached. The
    // quit branch below relies on that.
    std::shared_ptr<store::Store> st;
    try {
        st = open_store_or_ask(path, opts);
    } catch (const QuitCalled&) {
    }
    EXPECT_EQ(shown, c.buttons);
    // Only the start and end of the message are fixed here. The reason in the brackets depends on
    // the damage and is checked with exact text in MessageNamesThePlaceNotTheContent.
    EXPECT_TRUE(message.starts_with(path + " could not be read (")) << message;
    EXPECT_TRUE(
        message.ends_with("); it has been left untouched\n\nNothing has been changed or deleted. If you are "
                          "not sure what to do, choose Quit and write to " +
                          std::string(settings::kSupportAddress) + "."))
        << message;
    EXPECT_EQ(quits, c.quits ? 1 : 0);
    // The set-aside name is the file's stem, the reason, the clock in whole seconds, then the
    // extension.
    const std::string aside = dir.path() + "/storage-local.unreadable-1773057600.json";
    // Quitting must leave the damaged bytes where they were, with nothing set aside, so the next
    // start finds the same situation.
    if (c.quits) {
        EXPECT_EQ(read_file(path), "{");
        EXPECT_FALSE(fs::exists(aside));
        EXPECT_FALSE(st);
        return;
    }
    ASSERT_TRUE(st);
    // The damaged bytes are kept under the new name on both carry-on paths, also when a backup
    // takes the file's place.
    EXPECT_EQ(read_file(aside), "{");
    json expected = c.store;
    // Starting empty leaves the kept file's path for the page to announce.
    if (c.store.empty()) expected = {{kSetAsideNoticeKey, aside}};
    // The content is checked through the store and then on disk, so a notice or restored copy held
    // only in memory would fail the second check.
    EXPECT_EQ(st->get(store::Area::Local, std::nullopt), expected);
    EXPECT_EQ(json::parse(read_file(path)), expected);
}

// The later copy is cut short, so the offer has to fall back to the one from 2026-03-07. Choosing
// by date alone would offer the damaged one.
const std::vector<std::pair<std::string, std::string>> kTwoCopies = {
    {"storage-local-2026-03-07.json", R"({"k":"older"})"}, {"storage-local-2026-03-08.json", "{"}};

// The meaning of an index shifts with the buttons: 1 uses the copy when one is offered, but starts
// empty when there are only two buttons. Indexes -1 and 3 match no button and must end as Quit
// does. Tests are named case0, case1 and so on, because the descriptions contain spaces and
// commas, which GoogleTest does not accept in names.
INSTANTIATE_TEST_SUITE_P(
    Table, UnreadableFile,
    ::testing::Values(
        AskCase{"copy offered is the newest that parses",
                kTwoCopies,
                {"Quit", "Use the Copy from 2026-03-07", "Set It Aside and Start Empty"},
                1,
                false,
                {{"k", "older"}}},
        AskCase{"start empty with a copy present",
                kTwoCopies,
                {"Quit", "Use the Copy from 2026-03-07", "Set It Aside and Start Empty"},
                2,
                false,
                json::object()},
        AskCase{"quit writes nothing",
                kTwoCopies,
                {"Quit", "Use the Copy from 2026-03-07", "Set It Aside and Start Empty"},
                0,
                true,
                nullptr},
        AskCase{"no readable copy",
                {{"storage-local-2026-03-08.json", "[]"}},
                {"Quit", "Set It Aside and Start Empty"},
                1,
                false,
                json::object()},
        AskCase{"no copies, quit", {}, {"Quit", "Set It Aside and Start Empty"}, 0, true, nullptr},
        AskCase{"an answer outside the buttons quits", {}, {"Quit", "Set It Aside and Start Empty"}, -1, true, nullptr},
        AskCase{"an answer past the buttons quits",
                kTwoCopies,
                {"Quit", "Use the Copy from 2026-03-07", "Set It Aside and Start Empty"},
                3,
                true,
                nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// The alert says where the damage is, never what the file holds there: a
// plain file cut short may end inside a secret.
TEST(UnreadableFileOpen, MessageNamesThePlaceNotTheContent) {
    struct Case {
        std::string content;
        std::string damage;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"velotide_accounts":[{"secret":"JBSWY3DPEHPK3PXP)",
              "the file ends early, at line 1, column 50; it may have been cut short"},
             {"{\n  \"a\": 1,\n  JBSWY3DPEHPK3PXP\n}", "it is not valid JSON at line 3, column 3"},
             {R"(["JBSWY3DPEHPK3PXP"])", "it holds a JSON array where an object belongs"},
             {"  \n", "the file is empty"},
         }) {
        SCOPED_TRACE(c.content);
        TempDir dir;
        std::string path = dir.path() + "/storage-local.json";
        write_text(path, c.content);
        EXPECT_EQ(damage_text(path), c.damage);
        std::string message;
        // Answer 0 is Quit, so the file must still hold its exact content afterwards.
        AskOptions opts{[&](auto&, const std::string& msg, auto&) {
                            message = msg;
                            return 0;
                        },
                        [] { return kNow; }, [] { throw QuitCalled{}; }};
        EXPECT_THROW(open_store_or_ask(path, opts), QuitCalled);
        EXPECT_TRUE(message.starts_with(path + " could not be read (" + c.damage + "); it has been left untouched\n\n"))
            << message;
        // Searching for the first four letters also catches a message that quotes only part of the
        // secret.
        EXPECT_EQ(message.find("JBSW"), std::string::npos) << message;
        EXPECT_EQ(read_file(path), c.content);
    }
}

// Asking is reserved for damaged content. A path that cannot be read for another reason raises
// IoError to the caller, and the path stays as it was.
TEST(UnreadableFileOpen, OtherReadErrorsFailWithoutAsking) {
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    fs::create_directory(path);  // unreadable as a file, but not for its content
    bool asked = false;
    AskOptions opts{[&](auto&, auto&, auto&) {
                        asked = true;
                        return 2;
                    },
                    nullptr, nullptr};
    EXPECT_THROW(open_store_or_ask(path, opts), store::IoError);
    EXPECT_FALSE(asked);
    EXPECT_TRUE(fs::is_directory(path));
}

// Two damaged files set aside in the same second, or under a clock at 0,
// keep both.
TEST(SetAside, NeverReplacesAnEarlierOne) {
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    // The second time lies five hours before the epoch, which would be -18000 seconds. The
    // expected name holds 0 instead, so negative times are held at zero.
    for (auto when : {kNow, system_clock::time_point{} - hours{5}}) {
        std::vector<std::string> got;
        for (int i = 0; i < 3; ++i) {
            write_text(path, "damaged " + std::to_string(i));
            got.push_back(set_aside(path, "unreadable", when));
            // The file is moved, not copied, which leaves the path free for the next round's
            // write.
            EXPECT_FALSE(fs::exists(path));
        }
        std::string secs = when == kNow ? "1773057600" : "0";
        std::string base = dir.path() + "/storage-local.unreadable-" + secs;
        // The first name has no counter and later ones start at 2, so three calls in one second
        // give the plain name, then -2, then -3.
        EXPECT_EQ(got, (std::vector<std::string>{base + ".json", base + "-2.json", base + "-3.json"}));
        for (int i = 0; i < 3; ++i) EXPECT_EQ(read_file(got[i]), "damaged " + std::to_string(i));
    }
}

// ---- the earlier edition's data ----

class Adoption : public ::testing::Test {
protected:
    void SetUp() override {
        ours = home.path() + "/share/" + std::string(settings::kAppId);
        old = home.path() + "/share/" + std::string(settings::kEarlierAppId);
    }
    // The earlier folder is worked out anew on each call, so a test may change the environment
    // between fixture setup and adoption.
    void adopt() {
        adopt_old_data(ours, AdoptOptions{earlier_data_folder(), [this](const std::string& m) { log.push_back(m); },
                                          [] { return kNow; }});
    }
    // The data file is made readable by others so that the later check for 0600 shows the copy
    // tightened it. The lock file is there to be left behind, and the nested web folder to show
    // that whole trees are copied.
    void earlier_data() {
        write_text(old + "/storage-local.json", R"({"accounts":[1]})");
        ::chmod((old + "/storage-local.json").c_str(), 0644);
        write_text(old + "/instance.lock", "");
        write_text(old + "/device-key.json", "{}");
        write_text(old + "/backups/storage-local-2026-03-01.json", "{}");
        write_text(old + "/web/localstorage/db", "web");
    }

    // Declaration order matters: the environment entries read home and xdg while they are being
    // built, so both strings must exist first.
    TempDir home;
    ScopedEnv env_home{"HOME", home.path().c_str()};
    std::string xdg = home.path() + "/share";
    ScopedEnv env_xdg{"XDG_DATA_HOME", xdg.c_str()};
    // Unset here because a set QOVA_DATA_DIR, even an empty one, turns adoption off.
    ScopedEnv env_qova{"QOVA_DATA_DIR", nullptr};
    std::string ours, old;
    std::vector<std::string> log;
};

// XDG_DATA_HOME is taken first, then .local/share under HOME. With neither set the result is an
// empty string.
TEST_F(Adoption, EarlierFolderFollowsTheUserDataFolder) {
    EXPECT_EQ(earlier_data_folder(), old);
    ScopedEnv no_xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(earlier_data_folder(), home.path() + "/.local/share/" + settings::kEarlierAppId);
    ScopedEnv no_home("HOME", nullptr);
    EXPECT_EQ(earlier_data_folder(), "");
}

TEST_F(Adoption, FirstStartCopiesOnceWithPrivateModes) {
    earlier_data();
    adopt();
    // The listing is exact, so it also shows that instance.lock was not carried over.
    EXPECT_EQ(names_in(ours), (std::vector<std::string>{"backups", "device-key.json", "storage-local.json", "web"}));
    EXPECT_EQ(read_file(ours + "/storage-local.json"), R"({"accounts":[1]})");
    EXPECT_EQ(read_file(ours + "/web/localstorage/db"), "web");
    EXPECT_EQ(mode_of(ours + "/storage-local.json"), 0600u);
    EXPECT_EQ(mode_of(ours + "/backups/storage-local-2026-03-01.json"), 0600u);
    EXPECT_EQ(log, std::vector<std::string>{"data copied from " + old});

    // Second start: this edition has data now.
    write_text(old + "/storage-local.json", R"({"accounts":[2]})");
    // The earlier file now holds 2 while ours keeps 1, and the log does not grow: a start with
    // data present does nothing and says nothing.
    adopt();
    EXPECT_EQ(read_file(ours + "/storage-local.json"), R"({"accounts":[1]})");
    EXPECT_EQ(log.size(), 1u);
}

// An existing web folder is kept whole and not merged, so the earlier localstorage does not appear
// beside "mine". The other entries are still copied.
TEST_F(Adoption, ExistingWebDataIsKept) {
    earlier_data();
    write_text(ours + "/web/mine", "ours");
    adopt();
    EXPECT_EQ(names_in(ours + "/web"), std::vector<std::string>{"mine"});
    EXPECT_EQ(read_file(ours + "/storage-local.json"), R"({"accounts":[1]})");
}

TEST_F(Adoption, NothingIsCopiedWhen) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // With HOME unset nothing is copied, even though XDG_DATA_HOME still points at the share
    // folder that holds the earlier data.
    for (const Case& c : std::vector<Case>{
             {"QOVA_DATA_DIR is set, even empty", [] { setenv("QOVA_DATA_DIR", "", 1); }},
             {"the earlier folder has no data file", [this] { fs::remove(old + "/storage-local.json"); }},
             {"HOME is unset", [] { unsetenv("HOME"); }},
         }) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ours);
        earlier_data();
        ScopedEnv keep_home("HOME", home.path().c_str());
        ScopedEnv keep_qova("QOVA_DATA_DIR", nullptr);
        // This must come after earlier_data and the two environment entries, which would otherwise
        // undo what the case arranges.
        c.arrange();
        adopt();
        EXPECT_FALSE(fs::exists(ours + "/storage-local.json"));
        EXPECT_FALSE(fs::exists(ours + "/device-key.json"));
        // These are ordinary starts, not failures, so no message is expected either.
        EXPECT_TRUE(log.empty());
    }
}

// A failed copy leaves no data file, so the next start tries again; once
// the app has written data of its own, a retry never touches it.
TEST_F(Adoption, FailedCopyIsRetriedOnlyWhileThisEditionHasNoData) {
    earlier_data();
    write_text(old + "/aa-unreadable", "secret");
    ::chmod((old + "/aa-unreadable").c_str(), 0000);
    if (::access((old + "/aa-unreadable").c_str(), R_OK) == 0) {
        // Running as root reads anything: make the entry unreadable otherwise.
        fs::remove(old + "/aa-unreadable");
        ::symlink("/nonexistent/target", (old + "/aa-unreadable").c_str());
    }
    adopt();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("copying data from " + old + " failed: ")) << log[0];
    EXPECT_FALSE(fs::exists(ours + "/storage-local.json"));

    // Still failing at the next start, still nothing in the way.
    adopt();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(fs::exists(ours + "/storage-local.json"));

    // The app started empty and the person made data of their own.
    write_text(ours + "/storage-local.json", R"({"velotide_accounts":["mine"]})");
    // Two more starts with the unreadable entry still in place would each add a failure line if a
    // copy were tried, so a log still at 2 shows none was.
    for (int start = 0; start < 2; ++start) adopt();
    EXPECT_EQ(log.size(), 2u) << "no retry over this edition's data";
    EXPECT_EQ(read_file(ours + "/storage-local.json"), R"({"velotide_accounts":["mine"]})");
    for (const std::string& name : names_in(ours))
        EXPECT_TRUE(name == "storage-local.json" || !name.starts_with("storage-local.")) << name << " set aside";
}

TEST_F(Adoption, RetryAfterAFailureCopiesOnceTheFaultIsGone) {
    earlier_data();
    ::symlink("/nonexistent/target", (old + "/aa-dangling").c_str());
    // Earlier builds left this mark; it must not make a retry replace data.
    write_text(ours + "/.adoption-pending", "");
    adopt();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_TRUE(log[0].starts_with("copying data from " + old + " failed: ")) << log[0];
    // The old mark goes away even though this attempt failed.
    EXPECT_FALSE(fs::exists(ours + "/.adoption-pending"));
    fs::remove(old + "/aa-dangling");
    adopt();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "data copied from " + old);
    EXPECT_EQ(read_file(ours + "/storage-local.json"), R"({"accounts":[1]})");
    // The listing equals that of a clean first copy, so the failed attempt left no stray entries
    // behind.
    EXPECT_EQ(names_in(ours), (std::vector<std::string>{"backups", "device-key.json", "storage-local.json", "web"}));
}

// Links to folders are not followed: one pointing back up would recurse
// until the process dies.
TEST_F(Adoption, LinksToFoldersAreNotFollowed) {
    earlier_data();
    fs::create_directories(old + "/backups/deep");
    ::symlink("..", (old + "/backups/deep/up").c_str());
    ::symlink(old.c_str(), (old + "/loop").c_str());
    ::symlink("/etc", (old + "/outside").c_str());
    write_text(home.path() + "/elsewhere.json", "linked");
    ::symlink((home.path() + "/elsewhere.json").c_str(), (old + "/linked-file.json").c_str());
    adopt();
    // Skipped folder links do not count as a failure, unlike the dangling links in the tests
    // above, which stop the copy.
    ASSERT_EQ(log, std::vector<std::string>{"data copied from " + old});
    EXPECT_EQ(names_in(ours), (std::vector<std::string>{"backups", "device-key.json", "linked-file.json",
                                                        "storage-local.json", "web"}));
    // The folder itself is created, but the link inside it is left out.
    EXPECT_EQ(names_in(ours + "/backups/deep"), std::vector<std::string>{});
    // A link to a file is still copied as the file it points to.
    EXPECT_EQ(read_file(ours + "/linked-file.json"), "linked");
    EXPECT_FALSE(fs::is_symlink(ours + "/linked-file.json"));
}

}  // namespace
