// Minisign signatures of release archives: the prehashed form ("ED",
// BLAKE2b-512 of the file) and the legacy form ("Ed", the file itself),
// both Ed25519, each with its signed trusted comment.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/error.h"

namespace velotide::update {

struct PublicKey {
    std::array<uint8_t, 8> key_id{};
    std::array<uint8_t, 32> key{};
};

// The key's text form ("untrusted comment: ..." and the base64 line), or
// the base64 line alone. Throws Error.
PublicKey parse_public_key(std::string_view text);
// The build setting: the base64 encoding of the key's text form.
PublicKey public_key_from_setting(std::string_view base64_text);

// Verifies `data` against a signature in minisign's four-line text form
// and answers the trusted comment. Throws Error on any mismatch.
std::string verify_signature(std::string_view data, std::string_view signature_text, const PublicKey& key);

// Standard base64 with padding; throws Error on anything else.
std::string base64_decode(std::string_view text);

}  // namespace velotide::update
