#include "device_key/device.h"

#include <mutex>

#include "devicekey.h"

namespace velotide::device {

namespace {
std::mutex g_door_mu;
Door g_door{devicekey_call, devicekey_free};

Door current_door() {
    std::lock_guard lock(g_door_mu);
    return g_door;
}
}  // namespace

Door default_door() { return Door{devicekey_call, devicekey_free}; }

Door set_door(Door door) {
    std::lock_guard lock(g_door_mu);
    std::swap(door, g_door);
    return door;
}

Failure Failure::from_reply(const json& reply) {
    auto text = [&](const char* key, const char* fallback) {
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
        throw Failure("bad_request", e.what());
    }
    Door door = current_door();
    uint8_t* reply = nullptr;
    intptr_t reply_len = 0;
    door.call(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<intptr_t>(bytes.size()), &reply,
              &reply_len);
    std::string copy;
    if (reply && reply_len > 0) copy.assign(reinterpret_cast<const char*>(reply), static_cast<size_t>(reply_len));
    door.free(reply);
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
