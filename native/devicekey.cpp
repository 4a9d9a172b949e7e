/*
 * Turns one JSON request into one JSON reply across a C interface. devicekey_call hands the bytes
 * to respond, which parses them, lets decode check the types and fill a Request, and has handle
 * pick the operation by its name. Operations report trouble by throwing, and respond folds what
 * they throw into a reply with "ok" false, a code and a message. Nothing is kept here between
 * calls.
 */
#include "devicekey.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "ops.h"
#include "request.h"

namespace devicekey {

using json = nlohmann::json;

namespace {

const char* type_name(const json& v) { return v.type_name(); }

// Builds the message from the key path and the JSON type found: {"op": 5} gives: key "op":
// expected a string, found number.
[[noreturn]] void wrong_type(const std::string& key, const char* expected, const json& v) {
    throw DecodeError{"key \"" + key + "\": expected " + expected + ", found " + type_name(v)};
}

// Treats an explicit null like an absent key, so callers may send null for an optional field. The
// pointer looks into `o` and is valid only while `o` lives unchanged.
const json* field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<std::string> string_field(const json& o, const char* key) {
    const json* v = field(o, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) wrong_type(key, "a string", *v);
    return v->get<std::string>();
}

std::optional<bool> bool_field(const json& o, const char* key) {
    const json* v = field(o, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) wrong_type(key, "a boolean", *v);
    return v->get<bool>();
}

// An empty array gives an empty vector, not nullopt, so it stays distinct from an absent key. One
// wrong element refuses the whole field, reported under the name "paths[]" for "paths".
std::optional<std::vector<std::string>> strings_field(const json& o, const char* key) {
    const json* v = field(o, key);
    if (!v) return std::nullopt;
    if (!v->is_array()) wrong_type(key, "an array of strings", *v);
    std::vector<std::string> out;
    for (const auto& e : *v) {
        if (!e.is_string()) wrong_type(std::string(key) + "[]", "a string", e);
        out.push_back(e.get<std::string>());
    }
    return out;
}

// Unlike the optional fields, a rect has no partial form: a missing or null member throws. Whole
// numbers are accepted and converted to double.
double rect_number(const json& rect, const char* key) {
    auto it = rect.find(key);
    if (it == rect.end() || it->is_null()) throw DecodeError{"key \"rect\": missing \"" + std::string(key) + "\""};
    if (!it->is_number()) wrong_type(std::string("rect.") + key, "a number", *it);
    return it->get<double>();
}

}  // namespace

// Only "op" is required; the other fields stay empty when absent, and each operation checks for
// what it needs. Unknown keys are ignored.
Request decode(const json& o) {
    if (!o.is_object()) throw DecodeError{std::string("expected an object, found ") + type_name(o)};
    Request r;
    auto op = string_field(o, "op");
    if (!op) throw DecodeError{"key \"op\": missing"};
    r.op = *op;
    if (const json* v = field(o, "window")) {
        // The parser marks only non-negative whole numbers as unsigned, so -1 and 1.0 are both
        // refused here.
        if (!v->is_number_unsigned()) wrong_type("window", "an unsigned 64-bit integer", *v);
        r.window = v->get<uint64_t>();
    }
    if (const json* v = field(o, "rect")) {
        if (!v->is_object()) wrong_type("rect", "an object", *v);
        r.rect = Rect{rect_number(*v, "x"), rect_number(*v, "y"), rect_number(*v, "width"), rect_number(*v, "height")};
    }
    r.plaintext = string_field(o, "plaintext");
    r.key = string_field(o, "key");
    r.ephemeral = string_field(o, "ephemeral");
    r.sealed = string_field(o, "sealed");
    r.reason = string_field(o, "reason");
    r.presence = bool_field(o, "presence");
    r.paths = strings_field(o, "paths");
    if (const json* v = field(o, "maxSize")) {
        if (!v->is_number_integer()) wrong_type("maxSize", "an integer", *v);
        r.max_size = v->get<int64_t>();
    }
    r.cursor = bool_field(o, "cursor");
    return r;
}

namespace {

// Operations of later features join this table as they are built.
json handle(const Request& r) {
    if (r.op == "status") return status();
    if (r.op == "cancel") {
        cancel_pending();
        return json::object();
    }
    if (r.op == "detect_qr") return detect_qr(r);
    if (r.op == "seal") return seal(r);
    if (r.op == "open") return open(r);
    if (r.op == "move_glyph") return move_glyph(r);
    if (r.op == "prune_keys") return prune_keys(r);
    throw Failure{"bad_request", "unknown op " + r.op};
}

// Written out as finished JSON because it is used when building or dumping a reply has itself
// failed.
constexpr const char* kUnencodable = R"({"ok":false,"code":"failed","message":"unencodable response"})";

std::string respond(const uint8_t* bytes, intptr_t len) {
    json reply;
    try {
        Request request;
        try {
            const char* begin = reinterpret_cast<const char*>(bytes);
            // A length of zero or less becomes an empty range, which the parser rejects, so it
            // ends as an ordinary failure reply.
            request = decode(json::parse(begin, begin + (len > 0 ? len : 0)));
        } catch (const json::exception& e) {
            throw DecodeError{e.what()};
        }
        reply = handle(request);
        // Indexing by name throws on a reply that is neither an object nor null, so anything else
        // is replaced first. "ok" is set last and wins over an operation's own.
        if (!reply.is_object()) reply = json::object();
        reply["ok"] = true;
    } catch (const DecodeError& e) {
        reply = {{"ok", false}, {"code", "failed"}, {"message", e.message}};
    } catch (const Failure& f) {
        reply = {{"ok", false}, {"code", f.code}, {"message", f.message}};
    } catch (const std::exception& e) {
        reply = {{"ok", false}, {"code", "failed"}, {"message", e.what()}};
    } catch (...) {
        reply = {{"ok", false}, {"code", "failed"}, {"message", "unknown error"}};
    }
    try {
        // dump throws on text that is not valid UTF-8, which a message built from a file path may
        // contain.
        return reply.dump();
    } catch (...) {
        return kUnencodable;
    }
}

}  // namespace
}  // namespace devicekey

extern "C" void devicekey_call(const uint8_t* request, intptr_t request_len, uint8_t** reply, intptr_t* reply_len) {
    std::string out;
    try {
        // A null request is passed on with length 0, whatever length came with it.
        out = devicekey::respond(request, request ? request_len : 0);
    } catch (...) {
        // respond can still throw while it builds an error reply, for instance when memory runs
        // out, and an exception must not leave a C function.
        out = devicekey::kUnencodable;
    }
    // malloc(0) may answer null; one spare byte keeps the pointer real.
    auto* buf = static_cast<uint8_t*>(std::malloc(out.size() + 1));
    // The one case without reply text: callers see a null pointer and length 0. Passing that null
    // to devicekey_free does nothing.
    if (!buf) {
        *reply = nullptr;
        *reply_len = 0;
        return;
    }
    // The spare byte is not written, so the text has no terminator; its end is known only from
    // reply_len.
    std::memcpy(buf, out.data(), out.size());
    *reply = buf;
    *reply_len = static_cast<intptr_t>(out.size());
}

extern "C" void devicekey_free(uint8_t* reply) { std::free(reply); }
