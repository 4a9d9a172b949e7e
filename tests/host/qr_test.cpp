// QR detection: the module's "detect_qr" on pictures drawn here, the
// host's request for it, and the pieces of the screen scan that need no
// display.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <regex>

#include "commands/commands.h"
#include "device_key/qr.h"
#include "devicekey.h"
#include "platform/x11/screen.h"
#include "platform/desktop.h"
#include "qr_images.h"
#include "scan/scan.h"
#include "core/state.h"
#include "test_util.h"

namespace {

using namespace velotide;
using namespace velotide::testing;
using json = nlohmann::json;  // the module's own, unordered

// Sends one request through the module's C interface. The reply buffer belongs to the module and
// has a length but no promised terminator, so it is copied by length and then handed back to
// devicekey_free, not to free.
json module_call(const json& request) {
    std::string text = request.dump();
    uint8_t* reply = nullptr;
    intptr_t len = 0;
    devicekey_call(reinterpret_cast<const uint8_t*>(text.data()), static_cast<intptr_t>(text.size()), &reply, &len);
    std::string out(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return json::parse(out);
}

const std::string kA = "otpauth://totp/Example:alice@example.com?secret=JBFHX9CSUMMI2IFV&issuer=Example";
const std::string kB = "otpauth://totp/Other:bob?secret=GEZDGNBVGY3TQOJQ&digits=8";
// The literal is split because a hex escape takes in every hex digit that follows: without the
// break, the c of "cher" would be read as part of \xbc.
const std::string kUtf8 =
    "otpauth://totp/B\xc3\xbc"
    "cher:J\xc3\xbcrgen\xe2\x82\xac?secret=JBFHX9CSUMMI2IFV";

// Writes `p` as `name` in `dir` and drops it.
std::string file(const std::string& dir, const std::string& name, GdkPixbuf* p, const char* type = "png") {
    // The caller gives up its reference to the picture here and must not use it afterwards. That
    // lets a freshly drawn symbol be passed straight in.
    std::string path = dir + "/" + name;
    save(p, path, type);
    g_object_unref(p);
    return path;
}

std::string one_code(const std::string& dir, const std::string& name, const std::string& text, int module = 4) {
    return file(dir, name, symbol(text, module));
}

// A screenshot-like picture with two codes far apart.
std::string two_codes(const std::string& dir, const std::string& name) {
    // Each symbol brings its own white quiet zone, so both codes keep the margin a reader needs
    // although the screen around them is grey. Their pixels are copied onto it, so the two pieces
    // can be released before the picture is saved.
    GdkPixbuf* screen = blank(1280, 800, 0xe8e8e8ff);
    GdkPixbuf* a = symbol(kA, 4);
    GdkPixbuf* b = symbol(kB, 5);
    place(a, screen, 40, 60);
    place(b, screen, 760, 300);
    g_object_unref(a);
    g_object_unref(b);
    return file(dir, name, screen);
}

struct QrCase {
    std::string name;
    // The request's "paths" for files made in the folder; null leaves the key out.
    std::function<json(const std::string& dir)> paths;
    std::vector<std::string> payloads;
    // Set for pictures with two codes, whose order within one picture is left open. The order of
    // the files still counts in the other cases.
    bool any_order = false;
};
void PrintTo(const QrCase& c, std::ostream* os) { *os << c.name; }

class DetectQr : public ::testing::TestWithParam<QrCase> {};

TEST_P(DetectQr, AnswersTheDistinctTextsInOrder) {
    const auto& c = GetParam();
    TempDir dir;
    json request = {{"op", "detect_qr"}};
    json paths = c.paths(dir.path());
    // A null from the case stands for a request without the key, which is different from sending
    // an empty array.
    if (!paths.is_null()) request["paths"] = paths;
    json reply = module_call(request);
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    // Just "ok" and "payloads": nothing is reported about files that could not be read.
    EXPECT_EQ(reply.size(), 2u) << reply.dump();
    ASSERT_TRUE(reply["payloads"].is_array()) << reply.dump();
    auto got = reply["payloads"].get<std::vector<std::string>>();
    auto want = c.payloads;
    // Both sides are sorted, so the comparison still notices a missing, extra or repeated text.
    if (c.any_order) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
    }
    EXPECT_EQ(got, want);
}

// Each case draws its pictures only when its test runs, in that test's own folder. Braces around
// the paths make a JSON array, also when there is just one path.
INSTANTIATE_TEST_SUITE_P(
    Module, DetectQr,
    ::testing::Values(
        QrCase{"no_paths_key", [](auto&) { return json(nullptr); }, {}},
        QrCase{"empty_paths", [](auto&) { return json::array(); }, {}},
        QrCase{"one_code", [](auto& d) { return json{one_code(d, "a.png", kA)}; }, {kA}},
        QrCase{"two_codes_in_one_picture", [](auto& d) { return json{two_codes(d, "s.png")}; }, {kA, kB}, true},
        QrCase{"unreadable_files_are_passed_over",
               [](auto& d) {
                   // The text file, the empty file, the folder and the missing path all come
                   // before the good picture, so giving up at any of them would lose both codes.
                   write_text(d + "/notes.png", "not a picture");
                   write_text(d + "/empty.png", "");
                   std::filesystem::create_directory(d + "/folder.png");
                   return json{d + "/missing.png", d + "/notes.png", d + "/empty.png", d + "/folder.png",
                               two_codes(d, "s.png")};
               },
               {kA, kB},
               true},
        QrCase{"same_code_on_two_pictures_once",
               [](auto& d) {
                   // The same text at 4 and at 6 pixels per module makes two different files, so
                   // repeats have to be recognised by the decoded text.
                   return json{one_code(d, "0.png", kA), one_code(d, "1.png", kA, 6)};
               },
               {kA}},
        QrCase{"files_in_order",
               [](auto& d) {
                   // The first file holds the text that sorts last, so an answer in alphabetical
                   // order would fail here.
                   return json{one_code(d, "0.png", kB), one_code(d, "1.png", kA)};
               },
               {kB, kA}},
        QrCase{"no_code", [](auto& d) { return json{file(d, "plain.png", blank(800, 600))}; }, {}},
        QrCase{"tiny_picture", [](auto& d) { return json{file(d, "dot.png", blank(1, 1))}; }, {}},
        QrCase{"small_modules", [](auto& d) { return json{one_code(d, "a.png", kA, 2)}; }, {kA}},
        QrCase{"large_modules", [](auto& d) { return json{one_code(d, "a.png", kA, 24)}; }, {kA}},
        QrCase{"turned_a_quarter",
               [](auto& d) {
                   GdkPixbuf* s = symbol(kA, 4);
                   GdkPixbuf* t = gdk_pixbuf_rotate_simple(s, GDK_PIXBUF_ROTATE_CLOCKWISE);
                   g_object_unref(s);
                   return json{file(d, "a.png", t)};
               },
               {kA}},
        QrCase{"turned_thirty_degrees",
               [](auto& d) {
                   GdkPixbuf* s = symbol(kA, 5);
                   // The turned copy is a new, larger picture with white corners, and the source
                   // is still owned here and released separately.
                   GdkPixbuf* t = turned(s, 30);
                   g_object_unref(s);
                   return json{file(d, "a.png", t)};
               },
               {kA}},
        QrCase{"corner_of_a_large_screen",
               [](auto& d) {
                   // The symbol sits flush in the bottom right corner, so only its own quiet zone
                   // of 4 modules, 12 pixels, separates the code from the edge. At 3 pixels per
                   // module on a 3840 x 2160 picture, it is also easily lost if the picture is
                   // shrunk too far.
                   GdkPixbuf* screen = blank(3840, 2160, 0x303030ff);
                   GdkPixbuf* s = symbol(kB, 3);
                   place(s, screen, 3840 - gdk_pixbuf_get_width(s), 2160 - gdk_pixbuf_get_height(s));
                   g_object_unref(s);
                   return json{file(d, "big.png", screen)};
               },
               {kB}},
        QrCase{"utf8_text", [](auto& d) { return json{one_code(d, "u.png", kUtf8)}; }, {kUtf8}},
        QrCase{"dark_code_on_transparent_ground",
               [](auto& d) {
                   // Ink and ground are both black and differ only in alpha. A reader that simply
                   // dropped the alpha channel would see an all-black square, so transparent parts
                   // have to count as light.
                   return json{file(d, "t.png", symbol(kA, 4, ZXing::BarcodeFormat::QRCode, 0x000000ff, 0x00000000))};
               },
               {kA}},
        QrCase{"jpeg_picture",
               [](auto& d) {
                   GdkPixbuf* s = symbol(kA, 6);
                   // JPEG stores no alpha, so a three-channel copy is saved. The copy is a second
                   // picture: the source is released here, the copy by file().
                   GdkPixbuf* flat = opaque(s);
                   g_object_unref(s);
                   return json{file(d, "a.jpg", flat, "jpeg")};
               },
               {kA}},
        QrCase{"qr_codes_only",
               [](auto& d) {
                   // A Data Matrix symbol with a different text stands beside the QR code. Its
                   // text must not turn up in the answer.
                   GdkPixbuf* screen = blank(900, 500);
                   GdkPixbuf* matrix = symbol(kB, 6, ZXing::BarcodeFormat::DataMatrix);
                   GdkPixbuf* qr = symbol(kA, 4);
                   place(matrix, screen, 20, 20);
                   place(qr, screen, 450, 20);
                   g_object_unref(matrix);
                   g_object_unref(qr);
                   return json{file(d, "mixed.png", screen)};
               },
               {kA}}),
    [](const auto& info) { return info.param.name; });

struct RequestCase {
    std::string name;
    json request;
    json reply;               // whole, unless message_has is set
    std::string message_has;  // decoder texts: a part of the message
};
void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

class DetectQrRequest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(DetectQrRequest, Replies) {
    const auto& c = GetParam();
    json r = module_call(c.request);
    // With no message part given, the whole reply has to be equal. Otherwise only "ok", the code
    // and a piece of the message are compared, since the rest of the wording comes from the JSON
    // decoder.
    if (c.message_has.empty()) {
        EXPECT_EQ(r, c.reply) << r.dump();
        return;
    }
    EXPECT_EQ(r["ok"], false) << r.dump();
    // The case is const, and reading a missing key of a const JSON object is undefined, so every
    // case with message_has must carry a "code" in its reply.
    EXPECT_EQ(r["code"], c.reply["code"]);
    EXPECT_NE(r.value("message", "").find(c.message_has), std::string::npos) << r.dump();
}

// A null counts as no paths and unknown keys do no harm, but a value of the wrong type fails with
// a message naming "paths". One wrong element is enough: the 2 after "a.png" fails the whole
// request.
INSTANTIATE_TEST_SUITE_P(
    Module, DetectQrRequest,
    ::testing::Values(
        RequestCase{"null_paths_read_as_absent",
                    {{"op", "detect_qr"}, {"paths", nullptr}},
                    {{"ok", true}, {"payloads", json::array()}},
                    ""},
        RequestCase{
            "unknown_keys_ignored",
            {{"op", "detect_qr"}, {"paths", json::array()}, {"images", {"a.png"}}, {"cursor", true}, {"maxSize", 10}},
            {{"ok", true}, {"payloads", json::array()}},
            ""},
        RequestCase{"paths_not_an_array", {{"op", "detect_qr"}, {"paths", "a.png"}}, {{"code", "failed"}}, "paths"},
        RequestCase{"paths_not_strings", {{"op", "detect_qr"}, {"paths", {"a.png", 2}}}, {{"code", "failed"}}, "paths"},
        RequestCase{"name_is_case_sensitive",
                    {{"op", "detect_QR"}},
                    {{"ok", false}, {"code", "bad_request"}, {"message", "unknown op detect_QR"}},
                    ""}),
    [](const auto& info) { return info.param.name; });

// ---- the host's request ----

struct StandIn {
    // The module entry is a pair of plain function pointers with no room for context, so the
    // canned reply and the recorded request are static. A test sets the reply before the call and
    // reads the request after it.
    static inline std::string reply, last_request;
    static void call(const uint8_t* req, intptr_t len, uint8_t** out, intptr_t* out_len) {
        last_request.assign(reinterpret_cast<const char*>(req), static_cast<size_t>(len));
        *out = static_cast<uint8_t*>(std::malloc(reply.size() + 1));
        // The reply goes out by length, without a terminator. The extra byte allocated above keeps
        // an empty reply from asking malloc for zero bytes, which may return null.
        std::memcpy(*out, reply.data(), reply.size());
        *out_len = static_cast<intptr_t>(reply.size());
    }
    // Pairs with the malloc in call: the buffer has to be released by the same side that allocated
    // it.
    static void free(uint8_t* p) { std::free(p); }
};

struct HostCase {
    std::string name;
    std::string reply;
    std::vector<std::string> texts;
    std::string code, message;  // empty code: success
};
void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

class HostDetectQr : public ::testing::TestWithParam<HostCase> {
protected:
    // The entry is shared by the whole process. The previous one is kept and put back in TearDown,
    // which runs even after a failed ASSERT, so later tests don't reach the canned replies.
    void SetUp() override { previous_ = device::set_module_entry({StandIn::call, StandIn::free}); }
    void TearDown() override { device::set_module_entry(previous_); }

private:
    device::ModuleEntry previous_{};
};

TEST_P(HostDetectQr, SendsThePathsAndReadsThePayloads) {
    const auto& c = GetParam();
    StandIn::reply = c.reply;
    std::vector<std::string> texts;
    std::optional<device::Failure> failure;
    // The failure is caught and kept instead of ending the test, so the request below is checked
    // for successes and failures alike.
    try {
        texts = device::detect_qr({"/tmp/a.png", "/tmp/b.png"});
    } catch (const device::Failure& f) {
        failure = f;
    }
    // Compared as exact text, which fixes the order of the keys and the compact form as well as
    // the values.
    EXPECT_EQ(StandIn::last_request, R"({"op":"detect_qr","paths":["/tmp/a.png","/tmp/b.png"]})");
    if (c.code.empty()) {
        // The message is read only if the assertion fails, that is, when there is a failure to
        // read it from.
        EXPECT_FALSE(failure) << failure->message;
        EXPECT_EQ(texts, c.texts);
    } else {
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->code, c.code);
        EXPECT_EQ(failure->message, c.message);
    }
}

