// Unpacking release archives safely and swapping the install folder.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "update/install.h"
#include "update_support.h"

namespace {

using namespace velotide::update;
using velotide::testing::make_tar;
using velotide::testing::names_in;
using velotide::testing::read_file;
using velotide::testing::TarEntry;
using velotide::testing::TempDir;
using velotide::testing::write_text;
namespace fs = std::filesystem;

const TarEntry kTop{"velotide/", 'd', ""};
// The execute bit is needed: the same name with mode 0644 is refused below as no program.
const TarEntry kProgram{"velotide/velotide", 'f', "#!/bin/sh\necho new\n", 0755};
// A release without this file is refused, and not_updatable looks for the same name before a
// folder may be replaced.
const TarEntry kMark{"velotide/velotide.install", 'f', "Velotide\n"};

// Turns both outcomes into text, so a wrongly accepted archive shows up as "<accepted>" in a plain
// string comparison. Exceptions other than Error pass through and fail the test.
std::string unpack_error(const std::string& archive, const std::string& dest) {
    try {
        unpack_release(archive, dest);
        return "<accepted>";
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(UpdateUnpack, AGoodReleaseUnpacksWithItsModesAndInnerLinks) {
    TempDir dir;
    // The link lib/sub/up climbs two levels, from lib/sub to the top, and so still points inside
    // at the program. The hard link names its target by the full archive path, top folder
    // included. The last entry has a "." in its path and no entry for share, so the folder has to
    // be made on the way.
    std::string archive = make_tar({kTop,
                                    kProgram,
                                    kMark,
                                    {"velotide/velotide-tab-url", 'f', "helper", 0750},
                                    {"velotide/lib/", 'd', ""},
                                    {"velotide/lib/libx.so.1", 'f', "lib", 0644},
                                    {"velotide/lib/libx.so", 'l', "libx.so.1"},
                                    {"velotide/lib/sub/", 'd', ""},
                                    {"velotide/lib/sub/up", 'l', "../../velotide"},
                                    {"velotide/lib/same", 'h', "velotide/lib/libx.so.1"},
                                    {"velotide/./share/readme", 'f', "hello"}});
    unpack_release(archive, dir.path());
    EXPECT_EQ(names_in(dir.path()),
              (std::vector<std::string>{"lib", "share", "velotide", "velotide-tab-url", "velotide.install"}));
    EXPECT_EQ(read_file(dir.path() + "/velotide"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(velotide::testing::mode_of(dir.path() + "/velotide"), 0755u);
    // The archive says 0750 here, so modes are not copied bit for bit: this executable comes out
    // as 0755, while the plain library file below has 0644.
    EXPECT_EQ(velotide::testing::mode_of(dir.path() + "/velotide-tab-url"), 0755u);
    EXPECT_EQ(velotide::testing::mode_of(dir.path() + "/lib/libx.so.1"), 0644u);
    // The link is kept as a link with its relative text, so it still works after the folder is
    // renamed into place.
    EXPECT_EQ(fs::read_symlink(dir.path() + "/lib/libx.so").string(), "libx.so.1");
    EXPECT_EQ(read_file(dir.path() + "/lib/sub/up"), "#!/bin/sh\necho new\n");
    EXPECT_EQ(read_file(dir.path() + "/lib/same"), "lib");
    EXPECT_EQ(read_file(dir.path() + "/share/readme"), "hello");
    // Any tar compression, or none.
    TempDir plain;
    unpack_release(make_tar({kTop, kProgram, kMark}, false), plain.path());
    EXPECT_EQ(names_in(plain.path()), (std::vector<std::string>{"velotide", "velotide.install"}));
}

TEST(UpdateUnpack, RefusesEntriesThatLeaveTheFolder) {
    struct Case {
        std::string name;
        std::vector<TarEntry> entries;
        std::string error;
    };
    // Link targets are walked name by name from the folder that holds the link. For velotide/a/x
    // -> b/../../../x the walk starts one level down, b makes it two, and the three ".." give one,
    // zero and then outside. Most of these archives also lack velotide.install, yet the bad entry
    // is what gets reported: entries are judged before the check for required files, and a missing
    // program is reported before a missing mark.
    for (const auto& c : std::vector<Case>{
             {"absolute path",
              {kTop, kProgram, {"/tmp/velotide-evil", 'f', "x"}},
              "the archive holds an absolute path: /tmp/velotide-evil"},
             {"dot-dot",
              {kTop, kProgram, {"velotide/../evil", 'f', "x"}},
              "the archive holds a path with \"..\": velotide/../evil"},
             {"dot-dot at the end",
              {kTop, kProgram, {"velotide/lib/..", 'd', ""}},
              "the archive holds a path with \"..\": velotide/lib/../"},
             {"link above the top",
              {kTop, kProgram, {"velotide/out", 'l', "../elsewhere"}},
              "the archive holds a link pointing outside: velotide/out -> ../elsewhere"},
             {"deep link above the top",
              {kTop, kProgram, {"velotide/a/", 'd', ""}, {"velotide/a/out", 'l', "../../x"}},
              "the archive holds a link pointing outside: velotide/a/out -> ../../x"},
             {"absolute link",
              {kTop, kProgram, {"velotide/passwd", 'l', "/etc/passwd"}},
              "the archive holds a link pointing outside: velotide/passwd -> /etc/passwd"},
             {"dot-dot after a name",
              {kTop, kProgram, {"velotide/a/", 'd', ""}, {"velotide/a/x", 'l', "b/../../../x"}},
              "the archive holds a link pointing outside: velotide/a/x -> b/../../../x"},
             {"empty link",
              {kTop, kProgram, {"velotide/e", 'l', ""}},
              "the archive holds a link pointing outside: velotide/e -> "},
             {"hard link outside",
              {kTop, kProgram, {"velotide/h", 'h', "/etc/passwd"}},
              "the archive holds an absolute path: /etc/passwd"},
             {"hard link to another top",
              {kTop, kProgram, {"velotide/h", 'h', "other/file"}},
              "the archive holds a link pointing outside: velotide/h -> other/file"},
             // The deep link stays inside where it is; linked to the top it would point two levels out.
             {"hard link to a deeper link",
              {kTop,
               kProgram,
               kMark,
               {"velotide/a/", 'd', ""},
               {"velotide/a/b/", 'd', ""},
               {"velotide/a/b/lib", 'l', "../../secret"},
               {"velotide/lib", 'h', "velotide/a/b/lib"}},
              "the archive holds a hard link to something other than a file: velotide/lib -> velotide/a/b/lib"},
             {"hard link to a folder",
              {kTop, kProgram, kMark, {"velotide/a/", 'd', ""}, {"velotide/b", 'h', "velotide/a"}},
              "the archive holds a hard link to something other than a file: velotide/b -> velotide/a"},
             {"write through a link",
              {kTop, kProgram, {"velotide/lib/", 'd', ""}, {"velotide/d", 'l', "lib"}, {"velotide/d/x", 'f', "x"}},
              "the archive writes through a link: velotide/d/x"},
             {"device",
              {kTop, kProgram, {"velotide/null", 'c', ""}},
              "the archive holds a special file: velotide/null"},
             {"two top-level entries",
              {kTop, kProgram, {"other/", 'd', ""}},
              "the archive holds more than one top-level entry"},
             {"top-level file", {{"velotide", 'f', "x", 0755}}, "the archive's top-level entry is not a folder"},
             {"twice the same file", {kTop, kProgram, kProgram}, "the archive holds velotide/velotide twice"},
             {"no program", {kTop, {"velotide/readme", 'f', "x"}}, "the archive holds no program \"velotide\""},
             {"program not executable",
              {kTop, {"velotide/velotide", 'f', "x", 0644}},
              "the archive holds no program \"velotide\""},
             {"program a link",
              {kTop, {"velotide/bin", 'f', "x", 0755}, {"velotide/velotide", 'l', "bin"}},
              "the archive holds no program \"velotide\""},
             {"no install mark", {kTop, kProgram}, "the archive holds no \"velotide.install\""},
             {"install mark a folder",
              {kTop, kProgram, {"velotide/velotide.install/", 'd', ""}},
              "the archive holds no \"velotide.install\""},
         }) {
        TempDir root;  // the release folder lives one level down, so escapes land in `root`
        std::string dest = root.path() + "/release";
        fs::create_directory(dest);
        // Each case gets a fresh, empty destination, so nothing left by an earlier refusal can
        // change the error.
        EXPECT_EQ(unpack_error(make_tar(c.entries), dest), c.error) << c.name;
        // With the top folder dropped, an entry such as velotide/../evil would land right here,
        // beside release.
        EXPECT_EQ(names_in(root.path()), (std::vector<std::string>{"release"})) << c.name << ": nothing outside";
    }
    TempDir dest;
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix
    // and leaves the rest of the message open.
    EXPECT_EQ(unpack_error("not an archive at all", dest.path()).rfind("the release is not a tar archive", 0), 0u);
    // A tar with no entries has its own error and does not fall through to the missing program.
    EXPECT_EQ(unpack_error(make_tar({}), dest.path()), "the archive is empty");
}

TEST(UpdateUnpack, AtMostTenThousandEntries) {
    // The same folder again and again: entries that cost nothing to unpack.
    auto with_entries = [](size_t total) {
        // The three required entries count towards the total, so the loop adds total - 3 folders.
        // Repeating a folder is accepted, whereas repeating a file is refused.
        std::vector<TarEntry> entries{kTop, kProgram, kMark};
        while (entries.size() < total) entries.push_back({"velotide/d/", 'd', ""});
        return make_tar(entries);
    };
    TempDir full;
    // The limit itself is still allowed; one entry more, below, is refused.
    unpack_release(with_entries(kMaxArchiveEntries), full.path());
    EXPECT_EQ(names_in(full.path()), (std::vector<std::string>{"d", "velotide", "velotide.install"}));
    TempDir over;
    EXPECT_EQ(unpack_error(with_entries(kMaxArchiveEntries + 1), over.path()),
              "the archive holds more than 10000 entries");
}

TEST(UpdateUnpack, AnArchiveCannotReplaceAFileOutsideThroughALinkItMade) {
    TempDir root;
    std::string dest = root.path() + "/release";
    fs::create_directory(dest);
    // Lies beside the destination, where a write that climbed out by one level would reach it.
    write_text(root.path() + "/victim", "keep");
    // Even a link that stays inside cannot be written through, so a chain
    // of links never lands a file outside.
    std::string error = unpack_error(make_tar({kTop,
                                               kProgram,
                                               {"velotide/self", 'l', "."},
                                               {"velotide/self/self2", 'l', "."},
                                               {"velotide/self/victim", 'f', "gone"}}),
                                     dest);
    // The first link, self -> ".", is accepted since it stays inside. The refusal comes at the
    // next entry, whose path passes through self, so the entry for victim is never reached.
    EXPECT_EQ(error, "the archive writes through a link: velotide/self/self2");
    EXPECT_EQ(read_file(root.path() + "/victim"), "keep");
}

// Starts each test with an installed old version and a release that differ in more than the
// program: old-only exists just in the old folder and new-only just in the new one. Listing the
// folder therefore tells a full swap from a merge of the two.
class UpdateInstall : public ::testing::Test {
protected:
    void SetUp() override {
        folder = parent.path() + "/velotide";
        write_text(folder + "/velotide", "old program");
        ::chmod((folder + "/velotide").c_str(), 0755);
        write_text(folder + "/old-only", "old");
        write_text(folder + "/velotide.install", "Velotide\n");
    }
    // The parent holds only the install folder: nothing left behind.
    void expect_only_folder() { EXPECT_EQ(names_in(parent.path()), (std::vector<std::string>{"velotide"})); }

    TempDir parent;
    std::string folder;
    // Complete and acceptable on its own, so a failure in a test that uses it comes from the swap
    // and not from unpacking.
    std::string release = make_tar({kTop, kProgram, kMark, {"velotide/new-only", 'f', "new"}});
};

TEST_F(UpdateInstall, AGoodReleaseReplacesTheWholeFolderAndKeepsThePreviousUntilItRuns) {
    Installed installed = install_release(release, folder);
    EXPECT_EQ(installed.folder, folder);
    EXPECT_EQ(installed.program, folder + "/velotide");
    // old-only must be gone: the folder is replaced as a whole, not written over file by file.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"new-only", "velotide", "velotide.install"}));
    EXPECT_EQ(read_file(folder + "/velotide"), "#!/bin/sh\necho new\n");
    // The previous folder stays in the same parent, which keeps it on the same file system; rename
    // cannot move a folder across file systems.
    EXPECT_EQ(fs::path(installed.previous).parent_path().string(), parent.path());
    EXPECT_EQ(fs::path(installed.previous).filename().string().rfind(".velotide.old-", 0), 0u) << installed.previous;
    // Until discard_previous or roll_back is called, the old version stays complete on disk, so
    // the new one can be tried first.
    EXPECT_EQ(read_file(installed.previous + "/velotide"), "old program");
    // Ends the chance to roll back, since this deletes the folder that roll_back would restore.
    discard_previous(installed);
    expect_only_folder();
}

TEST_F(UpdateInstall, RollingBackPutsThePreviousFolderBack) {
    Installed installed = install_release(release, folder);
    roll_back(installed);
    // old-only is back and new-only is gone, so the rollback also swaps whole folders.
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"old-only", "velotide", "velotide.install"}));
    EXPECT_EQ(read_file(folder + "/velotide"), "old program");
    // The release that was swapped out is deleted as well, not left under a temporary name.
    expect_only_folder();
}

TEST_F(UpdateInstall, ARollBackThatCannotSwapSaysWhereThePreviousVersionIs) {
    struct Case {
        int fail;  // the rename that fails: 1 the release aside, 2 the previous back
        std::string error;
    };
    for (const auto& c : std::vector<Case>{{1, "cannot move the new version aside: Device or resource busy"},
                                           {2, "cannot put the previous version back: Device or resource busy"}}) {
        // Each case installs afresh and ends with a rollback that works, so the second one starts
        // from the old version again.
        Installed installed = install_release(release, folder);
        int calls = 0;
        // Stands in for rename and keeps its contract: -1 with errno set on failure. The system's
        // text for that errno ends up in the message after the colon.
        SwapOps ops{[&](const char* from, const char* to) {
            // Only the call with the chosen number fails; those before and after it really rename,
            // so the files checked below show the true result.
            if (++calls == c.fail) {
                errno = EBUSY;
                return -1;
            }
            return ::rename(from, to);
        }};
        try {
            roll_back(installed, ops);
            ADD_FAILURE() << "rolled back";
        } catch (const Error& e) {
            // The error names the folder that holds the old version, because after a failed
            // rollback the user may need to find it by hand.
            EXPECT_EQ(std::string(e.what()), c.error + "; the previous version is kept in " + installed.previous);
        }
        // If the first rename fails nothing has moved, so there is nothing to undo and one call is
        // all. If the second fails, the release is already aside, and a third call brings it back.
        EXPECT_EQ(calls, c.fail == 1 ? 1 : 3) << "a failed put-back puts the release back in place";
        EXPECT_EQ(read_file(folder + "/velotide"), "#!/bin/sh\necho new\n") << c.fail;
        EXPECT_EQ(read_file(installed.previous + "/velotide"), "old program") << c.fail;
        // The same Installed value still works after a failed attempt, this time with the real
        // rename.
        roll_back(installed);
        EXPECT_EQ(read_file(folder + "/velotide"), "old program");
        expect_only_folder();
    }
}

TEST_F(UpdateInstall, AnUnsafeArchiveLeavesTheFolderUntouched) {
    // The program and the mark are present, so the link is the only reason for refusal. It sits at
    // the top level, where the first ".." already leads outside.
    std::string bad = make_tar({kTop, kProgram, kMark, {"velotide/x", 'l', "../../../etc"}});
    EXPECT_THROW(install_release(bad, folder), Error);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"old-only", "velotide", "velotide.install"}));
    EXPECT_EQ(read_file(folder + "/velotide"), "old program");
    // Also shows that the partly unpacked release has been removed from beside the folder.
    expect_only_folder();
}

