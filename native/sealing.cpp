/*
 * Seals a secret to a P-256 key and opens it again. Both directions run the same chain: an ECDH
 * agreement between the device key and a one-time key, HKDF over the agreed secret, then
 * AES-256-GCM. The public half of the one-time key travels in the box and doubles as the HKDF
 * salt, so the opener can rebuild the key from its own private key and the box. The functions
 * share no changing state; intermediate secrets are wiped as soon as the next step has used them,
 * and failures leave as a thrown Failure.
 */
#include "sealing.h"

#include <memory>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include "request.h"

namespace devicekey::sealing {

// Sealing and opening both feed these bytes to HKDF. Changing them changes the derived key, so
// boxes sealed before would fail their tag check.
const std::string kSharedInfo = "velotide-desktop device secret v1";

namespace {

// A P-256 point in uncompressed form is one format byte and two 32-byte coordinates, 65 in all.
// The nonce and tag sizes fix the layout of a sealed box.
constexpr size_t kNonce = 12, kTag = 16, kKey = 32, kPoint = 65;

// These deleters let a throw halfway through a function release the OpenSSL objects it holds.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
struct CipherFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
struct KdfFree {
    void operator()(EVP_KDF_CTX* p) const { EVP_KDF_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// Takes the oldest queued OpenSSL error for the message and drops the rest, so a later failure
// does not report a stale cause. With an empty queue the message is the given text alone.
[[noreturn]] void crypto_failure(const std::string& what) {
    unsigned long e = ERR_get_error();
    char text[256] = "";
    if (e) ERR_error_string_n(e, text, sizeof text);
    ERR_clear_error();
    throw Failure{"failed", what + (e ? std::string(": ") + text : std::string())};
}

Pkey generate() {
    Pkey key(EVP_EC_gen("P-256"));
    if (!key) crypto_failure("key generation");
    return key;
}

// The length check refuses a point in another encoding, such as the 33-byte compressed form, which
// from_point would not take back.
std::string public_point(EVP_PKEY* key) {
    unsigned char buf[kPoint];
    size_t len = 0;
    if (!EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) || len != kPoint)
        crypto_failure("public key");
    return std::string(reinterpret_cast<char*>(buf), len);
}

// Builds a key that holds a public point and no private part. The parameter array points at local
// buffers, so these must live until the fromdata call; the point is copied because the parameters
// want writable memory.
Pkey from_point(const std::string& point) {
    PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    if (!ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0) crypto_failure("ephemeral key");
    char group[] = "P-256";
    std::string copy = point;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, copy.data(), copy.size()),
        OSSL_PARAM_construct_end(),
    };
    EVP_PKEY* out = nullptr;
    // The size is tested first, so a point of another length does not reach OpenSSL.
    if (point.size() != kPoint || EVP_PKEY_fromdata(ctx.get(), &out, EVP_PKEY_PUBLIC_KEY, params) <= 0)
        crypto_failure("ephemeral key is not a P-256 point");
    return Pkey(out);
}

// Own private key with the peer's public point gives the same secret as the two roles swapped,
// which is why seal and open agree.
std::string derive_shared(EVP_PKEY* own, EVP_PKEY* peer) {
    PkeyCtx ctx(EVP_PKEY_CTX_new(own, nullptr));
    // The first derive call, with no buffer, answers the space needed; the second fills it and
    // sets the length really written.
    size_t len = 0;
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) <= 0 || EVP_PKEY_derive_set_peer(ctx.get(), peer) <= 0 ||
        EVP_PKEY_derive(ctx.get(), nullptr, &len) <= 0)
        crypto_failure("key agreement");
    std::string secret(len, '\0');
    if (EVP_PKEY_derive(ctx.get(), reinterpret_cast<unsigned char*>(secret.data()), &len) <= 0)
        crypto_failure("key agreement");
    secret.resize(len);
    return secret;
}

// Empties the caller's shared secret once the derivation has run, whether it succeeded or not, so
// a caller cannot use it twice.
std::string hkdf(std::string& shared, const std::string& salt) {
    std::unique_ptr<EVP_KDF, decltype(&EVP_KDF_free)> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr), EVP_KDF_free);
    std::unique_ptr<EVP_KDF_CTX, KdfFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get()) : nullptr);
    if (!ctx) crypto_failure("HKDF");
    char digest[] = "SHA256";
    std::string salt_copy = salt, info = kSharedInfo;
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, shared.data(), shared.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt_copy.data(), salt_copy.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, info.data(), info.size()),
        OSSL_PARAM_construct_end(),
    };
    std::string key(kKey, '\0');
    int ok = EVP_KDF_derive(ctx.get(), reinterpret_cast<unsigned char*>(key.data()), key.size(), params);
    wipe(shared);
    if (ok <= 0) crypto_failure("HKDF");
    return key;
}

