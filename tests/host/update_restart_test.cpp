// Restarting into the new program: none of our descriptors survives.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "app.h"
#include "update/restart.h"
#include "test_util.h"

namespace {

using namespace velotide;
using velotide::testing::read_file;
using velotide::testing::TempDir;
using velotide::testing::write_text;

// Runs `body` in a child process and answers its exit status.
int in_child(const std::function<void()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        body();
        ::_exit(99);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(UpdateRestart, TheNewProgramRunsWithoutOurDescriptors) {
    TempDir dir;
    std::string held = dir.path() + "/instance.lock";
    std::string out = dir.path() + "/fds.txt";
    std::string program = dir.path() + "/velotide";
    write_text(program,
               "#!/bin/sh\n"
               // Listed by a child, so that no redirection of this shell shows.
               "sh -c 'ls -l /proc/$1/fd > \"$2\"' sh $$ \"$OUT\"\n"
               "flock -n \"$HELD\" true && echo free >> \"$OUT\"\n"
               "exit 7\n");
    ::chmod(program.c_str(), 0755);
    int status = in_child([&] {
        // Like the instance lock, but without close-on-exec: restart must close it all the same.
        int fd = ::open(held.c_str(), O_WRONLY | O_CREAT, 0600);
        if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) ::_exit(98);
        int other = ::open("/dev/null", O_RDONLY);
        if (other < 0) ::_exit(98);
        ::setenv("OUT", out.c_str(), 1);
        ::setenv("HELD", held.c_str(), 1);
        App app;
        update::request_restart(app, program);
        EXPECT_EQ(app.exit_status(), 0);
        update::restart_if_requested();
    });
    EXPECT_EQ(status, 7) << "the new program replaced the process";
    std::string fds = read_file(out);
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
        std::string target = line.substr(arrow + 4);
        if (fd > 2) EXPECT_EQ(target, program) << "descriptor " << fd << " reached the new program: " << fds;
    }
    EXPECT_GE(listed, 3) << fds;
    EXPECT_EQ(fds.find("instance.lock"), std::string::npos) << fds;
    EXPECT_NE(fds.find("free"), std::string::npos) << "the lock is free in the new program: " << fds;
}

TEST(UpdateRestart, NothingAskedReturnsAndAMissingProgramIsLogged) {
    TempDir dir;
    std::string log = dir.path() + "/log.txt";
    int status = in_child([&] {
        auto to_file = [&](std::string_view line) { write_text(log, std::string(line)); };
        update::restart_if_requested(to_file);  // nothing asked: returns
        if (!read_file(log).empty()) ::_exit(4);
        App app;
        update::request_restart(app, dir.path() + "/missing/velotide");
        update::restart_if_requested(to_file);
        ::_exit(5);
    });
    EXPECT_EQ(status, 5);
    EXPECT_EQ(read_file(log), "update failed: the new version could not be started: No such file or directory");
}

}  // namespace
