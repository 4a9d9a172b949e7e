/*
 * Checks that one process at a time can hold a data folder, and that a second launch has a valid
 * object path. The lock call answers with a descriptor, a held-elsewhere marker or an error code,
 * and the tests tell them apart by variant type. Holding lasts as long as the descriptor is open,
 * so each test closes what it was given.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <variant>

#include "core/instance.h"
#include "test_util.h"

extern char** environ;

using namespace velotide;
using velotide::testing::TempDir;

namespace {

TEST(InstanceLock, FirstHoldsSecondIsHeldElsewhere) {
    TempDir dir;
    std::string folder = dir.path() + "/data/app";
    // The folder does not exist yet; taking the lock creates it.
    auto first = hold_instance_lock(folder);
    ASSERT_TRUE(std::holds_alternative<int>(first));
    EXPECT_TRUE(std::filesystem::exists(folder + "/instance.lock"));
    auto second = hold_instance_lock(folder);
    // The second attempt comes from the same process, so the lock has to conflict between two
    // descriptors of one process too.
    EXPECT_TRUE(std::holds_alternative<HeldElsewhere>(second));
    ::close(std::get<int>(first));
    auto third = hold_instance_lock(folder);
    ASSERT_TRUE(std::holds_alternative<int>(third));
    ::close(std::get<int>(third));
}

// What counts is a held lock, not the file, so one left by a crash is harmless.
TEST(InstanceLock, StaleFileDoesNotBlock) {
    TempDir dir;
    { std::ofstream(dir.path() + "/instance.lock") << ""; }
    auto lock = hold_instance_lock(dir.path());
    ASSERT_TRUE(std::holds_alternative<int>(lock));
    ::close(std::get<int>(lock));
}

TEST(InstanceLock, ChildProcessesDoNotInheritIt) {
    TempDir dir;
    auto lock = hold_instance_lock(dir.path());
    ASSERT_TRUE(std::holds_alternative<int>(lock));
    int fd = std::get<int>(lock);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
    pid_t child = 0;
    char* argv[] = {const_cast<char*>("sleep"), const_cast<char*>("5"), nullptr};
    ASSERT_EQ(posix_spawnp(&child, "sleep", nullptr, nullptr, argv, environ), 0);
    ::close(fd);
    // The child still runs; had it inherited the descriptor, the lock would live on.
    auto again = hold_instance_lock(dir.path());
    EXPECT_TRUE(std::holds_alternative<int>(again));
    if (auto* f = std::get_if<int>(&again)) ::close(*f);
    kill(child, SIGTERM);
    waitpid(child, nullptr, 0);
}

// No folder can be created below a regular file.
TEST(InstanceLock, UnusableFolderIsAnError) {
    TempDir dir;
    std::string file = dir.path() + "/file";
    { std::ofstream(file) << "x"; }
    auto lock = hold_instance_lock(file + "/sub");
    EXPECT_TRUE(std::holds_alternative<std::error_code>(lock));
}

TEST(SecondLaunch, ObjectPathFromTheAppId) {
    // D-Bus object paths allow neither dots nor hyphens.
    std::string path = second_launch_path();
    EXPECT_EQ(path.front(), '/');
    EXPECT_EQ(path.find('.'), std::string::npos);
    EXPECT_EQ(path.find('-'), std::string::npos);
}

}  // namespace
