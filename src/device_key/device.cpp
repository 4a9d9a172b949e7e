/*
 * Exchanges JSON texts with the native module through a replaceable pair of function pointers. A
 * request is serialised, passed to the module, and its reply copied, released and parsed; a reply
 * that is not a clear success becomes a Failure. The mutex guards only the pointer pair, not the
 * exchange itself.
 */
#include "device_key/device.h"

#include <mutex>

#include "devicekey.h"

namespace velotide::device {

namespace {
std::mutex g_entry_mu;
ModuleEntry g_entry{devicekey_call, devicekey_free};

ModuleEntry current_entry() {
    // Both pointers are copied under one lock, so a reply is freed by the partner of the function
    // that made it, even if the pair is swapped meanwhile.
    std::lock_guard lock(g_entry_mu);
    return g_entry;
}
}  // namespace

ModuleEntry default_module_entry() { return ModuleEntry{devicekey_call, devicekey_free}; }

ModuleEntry set_module_entry(ModuleEntry entry) {
    std::lock_guard lock(g_entry_mu);
    std::swap(entry, g_entry);
    return entry;
}

Failure Failure::from_reply(const json& reply) {
    auto text = [&](const char* key, const char* fallback) {
        // A reply that is no object, or whose member is absent or not a string, gets the fallback:
        // {"ok":false,"code":"busy"} gives "busy" and "unknown failure".
        auto it = reply.is_object() ? reply.find(key) : reply.end();
        return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string(fallback);
    };
    return {text("code", "failed"), text("message", "unknown failure")};
}

json Failure::to_json() const {
    json out = json::object();
    out["code"] = code;
    out["message"] = message;
    return out;
}

json call(json request) {
    std::string bytes;
    bytes.reserve(128);
    try {
        bytes = request.dump();
    } catch (const json::exception& e) {
        // dump throws for text that is not valid UTF-8, so such a request fails before reaching
        // the module.
        throw Failure("bad_request", e.what());
    }
    ModuleEntry entry = current_entry();
    uint8_t* reply = nullptr;
    intptr_t reply_len = 0;
    entry.call(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<intptr_t>(bytes.size()), &reply, &reply_len);
    std::string copy;
    if (reply && reply_len > 0) copy.assign(reinterpret_cast<const char*>(reply), static_cast<size_t>(reply_len));
    // Released before parsing, so that a parse error cannot leak the buffer. A null or empty reply
    // leaves the copy empty, which fails to parse and ends as "failed".
    entry.free(reply);
    json parsed;
    try {
        parsed = json::parse(copy);
    } catch (const json::exception& e) {
        throw Failure("failed", e.what());
    }
    auto ok = parsed.is_object() ? parsed.find("ok") : parsed.end();
    if (ok != parsed.end() && ok->is_boolean() && ok->get<bool>()) return parsed;
    throw Failure::from_reply(parsed);
}

}  // namespace velotide::device
