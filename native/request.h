// The decoded request of the native module and its failure value.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace devicekey {

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

struct Request {
    std::string op;
    std::optional<uint64_t> window;
    std::optional<Rect> rect;
    std::optional<std::string> plaintext, key, ephemeral, sealed, reason;
    std::optional<bool> presence;
    std::optional<std::vector<std::string>> paths;
    std::optional<int64_t> max_size;
    std::optional<bool> cursor;
};

// Raised by every operation that fails.
struct Failure {
    std::string code, message;
};

// A decoding failure; its text is the reply's message.
struct DecodeError {
    std::string message;
};

// Throws DecodeError for bytes that are not a JSON object, a missing "op",
// a value of the wrong type or an incomplete rect. Null reads as absent;
// unknown keys are ignored.
Request decode(const nlohmann::json& object);

}  // namespace devicekey
