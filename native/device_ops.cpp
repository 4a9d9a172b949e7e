// "seal", "open", "move_glyph", "status" and the Linux-only "prune_keys":
// keys in the Secret Service, presence through fprintd or the password.
#include <condition_variable>
#include <mutex>
#include <optional>
#include <memory>
#include <stdexcept>
#include <thread>

#include "core/encoding.h"

#include "keyring.h"
#include "ops.h"
#include "presence.h"
#include "sealing.h"

namespace devicekey {

using json = nlohmann::json;

namespace {

constexpr const char* kNoEnclave = "This computer has no keyring to hold the device key";
// keyring::load spells out the same opening words in its own "invalid_key" message, so the two
// texts have to change together.
constexpr const char* kInvalidPrefix = "The device key cannot be used on this computer: ";
// "status" is asked on the main thread: it answers within this, whatever
// the buses do.
constexpr auto kStatusLimit = std::chrono::milliseconds(900);

struct Probe {
    bool keyring = false;
    presence::Offer offer;
};

// Both halves asked at once; whatever has not answered when the limit
// passes counts as absent.
struct Asking {
    // Guards both answers, and complete() is to be called with it held. An empty optional means
    // "not answered yet", which differs from an answer of false.
    std::mutex mu;
    std::condition_variable cv;
    std::optional<bool> keyring;
    std::optional<presence::Offer> offer;
    bool complete() const { return keyring && offer; }
};

// One probe at a time; a slow one is shared by the askers that come while
// it runs, so a hung bus never piles up threads.
std::mutex probe_mu;
// Guarded by probe_mu. It still points to the last Asking after that one completes, but a
// completed one is not reused as a cache: the next asker starts afresh.
std::shared_ptr<Asking> running;

// Joins the running Asking or starts a new one with a thread for each half, then waits on it with
// probe_mu released, so that other askers can join meanwhile. Each asker waits for its own
// kStatusLimit, counted from when it began to wait.
Probe probe() {
    std::shared_ptr<Asking> asking;
    {
        std::lock_guard lock(probe_mu);
        bool busy = false;
        if (running) {
            // Taken inside probe_mu. The worker threads take only this inner lock, so the order
            // cannot turn into a deadlock.
            std::lock_guard inner(running->mu);
            busy = !running->complete();
        }
        if (!busy) {
            running = std::make_shared<Asking>();
            // The thread holds its own shared_ptr, because it may finish long after the askers
            // have given up and a newer Asking has replaced this one in running.
            std::thread([a = running] {
                // available can spend the limit three times, on the connection and on two bus
                // calls: 3 x 280 = 840 ms, which still fits within the 900 ms of kStatusLimit.
                bool found = keyring::available(280);
                std::lock_guard inner(a->mu);
                a->keyring = found;
                a->cv.notify_all();
            }).detach();
            std::thread([a = running] {
                presence::Offer offer = presence::offer();
                std::lock_guard inner(a->mu);
                a->offer = offer;
                a->cv.notify_all();
            }).detach();
        }
        asking = running;
    }
    std::unique_lock lock(asking->mu);
    asking->cv.wait_for(lock, kStatusLimit, [&] { return asking->complete(); });
    // Read with the lock held again after the wait. The halves count separately: a keyring that
    // answered is reported even when the presence half is late.
    return Probe{asking->keyring.value_or(false), asking->offer.value_or(presence::Offer{})};
}

// An absent field and broken base64 end in the same "bad_request", with `what` naming the field,
// as in "missing or malformed key".
std::string decode(const std::optional<std::string>& text, const char* what) {
    try {
        if (text) return velotide::encoding::base64_decode(*text);
    } catch (const std::invalid_argument&) {
    }
    throw Failure{"bad_request", std::string("missing or malformed ") + what};
}

// Only the first path counts. Without one the record is empty, and prune_keys refuses an empty
// record, so a key sealed that way is out of its reach.
std::string record_of(const Request& r) { return r.paths && !r.paths->empty() ? r.paths->front() : std::string(); }

}  // namespace

Result status() {
    Probe p = probe();
    // A keyring alone is not enough: there must also be a finger or a password to ask for. The
    // biometry answer looks at fingers only, whatever the keyring says.
    bool usable = p.keyring && (p.offer.fingers || p.offer.password);
    return {{"secureEnclave", usable}, {"biometry", p.offer.fingers ? "touchid" : "none"}};
}

// Makes a fresh key pair for each call and puts the private half in the keyring. The caller gets
// the key blob only after the store succeeded, so no reply names a key that was not kept.
Result seal(const Request& r) {
    bool presence = r.presence.value_or(true);
    Probe p = probe();
    if (!p.keyring || (presence && !p.offer.fingers && !p.offer.password)) throw Failure{"unavailable", kNoEnclave};
    std::string plaintext = decode(r.plaintext, "plaintext");
    std::string der = sealing::new_private_key();
    std::string handle = keyring::new_handle();
    sealing::Box box;
    try {
        box = sealing::seal(der, plaintext);
        sealing::wipe(plaintext);
        keyring::store(handle, record_of(r), der);
    } catch (...) {
        // Reached from a failed seal as well as a failed store, hence the second wipe of a
        // plaintext that may already be wiped.
        sealing::wipe(plaintext);
        sealing::wipe(der);
        throw;
    }
    sealing::wipe(der);
    return {{"key", velotide::encoding::base64_encode(keyring::blob(handle))},
            {"ephemeral", velotide::encoding::base64_encode(box.ephemeral)},
            {"sealed", velotide::encoding::base64_encode(box.sealed)}};
}

// The three fields are decoded first, so a malformed request fails before anyone is prompted. The
// keyring is read only after the presence check has passed.
Result open(const Request& r) {
    std::string key = decode(r.key, "key");
    std::string ephemeral = decode(r.ephemeral, "ephemeral");
    std::string sealed = decode(r.sealed, "sealed");
    if (r.reason) {
        // The embedded prompt needs the window, the rect and support for it. If one is missing,
        // both are withheld and the policy widens from Biometrics to Owner.
        bool glyph = r.window && r.rect && presence::embedded_possible();
        presence::authenticate(glyph ? presence::Policy::Biometrics : presence::Policy::Owner, *r.reason,
                               glyph ? r.window : std::nullopt, glyph ? r.rect : std::nullopt);
    }
    auto handle = keyring::read_blob(key);
    if (!handle) throw Failure{"invalid_key", std::string(kInvalidPrefix) + "not a key of this computer's keyring"};
    std::string der = keyring::load(*handle);
    std::string plain;
    try {
        plain = sealing::open(der, ephemeral, sealed);
    } catch (...) {
        sealing::wipe(der);
        throw;
    }
    sealing::wipe(der);
    json out = {{"plaintext", velotide::encoding::base64_encode(plain)}};
    sealing::wipe(plain);
    return out;
}

Result move_glyph(const Request& r) {
    if (r.rect) presence::move_glyph(*r.rect);
    return json::object();
}

Result prune_keys(const Request& r) {
    std::string record = record_of(r);
    if (record.empty()) throw Failure{"bad_request", "missing paths"};
    // Stays empty when no key is given, when its base64 is broken and when the blob is foreign.
    // Prune then spares none of the record's keys.
    std::optional<std::string> keep;
    if (r.key) {
        std::optional<std::string> blob;
        try {
            blob = velotide::encoding::base64_decode(*r.key);
        } catch (const std::invalid_argument&) {
        }
        if (blob) keep = keyring::read_blob(*blob);
        // A kept key that is not ours keeps nothing of ours.
    }
    return {{"removed", keyring::prune(record, keep)}};
}

}  // namespace devicekey
