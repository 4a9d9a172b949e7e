/*
 * Checks that the application's folders and files are open to their owner alone, and that a data
 * folder others could change is refused. Each test builds a tree in a temporary folder, sets loose
 * modes with chmod, calls the function and reads the modes back. Modes are set explicitly or under
 * a fixed umask, so the results don't depend on the shell that started the tests.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "core/instance.h"
#include "core/private_files.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::mode_of;
using velotide::testing::TempDir;
using velotide::testing::write_text;
namespace fs = std::filesystem;

namespace {

// Reads the mode of a link itself, where stat would follow it to its target.
mode_t lmode_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

TEST(PrivateFiles, ANewFolderAndItsMissingParentsAreTheUsersAlone) {
    TempDir dir;
    ::umask(022);
    // Under umask 022 a plain mkdir would give 0755, so 0700 on both levels shows that the parent
    // made on the way is closed too.
    ASSERT_TRUE(make_private_folder(dir.path() + "/share/app"));
    EXPECT_EQ(mode_of(dir.path() + "/share"), 0700u);
    EXPECT_EQ(mode_of(dir.path() + "/share/app"), 0700u);
    // An existing folder is closed; its parents are not the app's to change.
    ::chmod((dir.path() + "/share/app").c_str(), 0755);
    ::chmod((dir.path() + "/share").c_str(), 0755);
    ASSERT_TRUE(make_private_folder(dir.path() + "/share/app"));
    EXPECT_EQ(mode_of(dir.path() + "/share/app"), 0700u);
    EXPECT_EQ(mode_of(dir.path() + "/share"), 0755u);
    write_text(dir.path() + "/file", "x");
    // A regular file at the path, or in place of a parent, gives false instead of a folder.
    EXPECT_FALSE(make_private_folder(dir.path() + "/file"));
    EXPECT_FALSE(make_private_folder(dir.path() + "/file/sub"));
}

TEST(PrivateFiles, TighteningClosesEveryFolderAndFileButFollowsNoLink) {
    TempDir dir;
    std::string root = dir.path() + "/app";
    fs::create_directories(root + "/web/IndexedDB/v1");
    write_text(root + "/web/IndexedDB/v1/IndexedDB.sqlite3-wal", "secret");
    write_text(root + "/window.json", "{}");
    write_text(dir.path() + "/elsewhere", "not ours");
    fs::create_directories(dir.path() + "/outside");
    for (const char* f : {"/app", "/app/web", "/app/web/IndexedDB", "/app/web/IndexedDB/v1", "/outside"})
        ::chmod((dir.path() + f).c_str(), 0755);
    for (const char* f : {"/app/web/IndexedDB/v1/IndexedDB.sqlite3-wal", "/app/window.json", "/elsewhere"})
        ::chmod((dir.path() + f).c_str(), 0644);
    fs::create_symlink(dir.path() + "/elsewhere", root + "/link-to-file");
    fs::create_symlink(dir.path() + "/outside", root + "/link-to-folder");

    // Four folders and two files change, which makes 6. The two links are not counted, and their
    // targets outside the tree keep their modes.
    EXPECT_EQ(tighten_tree(root), 6u);
    for (const char* f : {"/app", "/app/web", "/app/web/IndexedDB", "/app/web/IndexedDB/v1"})
        EXPECT_EQ(mode_of(dir.path() + f), 0700u) << f;
    for (const char* f : {"/app/web/IndexedDB/v1/IndexedDB.sqlite3-wal", "/app/window.json"})
        EXPECT_EQ(mode_of(dir.path() + f), 0600u) << f;
    EXPECT_EQ(mode_of(dir.path() + "/elsewhere"), 0644u);
    EXPECT_EQ(mode_of(dir.path() + "/outside"), 0755u);
    EXPECT_EQ(lmode_of(root + "/link-to-file") & 0777, 0777u);
    // The count covers changes only, so a second pass finds 0. A root that does not exist also
    // gives 0 and is no error.
    EXPECT_EQ(tighten_tree(root), 0u) << "nothing left to change";
    EXPECT_EQ(tighten_tree(dir.path() + "/missing"), 0u);
}

struct FolderCase {
    std::string name;
    mode_t mode;
    bool refused;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class DataFolder : public ::testing::TestWithParam<FolderCase> {};

TEST_P(DataFolder, OnlyAFolderNoOneElseCanChangeHoldsTheData) {
    TempDir dir;
    std::string folder = dir.path() + "/app";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), GetParam().mode);
    auto refusal = data_folder_refusal(folder);
    EXPECT_EQ(refusal.has_value(), GetParam().refused);
    if (refusal) {
        EXPECT_EQ(*refusal, "Other users of this computer can change the data folder " + folder +
                                ". Your accounts are kept only in a folder that is yours alone: make it private "
                                "(chmod 700 \"" +
                                folder + "\") and start again.");
    }
}

// A write bit for the group or for others decides: 0755 & 022 is 0 and passes, 0775 leaves 020 and
// 0757 leaves 002, and both are refused. Being readable by others is accepted, and the sticky bit
// does not excuse an open folder.
INSTANTIATE_TEST_SUITE_P(Modes, DataFolder,
                         ::testing::Values(FolderCase{"private", 0700, false}, FolderCase{"older_default", 0755, false},
                                           FolderCase{"group_writable", 0775, true},
                                           FolderCase{"others_writable", 0757, true},
                                           FolderCase{"sticky_and_open", 01777, true}),
                         [](const auto& info) { return info.param.name; });

TEST(DataFolderOwner, AFolderOfAnotherUserIsRefused) {
    TempDir dir;
    std::string folder = dir.path() + "/app";
    fs::create_directories(folder);
    ::chmod(folder.c_str(), 0700);
    // The mode is 0700 by now, so the owner is the only thing left that can cause a refusal.
    if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "giving a folder away needs root";
    auto refusal = data_folder_refusal(folder);
    ASSERT_TRUE(refusal);
    EXPECT_NE(refusal->find("belongs to another user"), std::string::npos) << *refusal;
    // A folder that does not exist yet is no reason to refuse.
    EXPECT_FALSE(data_folder_refusal(dir.path() + "/missing"));
}

TEST(DataFolderOwner, TheInstanceLockAndItsFolderAreTheUsersAlone) {
    TempDir dir;
    ::umask(022);
    std::string folder = dir.path() + "/data/app";
    auto lock = hold_instance_lock(folder);
    // An int in the variant is the open descriptor that holds the lock. The caller owns it and
    // closes it, which lets the second call below take the lock again.
    ASSERT_TRUE(std::holds_alternative<int>(lock));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/instance.lock"), 0600u);
    ::close(std::get<int>(lock));
    // Left open by an older version.
    ::chmod(folder.c_str(), 0755);
    ::chmod((folder + "/instance.lock").c_str(), 0644);
    // Taking the lock also repairs the modes of a folder and a lock file that already exist, not
    // only of new ones.
    lock = hold_instance_lock(folder);
    ASSERT_TRUE(std::holds_alternative<int>(lock));
    EXPECT_EQ(mode_of(folder), 0700u);
    EXPECT_EQ(mode_of(folder + "/instance.lock"), 0600u);
    ::close(std::get<int>(lock));
}

}  // namespace
