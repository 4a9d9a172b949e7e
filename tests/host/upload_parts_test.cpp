// A request body that comes in parts: the headers that name a part, and the
// whole body put together only from parts that follow one another.
#include <gtest/gtest.h>

#include <stdexcept>

#include "webview/upload_parts.h"

namespace {

using namespace velotide;

// Pins down how an upload is named and joined. parse_upload_part reads an id and a range of the
// form start-end/total, with end exclusive, and gives nothing if either is malformed.
// UploadParts::add then collects the bytes per id and answers nullopt until the part that reaches
// the total, when it answers the whole body and forgets the upload. A part must start where the
// last one ended, repeat the same total and carry as many bytes as its range says; otherwise add
// throws std::invalid_argument.
UploadPart part(const std::string& id, size_t start, size_t end, size_t total) {
    return UploadPart{id, start, end, total};
}

TEST(UploadPartHeaders, ReadOnlyWellFormedParts) {
    struct Case {
        const char* id;
        const char* range;
        bool ok;
        size_t start, end, total;
    };
    // In refused rows the three numbers are fillers and are not compared. The refusals cover an
    // absent or empty id, one with a hyphen, one of 34 characters, a range that runs backwards or
    // past its total, and a number too big for 64 bits.
    const Case cases[] = {
        {"u1", "0-1048576/3000000", true, 0, 1048576, 3000000},
        {"u7", "2097152-3000000/3000000", true, 2097152, 3000000, 3000000},
        {"u2", "0-0/0", true, 0, 0, 0},
        {nullptr, "0-1/1", false, 0, 0, 0},
        {"u1", nullptr, false, 0, 0, 0},
        {"", "0-1/1", false, 0, 0, 0},
        {"u-1", "0-1/1", false, 0, 0, 0},
        {"u123456789012345678901234567890123", "0-1/1", false, 0, 0, 0},
        {"u1", "5-4/9", false, 0, 0, 0},
        {"u1", "0-10/9", false, 0, 0, 0},
        {"u1", "0-1", false, 0, 0, 0},
        {"u1", "-1-2/3", false, 0, 0, 0},
        {"u1", "0-1/2x", false, 0, 0, 0},
        {"u1", " 0-1/2", false, 0, 0, 0},
        {"u1", "0-99999999999999999999999/1", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        auto got = parse_upload_part(c.id, c.range);
        const std::string label = std::string(c.id ? c.id : "(none)") + " " + (c.range ? c.range : "(none)");
        ASSERT_EQ(got.has_value(), c.ok) << label;
        if (!c.ok) continue;
        EXPECT_EQ(got->id, c.id) << label;
        EXPECT_EQ(got->start, c.start) << label;
        EXPECT_EQ(got->end, c.end) << label;
        EXPECT_EQ(got->total, c.total) << label;
    }
}

TEST(UploadParts, PartsInOrderMakeTheWholeBodyOnceTheLastComes) {
    UploadParts parts(100);
    EXPECT_EQ(parts.add(part("a", 0, 4, 10), "abcd"), std::nullopt);
    // Another upload meanwhile keeps to itself.
    EXPECT_EQ(parts.add(part("b", 0, 2, 3), "xy"), std::nullopt);
    EXPECT_EQ(parts.add(part("a", 4, 8, 10), "efgh"), std::nullopt);
    EXPECT_EQ(parts.add(part("a", 8, 10, 10), "ij"), "abcdefghij");
    EXPECT_EQ(parts.add(part("b", 2, 3, 3), "z"), "xyz");
    EXPECT_EQ(parts.pending(), 0u);
    // A body in one part, and an empty one.
    EXPECT_EQ(parts.add(part("c", 0, 3, 3), "one"), "one");
    // Start, end and total are equal at once, so the upload is complete; the answer is an empty
    // body, which is not the same as nullopt.
    EXPECT_EQ(parts.add(part("d", 0, 0, 0), ""), "");
    EXPECT_EQ(parts.pending(), 0u);
}

TEST(UploadParts, RefusesPartsThatDoNotFollowAndDropsTheirUpload) {
    struct Case {
        const char* name;
        UploadPart bad;
        std::string bytes;
    };
    // Upload "a" stands at 4 of 10 when each row comes. Starting at 5 leaves a gap, starting at 2
    // overlaps, and "efg" is three bytes for the two of 4-6.
    const Case cases[] = {
        {"a gap", part("a", 5, 8, 10), "fgh"},
        {"a part again", part("a", 0 + 2, 4, 10), "cd"},
        {"another total", part("a", 4, 6, 12), "ef"},
        {"a size that is not its range's", part("a", 4, 6, 10), "efg"},
        {"a part of no started upload", part("zz", 4, 6, 10), "ef"},
    };
    for (const Case& c : cases) {
        UploadParts parts(100);
        ASSERT_EQ(parts.add(part("a", 0, 4, 10), "abcd"), std::nullopt) << c.name;
        EXPECT_THROW(parts.add(c.bad, c.bytes), std::invalid_argument) << c.name;
        if (c.bad.id == "a") {
            EXPECT_EQ(parts.pending(), 0u) << c.name;
            // What came before is gone: the rest alone makes nothing.
            EXPECT_THROW(parts.add(part("a", 4, 10, 10), "efghij"), std::invalid_argument) << c.name;
        } else {
            // An unknown id harms no one else: "a" is still waiting for its rest.
            EXPECT_EQ(parts.pending(), 1u) << c.name;
        }
    }
}

TEST(UploadParts, RefusesABodyOverTheLimitAndKeepsFewUnfinishedUploads) {
    UploadParts parts(10, 2);
    // The total of 11 is over the limit of 10, so the first part is refused although it brings
    // just 4 bytes.
    EXPECT_THROW(parts.add(part("big", 0, 4, 11), "abcd"), std::invalid_argument);
    EXPECT_EQ(parts.pending(), 0u);
    ASSERT_EQ(parts.add(part("a", 0, 1, 2), "a"), std::nullopt);
    ASSERT_EQ(parts.add(part("b", 0, 1, 2), "b"), std::nullopt);
    // A third unfinished upload makes the oldest go.
    ASSERT_EQ(parts.add(part("c", 0, 1, 2), "c"), std::nullopt);
    EXPECT_EQ(parts.pending(), 2u);
    // "a" was dropped, so its second part has no upload to follow. The refusal leaves "b" and "c"
    // able to finish.
    EXPECT_THROW(parts.add(part("a", 1, 2, 2), "A"), std::invalid_argument);
    EXPECT_EQ(parts.add(part("b", 1, 2, 2), "B"), "bB");
    EXPECT_EQ(parts.add(part("c", 1, 2, 2), "C"), "cC");
    // Starting an upload again under its name begins it afresh.
    ASSERT_EQ(parts.add(part("d", 0, 1, 3), "x"), std::nullopt);
    ASSERT_EQ(parts.add(part("d", 0, 1, 3), "d"), std::nullopt);
    // "def" and not "xef": the second part from 0 replaced the first one's byte.
    EXPECT_EQ(parts.add(part("d", 1, 3, 3), "ef"), "def");
}

}  // namespace
