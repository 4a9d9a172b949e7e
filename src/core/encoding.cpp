/*
 * Turns bytes into base64 or hex text and base64 text back into bytes. Encoding works on groups of
 * three bytes, decoding on a running bit buffer that gives out a byte whenever eight bits are
 * ready. Both base64 directions use the same symbol order, so kAlphabet and symbol_value must
 * change together.
 */
#include "core/encoding.h"

#include <cstdint>
#include <stdexcept>

namespace velotide::encoding {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int symbol_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t matter where char is signed: a byte such as 0xFF would otherwise
        // extend its sign over the other two.
        uint32_t n =
            (uint32_t(uint8_t(bytes[i])) << 16) | (uint32_t(uint8_t(bytes[i + 1])) << 8) | uint8_t(bytes[i + 2]);
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += kAlphabet[(n >> 6) & 63];
        out += kAlphabet[n & 63];
    }
    // One or two bytes remain, padded with zero bits. "M" (77) gives the values 19 and 16, hence
    // "TQ==".
    if (size_t rest = bytes.size() - i) {
        uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
        out += kAlphabet[n >> 18];
        out += kAlphabet[(n >> 12) & 63];
        out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) throw std::invalid_argument("Invalid input length");
    size_t padding = 0;
    // At most two "=" are taken off the end; one further forward, as in "A===", reaches the loop
    // and is refused there.
    if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    const size_t data_end = text.size() - padding;
    uint32_t acc = 0;
    int bits = 0;
    for (size_t i = 0; i < data_end; ++i) {
        int v = symbol_value(static_cast<unsigned char>(text[i]));
        if (v < 0) {
            if (text[i] == '=') throw std::invalid_argument("Invalid padding");
            throw std::invalid_argument("Invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) +
                                        ", offset " + std::to_string(i) + ".");
        }
        // Old bits may fall off the top of acc: no more than the low 12 are still needed here.
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((acc >> bits) & 0xff));
        }
    }
    // Bits left over from the last symbol must be zero, or two texts would
    // decode to the same bytes.
    if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) {
        // "TQ==" leaves four zero bits and passes; "TR==" leaves 0001 and is refused at offset 1.
        size_t last = data_end - 1;
        throw std::invalid_argument("Invalid last symbol " + std::to_string(static_cast<unsigned char>(text[last])) +
                                    ", offset " + std::to_string(last) + ".");
    }
    return out;
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

}  // namespace velotide::encoding
