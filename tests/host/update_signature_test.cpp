// Minisign signatures made by Debian's minisign, both forms.
#include <gtest/gtest.h>

#include "build_settings.h"
#include "update/signature.h"
#include "update_support.h"

namespace {

using namespace velotide::update;
using velotide::testing::base64;
using velotide::testing::MinisignKey;
using velotide::testing::TempDir;

// Checks signature verification against text that the minisign program itself wrote: the tests
// that sign use one 24-byte payload, then verify it untouched or with one part swapped.
// verify_error turns a thrown Error into its message, so a test can compare the exact reason for a
// refusal. with_line swaps one line of the signature text: 0 is the comment, 1 the signature, 2
// the trusted comment and 3 the global signature. The last test covers the base64 decoder on its
// own.
std::string verify_error(const std::string& data, const std::string& sig, const PublicKey& key) {
    try {
        verify_signature(data, sig, key);
        return "<accepted>";
    } catch (const Error& e) {
        return e.what();
    }
}

// Replaces line `n` (0-based) of a signature text.
std::string with_line(const std::string& sig, size_t n, const std::string& line) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < sig.size()) {
        size_t end = sig.find('\n', start);
        // Without a final newline, end is npos and the length is huge; substr cuts it at the end
        // of the text, and the loop then stops.
        lines.push_back(sig.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    lines.at(n) = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

class UpdateSignature : public ::testing::Test {
protected:
    // Members are built in this order: the key writes its files into dir, so dir must come first.
    TempDir dir;
    MinisignKey key{dir.path()};
    // The length is given because the bytes hold a NUL: 21 letters and spaces plus three more
    // bytes make 24, where a plain C string would stop at 21.
    const std::string data = std::string("release archive bytes\0\x01\x02", 24);
};

TEST_F(UpdateSignature, BothFormsVerifyAndAnswerTheTrustedComment) {
    PublicKey pub = parse_public_key(key.pub_text());
    for (bool legacy : {false, true}) {
        std::string sig = key.sign(data, "version:1.0.1", legacy);
        // Takes the second line: with newlines at 10 and 20 it is substr(11, 9).
        std::string raw =
            base64_decode(sig.substr(sig.find('\n') + 1, sig.find('\n', sig.find('\n') + 1) - sig.find('\n') - 1));
        EXPECT_EQ(raw.substr(0, 2), legacy ? "Ed" : "ED") << "the form minisign wrote";
        EXPECT_EQ(verify_signature(data, sig, pub), "version:1.0.1") << (legacy ? "legacy" : "prehashed");
        EXPECT_EQ(verify_error(data + "x", sig, pub), "the signature does not match the release archive");
    }
}

TEST_F(UpdateSignature, TheSettingFormIsTheBase64OfTheKeyText) {
    PublicKey a = parse_public_key(key.pub_text());
    PublicKey b = public_key_from_setting(base64(key.pub_text()));
    EXPECT_EQ(a.key, b.key);
    EXPECT_EQ(a.key_id, b.key_id);
    std::string line = key.pub_text().substr(key.pub_text().find('\n') + 1);
    EXPECT_EQ(parse_public_key(line).key, a.key) << "the bare base64 line";
    // The shipped setting is a key of that form.
    EXPECT_NO_THROW(public_key_from_setting(velotide::settings::kUpdatePubkey));
    for (const char* bad : {"", "bm90IGEga2V5", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKYWJjZAo=", "!!!!"}) {
        try {
            public_key_from_setting(bad);
            ADD_FAILURE() << bad;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "the update key is not a minisign public key") << bad;
        }
    }
}

TEST_F(UpdateSignature, AnotherKeysSignatureIsRefusedByItsKeyId) {
    TempDir other_dir;
    MinisignKey other(other_dir.path());
    PublicKey pub = parse_public_key(key.pub_text());
    std::string error = verify_error(data, other.sign(data, "version:1.0.1"), pub);
    // rfind at position 0 is a starts-with test; what follows the bracket is not compared.
    EXPECT_EQ(error.rfind("the signature was made with another key (", 0), 0u) << error;
    // The same key id with another key's bytes: the signature itself fails.
    PublicKey forged = parse_public_key(other.pub_text());
    // With the ids equal, the key id check passes and the refusal has to come from the signature
    // check.
    forged.key_id = pub.key_id;
    EXPECT_EQ(verify_error(data, key.sign(data, "version:1.0.1"), forged),
              "the signature does not match the release archive");
}

TEST_F(UpdateSignature, AChangedTrustedCommentFailsTheGlobalSignature) {
    PublicKey pub = parse_public_key(key.pub_text());
    for (bool legacy : {false, true}) {
        std::string sig = key.sign(data, "version:1.0.1", legacy);
        EXPECT_EQ(verify_error(data, with_line(sig, 2, "trusted comment: version:9.9.9"), pub),
                  "the signature's trusted comment does not verify");
        // A genuine global signature by the same key, but made over another trusted comment.
        std::string other_global = key.sign(data, "version:1.0.2", legacy);
        // Searches from before the final newline, so it finds the one ahead of the last line: for
        // "a\nb\n" it gives 1, and the substr below takes one character, "b".
        size_t last = other_global.rfind('\n', other_global.size() - 2);
        EXPECT_EQ(
            verify_error(data, with_line(sig, 3, other_global.substr(last + 1, other_global.size() - last - 2)), pub),
            "the signature's trusted comment does not verify");
    }
}

TEST_F(UpdateSignature, MalformedSignaturesAreRefused) {
    PublicKey pub = parse_public_key(key.pub_text());
    std::string sig = key.sign(data, "version:1.0.1");
    const std::string format = "the signature is not in minisign's format";
    EXPECT_EQ(verify_error(data, "", pub), format);
    EXPECT_EQ(verify_error(data, sig.substr(0, sig.find("trusted comment")), pub), format);
    EXPECT_EQ(verify_error(data, with_line(sig, 0, "comment: x"), pub), format);
    EXPECT_EQ(verify_error(data, with_line(sig, 1, "AAAA"), pub), format);
    EXPECT_EQ(verify_error(data, with_line(sig, 3, "not base64"), pub), format);
    // An unknown algorithm tag: "Ex".
    std::string line1 = sig.substr(sig.find('\n') + 1);
    line1 = line1.substr(0, line1.find('\n'));
    std::string raw = base64_decode(line1);
    // Changes one byte and keeps the length, so the tag is the only thing wrong.
    raw[1] = 'x';
    EXPECT_EQ(verify_error(data, with_line(sig, 1, base64(raw)), pub), "the signature uses an unsupported algorithm");
}

TEST(UpdateBase64, DecodesOnlyStrictBase64) {
    EXPECT_EQ(base64_decode(""), "");
    EXPECT_EQ(base64_decode("TWFu"), "Man");
    EXPECT_EQ(base64_decode("TWE="), "Ma");
    EXPECT_EQ(base64_decode("TQ=="), "M");
    // Covers missing and excess padding, data after padding, a newline, and the hyphen of the URL
    // alphabet.
    for (const char* bad : {"TQ", "TQ=", "T===", "TQ==TWFu", "TW=u", "TWF\n", "TWF-"})
        EXPECT_THROW(base64_decode(bad), Error) << bad;
}

}  // namespace
