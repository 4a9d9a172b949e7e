/*
 * Checks a release archive against its minisign signature using OpenSSL. The key comes from the
 * build setting through public_key_from_setting and parse_public_key. verify_signature then checks
 * in order the text's shape, the key id, the signature over the data and the second signature over
 * the trusted comment, and returns that comment only when all of them pass. Each failure surfaces
 * as Error, and nothing is kept between calls.
 */
#include "update/signature.h"

#include <stdexcept>

#include "core/encoding.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#include <openssl/evp.h>

namespace velotide::update {

namespace {

// The lines are views into `text`, which must outlive them. A final newline adds no empty line:
// "a\r\nb\n" gives "a" and "b", while "a\n\n" gives "a" and "".
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// minisign prints the id as a little-endian number in upper-case hex.
std::string key_id_text(const std::array<uint8_t, 8>& id) {
    std::string out;
    char buf[3];
    // Runs from the last byte to the first: the bytes 01 02 03 04 05 06 07 08 print as
    // 0807060504030201.
    for (int i = 7; i >= 0; --i) {
        std::snprintf(buf, sizeof buf, "%02X", id[i]);
        out += buf;
    }
    return out;
}

// `sig` must point at 64 readable bytes; the callers check the sizes beforehand. A mismatch
// answers false, while an unusable key or a missing algorithm throws.
bool ed25519_verify(const std::array<uint8_t, 32>& key, const uint8_t* sig, std::string_view message) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    if (!pkey) throw Error("the update key is not a valid Ed25519 key");
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 does its own hashing, so no digest is named here and the whole message goes through
    // one EVP_DigestVerify call.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1)
        throw Error("cannot verify signatures: Ed25519 is unavailable");
    return EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()),
                            message.size()) == 1;
}

// Answers the 64 raw digest bytes, not hex, because they are themselves the message that a
// prehashed signature signs.
std::string blake2b512(std::string_view data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(data.data(), data.size(), out, &len, EVP_blake2b512(), nullptr) != 1 || len != 64)
        throw Error("cannot verify signatures: BLAKE2b-512 is unavailable");
    return std::string(reinterpret_cast<char*>(out), len);
}

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

}  // namespace

std::string base64_decode(std::string_view text) {
    try {
        return encoding::base64_decode(text);
    } catch (const std::invalid_argument&) {
        // Turned into Error so that callers have a single type to catch.
        throw Error("invalid base64 text");
    }
}

PublicKey parse_public_key(std::string_view text) {
    auto lines = split_lines(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string_view line;
    if (lines.size() == 1) line = lines[0];
    else if (lines.size() == 2 && lines[0].starts_with(kUntrusted)) line = lines[1];
    else throw Error("the update key is not a minisign public key");
    std::string raw;
    try {
        raw = base64_decode(line);
    } catch (const Error&) {
        throw Error("the update key is not a minisign public key");
    }
    // 42 bytes are 2 of algorithm, 8 of key id and 32 of key. The size test comes first and keeps
    // the copies below within bounds.
    if (raw.size() != 42 || raw.compare(0, 2, "Ed") != 0) throw Error("the update key is not a minisign public key");
    PublicKey key;
    std::copy(raw.begin() + 2, raw.begin() + 10, key.key_id.begin());
    std::copy(raw.begin() + 10, raw.end(), key.key.begin());
    return key;
}

PublicKey public_key_from_setting(std::string_view base64_text) {
    std::string text;
    try {
        // Two layers of base64: this one yields the key's text form, and parse_public_key decodes
        // the key line inside it. The result holds its own bytes, so `text` may go.
        text = base64_decode(base64_text);
    } catch (const Error&) {
        throw Error("the update key is not a minisign public key");
    }
    return parse_public_key(text);
}

std::string verify_signature(std::string_view data, std::string_view signature_text, const PublicKey& key) {
    auto lines = split_lines(signature_text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted))
        throw Error("the signature is not in minisign's format");
    std::string sig, global;
    try {
        sig = base64_decode(lines[1]);
        global = base64_decode(lines[3]);
    } catch (const Error&) {
        throw Error("the signature is not in minisign's format");
    }
    // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature. The raw pointers passed on
    // below rely on these exact sizes.
    if (sig.size() != 74 || global.size() != 64) throw Error("the signature is not in minisign's format");
    std::string alg = sig.substr(0, 2);
    if (alg != "ED" && alg != "Ed") throw Error("the signature uses an unsupported algorithm");
    std::array<uint8_t, 8> id;
    std::copy(sig.begin() + 2, sig.begin() + 10, id.begin());
    // The id only selects the key and gives a clearer message; the verification below is what
    // decides.
    if (id != key.key_id)
        throw Error("the signature was made with another key (" + key_id_text(id) + ", expected " +
                    key_id_text(key.key_id) + ")");
    const auto* sig_bytes = reinterpret_cast<const uint8_t*>(sig.data() + 10);
    bool ok =
        alg == "ED" ? ed25519_verify(key.key, sig_bytes, blake2b512(data)) : ed25519_verify(key.key, sig_bytes, data);
    if (!ok) throw Error("the signature does not match the release archive");
    std::string trusted(lines[2].substr(kTrusted.size()));
    // The second signature covers the 64 signature bytes followed by the comment without its
    // prefix. This ties the comment to this one signature, so it cannot be exchanged or moved to
    // another.
    std::string signed_comment = sig.substr(10) + trusted;
    if (!ed25519_verify(key.key, reinterpret_cast<const uint8_t*>(global.data()), signed_comment))
        throw Error("the signature's trusted comment does not verify");
    return trusted;
}

}  // namespace velotide::update
