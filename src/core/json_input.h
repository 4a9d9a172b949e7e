// JSON that reaches the host from outside (the page's commands, the data
// file and its copies, the device key file): bounded in depth before it is
// parsed, so that no recursion grows with the input.
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string_view>

#include "core/app.h"

namespace velotide {

// Deeper nesting than this is refused. Nothing the app writes comes close;
// every recursive walk over a value (copy, compare, dump) stays far from the
// stack's end.
constexpr size_t kMaxJsonDepth = 512;

// The JSON was refused before parsing (too deep).
class JsonRefused : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// The deepest nesting of arrays and objects in `text`, counted without
// parsing and without recursion; brackets inside strings do not count.
// Stops counting once `stop_at` is passed.
size_t json_depth(std::string_view text, size_t stop_at = static_cast<size_t>(-1));

// json::parse after the depth check. Throws JsonRefused for deeper text,
// json::exception for text that is not JSON.
json parse_json(std::string_view text, size_t max_depth = kMaxJsonDepth);

}  // namespace velotide
