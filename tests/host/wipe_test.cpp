// Values the page replaced or removed must not stay readable in the host's
// memory: the whole process is searched through /proc/self/mem.
#include <gtest/gtest.h>

#include <future>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "commands/commands.h"
#include "storage/store.h"
#include "test_util.h"
#include "core/wipe.h"

using namespace velotide;
using velotide::testing::TempDir;

namespace {

// A secret that never exists in memory in plain form except where the code
// under test put it: the test keeps it masked and unmasks byte by byte.
struct MaskedSecret {
    // Each byte is the secret's character XORed with mask, so the test's own copy can't match the
    // search.
    std::vector<unsigned char> masked;
    unsigned char mask;

    static MaskedSecret make() {
        std::random_device rd;
        MaskedSecret s;
        // Gives 0x55 or 0x75, never zero, so every stored byte differs from the plain one: 'A'
        // (0x41) is kept as 0x14 or 0x34.
        s.mask = static_cast<unsigned char>(0x55 ^ (rd() & 0x20));
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
        for (int i = 0; i < 32; ++i) s.masked.push_back(static_cast<unsigned char>(alphabet[rd() % 32] ^ s.mask));
        return s;
    }
    std::string plain() const {
        std::string out;
        // Reserving first keeps the string from growing in steps, each of which would leave a
        // partial plain copy in freed memory.
        out.reserve(masked.size());
        for (unsigned char c : masked) out.push_back(static_cast<char>(c ^ mask));
        return out;
    }
    // Unmasks one byte at a time and stops at the first difference. The caller must make sure that
    // masked.size() bytes are readable at p.
    bool at(const unsigned char* p) const {
        for (size_t i = 0; i < masked.size(); ++i)
            if ((p[i] ^ mask) != masked[i]) return false;
        return true;
    }
};

// How often the secret occurs in the readable, writable memory of this
// process (heap, stacks, anonymous mappings). The pieces read go to a mapping
// of their own, which the search leaves out.
int occurrences(const MaskedSecret& secret) {
    // Each read takes 31 bytes beyond its 16 MiB piece, so a secret lying across the border
    // between two pieces is still seen whole.
    const size_t piece = 16 << 20, overlap = secret.masked.size() - 1;
    const size_t buf_size = piece + overlap;
    auto* buf = static_cast<unsigned char*>(
        ::mmap(nullptr, buf_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    EXPECT_NE(buf, MAP_FAILED);
    const auto own = reinterpret_cast<unsigned long>(buf);
    std::ifstream maps("/proc/self/maps");
    int mem = ::open("/proc/self/mem", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(mem, 0);
    int found = 0;
    for (std::string line; std::getline(maps, line);) {
        unsigned long from = 0, to = 0;
        char perms[8] = {};
        // The width 7 leaves room for the terminating zero in perms; a line that lacks any of the
        // three fields is skipped.
        if (std::sscanf(line.c_str(), "%lx-%lx %7s", &from, &to, perms) != 3) continue;
        if (perms[0] != 'r' || perms[1] != 'w') continue;
        if (line.find("[vvar") != std::string::npos || line.find("[vsyscall]") != std::string::npos) continue;
        for (unsigned long at = from; at < to; at += piece) {
            size_t want = std::min<size_t>(buf_size, to - at);
            // The buffer still holds bytes from earlier reads, so searching it would count the
            // same occurrence again. Any piece that touches it is passed over.
            if (at < own + buf_size && own < at + want) continue;  // the search's own pieces
            ssize_t n = ::pread(mem, buf, want, static_cast<off_t>(at));
            // Covers a failed read (-1) as well as one too short to hold the secret; the rest of
            // that mapping is then given up.
            if (n < static_cast<ssize_t>(secret.masked.size())) break;
            // Only starts inside the piece itself count. One at offset 16777215 is found here with
            // the help of the overlap, while one at 16777216 belongs to the next piece and isn't
            // counted twice.
            for (ssize_t i = 0; i + static_cast<ssize_t>(secret.masked.size()) <= n && i < static_cast<ssize_t>(piece);
                 ++i)
                if ((buf[i] ^ secret.mask) == secret.masked[0] && secret.at(&buf[i])) {
                    ++found;
                    // With WIPE_DEBUG set, each hit shows its address, its mapping and up to 64
                    // bytes before it, which helps to tell who left the copy. The secret itself
                    // isn't printed.
                    if (std::getenv("WIPE_DEBUG")) {
                        std::string ctx;
                        for (ssize_t j = std::max<ssize_t>(0, i - 64); j < i; ++j)
                            ctx += std::isprint(buf[j]) ? char(buf[j]) : '.';
                        fprintf(stderr, "at %lx in %s ctx [%s]\n", at + i, line.c_str(), ctx.c_str());
                    }
                }
        }
    }
    ::close(mem);
    ::munmap(buf, buf_size);
    return found;
}

// Stores the secret in two shapes, as a field inside a nested object and as the tail of a plain
// string, so both ways of holding a value are covered.
void through_the_store(store::Store& st, store::Area area, const MaskedSecret& secret) {
    std::string record = "{\"name\":\"bank\",\"secret\":\"" + secret.plain() + "\",\"digits\":6}";
    json items = {{"account-1", json::parse(record)}, {"key", "prefix:" + secret.plain()}};
    // The test's own plain text has to go too, or the search would count it against the store.
    wipe(record);
    json changes = st.set(area, items);
    // Drops the test's items and whatever set returned before the caller starts to count.
    items = nullptr;
    changes = nullptr;
}

class Wiping : public ::testing::TestWithParam<store::Area> {};

TEST_P(Wiping, ARemovedValueLeavesNoCopyInMemory) {
    TempDir dir;
    auto st = store::Store::open(dir.path() + "/storage-local.json");
    MaskedSecret secret = MaskedSecret::make();
    through_the_store(*st, GetParam(), secret);
    // Without this check, a search that can't find anything would make the zero below pass.
    EXPECT_GT(occurrences(secret), 0) << "the search finds a value that is there";
    st->remove(GetParam(), {"account-1", "key"});
    EXPECT_EQ(occurrences(secret), 0);
}

TEST_P(Wiping, AReplacedValueLeavesNoCopyInMemory) {
    TempDir dir;
    auto st = store::Store::open(dir.path() + "/storage-local.json");
    MaskedSecret secret = MaskedSecret::make();
    through_the_store(*st, GetParam(), secret);
    // Both keys get new values in the same area, so here the old ones go by overwriting instead of
    // by removal.
    st->set(GetParam(), {{"account-1", "sealed"}, {"key", "other"}});
    EXPECT_EQ(occurrences(secret), 0);
}

// Runs both tests once per area, with the area's name as the suffix of the test's name.
INSTANTIATE_TEST_SUITE_P(Areas, Wiping, ::testing::Values(store::Area::Local, store::Area::Session),
                         [](const auto& info) { return std::string(store::area_name(info.param)); });

// The road of a command: the arguments, the reply's text, the event's text.
TEST(Wiping, ACommandsArgumentsAndRepliesLeaveNoCopy) {
    TempDir dir;
    App app;
    app.manage(store::Store::open(dir.path() + "/storage-local.json"));
    MaskedSecret secret = MaskedSecret::make();
    // Sends one command and waits for its reply. The reply is turned into text inside the
    // resolver, as a real caller would need it, and that text is wiped once it has arrived.
    auto call = [&](const std::string& name, json args) {
        // Answered from the store's thread.
        std::promise<std::string> text;
        auto answer = text.get_future();
        dispatch(app,
                 Invocation{name, std::move(args), Resolver([&](const Reply& r) { text.set_value(r.value.dump()); })},
                 {});
        // Blocks until the resolver has run, which keeps the promise it captured by reference
        // alive and makes the commands run strictly one after another.
        std::string got = answer.get();
        wipe(got);
    };
    // The secret travels in with the arguments, comes back out in the reply to storage_get, and is
    // then removed, so no copy has a reason to remain.
    call("storage_set", {{"area", "session"}, {"items", {{"vault_session", {{"key", "k:" + secret.plain()}}}}}});
    call("storage_get", {{"area", "session"}, {"keys", {"vault_session"}}});
    call("storage_remove", {{"area", "session"}, {"keys", {"vault_session"}}});
    // Runs what is already waiting on the default main context, without blocking, so that work
    // queued there is finished before the count.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    EXPECT_EQ(occurrences(secret), 0);
}

}  // namespace
