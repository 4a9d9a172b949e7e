// The release feed and version order.
#include <gtest/gtest.h>

#include <sys/utsname.h>

#include "update/feed.h"
#include "update_support.h"

namespace {

using namespace velotide::update;
using velotide::testing::base64;

// The text spans several lines, and a JSON string cannot hold a raw newline, so tests put
// base64(kSig) in the feed. parse_feed must hand back this decoded text, byte for byte.
const std::string kSig = "untrusted comment: x\nRUQAAAAA\ntrusted comment: y\nAAAA\n";

// Both arguments are pasted in as raw JSON, so the caller supplies the quotes. That is why the
// default version is "\"1.0.1\"", and why passing "101" yields a feed whose version is a number.
std::string feed(const std::string& platforms, const std::string& version = "\"1.0.1\"") {
    return R"({"version": )" + version + R"(, "notes": "n", "pub_date": "2026-12-01T00:00:00Z", "platforms": )" +
           platforms + "}";
}

// The url and sig go in as raw JSON too. Without their own quotes the whole feed would stop being
// valid JSON, and a case would fail with the wrong error.
std::string entry(const std::string& url, const std::string& sig) {
    return R"({"linux-x86_64": {"url": )" + url + R"(, "signature": )" + sig + "}}";
}

TEST(UpdateFeed, ReadsThisPlatformsRelease) {
    // The mac entry comes first, so a parser that simply took the first platform would return the
    // wrong address. The closing piece ends the signature string, then the entry, the platforms
    // and the feed.
    std::string body = R"({"version": "1.0.1", "notes": "", "pub_date": "2026-12-01T00:00:00Z", "platforms": {
        "darwin-aarch64": {"url": "https://example.test/mac.tar.gz", "signature": "eA=="},
        "linux-x86_64": {"url": "https://example.test/velotide.tar.gz", "signature": ")" +
                       base64(kSig) + R"("}}})";
    auto r = parse_feed(body, "linux-x86_64");
    // An empty result has to stop the test here, because the lines below dereference it.
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, "1.0.1");
    EXPECT_EQ(r->url, "https://example.test/velotide.tar.gz");
    EXPECT_EQ(r->signature, kSig) << "the feed carries the signature text in base64";
}