// A failure from the module reaches the caller with its code and message unchanged. A success
// without "payloads" is not taken for an empty result: the host turns it into a failure of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Host, HostDetectQr,
    ::testing::Values(
        HostCase{"texts", R"({"ok":true,"payloads":["a","b"]})", {"a", "b"}, "", ""},
        HostCase{"none", R"({"payloads":[],"ok":true})", {}, "", ""},
        HostCase{"failure_as_it_comes",
                 R"({"ok":false,"code":"unavailable","message":"no reader"})",
                 {},
                 "unavailable",
                 "no reader"},
        HostCase{"no_payloads_is_a_failure", R"({"ok":true})", {}, "failed", "detect_qr answered no payloads"}),
    [](const auto& info) { return info.param.name; });

// ---- pieces of the screen scan ----

struct PointCase {
    int x, y, number;
};

TEST(DisplayUnderPointer, FirstDisplayHoldingThePointElseTheFirst) {
    // Numbers start at 1, and the third display lies left of the origin. Left and top edges belong
    // to a display, right and bottom edges don't: x = 1919 is on the first, 1920 on the second,
    // and 1920 + 1280 = 3200 is on none, so it falls back to 1.
    const std::vector<x11::DisplayRect> displays = {{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}, {-1280, 0, 1280, 1024}};
    for (const auto& c : std::vector<PointCase>{{0, 0, 1},
                                                {1919, 1079, 1},
                                                {1920, 0, 2},
                                                {3199, 1023, 2},
                                                {3200, 0, 1},
                                                {1920, 1024, 1},
                                                {-1, 500, 3},
                                                {-1280, 0, 3},
                                                {-1281, 0, 1},
                                                {500, -1, 1}})
        EXPECT_EQ(x11::display_number_at(displays, c.x, c.y), c.number) << c.x << "," << c.y;
    // Overlapping displays: the first one listed.
    EXPECT_EQ(x11::display_number_at({{0, 0, 100, 100}, {0, 0, 200, 200}}, 50, 50), 1);
    // With no displays at all the answer is still 1, so callers can't take the number as proof
    // that a display exists.
    EXPECT_EQ(x11::display_number_at({}, 5, 5), 1);
}

