/*
 * Starts a writer process over and over on one data file, kills it with SIGKILL after a random
 * delay and compares the file with what the writer had acknowledged on its standard output. Each
 * round starts from the file and the counter that the round before left, so the state must survive
 * a long chain of restarts. A pipe carries the acknowledgements, and its end of file after the
 * kill shows that no more can come.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "storage/store.h"
#include "test_util.h"

extern char** environ;

using namespace velotide;
using velotide::testing::read_file;
using velotide::testing::TempDir;

namespace {

// A writer killed at random moments: the file always parses and holds the
// last acknowledged state or the one being written, never a torn or older one.
TEST(StoreCrash, KilledWriterNeverLeavesATornOrOlderFile) {
    TempDir dir;
    const std::string path = dir.path() + "/data/storage-local.json";
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> wait_us(0, 40000);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // scripts/kill-during-write asks for more rounds.
    const char* asked = std::getenv("VELOTIDE_CRASH_ROUNDS");
    // Text without a leading number, zero and negative values fall back to 200 as well, since atoi
    // gives 0 or less for them.
    const int rounds = asked && std::atoi(asked) > 0 ? std::atoi(asked) : 200;
    uint64_t acked = 0;
    int kills_mid_write = 0;
    for (int round = 0; round < rounds; ++round) {
        int fds[2];
        // dup2 gives the child a copy of the write end without close-on-exec, and both original
        // descriptors vanish there. The parent must close its own write end too, or its reads
        // would never reach end of file.
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        const char* argv[] = {CRASH_WRITER, path.c_str(), nullptr};
        pid_t pid;
        ASSERT_EQ(posix_spawn(&pid, CRASH_WRITER, &actions, nullptr, const_cast<char**>(argv), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        // The writer loads slowly; the random moment counts from its first write.
        std::string out;
        char buf[4096];
        while (out.find('\n') == std::string::npos) {
            ssize_t n = ::read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
        std::this_thread::sleep_for(std::chrono::microseconds(wait_us(rng)));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "writer ended by itself, status " << status;

        // Lines left in the pipe at the kill were acknowledged too; without them acked could lag
        // the file by more than one.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
        ::close(fds[0]);
        // Only complete lines were acknowledged.
        out.erase(out.find_last_of('\n') == std::string::npos ? 0 : out.find_last_of('\n') + 1);
        // For "12\n13\n1" the cut above leaves two lines; dropping the last newline lets the
        // search find the one before 13, so acked becomes 13.
        if (!out.empty()) {
            out.pop_back();
            size_t last = out.find_last_of('\n');
            acked = std::stoull(last == std::string::npos ? out : out.substr(last + 1));
        }

        if (!std::filesystem::exists(path)) {
            ASSERT_EQ(acked, 0u) << "round " << round << ": file gone after acknowledged writes";
            continue;
        }
        json state;
        ASSERT_NO_THROW(state = json::parse(read_file(path))) << "round " << round << ": torn file";
        ASSERT_TRUE(state.is_object());
        uint64_t counter = state.at("counter").get<uint64_t>();
        ASSERT_TRUE(counter == acked || counter == acked + 1)
            << "round " << round << ": file holds " << counter << ", acknowledged " << acked;
        ASSERT_EQ(state.at("pad"), std::string(4000, 'p') + std::to_string(counter));
        if (counter == acked + 1) ++kills_mid_write;
        acked = counter;
    }
    // The kills must have landed among the writes, not only before them.
    EXPECT_GT(acked, static_cast<uint64_t>(rounds));
    RecordProperty("kills_after_rename_before_ack", kills_mid_write);
    std::cout << "rounds " << rounds << ", kills after the rename before the acknowledgement " << kills_mid_write
              << ", writes acknowledged " << acked << "\n";
}

}  // namespace
