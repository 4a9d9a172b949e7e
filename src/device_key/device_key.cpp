/*
 * Keeps a text sealed by the native module in a record file, and has the module open it again.
 * Creating seals first, then writes the record, then asks for unused keys to be pruned; opening
 * reads and checks the record before the module is called. Sealing and opening report errors as
 * Failure, while cancelling, moving the glyph and pruning are best effort and absorb it.
 */
#include "device_key/device_key.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "core/json_input.h"
#include "core/log.h"
#include "storage/store.h"
#include "core/wipe.h"

namespace velotide::device {

namespace {

constexpr const char* kMissing = "No device key on this computer";

std::string text_or_empty(const json& reply, const char* key) {
    auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The key of the record at `path`, when there is one that parses.
std::optional<std::string> recorded_key(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream buffer;
    buffer << in.rdbuf();
    try {
        // A missing file and a damaged record give the same empty answer, so a caller cannot tell
        // them apart.
        return parse_sealed(buffer.str()).key;
    } catch (const std::invalid_argument&) {
        return std::nullopt;
    }
}

}  // namespace

// The member names must match those parse_sealed asks for, or a written record could not be read
// back.
json sealed_json(const Sealed& s) {
    json out = json::object();
    out["v"] = s.v;
    out["key"] = s.key;
    out["ephemeral"] = s.ephemeral;
    out["sealed"] = s.sealed;
    out["presence"] = s.presence;
    return out;
}

Sealed parse_sealed(const std::string& text) {
    json o;
    try {
        o = parse_json(text);
    } catch (const std::exception& e) {
        // Parser errors take the same type as the field checks, so callers need to catch only
        // std::invalid_argument.
        throw std::invalid_argument(e.what());
    }
    if (!o.is_object())
        throw std::invalid_argument(std::string("invalid type: ") + o.type_name() + ", expected struct Sealed");
    auto need = [&](const char* key) -> const json& {
        auto it = o.find(key);
        if (it == o.end()) throw std::invalid_argument(std::string("missing field `") + key + "`");
        return *it;
    };
    Sealed s;
    const json& v = need("v");
    // Negative and fractional numbers are not unsigned and fail here; 4294967295 is the largest
    // value accepted. Without the range check the cast below would silently cut 4294967296 to 0.
    if (!v.is_number_unsigned() || v.get<uint64_t>() > UINT32_MAX)
        throw std::invalid_argument("invalid value for field `v`: " + v.dump() + ", expected u32");
    s.v = static_cast<uint32_t>(v.get<uint64_t>());
    for (auto [key, out] :
         {std::pair{"key", &s.key}, std::pair{"ephemeral", &s.ephemeral}, std::pair{"sealed", &s.sealed}}) {
        // Fields are checked in the order listed, so the first one at fault names the error.
        // Members the record does not know are ignored.
        const json& f = need(key);
        if (!f.is_string())
            throw std::invalid_argument(std::string("invalid type for field `") + key + "`: " + f.type_name() +
                                        ", expected a string");
        *out = f.get<std::string>();
    }
    const json& p = need("presence");
    if (!p.is_boolean())
        throw std::invalid_argument(std::string("invalid type for field `presence`: ") + p.type_name() +
                                    ", expected a boolean");
    s.presence = p.get<bool>();
    return s;
}

// A failure while sealing leaves the record as it was, since nothing is written until the module
// has answered.
void create(const std::string& path, const std::string& plaintext, bool presence) {
    json request = json::object();
    request["op"] = "seal";
    request["plaintext"] = plaintext;
    request["presence"] = presence;
    // The keyring item names its record, so that unused ones can be found.
    request["paths"] = json::array({path});
    json reply = call(std::move(request));
    Sealed s{1, text_or_empty(reply, "key"), text_or_empty(reply, "ephemeral"), text_or_empty(reply, "sealed"),
             presence};
    try {
        store::write_atomically(path, sealed_json(s));
    } catch (const std::exception& e) {
        // The new key is of no use without its record; the old record stays.
        prune(path, recorded_key(path));
        throw Failure("failed", e.what());
    }
    // Must follow the write: pruning earlier could remove the old key while the record on disk
    // still depends on it.
    prune(path, s.key);
}

std::string open_with(const std::string& path, const std::string& reason, const std::optional<GlyphPlace>& place) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Saved at once, since the existence check below can change errno. If the stream left it
        // at 0, EIO stands in so that the failure does not read as success.
        int err = errno;
        std::error_code ec;
        // "missing" is reported only when the check itself worked; a path that cannot be examined
        // gives "failed" instead.
        if (!std::filesystem::exists(path, ec) && !ec) throw Failure("missing", kMissing);
        throw Failure::from(std::error_code(err ? err : EIO, std::generic_category()));
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) throw Failure::from(std::error_code(EIO, std::generic_category()));
    Sealed s;
    try {
        s = parse_sealed(buffer.str());
    } catch (const std::invalid_argument& e) {
        throw Failure("invalid_key", e.what());
    }
    json request = json::object();
    request["op"] = "open";
    request["key"] = s.key;
    request["ephemeral"] = s.ephemeral;
    request["sealed"] = s.sealed;
    // The reason and the place are sent only for a record made with presence; otherwise both
    // arguments have no effect.
    if (s.presence) {
        request["reason"] = reason;
        if (place) {
            request["window"] = place->window;
            request["rect"] = place->rect;
        }
    }
    json reply = call(std::move(request));
    std::string plaintext = text_or_empty(reply, "plaintext");
    auto it = reply.find("plaintext");
    // get_ref reaches the string inside the reply, where get would wipe a mere copy. The returned
    // string is left for the caller to wipe.
    if (it != reply.end() && it->is_string()) wipe(it->get_ref<std::string&>());
    return plaintext;
}

void remove(const std::string& path) {
    std::error_code ec;
    // A file that is already gone sets no error, so removing twice succeeds.
    std::filesystem::remove(path, ec);
    if (ec) throw Failure::from(ec);
}

void cancel() {
    try {
        call(json{{"op", "cancel"}});
    } catch (const Failure&) {
    }
}

json status() {
    try {
        return call(json{{"op", "status"}});
    } catch (const Failure&) {
        // A failed query becomes a plain answer with the feature off, so callers need no error
        // path for Failure.
        json out = json::object();
        out["secureEnclave"] = false;
        out["biometry"] = "none";
        return out;
    }
}

void move_glyph(const json& rect) {
    json request = json::object();
    request["op"] = "move_glyph";
    request["rect"] = rect;
    try {
        call(std::move(request));
    } catch (const Failure&) {
    }
}

void prune(const std::string& path, const std::optional<std::string>& keep_key) {
    json request = json::object();
    request["op"] = "prune_keys";
    // Without a key to keep, the member is left out instead of being sent empty.
    if (keep_key) request["key"] = *keep_key;
    request["paths"] = json::array({path});
    try {
        call(std::move(request));
    } catch (const Failure& f) {
        // Logged and not thrown, because create calls this after a successful write and also while
        // handling a failed one; neither result should change through a failed clean-up.
        write_log("device key: unused keyring items not removed: " + f.code + ": " + f.message);
    }
}

}  // namespace velotide::device
