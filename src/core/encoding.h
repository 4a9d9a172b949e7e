// Bytes as text: standard base64 (RFC 4648, with padding) and lower-case hex.
#pragma once

#include <string>
#include <string_view>

namespace velotide::encoding {

std::string base64_encode(std::string_view bytes);

// Strict: the standard alphabet only, the length a multiple of four, "="
// only as the last one or two characters, and the unused bits of the last
// symbol zero, so that one text stands for one byte string. Throws
// std::invalid_argument saying what is wrong and where.
std::string base64_decode(std::string_view text);

std::string hex_encode(std::string_view bytes);

}  // namespace velotide::encoding
