// Handing over to the new program: it starts without our descriptors, and
// the previous folder goes only once it holds the instance lock; otherwise
// the previous version is put back and this copy takes its lock back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>
#include <variant>

#include "core/app.h"
#include "core/instance.h"
#include "core/state.h"
#include "update/restart.h"
#include "update_support.h"

namespace {

using namespace velotide;
using namespace velotide::update;
using velotide::testing::make_tar;
using velotide::testing::names_in;
using velotide::testing::read_file;
using velotide::testing::TempDir;
using velotide::testing::write_text;
using namespace std::chrono_literals;

// Ends a process the test started, or one its programs started.
void end_process(const std::string& pid_file) {
    std::string text = read_file(pid_file);
    if (text.empty()) return;
    pid_t pid = std::stoi(text);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);  // ours when spawned directly; else a no-op
}

// Whether some process holds the lock: flock(1) cannot take it.
bool lock_taken(const std::string& lock) {
    std::string cmd = "flock -n '" + lock + "' true";
    return std::system(cmd.c_str()) != 0;
}

// An install folder with the previous version, a data folder for the lock,
// and releases whose program is a given script.
class UpdateHandOver : public ::testing::Test {
protected:
    void SetUp() override {
        folder = parent.path() + "/velotide";
        write_text(folder + "/velotide", "#!/bin/sh\necho old\n");
        ::chmod((folder + "/velotide").c_str(), 0755);
        write_text(folder + "/velotide.install", "Velotide\n");
        lock = data.path() + "/instance.lock";
        write_text(lock, "");
        ::setenv("LOCK", lock.c_str(), 1);
        ::setenv("PIDFILE", (data.path() + "/pid").c_str(), 1);
        ::setenv("PIDFILE2", (data.path() + "/pid2").c_str(), 1);
        ::setenv("OUT", (data.path() + "/out").c_str(), 1);
    }
    void TearDown() override {
        for (const char* f : {"/pid", "/pid2"}) end_process(data.path() + f);
    }

    Installed install(const std::string& program) {
        return install_release(make_tar({{"velotide/", 'd', ""},
                                         {"velotide/velotide", 'f', program, 0755},
                                         {"velotide/velotide.install", 'f', "Velotide\n"}}),
                               folder);
    }
    void expect_previous_back() {
        EXPECT_EQ(read_file(folder + "/velotide"), "#!/bin/sh\necho old\n");
        EXPECT_EQ(names_in(parent.path()), (std::vector<std::string>{"velotide"})) << "nothing left beside it";
    }
    void expect_new_in_place(const std::string& program) {
        EXPECT_EQ(read_file(folder + "/velotide"), program);
        EXPECT_EQ(names_in(parent.path()), (std::vector<std::string>{"velotide"})) << "the previous folder is gone";
    }

    TempDir parent, data;
    std::string folder, lock;
};

// Takes the lock and keeps it, as the new copy does.
const std::string kTakesTheLock =
    "#!/bin/sh\n"
    "echo $$ > \"$PIDFILE\"\n"
    // Listed by a child, so that no redirection of this shell shows.
    "sh -c 'ls -l /proc/$1/fd > \"$2\"' sh $$ \"$OUT\"\n"
    "exec flock -F \"$LOCK\" sleep 600\n";

TEST_F(UpdateHandOver, TheNewProgramRunsWithoutOurDescriptorsAndThePreviousFolderGoesOnceItHoldsTheLock) {
    // Not close-on-exec: the start must close it all the same.
    int stray = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(stray, 0);
    Installed installed = install(kTakesTheLock);
    EXPECT_EQ(hand_over(installed, lock), std::nullopt);
    ::close(stray);
    EXPECT_TRUE(lock_taken(lock));
    expect_new_in_place(kTakesTheLock);
    std::string fds = read_file(data.path() + "/out");
    // "lr-x------ 1 user user 64 Dec 17 13:00 3 -> /path": above standard
    // error only the script itself, which the shell holds open.
    std::istringstream lines(fds);
    int listed = 0;
    for (std::string line; std::getline(lines, line);) {
        auto arrow = line.find(" -> ");
        if (arrow == std::string::npos) continue;
        ++listed;
        std::string left = line.substr(0, arrow);
        int fd = std::stoi(left.substr(left.rfind(' ') + 1));
        if (fd > 2) EXPECT_EQ(line.substr(arrow + 4), installed.program) << "descriptor " << fd << ": " << fds;
    }
    EXPECT_GE(listed, 3) << fds;
}