TEST_F(UpdateInstall, AFailedSwapRollsBack) {
    int calls = 0;
    // The first call has already moved the old folder aside when this one fails, so for a moment
    // no install folder exists. Without the third call that puts it back, the user would be left
    // with no program.
    SwapOps fail_second{[&](const char* from, const char* to) {
        if (++calls == 2) {
            errno = EXDEV;
            return -1;
        }
        return ::rename(from, to);
    }};
    try {
        install_release(release, folder, fail_second);
        ADD_FAILURE() << "installed";
    } catch (const Error& e) {
        // The message carries the error of the second rename, even though another rename runs
        // before the exception arrives here.
        EXPECT_EQ(std::string(e.what()), "cannot put the new version in place: Invalid cross-device link");
    }
    EXPECT_EQ(calls, 3) << "aside, in place (failed), back";
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"old-only", "velotide", "velotide.install"}));
    EXPECT_EQ(read_file(folder + "/velotide"), "old program");
    expect_only_folder();

    // Every call fails, so an attempt to put things back could not help either; the old program is
    // still in place only because nothing has moved.
    SwapOps fail_first{[](const char*, const char*) {
        errno = EBUSY;
        return -1;
    }};
    EXPECT_THROW(install_release(release, folder, fail_first), Error);
    EXPECT_EQ(read_file(folder + "/velotide"), "old program");
    // The release was unpacked before the swap was tried, and it must be cleaned up on this path
    // too.
    expect_only_folder();
}

