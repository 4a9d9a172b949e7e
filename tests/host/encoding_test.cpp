/*
 * Checks the Base64 and hex helpers against fixed text. The parameter table covers decoding alone,
 * with accepted and refused input in one list; the tests after it cover the error message,
 * encoding with the way back, and hex output.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/encoding.h"

using namespace velotide;

namespace {

struct DecodeCase {
    const char* text;
    const char* bytes;  // null: refused
};

class Base64 : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Base64, DecodesOnlyCanonicalStandardText) {
    const auto& c = GetParam();
    if (c.bytes) {
        // The expected value is a C string here, so a row cannot hold a NUL byte. The round trip
        // below uses sized strings for that.
        EXPECT_EQ(encoding::base64_decode(c.text), c.bytes);
    } else {
        EXPECT_THROW(encoding::base64_decode(c.text), std::invalid_argument);
    }
}

// In "Zh==" the second symbol is 33, binary 100001, and its low four bits belong to no byte. Only
// "Zg==", with 32 or 100000, is the canonical text for "f".
INSTANTIATE_TEST_SUITE_P(Table, Base64,
                         ::testing::Values(DecodeCase{"", ""}, DecodeCase{"Zg==", "f"}, DecodeCase{"Zm8=", "fo"},
                                           DecodeCase{"Zm9v", "foo"}, DecodeCase{"Zm9vYmFy", "foobar"},
                                           DecodeCase{"+/+/", "\xfb\xff\xbf"},
                                           DecodeCase{"Zg", nullptr},      // padding missing
                                           DecodeCase{"Zm8", nullptr},     // padding missing
                                           DecodeCase{"Zh==", nullptr},    // non-zero trailing bits
                                           DecodeCase{"Zg=a", nullptr},    // padding inside
                                           DecodeCase{"-_-_", nullptr},    // URL alphabet
                                           DecodeCase{"Zm9v\n", nullptr},  // line break
                                           DecodeCase{"Z===", nullptr}));

TEST(Base64, SaysWhereTheTextIsWrong) {
    try {
        encoding::base64_decode("Zm!v");
        FAIL();
    } catch (const std::invalid_argument& e) {
        // The message gives the symbol as its character code, 33 for '!', and counts the offset
        // from zero.
        EXPECT_STREQ(e.what(), "Invalid symbol 33, offset 2.");
    }
}

TEST(Base64, EncodesWithPaddingAndDecodesBack) {
    struct Case {
        std::string bytes, text;
    };
    // The last row starts with a NUL and so needs its length. Its bits 000000 000000 000111 111111
    // give A, A, H and /.
    for (const auto& c : std::vector<Case>{{"", ""},
                                           {"f", "Zg=="},
                                           {"fo", "Zm8="},
                                           {"foo", "Zm9v"},
                                           {"foobar", "Zm9vYmFy"},
                                           {"\xfb\xff\xbf", "+/+/"},
                                           {std::string("\0\x01\xff", 3), "AAH/"}}) {
        EXPECT_EQ(encoding::base64_encode(c.bytes), c.text);
        EXPECT_EQ(encoding::base64_decode(c.text), c.bytes);
    }
}

TEST(Hex, LowerCaseTwoDigitsAByte) {
    EXPECT_EQ(encoding::hex_encode(""), "");
    // The length 4 keeps the leading NUL, and the bytes 00 and 0f show that leading zero digits
    // are not dropped.
    EXPECT_EQ(encoding::hex_encode(std::string("\0\x0f\xa0\xff", 4)), "000fa0ff");
}

}  // namespace