struct FitCase {
    int w, h, max, fw, fh;
};

TEST(FitWithin, LongerSideAtMostTheLimitAspectKept) {
    // The longer side becomes the limit and the other follows: 2880 * 2400 / 5120 = 1350. A
    // picture that already fits is not enlarged. 1 x 5000 would shrink to a width of 0.48, which
    // is raised to 1 so that no side vanishes.
    for (const auto& c : std::vector<FitCase>{{5120, 2880, 2400, 2400, 1350},
                                              {2880, 5120, 2400, 1350, 2400},
                                              {3000, 1200, 2400, 2400, 960},
                                              {2400, 1000, 2400, 2400, 1000},
                                              {1280, 1024, 2400, 1280, 1024},
                                              {2401, 2401, 2400, 2400, 2400},
                                              {1, 5000, 2400, 1, 2400},
                                              {3840, 1, 2400, 2400, 1}})
        EXPECT_EQ(x11::fit_within(c.w, c.h, c.max), std::make_pair(c.fw, c.fh)) << c.w << "x" << c.h;
}

TEST(TempfileDir, PrivateFreshFolderUnderTmpdir) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().c_str());
    std::string a = tempfile_dir();
    std::string b = tempfile_dir();
    EXPECT_NE(a, b);
    // The process id keeps the folders of two running processes apart, and the number after it
    // tells apart those made by one process.
    const std::regex name("velotide-scan-" + std::to_string(::getpid()) + "-[0-9]+");
    for (const auto& p : {a, b}) {
        EXPECT_EQ(std::filesystem::path(p).parent_path(), std::filesystem::path(tmp.path()));
        EXPECT_TRUE(std::regex_match(std::filesystem::path(p).filename().string(), name)) << p;
        EXPECT_TRUE(std::filesystem::is_directory(p));
        EXPECT_EQ(mode_of(p), 0700u);
    }
}

