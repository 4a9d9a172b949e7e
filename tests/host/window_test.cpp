/*
 * Table-driven checks of small pure conversions: window bounds to and from JSON, the refusal of
 * links, hotkey labels, and whether an executable's path counts as a lasting place. Each test
 * feeds literal inputs to one function and compares the result, sharing no state with the others.
 * The bounds cases run as a parameterised suite, one test per row, while the other tables are
 * loops that go on after a mismatch and print the input that caused it.
 */
#include <gtest/gtest.h>

#include "quick_insert/hotkey.h"
#include "platform/install_place.h"
#include "webview/window.h"

using namespace velotide;

namespace {

TEST(Bounds, WrittenCompactInKeyOrder) {
    EXPECT_EQ(bounds_json({640, 200, 800, 1280}), R"({"x":640,"y":200,"width":800,"height":1280})");
    // Position is signed and size unsigned: the largest 32-bit width or height must be written as
    // 4294967295, not wrapped to -1.
    EXPECT_EQ(bounds_json({-1920, -5, 0, 4294967295u}), R"({"x":-1920,"y":-5,"width":0,"height":4294967295})");
}

struct BoundsCase {
    const char* text;
    bool valid;
    Bounds expected;
};

class BoundsParse : public ::testing::TestWithParam<BoundsCase> {};

TEST_P(BoundsParse, ReadsTheObjectOrTheArray) {
    auto b = parse_bounds(GetParam().text);
    // ASSERT ends the test on a mismatch. Rows marked invalid then find b empty, so their expected
    // bounds are never looked at.
    ASSERT_EQ(b.has_value(), GetParam().valid) << GetParam().text;
    if (b) {
        EXPECT_EQ(b->x, GetParam().expected.x);
        EXPECT_EQ(b->y, GetParam().expected.y);
        EXPECT_EQ(b->width, GetParam().expected.width);
        EXPECT_EQ(b->height, GetParam().expected.height);
    }
}

// Keys may come in any order and extra ones are ignored; an array must hold exactly four numbers,
// read as x, y, width, height. The limits are tested from both sides: x may be 2147483647 but not
// 2147483648, and width 4294967295 but not 4294967296. Fractions, quoted numbers and missing keys
// are refused, not rounded or defaulted.
INSTANTIATE_TEST_SUITE_P(
    Table, BoundsParse,
    ::testing::Values(BoundsCase{R"({"x":640,"y":200,"width":800,"height":1280})", true, {640, 200, 800, 1280}},
                      BoundsCase{R"({"height":4,"width":3,"y":2,"x":1,"extra":true})", true, {1, 2, 3, 4}},
                      BoundsCase{"[5, -6, 7, 8]", true, {5, -6, 7, 8}},
                      BoundsCase{R"({"x":-2147483648,"y":2147483647,"width":4294967295,"height":0})",
                                 true,
                                 {INT32_MIN, INT32_MAX, 4294967295u, 0}},
                      BoundsCase{R"({"x":1})", false, {}},
                      BoundsCase{R"({"x":2147483648,"y":0,"width":1,"height":1})", false, {}},
                      BoundsCase{R"({"x":0,"y":0,"width":-1,"height":1})", false, {}},
                      BoundsCase{R"({"x":0,"y":0,"width":4294967296,"height":1})", false, {}},
                      BoundsCase{R"({"x":0.5,"y":0,"width":1,"height":1})", false, {}},
                      BoundsCase{R"({"x":"0","y":0,"width":1,"height":1})", false, {}},
                      BoundsCase{"[1,2,3]", false, {}}, BoundsCase{"[1,2,3,4,5]", false, {}}, BoundsCase{"", false, {}},
                      BoundsCase{"not json", false, {}}, BoundsCase{"null", false, {}}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(OpenUrl, OnlyWebAndMailSchemesPassTheCheck) {
    for (const char* url : {"file:///etc/passwd", "ftp://example.com", "javascript:alert(1)", "", "https:/x",
                            "velotide://app/window.html", " https://example.com"})
        EXPECT_EQ(open_url_checked(url), "Only web and mail links open from here") << url;
}

TEST(HotkeyLabel, PcKeyNamesInFixedOrderThenTheKey) {
    // Whatever the input order, modifiers come out as Ctrl, Alt, Shift, Super, and a repeated one
    // appears once. With two keys the last wins, so "Cmd+KeyA+KeyB" gives "Super+B".
    const std::pair<const char*, const char*> cases[] = {
        {"Cmd+Shift+Digit2", "Shift+Super+2"},
        {"Cmd+Ctrl+Alt+Shift+BracketLeft", "Ctrl+Alt+Shift+Super+["},
        {"shift+CONTROL+option+command+KeyK", "Ctrl+Alt+Shift+Super+K"},
        {"Super+Space", "Super+Space"},
        {"Alt+F5", "Alt+F5"},
        {"Ctrl+Backslash", "Ctrl+\\"},
        {"Ctrl+Backquote", "Ctrl+`"},
        {"Cmd+Cmd+KeyDigit1", "Super+1"},
        {"Cmd+KeyA+KeyB", "Super+B"},
        {"Ctrl+ArrowUp", "Ctrl+ArrowUp"},
        {"Cmd+Comma", "Super+,"},
    };
    for (const auto& [text, label] : cases) EXPECT_EQ(hotkey_label(text), label) << text;
}

TEST(StablePlace, EveryStablePlaceButNotTransientOnes) {
    struct Case {
        const char* exe;
        const char* tmpdir;
        bool stable;
    };
    // TMPDIR has to match whole path components: with /home/u/tmp, a program in /home/u/tmpfoo is
    // still stable. A TMPDIR of "/" must not turn every path transient, and an empty path is never
    // stable.
    for (const Case& c : std::vector<Case>{
             {"/usr/bin/velotide", "", true},
             {"/opt/velotide/velotide", "", true},
             {"/home/u/.local/opt/velotide/velotide", "", true},
             {"/home/u/src/velotide/build/velotide", "", true},
             {"/home/u/Apps/velotide", "/home/u/tmp", true},
             {"/tmp/usr/bin/velotide", "", false},
             {"/tmp/.mount_VelotiXYZ/usr/bin/velotide", "", false},
             {"/var/tmp/velotide", "", false},
             {"/media/u/STICK/velotide", "", false},
             {"/run/media/u/STICK/velotide", "", false},
             {"/mnt/usb/velotide", "", false},
             {"/home/u/tmp/velotide", "/home/u/tmp", false},
             {"/home/u/tmpfoo/velotide", "/home/u/tmp", true},
             {"/usr/bin/velotide", "/", true},
             {"", "", false},
         }) {
        EXPECT_EQ(desktop::stable_place_path(c.exe, c.tmpdir), c.stable) << c.exe << " with TMPDIR " << c.tmpdir;
    }
}

}  // namespace
