/*
 * Checks the text of a log line, the folder it goes to, and what is left in the log when a process
 * dies. Plain writes go to a temporary folder and are read back. The failure and panic tests point
 * HOME at such a folder first, because that is where the log path is taken from. For a panic, a
 * death test's child process installs the hook and dies; the parent waits for it and then reads
 * the file the child left.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <thread>

#include "build_settings.h"
#include "core/log.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::read_file;
using velotide::testing::ScopedEnv;
using velotide::testing::TempDir;

namespace {

std::string state_log(const std::string& home) { return home + "/.local/state/" + settings::kAppId + "/app.log"; }

TEST(LogLine, SecondsSpaceMessageAndLineFeedsAsSpaces) {
    EXPECT_EQ(format_log_line(1700000000, "a\nb"), "1700000000 a b\n");
    // A carriage return would let a message forge the start of another line.
    EXPECT_EQ(format_log_line(5, "x\r\ny\n"), "5 x  y \n");
    EXPECT_EQ(format_log_line(5, "x\r1700000000 forged"), "5 x 1700000000 forged\n");
    // A time before the epoch is clamped to 0, so the first field stays a plain run of digits.
    EXPECT_EQ(format_log_line(-3, "before the epoch"), "0 before the epoch\n");
    EXPECT_EQ(format_log_line(0, ""), "0 \n");
}

TEST(WriteLog, CreatesTheFolderAndAppendsTimedLines) {
    TempDir dir;
    std::string folder = dir.path() + "/nested/logs";
    // The clock is read on both sides of the writes, so the stamp is tested as a range and a
    // second that turns over in between does no harm.
    long long before = std::time(nullptr);
    write_log_in(folder, "first");
    write_log_in(folder, "second\nline");
    long long after = std::time(nullptr);
    std::string text = read_file(folder + "/app.log");
    std::smatch m;
    // The match must cover the whole file, so a lost or extra line fails. It is an ASSERT because
    // stoll below would throw on an empty group.
    ASSERT_TRUE(std::regex_match(text, m, std::regex("(\\d+) first\n(\\d+) second line\n"))) << text;
    long long t = std::stoll(m[1]);
    EXPECT_GE(t, before);
    EXPECT_LE(t, after);
}

TEST(WriteLog, UnwritableFolderIsSilent) {
    TempDir dir;
    std::string file = dir.path() + "/not-a-folder";
    std::ofstream(file) << "x";
    write_log_in(file + "/sub", "lost");  // a file stands where the folder should be
    EXPECT_EQ(read_file(file), "x");
}

// GLib reads the state folder once per process, so an earlier test in the
// same run may have fixed it: the check runs in a fresh process of its own.
TEST(WriteLog, UsesTheUserStateFolder) {
    const std::string style = GTEST_FLAG_GET(death_test_style);
    // This style starts the test program anew instead of only forking it; a fork would inherit a
    // folder GLib had already fixed.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Only named, never created: the child leaves nothing behind.
    const std::string state_dir = "/nonexistent/velotide-log-test/state";
    ScopedEnv state("XDG_STATE_HOME", state_dir.c_str());
    // The comparison travels back as the exit code, and the printed folder shows up in the report
    // when it fails.
    EXPECT_EXIT(
        {
            std::string got = log_folder();
            std::fprintf(stderr, "log folder: %s\n", got.c_str());
            std::exit(got == state_dir + "/" + settings::kAppId ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "log folder: ");
    GTEST_FLAG_SET(death_test_style, style);
}

TEST(StartupFailure, UntimedLineUnderHome) {
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    write_startup_failure("cannot open display\n:99");
    EXPECT_EQ(read_file(state_log(dir.path())), "startup failed: cannot open display :99\n");
}

TEST(StartupFailure, NothingWithoutHome) {
    TempDir dir;
    // The state folder is real and writable here, so a line sent there in spite of the missing
    // HOME would be noticed.
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    ScopedEnv home("HOME", nullptr);
    EXPECT_FALSE(home_log_folder().has_value());
    write_startup_failure("nowhere to go");
    EXPECT_FALSE(std::filesystem::exists(dir.path() + "/" + settings::kAppId));
}

TEST(PanicDeathTest, LogsThePanicAndExitsWith101) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EXIT(
        {
            install_panic_hook();
            panic("Failed to setup app: boom\nsecond line");
        },
        ::testing::ExitedWithCode(101), "Failed to setup app: boom");
    std::string text = read_file(state_log(dir.path()));
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d+ panic: panicked at tests/host/log_test\\.cpp:\\d+:\\d+: "
                                                  "Failed to setup app: boom second line\n")))
        << text;
}

TEST(PanicDeathTest, UncaughtExceptionIsLoggedThenTheProcessDiesAsBefore) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    // The exception leaves the thread's own function, where no caller can catch it, so
    // std::terminate runs. EXPECT_DEATH takes any end other than a clean exit.
    EXPECT_DEATH(
        {
            install_panic_hook();
            std::thread([] { throw std::runtime_error("disk on fire"); }).join();
        },
        "disk on fire");
    std::string text = read_file(state_log(dir.path()));
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d+ panic: uncaught exception: disk on fire\n"))) << text;
}

TEST(PanicDeathTest, FatalSignalIsLoggedOnce) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    TempDir dir;
    ScopedEnv home("HOME", dir.path().c_str());
    ScopedEnv state("XDG_STATE_HOME", nullptr);
    // The process must still die of SIGSEGV itself, not of an exit code, so the hook has to let
    // the signal through after logging it. The whole-file match below proves a single line.
    EXPECT_EXIT(
        {
            install_panic_hook();
            raise(SIGSEGV);
        },
        ::testing::KilledBySignal(SIGSEGV), "");
    std::string text = read_file(state_log(dir.path()));
    EXPECT_TRUE(std::regex_match(text, std::regex("\\d+ panic: fatal signal 11\n"))) << text;
}

TEST(PanicDeathTest, WithoutHomeThePanicStillReachesStandardError) {
    GTEST_FLAG_SET(death_test_style, "fast");  // the child must see this test's folder
    ScopedEnv home("HOME", nullptr);
    EXPECT_EXIT(
        {
            install_panic_hook();
            panic("no home");
        },
        ::testing::ExitedWithCode(101), "no home");
}

}  // namespace