TEST(TempfileDir, MissingTemporaryFolderIsAFailure) {
    TempDir tmp;
    ScopedEnv env("TMPDIR", (tmp.path() + "/gone").c_str());
    try {
        tempfile_dir();
        // Reached only if no exception came. The failure must be a device::Failure; another type
        // would escape the handler and fail the test.
        FAIL() << "a folder was made";
    } catch (const device::Failure& f) {
        EXPECT_EQ(f.code, "failed");
        EXPECT_FALSE(f.message.empty());
    }
    // The missing folder is not created on the way either.
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// Turns the resolver's callback into a plain return value. The promise is captured by reference
// and lives on this stack, so the function has to wait in get() until the answer is in. A command
// must answer exactly once: with no answer this waits for ever, and a second set_value would
// throw.
Reply run_command(App& app, const std::string& name, const velotide::json& args) {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatch(app, Invocation{name, args, Resolver([&p](const Reply& r) { p.set_value(r); })}, {});
    return f.get();
}

std::string base64_of_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The extra parentheses around the first iterator keep this line from being read as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
    std::string out = b64;
    g_free(b64);
    return out;
}

// A 4000 x 3000 picture of `ground` with one code far from its corner.
std::string big_picture(const std::string& dir, const std::string& name, const std::string& text, int module,
                        uint32_t ink, uint32_t ground) {
    GdkPixbuf* picture = blank(4000, 3000, ground);
    // The ink's alpha is forced to opaque, so 0x20202000 is drawn as 0x202020ff. The paper is the
    // picture's own ground, so no frame around the code gives its place away.
    GdkPixbuf* code = symbol(text, module, ZXing::BarcodeFormat::QRCode, ink | 0xff, ground);
    place(code, picture, 2600, 1900);
    g_object_unref(code);
    return file(dir, name, picture);
}