// OpenSSL advances the pointer it parses with, hence the separate variable. The error queue is
// cleared because this failure carries its own code and text.
Pkey read_private(const std::string& der) {
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    EVP_PKEY* key = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size()));
    if (!key || EVP_PKEY_get_base_id(key) != EVP_PKEY_EC) {
        EVP_PKEY_free(key);
        ERR_clear_error();
        throw Failure{"invalid_key",
                      "The device key cannot be used on this computer: the stored key is not a P-256 key"};
    }
    return Pkey(key);
}

}  // namespace

// The overwrite comes before clear, which by itself leaves the old bytes in the buffer.
void wipe(std::string& s) {
    if (!s.empty()) OPENSSL_cleanse(s.data(), s.size());
    s.clear();
}

// With a null target OpenSSL allocates the DER buffer itself. It holds the private key, so it is
// cleared as it is freed; the returned copy is the caller's to wipe.
std::string new_private_key() {
    Pkey key = generate();
    unsigned char* der = nullptr;
    int len = i2d_PrivateKey(key.get(), &der);
    if (len <= 0) crypto_failure("key export");
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(len));
    OPENSSL_clear_free(der, static_cast<size_t>(len));
    return out;
}

// A new one-time key on each call gives a different AES key even for the same plaintext. Its
// private half is dropped on return, so afterwards the device key is what opens the box.
Box seal(const std::string& private_der, const std::string& plaintext) {
    Pkey own = read_private(private_der);
    Pkey ephemeral = generate();
    Box box;
    box.ephemeral = public_point(ephemeral.get());
    // The device key's public half is rebuilt from its point, so the agreement's peer carries no
    // private part.
    Pkey own_public = from_point(public_point(own.get()));
    std::string shared = derive_shared(ephemeral.get(), own_public.get());
    std::string key = hkdf(shared, box.ephemeral);

    std::string nonce(kNonce, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), kNonce) != 1) crypto_failure("random nonce");
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    std::string cipher(plaintext.size(), '\0');
    int len = 0;
    unsigned char tag[kTag];
    // The cipher is chosen first, then the nonce length, and only then are key and nonce set,
    // since the length must be known before the nonce is read. The tag exists after the final
    // step.
    bool ok = ctx && EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
              EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<unsigned char*>(key.data()),
                                 reinterpret_cast<unsigned char*>(nonce.data())) == 1 &&
              EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &len,
                                reinterpret_cast<const unsigned char*>(plaintext.data()),
                                static_cast<int>(plaintext.size())) == 1 &&
              EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + len, &len) == 1 &&
              EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTag, tag) == 1;
    // Wiped before the result is looked at, so the failing path leaves no key behind either.
    wipe(key);
    if (!ok) crypto_failure("AES-GCM seal");
    // A 5-byte plaintext gives 12 + 5 + 16 = 33 bytes. open cuts the box at the same offsets.
    box.sealed = nonce + cipher + std::string(reinterpret_cast<char*>(tag), kTag);
    return box;
}

std::string open(const std::string& private_der, const std::string& ephemeral, const std::string& sealed) {
    Pkey own = read_private(private_der);
    Pkey peer = from_point(ephemeral);
    std::string shared = derive_shared(own.get(), peer.get());
    // Without this check the body length below would wrap round to a huge number. A box of exactly
    // 28 bytes passes and holds an empty plaintext. The secret is wiped here because hkdf, which
    // otherwise does it, is not reached.
    if (sealed.size() < kNonce + kTag) {
        wipe(shared);
        throw Failure{"failed", "sealed box is shorter than 28 bytes"};
    }
    std::string key = hkdf(shared, ephemeral);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sealed.data());
    // For a 33-byte box the body is 5 bytes, from offset 12, and the tag starts at offset 17.
    size_t body = sealed.size() - kNonce - kTag;
    std::string plain(body, '\0');
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> ctx(EVP_CIPHER_CTX_new());
    int len = 0;
    std::string tag = sealed.substr(kNonce + body);
    bool ok =
        ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonce, nullptr) == 1 &&
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<unsigned char*>(key.data()), bytes) == 1 &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &len, bytes + kNonce,
                          static_cast<int>(body)) == 1 &&
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTag, tag.data()) == 1;
    wipe(key);
    if (!ok) {
        wipe(plain);
        crypto_failure("AES-GCM open");
    }
    // The bytes in plain are already decrypted but unproven until this call compares the tag. On a
    // mismatch they are wiped and not returned.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + len, &len) != 1) {
        wipe(plain);
        ERR_clear_error();
        throw Failure{"failed", "authentication failure: the sealed box does not open with this key"};
    }
    return plain;
}

}  // namespace devicekey::sealing