TEST(UpdateFeed, EachMachineReadsItsOwnEntryAndAFeedWithoutOneOffersNothing) {
    EXPECT_EQ(platform_key("x86_64"), "linux-x86_64") << "the key of the feeds already published";
    EXPECT_EQ(platform_key("aarch64"), "linux-aarch64");
    EXPECT_EQ(platform_key("riscv64"), "linux-riscv64");
    utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    // The expected key is built from what uname reports, so the check holds on whatever machine
    // runs the tests.
    EXPECT_EQ(running_platform(), std::string("linux-") + u.machine);

    std::string both = feed(R"({"linux-x86_64": {"url": "https://x/amd64.tar.gz", "signature": "eA=="},
                                "linux-aarch64": {"url": "https://x/arm64.tar.gz", "signature": "eA=="}})");
    EXPECT_EQ(parse_feed(both, "linux-x86_64")->url, "https://x/amd64.tar.gz");
    EXPECT_EQ(parse_feed(both, "linux-aarch64")->url, "https://x/arm64.tar.gz");
    // A well-formed feed with no entry for the key gives nullopt and does not throw; Error is kept
    // for malformed feeds, as the next test shows. The empty key must match nothing either.
    for (const char* machine : {"linux-riscv64", "linux-armv7l", ""})
        EXPECT_EQ(parse_feed(both, machine), std::nullopt) << machine;
    EXPECT_EQ(parse_feed(feed(R"({"darwin-x86_64": {"url": "https://x", "signature": "eA=="}})"), "linux-x86_64"),
              std::nullopt);
    EXPECT_EQ(parse_feed(feed("{}"), "linux-x86_64"), std::nullopt);
}

TEST(UpdateFeed, RefusesFeedsWithoutAUsableRelease) {
    // The quotes are part of the value because entry() pastes it in unchanged.
    std::string good_sig = "\"" + base64(kSig) + "\"";
    struct Case {
        std::string name, body, error;
    };
    // Messages are compared in full, so the cases also fix the order of the checks. The feed
    // without a version has empty platforms as well, which alone would give nullopt, yet the
    // version error must win.
    for (const auto& c : std::vector<Case>{
             {"not json", "<html>", "the update feed is not valid JSON"},
             {"an array", "[]", "the update feed is not valid JSON"},
             {"no version", R"({"platforms": {}})", "the update feed holds no valid version"},
             {"version a number", feed(entry("\"https://x\"", good_sig), "101"),
              "the update feed holds no valid version"},
             {"version not semantic", feed(entry("\"https://x\"", good_sig), "\"1.0\""),
              "the update feed holds no valid version"},
             {"no platforms", R"({"version": "1.0.1"})", "the update feed holds no platforms"},
             {"entry not an object", feed(R"({"linux-x86_64": "https://x"})"),
              "the update feed's release for linux-x86_64 is not an object"},
             {"no url", feed(R"({"linux-x86_64": {"signature": "eA=="}})"),
              "the update feed's release has no download address"},
             {"empty url", feed(entry("\"\"", good_sig)), "the update feed's release has no download address"},
             {"no signature", feed(R"({"linux-x86_64": {"url": "https://x"}})"),
              "the update feed's release has no signature"},
             {"signature not base64", feed(entry("\"https://x\"", "\"not base64!\"")),
              "the update feed's signature is not base64"},
         }) {
        try {
            parse_feed(c.body, "linux-x86_64");
            // Reached when parse_feed returns at all, be it a release or nullopt. An exception of
            // another type is not caught below and fails the test too.
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.name;
        }
    }
}

TEST(UpdateFeed, VersionsOrderAsSemanticVersions) {
    struct Case {
        std::string a, b;
        int order;
    };
    // Numbers compare as numbers: 1.10.0 is above 1.9.9 and beta.2 below beta.11, though as text
    // both would turn round. A leading v and the build part after + do not count. A pre-release
    // sorts below its own release but above the one before it, and a numeric part sorts below a
    // word.
    for (const auto& c : std::vector<Case>{
             {"1.0.1", "1.0.0", 1},
             {"1.0.0", "1.0.0", 0},
             {"1.0.0", "1.0.1", -1},
             {"1.10.0", "1.9.9", 1},
             {"2.0.0", "1.99.99", 1},
             {"v1.0.1", "1.0.1", 0},
             {"1.0.1+build.7", "1.0.1", 0},
             {"1.0.1-beta.1", "1.0.1", -1},
             {"1.0.1-beta.1", "1.0.0", 1},
             {"1.0.0-alpha", "1.0.0-alpha.1", -1},
             {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
             {"1.0.0-beta.2", "1.0.0-beta.11", -1},
             {"1.0.0-rc.1", "1.0.0-beta.11", 1},
         }) {
        auto a = parse_version(c.a), b = parse_version(c.b);
        ASSERT_TRUE(a && b) << c.a << " " << c.b;
        int got = compare_versions(*a, *b);
        // Only the sign of the result matters. A result of 5 gives 1 - 0 = 1, one of -5 gives 0 -
        // 1 = -1, and zero stays 0.
        EXPECT_EQ((got > 0) - (got < 0), c.order) << c.a << " vs " << c.b;
    }
    // Refused here are missing or extra numbers, leading zeros (also in a numeric pre-release
    // part), empty parts after - or + or between dots, and a leading space or sign.
    for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.x", "1.0.0-", "1.0.0-01", "1.0.0+", "-1.0.0",
                            "1.0.0-a..b", " 1.0.0"})
        EXPECT_FALSE(parse_version(bad)) << '"' << bad << '"';
}

TEST(UpdateFeed, TheTrustedCommentNamesItsVersion) {
    EXPECT_EQ(trusted_version("version:1.0.1"), "1.0.1");
    EXPECT_EQ(trusted_version("timestamp:1797512607\tfile:velotide.tar.gz\tversion:1.2.0"), "1.2.0");
    // The value ends at the next space, so "signed" is not part of the version.
    EXPECT_EQ(trusted_version("release version:2.0.0 signed"), "2.0.0");
    EXPECT_EQ(trusted_version("timestamp:1797512607\tfile:velotide.tar.gz"), std::nullopt);
    // The word has to start the comment or follow a separator; as the tail of a longer word it
    // does not count.
    EXPECT_EQ(trusted_version("myversion:1.0.1"), std::nullopt);
}

}  // namespace