// The page's pictures are read by the host: their bytes come in the
// command, and nothing is written to the temporary folder.
TEST(PictureCommand, AnswersTheCodesOfThePictureItWasGiven) {
    TempDir dir, tmp;
    // The command's temporary folder is kept apart from the one holding the test pictures, so the
    // check at the end sees only what the command itself might have written.
    ScopedEnv env("TMPDIR", tmp.path().c_str());
    App app;
    struct Case {
        std::string name, path;
        // Spelled out in full, because plain json means the module's type in this file and the
        // host's commands use their own.
        velotide::json answer;
    };
    // Here the two codes are expected in a fixed order, unlike in the module's table. In the first
    // large picture a module is 2 pixels wide and would be a single pixel at half size; in the
    // second it is 6 and keeps 3.
    const std::vector<Case> cases = {
        {"one code", one_code(dir.path(), "a.png", kA), velotide::json({kA})},
        {"two codes", two_codes(dir.path(), "two.png"), velotide::json({kA, kB})},
        {"a light code on dark ground",
         file(dir.path(), "neg.png", symbol(kB, 4, ZXing::BarcodeFormat::QRCode, 0xffffffff, 0x202020ff)),
         velotide::json({kB})},
        {"a JPEG", file(dir.path(), "a.jpg", symbol(kA, 6), "jpeg"), velotide::json({kA})},
        {"no code", file(dir.path(), "blank.png", blank(300, 200)), velotide::json::array()},
        // Read at half size first; one too small for that is read whole.
        {"a small code in a 12-megapixel picture", big_picture(dir.path(), "big.png", kA, 2, 0x20202000u, 0xf0f0f0ffu),
         velotide::json({kA})},
        {"a light code on dark ground in a 12-megapixel picture",
         big_picture(dir.path(), "big-neg.png", kB, 6, 0xf8f8f8ffu, 0x303030ffu), velotide::json({kB})},
    };
    for (const Case& c : cases) {
        Reply r = run_command(app, "detect_qr_image", {{"data", base64_of_file(c.path)}});
        EXPECT_TRUE(r.ok) << c.name << " " << r.value.dump();
        EXPECT_EQ(r.value, c.answer) << c.name;
    }
    // Both texts are valid base64 and get as far as the picture decoder, which refuses them. Zero
    // bytes are treated as a bad picture, not as a missing argument.
    for (const std::string& text : {std::string("{\"not\": \"a picture\"}"), std::string()}) {
        gchar* b64 = g_base64_encode(reinterpret_cast<const guchar*>(text.data()), text.size());
        Reply r = run_command(app, "detect_qr_image", {{"data", b64}});
        g_free(b64);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value["code"], "not_image") << r.value.dump();
    }
    // This one already fails at the base64 step, so it is the request that is blamed and not the
    // picture.
    Reply bad = run_command(app, "detect_qr_image", {{"data", "not base64!"}});
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.value["code"], "bad_request") << bad.value.dump();
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