TEST_F(UpdateHandOver, AProgramThatStartsTheAppAsItsChildCounts) {
    std::string wrapper =
        "#!/bin/sh\n"
        "echo $$ > \"$PIDFILE\"\n"
        "sh -c 'echo $$ > \"$PIDFILE2\"; exec flock -F \"$LOCK\" sleep 600' &\n"
        "wait\n";
    EXPECT_EQ(hand_over(install(wrapper), lock), std::nullopt);
    expect_new_in_place(wrapper);
}

TEST_F(UpdateHandOver, AProgramThatDoesNotRunPutsThePreviousVersionBack) {
    // Another process holding the lock is not the new version taking it.
    auto hold_elsewhere = [&] {
        std::string cmd = "sh -c 'echo $$ > \"$PIDFILE2\"; exec flock -F \"$LOCK\" sleep 600' &";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        for (auto until = std::chrono::steady_clock::now() + 10s; !lock_taken(lock);) {
            ASSERT_LT(std::chrono::steady_clock::now(), until) << "the other holder did not take the lock";
            std::this_thread::sleep_for(20ms);
        }
    };
    struct Case {
        std::string name, program;
        std::function<void()> before;
        std::string failure;
    };
    for (const auto& c : std::vector<Case>{
             {"not a program", "just some text\n", nullptr, "the new version could not be started: Exec format error"},
             {"ends at once", "#!/bin/sh\nexit 3\n", nullptr,
              "the new version ended before it was running (exit status 3)"},
             {"crashes", "#!/bin/sh\nkill -SEGV $$\n", nullptr,
              "the new version ended before it was running (signal 11)"},
             {"never takes the lock", "#!/bin/sh\necho $$ > \"$PIDFILE\"\nexec sleep 600\n", nullptr,
              "the new version was not running within 1 s and was stopped"},
             {"the lock held by another", "#!/bin/sh\necho $$ > \"$PIDFILE\"\nexec sleep 600\n", hold_elsewhere,
              "the new version was not running within 1 s and was stopped"},
         }) {
        Installed installed = install(c.program);
        if (c.before) c.before();
        EXPECT_EQ(hand_over(installed, lock, 1s), c.failure) << c.name;
        expect_previous_back();
        end_process(data.path() + "/pid2");
        std::filesystem::remove(data.path() + "/pid2");
    }
    // The one that never took the lock was stopped, not left running.
    std::string pid = read_file(data.path() + "/pid");
    ASSERT_FALSE(pid.empty());
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(std::stoi(pid))));
    std::filesystem::remove(data.path() + "/pid");
}

TEST_F(UpdateHandOver, AfterTheLoopTheLockIsReleasedForTheNewCopyAndTakenBackWhenItFails) {
    auto held = hold_instance_lock(data.path());
    ASSERT_TRUE(std::holds_alternative<int>(held));
    App app;
    app.manage(std::make_shared<InstanceLock>(InstanceLock{std::get<int>(held)}));
    std::vector<std::string> reports;
    auto report = [&](const std::string& failure) { reports.push_back(failure); };

    EXPECT_FALSE(restart_if_requested(app, data.path(), report)) << "nothing asked: the process ends";

    // A version that fails: this copy goes on with its lock.
    request_restart(app, install("#!/bin/sh\nexit 1\n"));
    EXPECT_EQ(app.exit_status(), 0);
    EXPECT_TRUE(restart_if_requested(app, data.path(), report)) << "the loop runs again";
    EXPECT_EQ(reports, (std::vector<std::string>{"the new version ended before it was running (exit status 1)"}));
    EXPECT_GE(app.state<InstanceLock>().fd, 0);
    EXPECT_TRUE(lock_taken(lock)) << "held by this copy again";
    expect_previous_back();
    EXPECT_EQ(take_requested_restart(), std::nullopt) << "asked once, handled once";

    // A version that runs: the process ends, the lock is the new copy's.
    std::string takes_a_free_lock =
        "#!/bin/sh\n"
        "echo $$ > \"$PIDFILE\"\n"
        "flock -n \"$LOCK\" true && echo free > \"$OUT\"\n"
        "exec flock -F \"$LOCK\" sleep 600\n";
    request_restart(app, install(takes_a_free_lock));
    EXPECT_FALSE(restart_if_requested(app, data.path(), report));
    EXPECT_EQ(reports.size(), 1u);
    // Its own trial of the lock already counts as holding it: the line may come later.
    for (auto until = std::chrono::steady_clock::now() + 10s;
         read_file(data.path() + "/out").empty() && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(read_file(data.path() + "/out"), "free\n") << "this copy let go of the lock first";
    EXPECT_EQ(app.state<InstanceLock>().fd, -1) << "released";
    EXPECT_TRUE(lock_taken(lock)) << "held by the new copy";
    expect_new_in_place(takes_a_free_lock);
}

}  // namespace
