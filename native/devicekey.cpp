#include "devicekey.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using json = nlohmann::json;

struct Failure {
    std::string code, message;
};

// Operations join this table as they are built.
json handle(const json& request) {
    if (!request.is_object()) throw json::type_error::create(302, "request must be an object", nullptr);
    auto op = request.at("op").get<std::string>();
    throw Failure{"bad_request", "unknown op " + op};
}

std::string respond(const uint8_t* bytes, intptr_t len) {
    json reply;
    try {
        json request = json::parse(reinterpret_cast<const char*>(bytes),
                                   reinterpret_cast<const char*>(bytes) + (len > 0 ? len : 0));
        reply = handle(request);
        reply["ok"] = true;
    } catch (const Failure& f) {
        reply = {{"ok", false}, {"code", f.code}, {"message", f.message}};
    } catch (const std::exception& e) {
        reply = {{"ok", false}, {"code", "failed"}, {"message", e.what()}};
    }
    try {
        return reply.dump();
    } catch (...) {
        return R"({"ok":false,"code":"failed","message":"unencodable response"})";
    }
}

}  // namespace

extern "C" void devicekey_call(const uint8_t* request, intptr_t request_len, uint8_t** reply,
                               intptr_t* reply_len) {
    std::string out;
    try {
        out = respond(request, request ? request_len : 0);
    } catch (...) {
        out = R"({"ok":false,"code":"failed","message":"unencodable response"})";
    }
    auto* buf = static_cast<uint8_t*>(std::malloc(out.size() ? out.size() : 1));
    if (!buf) {
        *reply = nullptr;
        *reply_len = 0;
        return;
    }
    std::memcpy(buf, out.data(), out.size());
    *reply = buf;
    *reply_len = static_cast<intptr_t>(out.size());
}

extern "C" void devicekey_free(uint8_t* reply) { std::free(reply); }