TEST(UpdateInstallPlace, TheFolderOfTheExecutableAndWhetherItUpdatesItself) {
    // Works on the path alone by dropping its last name; the folder need not exist.
    EXPECT_EQ(install_folder_of("/home/u/.local/lib/velotide/velotide/velotide"),
              "/home/u/.local/lib/velotide/velotide");
    EXPECT_EQ(not_updatable("/usr/lib/velotide"),
              "this copy of Velotide was installed with the system's packages; update it with the package manager");
    // Both paths give the same text, so the system check comes before the one for the mark, whose
    // message would name the folder.
    EXPECT_EQ(not_updatable("/usr"), not_updatable("/usr/lib/velotide"));
    TempDir dir;
    std::string folder = dir.path() + "/velotide";
    fs::create_directory(folder);
    // A program copied into a folder of other files never replaces that folder.
    EXPECT_EQ(not_updatable(folder), "the folder " + folder +
                                         " is not a Velotide install folder (it holds no velotide.install), so it is "
                                         "not replaced");
    write_text(folder + "/velotide.install", "Velotide\n");
    // No value means the folder may be updated; otherwise the result is the reason to show.
    EXPECT_EQ(not_updatable(folder), std::nullopt);
    // An empty file is enough, so its presence decides and not its content. The mark is still
    // there, which shows that the mark does not outweigh a build folder.
    write_text(folder + "/CMakeCache.txt", "");
    EXPECT_EQ(not_updatable(folder), "this copy of Velotide runs from a build folder and does not update itself");
    fs::remove(folder + "/CMakeCache.txt");
    if (::geteuid() != 0) {  // permissions do not bind the superuser
        ::chmod(dir.path().c_str(), 0555);
        // The folder itself is still writable and only its parent is not. That is enough to
        // refuse, because the swap renames entries in the parent.
        EXPECT_EQ(not_updatable(folder), "the folder " + folder + " cannot be changed by this user");
        ::chmod(dir.path().c_str(), 0755);
    }
    // The path depends on where the tests are run, so only its presence is checked.
    EXPECT_FALSE(running_executable().empty());
}

}  // namespace
