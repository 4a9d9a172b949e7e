// The extension's data read from real LevelDB folders laid out as the
// browsers keep them, in a private home.
#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <leveldb/db.h>

#include "extension_import/chrome_import.h"

namespace fs = std::filesystem;
using namespace velotide::chrome_import;

namespace {

// Browsers name an extension's storage folder after its id, so this id is the last part of the
// database paths below.
const std::string kId = "kbnpgmldchofaejkhgcdmjnlihkmpfoa";

// A home folder of its own for one test, removed with its contents when the test leaves scope,
// also after a failed ASSERT.
struct Home {
    fs::path root;
    Home() {
        char tmpl[] = "/tmp/velotide-chrome-test-XXXXXX";
        // `mkdtemp` writes the chosen name over the X characters, so the template has to be a
        // writable array.
        root = mkdtemp(tmpl);
    }
    ~Home() { fs::remove_all(root); }
    fs::path config() const { return root / ".config"; }
};

// Creates a LevelDB database with the given raw entries. The values are stored as they are, so a
// test can also write text that is not JSON. A failed ASSERT leaves only this helper, not the test
// that called it.
void write_db(const fs::path& dir, const std::vector<std::pair<std::string, std::string>>& entries) {
    fs::create_directories(dir.parent_path());
    leveldb::Options options;
    options.create_if_missing = true;
    leveldb::DB* db = nullptr;
    ASSERT_TRUE(leveldb::DB::Open(options, dir.string(), &db).ok());
    for (const auto& [k, v] : entries) ASSERT_TRUE(db->Put(leveldb::WriteOptions(), k, v).ok());
    // Closing the database gives up its lock, so the code under test meets a folder that nobody
    // has open.
    delete db;
}

void write_file(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Copy folders this process left in the temporary folder.
size_t leftover_copies() {
    size_t n = 0;
    // The process id in the prefix keeps copies made by other processes out of the count.
    const std::string prefix = "velotide-chrome-" + std::to_string(getpid()) + "-";
    for (const auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind(prefix, 0) == 0) ++n;
    return n;
}

const std::string kAccounts = R"([{"id":"a","name":"n","issuer":"i","secret":"JBSWY3DPEHPK3PXP"}])";

}  // namespace

// Covers both storage areas and the sources of a profile's name. Chrome's `Profile 2` holds only
// another extension's folder, so three profiles on disk give two results.
TEST(ChromeImport, FindsProfilesWithDisplayNamesAndKeepsOnlyTheMovesKeys) {
    Home home;
    fs::path chrome = home.config() / "google-chrome";
    write_db(chrome / "Default" / "Local Extension Settings" / kId, {{"velotide_accounts", kAccounts},
                                                                     {"velotide_accounts_rev", "3"},
                                                                     {"activeGroup", "\"Work\""},
                                                                     {"vault_meta", "not json"},
                                                                     {"deletedIdentities", R"(["x"])"},
                                                                     {"syncEnabled", "false"}});
    // Sync area only, in a Brave profile named in Local State.
    fs::path brave = home.config() / "BraveSoftware" / "Brave-Browser";
    write_db(brave / "Profile 1" / "Sync Extension Settings" / kId, {{"velotide_accounts_0", kAccounts}});
    // Local State maps the folder name `Profile 1` to the display name `Work`, which is what the
    // result has to carry.
    write_file(brave / "Local State", R"({"profile":{"info_cache":{"Profile 1":{"name":"Work"}}}})");
    // A profile without the extension, and another extension's data.
    write_db(chrome / "Profile 2" / "Local Extension Settings" / "otherextensionidaaaaaaaaaaaaaaaa",
             {{"velotide_accounts", kAccounts}});

    auto found = find(home.root.string(), home.config().string(), kId);
    // ASSERT, because the lines below index both results.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0].browser, "Chrome");
    EXPECT_EQ(found[0].profile, "Default");
    EXPECT_FALSE(found[0].error.has_value());
    // Non-JSON values dropped, keys outside the list never answered, key order of the reader.
    std::vector<std::string> keys;
    for (auto it = found[0].local.begin(); it != found[0].local.end(); ++it) keys.push_back(it.key());
    // `activeGroup` holds valid JSON, so it is missing because of its key, while the value of
    // `vault_meta` does not parse. The remaining keys are expected in sorted order, not in the
    // order written.
    EXPECT_EQ(keys, (std::vector<std::string>{"deletedIdentities", "syncEnabled", "velotide_accounts",
                                              "velotide_accounts_rev"}));
    EXPECT_EQ(found[0].local["velotide_accounts"][0]["secret"], "JBFHX9CSUMMI2IFV");
    EXPECT_TRUE(found[0].sync.empty());

    EXPECT_EQ(found[1].browser, "Brave");
    EXPECT_EQ(found[1].profile, "Work");
    EXPECT_TRUE(found[1].local.empty());
    EXPECT_EQ(found[1].sync["velotide_accounts_0"].size(), 1u);
    // Comparing the whole text also fixes the order of the fields and the explicit null for a
    // missing error.
    EXPECT_EQ(
        to_json(found[1]).dump(),
        R"({"browser":"Brave","profile":"Work","local":{},"sync":{"velotide_accounts_0":[{"id":"a","name":"n","issuer":"i","secret":"JBSWY3DPEHPK3PXP"}]},"error":null})");
    EXPECT_EQ(leftover_copies(), 0u);
}

TEST(ChromeImport, ProfileFolderNameWithoutLocalStateAndFlatpakFolders) {
    Home home;
    write_db(home.config() / "BraveSoftware" / "Brave-Browser" / "Profile 1" / "Local Extension Settings" / kId,
             {{"velotide_accounts", kAccounts}});
    // The Flatpak folder hangs off the home folder, not the config base, which is why `find` is
    // given both.
    write_db(home.root / ".var/app/com.google.Chrome/config/google-chrome/Default/Local Extension Settings" / kId,
             {{"velotide_accounts", kAccounts}});
    auto found = find(home.root.string(), home.config().string(), kId);
    ASSERT_EQ(found.size(), 2u);
    // With no Local State file to name the profile, the folder name stands in.
    EXPECT_EQ(found[0].profile, "Profile 1");
    EXPECT_EQ(found[1].browser, "Chrome (Flatpak)");
}

TEST(ChromeImport, ReadsASourceWhoseLockIsHeldByARunningBrowser) {
    Home home;
    fs::path db = home.config() / "chromium" / "Default" / "Local Extension Settings" / kId;
    write_db(db, {{"velotide_accounts", kAccounts}});
    // The browser holds LOCK as LevelDB does: an exclusive lock on the file.
    int fd = ::open((db / "LOCK").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // `LOCK_NB` makes a lock that cannot be had fail at once instead of hanging the test.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The descriptor stays open across the read, since closing it would drop the lock.
    Read r = read_storage_once(db.string());
    ::close(fd);
    // The message is evaluated only on failure, when the variant holds the error text; on success
    // that `std::get` would throw.
    ASSERT_TRUE(std::holds_alternative<json>(r)) << std::get<std::string>(r);
    EXPECT_EQ(std::get<json>(r)["velotide_accounts"].size(), 1u);
    EXPECT_EQ(leftover_copies(), 0u);
}

TEST(ChromeImport, ADamagedDatabaseIsReportedAndLeavesNoCopyBehind) {
    Home home;
    fs::path db = home.config() / "google-chrome" / "Default" / "Local Extension Settings" / kId;
    write_db(db, {{"velotide_accounts", kAccounts}});
    // CURRENT names the manifest LevelDB starts from. Pointing it at a file that does not exist
    // makes the open fail while the other files stay as they were.
    write_file(db / "CURRENT", "MANIFEST-999999\n");
    auto found = find(home.root.string(), home.config().string(), kId);
    // The damaged profile still gets its entry, with an error and no data, so a caller can tell it
    // from a profile without the extension.
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found[0].error.has_value());
    EXPECT_FALSE(found[0].error->empty());
    EXPECT_TRUE(found[0].local.empty());
    EXPECT_EQ(leftover_copies(), 0u);
}

// `CHROME_CONFIG_HOME` wins over `XDG_CONFIG_HOME`, and without either the base is `.config` in
// the home folder. The variables belong to the whole process, so they are unset again before the
// last check.
TEST(ChromeImport, ConfigBaseFollowsTheEnvironment) {
    unsetenv("CHROME_CONFIG_HOME");
    setenv("XDG_CONFIG_HOME", "/x/cfg", 1);
    EXPECT_EQ(config_base("/home/u"), "/x/cfg");
    setenv("CHROME_CONFIG_HOME", "/x/chrome", 1);
    EXPECT_EQ(config_base("/home/u"), "/x/chrome");
    unsetenv("CHROME_CONFIG_HOME");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(config_base("/home/u"), "/home/u/.config");
}

TEST(ChromeImport, ReadStableStopsWhenTwoReadsAgree) {
    // The folder has to exist, because a missing one is answered without calling the reader.
    Home home;
    int reads = 0, waits = 0;
    auto once = [&](const std::string&) -> Read {
        ++reads;
        return json{{"n", 1}};
    };
    Read r = read_stable(home.root.string(), once, [&] { ++waits; });
    EXPECT_EQ(reads, 2);
    // The second read follows the first without a wait; equal results then end the loop.
    EXPECT_EQ(waits, 0);
    EXPECT_EQ(std::get<json>(r), (json{{"n", 1}}));
}

TEST(ChromeImport, ReadStableGivesUpAfterFiveReadsOfAChangingFolder) {
    Home home;
    int reads = 0, waits = 0;
    // Counts up in the value itself, so no two reads agree.
    auto changing = [&](const std::string&) -> Read { return json{{"n", ++reads}}; };
    Read r = read_stable(home.root.string(), changing, [&] { ++waits; });
    EXPECT_EQ(reads, 5);
    // Five reads make four neighbouring pairs, and as each pair differs, four waits are expected.
    EXPECT_EQ(waits, 4);
    EXPECT_EQ(std::get<std::string>(r), "the browser kept changing it while it was read");

    reads = 0;
    // Each failure text differs from the one before, so failures do not settle either. The answer
    // is then the last one, `failure 5`, not the text about a changing folder.
    auto failing = [&](const std::string&) -> Read { return "failure " + std::to_string(++reads); };
    r = read_stable(home.root.string(), failing, [] {});
    EXPECT_EQ(reads, 5);
    EXPECT_EQ(std::get<std::string>(r), "failure 5");

    // Agreement on the third and fourth reads.
    reads = 0;
    // Gives 1, 2, 3, 3: the first equal neighbours are the third and fourth reads, so the fifth is
    // not made.
    auto settles = [&](const std::string&) -> Read { return json{{"n", std::min(++reads, 3)}}; };
    r = read_stable(home.root.string(), settles, [] {});
    EXPECT_EQ(reads, 4);
    EXPECT_EQ(std::get<json>(r), (json{{"n", 3}}));
}

// A missing folder counts as empty storage, not as an error.
TEST(ChromeImport, ReadStableOfAMissingFolderIsEmptyWithoutReading) {
    int reads = 0;
    Read r = read_stable(
        "/nonexistent/velotide",
        [&](const std::string&) -> Read {
            ++reads;
            return json::object();
        },
        [] {});
    EXPECT_EQ(reads, 0);
    EXPECT_TRUE(std::get<json>(r).empty());
}
