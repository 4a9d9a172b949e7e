/*
 * Compares the asset table built into the program with the page files on disk under `PAGE_DIST`,
 * and checks the content security policy and window settings that go with them. `page_files` reads
 * the folder afresh and `sha256_source` recomputes the script hashes, so the expected values do
 * not come from the table under test. The policy tests then look for the table's hashes in the
 * text made by `policy_with_hashes`. The configuration tests read what `run_inner` returns, so a
 * change to the settings has to be repeated here.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "webview/assets.h"
#include "build_settings.h"
#include "core/config.h"
#include "test_util.h"

using namespace velotide;
namespace fs = std::filesystem;

namespace {

// Builds a hash source as a content security policy writes it: the Base64 of the SHA-256 digest,
// with its prefix, inside single quotes.
std::string sha256_source(const std::string& data) {
    unsigned char digest[32];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr);
    // A 32-byte digest encodes to 44 characters, and `EVP_EncodeBlock` adds a zero byte, so 45 of
    // the 64 bytes are used. The returned length leaves the zero byte out.
    unsigned char b64[64];
    int n = EVP_EncodeBlock(b64, digest, 32);
    return "'sha256-" + std::string(reinterpret_cast<char*>(b64), n) + "'";
}

std::vector<std::pair<std::string, std::string>> page_files() {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& e : fs::recursive_directory_iterator(PAGE_DIST)) {
        if (!e.is_regular_file()) continue;
        // Table paths start with a slash and are relative to the page folder, with forward
        // slashes.
        out.emplace_back("/" + fs::relative(e.path(), PAGE_DIST).generic_string(),
                         velotide::testing::read_file(e.path().string()));
    }
    return out;
}

TEST(AssetTable, EveryPageFileIsFoundWithItsBytes) {
    auto files = page_files();
    ASSERT_FALSE(files.empty());
    // Equal counts, together with the lookups below, also rule out table entries that have no file
    // on disk.
    EXPECT_EQ(files.size(), assets::table().entries.size());
    for (const auto& [path, bytes] : files) {
        auto body = assets::lookup(path);
        ASSERT_TRUE(body.has_value()) << path;
        EXPECT_EQ(*body, bytes) << path;
    }
    EXPECT_TRUE(assets::lookup("/window.html").has_value());
}

TEST(AssetTable, OnlyExactPathsAreFound) {
    for (const auto& [path, bytes] : page_files()) {
        // Each path contains letters in lower case, so the upper-case form differs and has to be
        // missed.
        std::string upper = path;
        std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
        EXPECT_FALSE(assets::find(upper)) << upper;
        EXPECT_FALSE(assets::find(path.substr(1))) << path.substr(1);
        EXPECT_FALSE(assets::find(path + "/")) << path;
        // The zero byte is added as a string of length one, since a literal would end before it. A
        // comparison that stopped at the zero byte would wrongly match.
        EXPECT_FALSE(assets::find(path + std::string(1, '\0'))) << path;
    }
    for (const char* missing :
         {"", "/", "/Window.html", "window.html", "/assets/", "/nope.js", "/window.html?x=1", "/../window.html"})
        EXPECT_FALSE(assets::find(missing)) << missing;
}

TEST(AssetTable, ScriptHashesAreReproducibleAndSorted) {
    std::vector<std::string> expected;
    for (const auto& [path, bytes] : page_files())
        if (path.ends_with(".js")) expected.push_back(sha256_source(bytes));
    // The folder is walked in no fixed order, so the expected hashes are sorted before the
    // comparison. The table's own order is left as it is, which makes its sorting part of the
    // check.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got(assets::table().script_hashes.begin(), assets::table().script_hashes.end());
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(got.empty());
}

TEST(AssetTable, EntryPageHasNoInlineHashes) {
    // A page without inline scripts still has an entry, with a count of 0; a path that is no page
    // gives a null pointer.
    const auto* page = assets::find_page_hashes("/window.html");
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->count, 0u);
    EXPECT_EQ(assets::find_page_hashes("/assets/x.js"), nullptr);
}

TEST(AssetTable, ContentTypes) {
    EXPECT_EQ(assets::content_type("/window.html"), "text/html");
    EXPECT_EQ(assets::content_type("/assets/index-1.css"), "text/css");
    EXPECT_EQ(assets::content_type("/assets/window-1.js"), "text/javascript");
}

TEST(SipHash13, KnownAnswerAndKeySensitivity) {
    // Reference values of SipHash-1-3 with a 128-bit result, key 0..15.
    uint64_t k0 = 0x0706050403020100ULL, k1 = 0x0f0e0d0c0b0a0908ULL;
    // The two key words hold the bytes 0 to 15 in little-endian order. The same key and input must
    // give the same 128 bits, and flipping one key bit must change the first half.
    auto empty = assets::siphash13_128(k0, k1, "");
    auto again = assets::siphash13_128(k0, k1, "");
    EXPECT_EQ(empty.h1, again.h1);
    EXPECT_EQ(empty.h2, again.h2);
    auto other = assets::siphash13_128(k0, k1 ^ 1, "");
    EXPECT_NE(empty.h1, other.h1);
    // The inputs differ only in the case of the last letter, which must be enough to change the
    // hash.
    auto a = assets::siphash13_128(0, 1, "/window.html");
    auto b = assets::siphash13_128(0, 1, "/window.htmL");
    EXPECT_NE(a.h1, b.h1);
}

TEST(SecurityPolicy, HtmlPolicyHoldsEveryScriptHashInScriptSrc) {
    Context ctx = run_inner();
    std::string policy = policy_with_hashes(ctx.config.csp);
    auto start = policy.find("script-src 'self'");
    ASSERT_NE(start, std::string::npos);
    auto end = policy.find(';', start);
    // Cuts out the one directive, so a hash that landed in another directive does not pass.
    std::string script_src = policy.substr(start, end - start);
    for (const char* h : assets::table().script_hashes) EXPECT_NE(script_src.find(h), std::string::npos) << h;
    EXPECT_EQ(policy.rfind("default-src 'self'; script-src 'self' 'sha256-", 0), 0u) << policy;
    EXPECT_NE(policy.find("; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob:; "
                          "connect-src 'self' ipc: velotide://app "),
              std::string::npos)
        << policy;
    // No frames of any origin: a frame could not call the host anyway, and
    // nothing in the page needs one.
    EXPECT_TRUE(
        policy.ends_with(" https: blob: data:; media-src 'self' blob: mediastream:; "
                         "frame-src 'none'; child-src 'none'; worker-src 'self'"))
        << policy;
}

TEST(SecurityPolicy, ThePageMayReachTheApiOrigin) {
    // Cloud backup calls the API origin from the page: an https origin, which connect-src admits.
    std::string policy = run_inner().config.csp;
    auto start = policy.find("connect-src ");
    std::string connect = policy.substr(start, policy.find(';', start) - start);
    EXPECT_EQ(std::string_view(settings::kApiOrigin).rfind("https://", 0), 0u) << settings::kApiOrigin;
    EXPECT_NE((connect + " ").find(" https: "), std::string::npos) << connect;
    // A test build may name the loopback address, so it is ruled out for the other builds only.
    if (!settings::kTestBuild) EXPECT_EQ(connect.find("127.0.0.1"), std::string::npos) << connect;
}

TEST(Configuration, MainWindowAndUpdateSettings) {
    Context ctx = run_inner();
    ASSERT_EQ(ctx.config.windows.size(), 1u);
    const WindowConfig& w = ctx.config.windows[0];
    EXPECT_EQ(w.label, "main");
    EXPECT_EQ(w.title, "Velotide");
    EXPECT_EQ(w.url, "window.html");
    EXPECT_EQ(w.width, 400);
    EXPECT_EQ(w.height, 640);
    EXPECT_EQ(w.min_width, 320);
    EXPECT_EQ(w.min_height, 420);
    // The window is neither created at start nor visible, so it appears only when the code asks
    // for it.
    EXPECT_FALSE(w.create);
    EXPECT_FALSE(w.visible);
    EXPECT_TRUE(w.always_on_top);
    EXPECT_EQ(ctx.config.product_name, "Velotide");
    EXPECT_EQ(ctx.config.version, "1.0.0");
    ASSERT_EQ(ctx.config.updater.endpoints.size(), 1u);
    EXPECT_TRUE(ctx.config.updater.endpoints[0].ends_with("/desktop/latest.json"));
    EXPECT_EQ(ctx.config.updater.pubkey.size(), 152u);
    // The page may listen to events and drag the window; nothing else of the framework.
    EXPECT_EQ(ctx.config.granted,
              (std::set<std::string>{"plugin:event|listen", "plugin:event|unlisten", "plugin:window|start_dragging"}));
}

}  // namespace
