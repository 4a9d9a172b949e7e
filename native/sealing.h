// The sealing of a secret to a P-256 key: ECDH with an ephemeral key,
// HKDF-SHA256 and AES-256-GCM. Throws Failure.
#pragma once

#include <string>

namespace devicekey::sealing {

// The HKDF info of both directions.
extern const std::string kSharedInfo;

// A new P-256 private key, DER (SEC1).
std::string new_private_key();

struct Box {
    std::string ephemeral;  // X9.63, 65 bytes
    std::string sealed;     // nonce, ciphertext, tag
};
// Seals `plaintext` so that only `private_der` opens it.
Box seal(const std::string& private_der, const std::string& plaintext);
// Throws Failure "invalid_key" when the key cannot be read, "failed" for
// anything else (a short or altered box among them).
std::string open(const std::string& private_der, const std::string& ephemeral, const std::string& sealed);

// Overwrites memory the compiler may not skip.
void wipe(std::string& s);

}  // namespace devicekey::sealing
