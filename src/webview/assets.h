// The page's files compiled into the host: a read-only map from path to a
// Brotli-compressed body, and the script hashes for the security policy.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velotide::assets {

struct Hash128 {
    uint64_t h1, h2;
};
// SipHash-1-3 with a 128-bit result.
Hash128 siphash13_128(uint64_t k0, uint64_t k1, std::string_view bytes);

struct Entry {
    const char* path;
    const unsigned char* body;  // Brotli
    size_t size;
    size_t plain_size;
};

struct PageHashes {
    const char* path;
    const char* const* hashes;
    size_t count;
};

// A perfect-hash layout: the key's hash picks a displacement pair, the pair
// picks the slot, and the slot's path must equal the key exactly.
struct Displacement {
    uint32_t d1, d2;
};
size_t phf_index(std::string_view key, uint64_t hash_key, std::span<const Displacement> disps, size_t len);

// The generated table.
struct Table {
    std::span<const Entry> entries;
    std::span<const Displacement> disps;
    uint64_t key;
    std::span<const char* const> script_hashes;  // sorted byte-wise
    std::span<const PageHashes> page_hashes;
    std::span<const Displacement> page_disps;
    uint64_t page_key;
};
const Table& table();

const Entry* find(std::string_view path);
const PageHashes* find_page_hashes(std::string_view path);
// The decompressed body, or nothing when the path is not in the table.
std::optional<std::string> lookup(std::string_view path);
bool decompress(const Entry& e, std::string& out);
std::string content_type(std::string_view path);

}  // namespace velotide::assets