// Without a display nothing can be captured: the first refusal asks, every
// later one points at the settings. Nothing is captured or made.
TEST(ScreenPermission, AskedOnceThenRestart) {
    // Everything below expects a refusal. With permission granted the commands would really
    // capture the screen, so the test stops here instead.
    ASSERT_FALSE(desktop::platform().permissions->screen_capture_allowed()) << "these tests run without a display";
    TempDir tmp;
    ScopedEnv env("TMPDIR", tmp.path().c_str());
    for (const char* first : {"scan_screen", "capture_screen_png"}) {
        App app;
        // Every round gets a new App with its own Asked, or the second round would start with the
        // question already put.
        app.manage(std::make_shared<Asked>());
        auto run = [&app](const std::string& name) {
            std::promise<Reply> p;
            auto f = p.get_future();
            dispatch(app,
                     Invocation{name, velotide::json::object(), Resolver([&p](const Reply& r) { p.set_value(r); })},
                     {});
            return f.get();
        };
        // The two commands report the same refusal in different shapes: scan_screen answers an
        // object with a code and a message, capture_screen_png the bare text key.
        auto expect = [](const Reply& r, const std::string& name, const std::string& key) {
            EXPECT_FALSE(r.ok);
            if (name == "scan_screen") EXPECT_EQ(r.value.dump(), R"({"code":"permission","message":")" + key + "\"}");
            else EXPECT_EQ(r.value, key);
        };
        // The second call uses the other command, which shows that both share one flag: a question
        // put by either counts for both.
        std::string second = std::string(first) == "scan_screen" ? "capture_screen_png" : "scan_screen";
        expect(run(first), first, "desktop.ui.screen.ask");
        expect(run(second), second, "desktop.ui.screen.restart");
        expect(run(first), first, "desktop.ui.screen.restart");
        EXPECT_TRUE(app.state<Asked>().asked.get());
    }
    // The refusal comes before any temporary folder for pictures is made.
    EXPECT_TRUE(names_in(tmp.path()).empty());
}

}  // namespace
