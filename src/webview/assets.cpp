/*
 * Finds embedded, Brotli-compressed files by path and unpacks them. lookup goes through find,
 * which hashes the path to a single slot of the table and compares the path stored there, and then
 * through decompress. find_page_hashes uses the same hashing on a second set of entries with its
 * own key and displacements. The table is only read here.
 */
#include "webview/assets.h"

#include <brotli/decode.h>

#include <cstring>

namespace velotide::assets {

namespace {
// `b` must be 1 to 63, since a shift by 64 is undefined; the rounds use 13 to 32.
inline uint64_t rotl(uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = rotl(v1, 13);
        v1 ^= v0;
        v0 = rotl(v0, 32);
        v2 += v3;
        v3 = rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = rotl(v1, 17);
        v1 ^= v2;
        v2 = rotl(v2, 32);
    }
};

// Reads `n` bytes, at most 8, lowest first: 01 02 gives 0x0201, and n = 0 gives 0.
uint64_t read_le(const unsigned char* p, size_t n) {
    uint64_t v = 0;
    for (size_t i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
    return v;
}
}  // namespace

// SipHash-1-3 with a 128-bit result: one round per 8-byte block and three before each output half.
// The table's slots depend on this exact hash, so a change in any constant or round makes lookups
// miss.
Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view bytes) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    s.v1 ^= 0xee;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t len = bytes.size();
    size_t i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t m = read_le(p + i, 8);
        s.v3 ^= m;
        s.round();
        s.v0 ^= m;
    }
    // The last block holds the 0 to 7 leftover bytes, with the length modulo 256 in the top byte.
    // An 11-byte path gives one full block, then 3 bytes with 11 on top.
    uint64_t b = (static_cast<uint64_t>(len) << 56) | read_le(p + i, len - i);
    s.v3 ^= b;
    s.round();
    s.v0 ^= b;
    s.v2 ^= 0xee;
    s.round();
    s.round();
    s.round();
    uint64_t h1 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    s.v1 ^= 0xdd;
    s.round();
    s.round();
    s.round();
    uint64_t h2 = s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
    return {h1, h2};
}

// `disps` and `len` must not be empty or zero, as both are divisors; the callers check. With g = 5
// and 3 displacements, disps[2] is used; if it has d1 = 2 and d2 = 7, then f1 = 10 and f2 = 4 give
// 31, which is slot 7 of 12.
size_t phf_index(std::string_view key, uint64_t hash_key, std::span<const Displacement> disps, size_t len) {
    Hash128 h = siphash13_128(0, hash_key, key);
    uint32_t g = static_cast<uint32_t>(h.h1 >> 32);
    uint32_t f1 = static_cast<uint32_t>(h.h1);
    uint32_t f2 = static_cast<uint32_t>(h.h2);
    const Displacement& d = disps[g % disps.size()];
    uint32_t idx = d.d2 + f1 * d.d1 + f2;  // wraps modulo 2^32
    return idx % len;
}

const Entry* find(std::string_view path) {
    const Table& t = table();
    if (t.entries.empty() || t.disps.empty()) return nullptr;
    const Entry& e = t.entries[phf_index(path, t.key, t.disps, t.entries.size())];
    // An unknown path also lands on some slot, so only this comparison tells a hit from a miss.
    return std::string_view(e.path) == path ? &e : nullptr;
}

const PageHashes* find_page_hashes(std::string_view path) {
    const Table& t = table();
    if (t.page_hashes.empty() || t.page_disps.empty()) return nullptr;
    const PageHashes& e = t.page_hashes[phf_index(path, t.page_key, t.page_disps, t.page_hashes.size())];
    return std::string_view(e.path) == path ? &e : nullptr;
}

bool decompress(const Entry& e, std::string& out) {
    out.resize(e.plain_size);
    // Goes in as the room available and comes back as the bytes written; a shorter result than
    // recorded counts as failure. After a failure the contents of `out` are not usable.
    size_t decoded = e.plain_size;
    auto rc = BrotliDecoderDecompress(e.size, e.body, &decoded, reinterpret_cast<uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != e.plain_size) return false;
    return true;
}

// Answers nothing both for an unknown path and for an entry that does not unpack.
std::optional<std::string> lookup(std::string_view path) {
    const Entry* e = find(path);
    if (!e) return std::nullopt;
    std::string out;
    if (!decompress(*e, out)) return std::nullopt;
    return out;
}

// Matches suffixes case-sensitively, so "A.HTML" gets the general binary type. ".mjs" needs its
// own test because it does not end in ".js".
std::string content_type(std::string_view path) {
    auto ends = [&](std::string_view ext) {
        return path.size() >= ext.size() && path.substr(path.size() - ext.size()) == ext;
    };
    if (ends(".html")) return "text/html";
    if (ends(".css")) return "text/css";
    if (ends(".js") || ends(".mjs")) return "text/javascript";
    if (ends(".json")) return "application/json";
    if (ends(".svg")) return "image/svg+xml";
    if (ends(".png")) return "image/png";
    if (ends(".woff2")) return "font/woff2";
    if (ends(".wasm")) return "application/wasm";
    return "application/octet-stream";
}

}  // namespace velotide::assets
