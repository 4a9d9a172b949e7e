// The native module's entry from both ends, with stand-in modules where a
// failing one is needed, and the desktop commands around it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include "webview/bridge.h"
#include "build_settings.h"
#include "commands/commands.h"
#include "device_key/device.h"
#include "devicekey.h"
#include "platform/autostart.h"
#include "platform/desktop.h"
#include "platform/open.h"
#include "platform/fake/fake_platform.h"
#include "ops.h"
#include "core/state.h"
#include "device_key/device_key.h"
#include "test_util.h"

namespace {

using namespace velotide;
using json = nlohmann::json;  // the module's own, unordered

// Sends raw text through the module's C entry and parses what comes back. The request goes as
// pointer and length, so the empty request in the table is simply a length of 0. The reply buffer
// belongs to the module: its bytes are copied into a string first, then handed back through
// devicekey_free.
json module_call(const std::string& request) {
    uint8_t* reply = nullptr;
    intptr_t len = -1;
    devicekey_call(reinterpret_cast<const uint8_t*>(request.data()), static_cast<intptr_t>(request.size()), &reply,
                   &len);
    EXPECT_NE(reply, nullptr);
    std::string text(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return json::parse(text);
}

// One row of the table of replies. A row works in one of two ways: with message_has empty the
// reply must equal the given JSON exactly, otherwise reply supplies just the expected code and
// message_has a fragment to look for.
struct ModuleCase {
    std::string name;
    std::string request;
    json reply;               // compared whole when message is not checked loosely
    std::string message_has;  // for decoder texts: a part of the message
};
// GoogleTest finds this by argument-dependent lookup, so a failing row is reported by its name and
// not as a dump of the object's bytes.
void PrintTo(const ModuleCase& c, std::ostream* os) { *os << c.name; }

class ModuleTable : public ::testing::TestWithParam<ModuleCase> {};

TEST_P(ModuleTable, Replies) {
    const auto& c = GetParam();
    json r = module_call(c.request);
    // Replies the module words itself are compared whole, which also catches an extra or missing
    // field. Texts that come from the JSON decoder are matched by a fragment, so a different
    // wording of the rest does not break the test.
    if (c.message_has.empty()) {
        EXPECT_EQ(r, c.reply) << r.dump();
    } else {
        EXPECT_EQ(r["ok"], false) << r.dump();
        EXPECT_EQ(r["code"], c.reply["code"]) << r.dump();
        // Must stop the test here: reading a message that is not a string with get would throw and
        // hide the row's real result.
        ASSERT_TRUE(r["message"].is_string());
        EXPECT_NE(r["message"].get<std::string>().find(c.message_has), std::string::npos) << r.dump();
        // The three fields are ok, code and message; a failure carries nothing else.
        EXPECT_EQ(r.size(), 3u) << r.dump();
    }
}

// The rows show that the fields are decoded before the op acts: a cancel with a rect whose height
// is the string "4" fails, although cancel has no use for a rect. Unknown keys are skipped, even
// Title beside the known title, and null counts as absent. An unknown op gives bad_request, while
// undecodable input gives failed.
INSTANTIATE_TEST_SUITE_P(
    Entry, ModuleTable,
    ::testing::Values(
        ModuleCase{"unknown_op_is_case_sensitive",
                   R"({"op":"Alert"})",
                   {{"ok", false}, {"code", "bad_request"}, {"message", "unknown op Alert"}},
                   ""},
        ModuleCase{"unknown_op",
                   R"({"op":"nope","title":"x"})",
                   {{"ok", false}, {"code", "bad_request"}, {"message", "unknown op nope"}},
                   ""},
        ModuleCase{"rect_missing_height",
                   R"({"op":"move_glyph","rect":{"x":1,"y":2,"width":3}})",
                   {{"code", "failed"}},
                   "height"},
        ModuleCase{"rect_field_not_a_number",
                   R"({"op":"cancel","rect":{"x":1,"y":2,"width":3,"height":"4"}})",
                   {{"code", "failed"}},
                   "rect.height"},
        ModuleCase{"cancel_with_nothing_pending", R"({"op":"cancel"})", {{"ok", true}}, ""},
        ModuleCase{
            "unknown_keys_ignored", R"({"zzz":[1,2],"op":"cancel","Title":5,"extra":{"a":null}})", {{"ok", true}}, ""},
        ModuleCase{"null_reads_as_absent", R"({"op":"cancel","rect":null,"buttons":null})", {{"ok", true}}, ""},
        ModuleCase{"wrong_type_fails", R"({"op":"cancel","presence":"yes"})", {{"code", "failed"}}, "presence"},
        ModuleCase{"window_must_be_unsigned", R"({"op":"cancel","window":-1})", {{"code", "failed"}}, "window"},
        ModuleCase{"paths_of_strings", R"({"op":"detect_qr","paths":["/a",2]})", {{"code", "failed"}}, "paths"},
        ModuleCase{"op_missing", R"({"title":"x"})", {{"code", "failed"}}, "op"},
        ModuleCase{"op_not_a_string", R"({"op":5})", {{"code", "failed"}}, "op"},
        ModuleCase{"not_json", "not json", {{"code", "failed"}}, "parse"},
        ModuleCase{"not_an_object", "[1]", {{"code", "failed"}}, "object"},
        ModuleCase{"empty", "", {{"code", "failed"}}, "parse"},
        ModuleCase{"desktop_services_are_not_the_modules",
                   R"({"op":"open_url","url":"https://example.com"})",
                   {{"ok", false}, {"code", "bad_request"}, {"message", "unknown op open_url"}},
                   ""}),
    [](const auto& info) { return info.param.name; });

// The pending slot holds a callback that cancel runs. After clear_pending the same request still
// answers ok but finds nothing to run, so the count stays at 1.
TEST(DeviceKeyModule, CancelInvalidatesThePendingPrompt) {
    int cancelled = 0;
    devicekey::set_pending([&] { ++cancelled; });
    EXPECT_EQ(module_call(R"({"op":"cancel"})"), json({{"ok", true}}));
    EXPECT_EQ(cancelled, 1);
    // Clearing without an id empties the slot whoever filled it. It also has to happen before the
    // test returns, because the callback refers to the local counter.
    devicekey::clear_pending();
    EXPECT_EQ(module_call(R"({"op":"cancel"})"), json({{"ok", true}}));
    EXPECT_EQ(cancelled, 1);
}

// set_pending returns an id, and clear_pending with an id empties the slot only while that id is
// the current one. Here the second prompt replaced the first, so clearing the first does nothing,
// and cancel runs newer once and older not at all.
TEST(DeviceKeyModule, AnOlderPromptEndingLeavesTheNewerCancellable) {
    int older = 0, newer = 0;
    uint64_t first = devicekey::set_pending([&] { ++older; });
    uint64_t second = devicekey::set_pending([&] { ++newer; });
    devicekey::clear_pending(first);
    EXPECT_EQ(module_call(R"({"op":"cancel"})"), json({{"ok", true}}));
    EXPECT_EQ(older, 0);
    EXPECT_EQ(newer, 1);
    // With its own id the newer prompt does leave the slot, so the next cancel changes nothing and
    // newer stays at 1.
    devicekey::clear_pending(second);
    EXPECT_EQ(module_call(R"({"op":"cancel"})"), json({{"ok", true}}));
    EXPECT_EQ(newer, 1);
}

TEST(DeviceKeyModule, FreeTakesNull) { devicekey_free(nullptr); }

// ---- the host's end, with a stand-in module ----

// The delete command prunes keys on a worker, so calls may come from two
// threads at once.
struct StandIn {
    // Guards reply, last_request and handed. The two counters are atomic so that a test can poll
    // them without taking the lock while a worker is still in a call.
    static inline std::mutex lock;
    static inline std::string reply;
    static inline std::string last_request;
    static inline std::atomic<int> calls{0}, frees{0};
    // Buffers given out and not yet returned. An address leaves the set when it is freed, so a
    // second free of the same buffer is noticed.
    static inline std::set<uint8_t*> handed;
    static void call(const uint8_t* req, intptr_t len, uint8_t** out, intptr_t* out_len) {
        std::lock_guard<std::mutex> hold(lock);
        last_request.assign(reinterpret_cast<const char*>(req), static_cast<size_t>(len));
        // One byte more than the reply, so that an empty reply still asks for a byte; malloc of
        // zero bytes may return null. No terminator is written, the length travels in out_len.
        auto* copy = static_cast<uint8_t*>(std::malloc(reply.size() + 1));
        std::memcpy(copy, reply.data(), reply.size());
        handed.insert(copy);
        *out = copy;
        *out_len = static_cast<intptr_t>(reply.size());
        // Counted last, after last_request is stored. A test that has seen the count rise can
        // therefore rely on the request of that call being there.
        ++calls;
    }
    // Erasing yields 1 for a buffer that is still out and 0 for one that is foreign or already
    // returned, which fails the running test.
    static void free(uint8_t* p) {
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(handed.erase(p), 1u) << "freed something the module never handed out";
        ++frees;
        std::free(p);
    }
};

// Routes the host's calls to StandIn for the length of one test. Derived fixtures that override
// SetUp must call this one, or the requests go to whatever entry was set before.
class HostModule : public ::testing::Test {
protected:
    void SetUp() override {
        // The members of StandIn are static and outlive a test, so the counts are reset to let
        // tests compare them with absolute numbers. The reply is not reset: a test that reaches
        // the module sets its own with replies.
        StandIn::calls = StandIn::frees = 0;
        StandIn::last_request.clear();
        // set_module_entry hands back the entry it replaces; TearDown puts that one in place again
        // for the tests that follow.
        previous_ = device::set_module_entry({StandIn::call, StandIn::free});
    }
    void TearDown() override { device::set_module_entry(previous_); }
    // Takes the lock because a worker of the delete command may be copying the old reply at the
    // same moment.
    void replies(std::string text) {
        std::lock_guard<std::mutex> hold(StandIn::lock);
        StandIn::reply = std::move(text);
    }

private:
    device::ModuleEntry previous_{};
};

// A reply of the module and the Failure the host should make of it.
struct ReplyCase {
    std::string reply;
    std::string code, message;  // empty code: success
};

// Success needs ok to be the JSON value true: the string "true", the number 1 and a missing ok all
// fail. Code and message fall back separately when absent or not strings, so a reply with just a
// message keeps it and gets the code failed.
TEST_F(HostModule, RepliesAsTheTableSays) {
    for (const auto& c : std::vector<ReplyCase>{
             {R"({"ok":false})", "failed", "unknown failure"},
             {R"({"ok":"true"})", "failed", "unknown failure"},
             {R"({"ok":1})", "failed", "unknown failure"},
             {R"({"index":0})", "failed", "unknown failure"},
             {R"({"ok":false,"code":"cancelled","message":"user cancelled"})", "cancelled", "user cancelled"},
             {R"({"ok":false,"code":7,"message":["x"]})", "failed", "unknown failure"},
             {R"({"ok":false,"message":"only a message"})", "failed", "only a message"},
             {R"({"ok":true,"code":"ignored"})", "", ""},
             {R"({"ok":true})", "", ""},
         }) {
        replies(c.reply);
        try {
            velotide::json got = device::call(velotide::json{{"op", "status"}});
            // Reaching this line means that the call returned and did not throw, which is right
            // only for rows without a code.
            EXPECT_TRUE(c.code.empty()) << c.reply;
            // The host's JSON type keeps key order and the one here does not. Going through text
            // brings both sides to the same type, so just the content is compared.
            EXPECT_EQ(json::parse(got.dump()), json::parse(c.reply)) << "the whole reply comes back";
        } catch (const device::Failure& f) {
            EXPECT_EQ(f.code, c.code) << c.reply;
            EXPECT_EQ(f.message, c.message) << c.reply;
        }
    }
    // Buffers are returned on the throwing path as well: after the nine rows both counts must be
    // equal.
    EXPECT_EQ(StandIn::frees.load(), StandIn::calls.load());
}

TEST_F(HostModule, UnparsableRepliesFailWithTheParserText) {
    // Plain words, an empty reply and an object cut off before its closing brace: all three must
    // surface as a Failure, not as the parser's own exception type.
    for (const std::string bad : {"not json", "", "{\"ok\":true"}) {
        replies(bad);
        try {
            device::call(velotide::json{{"op", "status"}});
            ADD_FAILURE() << bad;
        } catch (const device::Failure& f) {
            EXPECT_EQ(f.code, "failed");
            EXPECT_NE(f.message.find("parse"), std::string::npos) << f.message;
        }
    }
    // One free for each of the three bad replies, so the buffer is given back even though parsing
    // it threw.
    EXPECT_EQ(StandIn::frees.load(), 3);
}

// The bytes sent are compared as text, because a comparison of parsed JSON would not see a change
// of order. Neither the keys nor the entries of paths may be sorted: "/b" stays ahead of "/a".
TEST_F(HostModule, RequestKeepsTheCallersKeyOrderWithOpFirst) {
    replies(R"({"ok":true})");
    velotide::json request = velotide::json::object();
    request["op"] = "seal";
    request["plaintext"] = "Body";
    request["presence"] = true;
    request["paths"] = {"/b", "/a"};
    device::call(request);
    EXPECT_EQ(StandIn::last_request, R"({"op":"seal","plaintext":"Body","presence":true,"paths":["/b","/a"]})");
}

TEST_F(HostModule, UnwritableRequestIsABadRequestAndNeverSent) {
    velotide::json request = velotide::json::object();
    request["op"] = "seal";
    // These two bytes are not valid UTF-8, so the JSON library throws while writing the request
    // out. The host must turn that into bad_request before the module is called, hence the count
    // of 0 below.
    request["plaintext"] = std::string("\xff\xfe");
    try {
        device::call(request);
        ADD_FAILURE();
    } catch (const device::Failure& f) {
        EXPECT_EQ(f.code, "bad_request");
        EXPECT_FALSE(f.message.empty());
    }
    EXPECT_EQ(StandIn::calls.load(), 0);
}

// One App for all tests, made on first use and deliberately never deleted, so nothing is torn down
// at exit. What a test gives to manage stays there for later tests; DeviceCommands therefore
// registers its Paths afresh in each SetUp.
App& app() {
    static App* a = [] {
        auto* made = new App();
        made->manage(std::make_shared<Hotkey>());
        made->manage(std::make_shared<Tray>());
        return made;
    }();
    return *a;
}

// Turns the asynchronous dispatch into a plain call: the resolver fills the promise and get waits
// for it. The promise may live on this stack because the function does not return before the
// answer. A command that never answered would hang here, and a second answer would make set_value
// throw.
Reply command(const std::string& name, velotide::json args = velotide::json::object()) {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatch(app(), Invocation{name, std::move(args), Resolver([&p](const Reply& r) { p.set_value(r); })}, {});
    return f.get();
}

// Reading and changing treat the same failure differently. The settings as a whole must still
// load, so the read reports false, while the change passes on the login item's own text as its
// error.
TEST(LoginCommands, AFailingLoginItemReadsAsOffAndFailsTheChange) {
    velotide::fake::ScopedPlatform fake;
    fake.fake.login_item->failure = "the login item is down";
    Reply settings = command("app_settings");
    ASSERT_TRUE(settings.ok);
    EXPECT_EQ(settings.value["openAtLogin"], false);
    Reply set = command("set_open_at_login", {{"enabled", true}});
    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.value, "the login item is down");
}

TEST(DeviceFailure, ReachesThePageAsAnObject) {
    device::Failure f("cancelled", "user cancelled");
    // Compared as text, which fixes the order of code before message as well as the values.
    EXPECT_EQ(f.to_json().dump(), R"({"code":"cancelled","message":"user cancelled"})");
    EXPECT_EQ(envelope(Reply::failure(f.to_json())),
              R"({"ok":false,"error":{"code":"cancelled","message":"user cancelled"}})");
    // A system error has no code of its own for the page: it becomes failed, with the system's
    // text as the message.
    auto io = device::Failure::from(std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(io.code, "failed");
    EXPECT_EQ(io.message, std::make_error_code(std::errc::permission_denied).message());
}

// A plain path passes through unquoted. Otherwise the whole argument is put in double quotes, with
// a backslash before a quote, backtick, dollar sign or backslash, and the percent sign doubled:
// /x/50% becomes "/x/50%%".
TEST(Autostart, ExecArgumentsAreQuotedOnlyWhenNeeded) {
    struct Case {
        std::string in, out;
    };
    for (const auto& c : std::vector<Case>{
             {"/usr/bin/velotide", "/usr/bin/velotide"},
             {"/home/a b/velotide", "\"/home/a b/velotide\""},
             {"/x/$HOME\\y", "\"/x/\\$HOME\\\\y\""},
             {"/x/50%", "\"/x/50%%\""},
             {"/x/\"q\"`", "\"/x/\\\"q\\\"\\`\""},
         })
        EXPECT_EQ(desktop::exec_argument(c.in), c.out) << c.in;
}

// ---- the login item as an autostart entry ----

TEST(LoginItem, OnAndOffWriteAndRemoveTheAutostartEntry) {
    velotide::testing::TempDir dir;
    // Points the autostart folder into the temporary directory, so the test neither reads nor
    // changes the login items of the user who runs it.
    velotide::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    const std::string entry = dir.path() + "/autostart/" + settings::kAppId + ".desktop";

    EXPECT_EQ(command("app_settings").value["openAtLogin"], false);
    Reply on = command("set_open_at_login", {{"enabled", true}});
    EXPECT_TRUE(on.ok) << on.value.dump();
    EXPECT_EQ(on.value, nullptr);
    ASSERT_TRUE(std::filesystem::exists(entry));
    std::string text = velotide::testing::read_file(entry);
    // The entry must start the running binary, here the test itself, so the expected path is read
    // from the process and not written down.
    auto exe = std::filesystem::read_symlink("/proc/self/exe").string();
    // The line is matched to its end, so extra arguments after the program would fail. The env
    // prefix sets the variable VELOTIDE_LAUNCHED_AT_LOGIN for a start through this entry.
    EXPECT_NE(text.find("Exec=env VELOTIDE_LAUNCHED_AT_LOGIN=1 " + desktop::exec_argument(exe) + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos) << text;
    EXPECT_EQ(command("app_settings").value["openAtLogin"], true);
    // Setting with no value just reads: it reports the state and leaves the file alone.
    auto read = desktop::AutostartEntry().set(std::nullopt);
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.enabled);

    // Off removes the file altogether rather than marking it as disabled, which the next check
    // confirms.
    Reply off = command("set_open_at_login", {{"enabled", false}});
    EXPECT_TRUE(off.ok) << off.value.dump();
    EXPECT_FALSE(std::filesystem::exists(entry));
    EXPECT_EQ(command("app_settings").value["openAtLogin"], false);
    // Turning off what is already off is no failure.
    EXPECT_TRUE(command("set_open_at_login", {{"enabled", false}}).ok);
    EXPECT_EQ(command("set_open_at_login", {}).value, "command set_open_at_login missing required key enabled");
}

// The presence of the file is not enough. Hidden=true or the GNOME key set to false turns the
// entry off, and so does a body that cannot be read as a key file.
TEST(LoginItem, AnEntryTurnedOffByTheDesktopCountsAsOff) {
    velotide::testing::TempDir dir;
    velotide::testing::ScopedEnv config("XDG_CONFIG_HOME", dir.path().c_str());
    std::filesystem::create_directories(dir.path() + "/autostart");
    struct Case {
        std::string body;
        bool enabled;
    };
    for (const auto& c : std::vector<Case>{
             {"[Desktop Entry]\nType=Application\nExec=x\n", true},
             {"[Desktop Entry]\nType=Application\nExec=x\nHidden=true\n", false},
             {"[Desktop Entry]\nType=Application\nExec=x\nX-GNOME-Autostart-enabled=false\n", false},
             {"not a key file", false},
         }) {
        // The temporary stream closes at the end of this statement, so the new body is on disk
        // before the next line reads it. Truncating keeps text of the previous case from staying
        // behind.
        std::ofstream(dir.path() + "/autostart/" + settings::kAppId + ".desktop", std::ios::trunc) << c.body;
        EXPECT_EQ(desktop::platform().login_item->set().enabled, c.enabled) << c.body;
    }
}

TEST(LoginItem, AnUnwritableFolderFailsWithTheReason) {
    velotide::testing::TempDir dir;
    std::string file = dir.path() + "/plain-file";
    // The config home is an ordinary file, so no autostart folder can be made beneath it. This
    // fails for root too, which a folder without write permission would not.
    std::ofstream(file) << "x";
    velotide::testing::ScopedEnv config("XDG_CONFIG_HOME", file.c_str());
    auto r = desktop::platform().login_item->set(true);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.error.find("autostart"), std::string::npos) << r.error;
    Reply set = command("set_open_at_login", {{"enabled", true}});
    EXPECT_FALSE(set.ok);
    // The command must pass on the reason of the login item unchanged.
    EXPECT_EQ(set.value, r.error);
}

TEST(OpenUrl, TextThatIsNoAddressIsRefused) {
    for (const char* url : {"not a url", ""})
        EXPECT_EQ(desktop::DefaultApps().open(url), std::optional<std::string>("no url")) << url;
}

// ---- the settings commands ----

TEST(SettingsCommands, PermissionRequestsOfOtherKindsAreAccessibility) {
    // The expected values are read from the platform object, so the test holds whatever this
    // machine grants.
    Reply perms = command("permissions");
    ASSERT_TRUE(perms.ok);
    EXPECT_EQ(perms.value, (velotide::json{{"accessibility", desktop::platform().permissions->accessibility_trusted()},
                                           {"screen", desktop::platform().permissions->screen_capture_allowed()}}));
    // The names are collected in the order the reply lists them, so the order is checked along
    // with the set.
    auto keys = std::vector<std::string>{};
    for (auto& [k, v] : perms.value.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"accessibility", "screen"}));
    for (const char* kind : {"camera", "accessibility", "", "Screen"})
        EXPECT_EQ(command("request_permission", {{"kind", kind}}).value, perms.value["accessibility"]) << kind;
    EXPECT_EQ(command("request_permission", {{"kind", "screen"}}).value, perms.value["screen"]);
    // A kind of the wrong type is refused with the JSON library's text, whereas an unknown string
    // such as "camera" is answered as accessibility.
    EXPECT_EQ(command("request_permission", {{"kind", 3}}).value,
              "invalid args `kind` for command `request_permission`: "
              "[json.exception.type_error.302] type must be string, but is number");
}

TEST(SettingsCommands, SelftestFinishAndWindowButtonsAnswerNull) {
    struct Case {
        std::string name;
        velotide::json args;
        bool ok;
        velotide::json value;
    };
    // Extra arguments are ignored, as the key more shows, and an empty report is still a report. A
    // missing required key fails, and the error names the command and the key.
    for (const auto& c : std::vector<Case>{
             {"selftest_finish", {{"passed", true}, {"report", "all good"}}, true, nullptr},
             {"selftest_finish", {{"passed", false}, {"report", ""}, {"more", 1}}, true, nullptr},
             {"selftest_finish", {{"passed", true}}, false, "command selftest_finish missing required key report"},
             {"window_buttons", {{"visible", false}}, true, nullptr},
             {"window_buttons", {}, false, "command window_buttons missing required key visible"},
         }) {
        Reply r = command(c.name, c.args);
        EXPECT_EQ(r.ok, c.ok) << c.name << c.args.dump();
        EXPECT_EQ(r.value, c.value) << c.name << c.args.dump();
    }
}

// ---- the device key's commands, with a stand-in module ----

class DeviceCommands : public HostModule {
protected:
    // The base goes first so that the module entry is already replaced. The record path lies in
    // this test's own directory, where no record exists until the test writes one.
    void SetUp() override {
        HostModule::SetUp();
        app().manage(std::make_shared<Paths>(Paths{dir_.path() + "/device-key.json"}));
    }
    std::string record() const { return dir_.path() + "/device-key.json"; }
    velotide::testing::TempDir dir_;
};

// The prepared reply would be a success, so a count of 0 shows that the missing record was found
// before the module was asked. The error has the same shape of code and message as a failure from
// the module.
TEST_F(DeviceCommands, OpenWithoutARecordIsMissing) {
    replies(R"({"ok":true,"plaintext":"AAAA"})");
    Reply r = command("device_open", {{"reason", "unlock your codes"}, {"rect", nullptr}});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value.dump(), R"({"code":"missing","message":"No device key on this computer"})");
    EXPECT_EQ(StandIn::calls.load(), 0);
}

// Besides broken JSON, a record is refused when presence is missing or not a boolean, when v is
// negative and when the whole is an array. All give invalid_key without a call to the module.
TEST_F(DeviceCommands, UnreadableRecordsAreInvalidKeys) {
    replies(R"({"ok":true,"plaintext":"AAAA"})");
    for (const std::string text : {"not json", R"({"v":1,"key":"a","ephemeral":"b","sealed":"c"})",
                                   R"({"v":1,"key":"a","ephemeral":"b","sealed":"c","presence":"yes"})",
                                   R"({"v":-1,"key":"a","ephemeral":"b","sealed":"c","presence":true})", "[1]"}) {
        velotide::testing::write_text(record(), text);
        Reply r = command("device_open", {{"reason", "x"}});
        EXPECT_FALSE(r.ok) << text;
        EXPECT_EQ(r.value["code"], "invalid_key") << text;
        EXPECT_TRUE(r.value["message"].is_string());
    }
    EXPECT_EQ(StandIn::calls.load(), 0);
}

TEST_F(DeviceCommands, OpenSendsTheRecordAndTheReasonOnlyWithPresence) {
    replies(R"({"ok":true,"plaintext":"c2VjcmV0"})");
    // The unknown key x must not make the record unreadable, nor may it reach the module.
    velotide::testing::write_text(record(), R"({"v":1,"key":"K","ephemeral":"E","sealed":"S","presence":true,"x":1})");
    // No window in this app: the rect is dropped and the system prompt asks.
    Reply r = command("device_open",
                      {{"reason", "unlock your codes"}, {"rect", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, "c2VjcmV0");
    EXPECT_EQ(StandIn::last_request,
              R"({"op":"open","key":"K","ephemeral":"E","sealed":"S","reason":"unlock your codes"})");

    // Without presence there is no prompt to explain, so the reason is left out of the request
    // although the caller gave one.
    velotide::testing::write_text(record(), R"({"v":1,"key":"K","ephemeral":"E","sealed":"S","presence":false})");
    EXPECT_TRUE(command("device_open", {{"reason", "unlock your codes"}}).ok);
    EXPECT_EQ(StandIn::last_request, R"({"op":"open","key":"K","ephemeral":"E","sealed":"S"})");

    // The module's code and message reach the page as they are; the host does not replace them
    // with words of its own.
    replies(R"({"ok":false,"code":"lockout","message":"locked"})");
    Reply failed = command("device_open", {{"reason", "x"}});
    EXPECT_EQ(failed.value.dump(), R"({"code":"lockout","message":"locked"})");
    EXPECT_EQ(command("device_open", {}).value, "command device_open missing required key reason");
}

TEST_F(DeviceCommands, OpenWithAWindowSendsItsAddressAndTheRectUnchanged) {
    // The window's address is sent as a plain number. The rect mixes 1.5 with whole numbers to
    // show that they are passed on as given: 2 is not rewritten as 2.0.
    device::GlyphPlace place{1234, {{"x", 1.5}, {"y", 2}, {"width", 80}, {"height", 80}}};
    replies(R"({"ok":true,"plaintext":7})");
    velotide::testing::write_text(record(), R"({"v":1,"key":"K","ephemeral":"E","sealed":"S","presence":true})");
    // The reply's plaintext is the number 7, not a string, and reads as empty text instead of
    // failing the call.
    EXPECT_EQ(device::open_with(record(), "why", place), "");
    EXPECT_EQ(
        StandIn::last_request,
        R"({"op":"open","key":"K","ephemeral":"E","sealed":"S","reason":"why","window":1234,"rect":{"x":1.5,"y":2,"width":80,"height":80}})");
}

// Creating takes two calls: seal makes the key, then prune_keys names the new key and the record
// path so that older keys of the same record can go. The record itself is written by the host from
// the seal's reply.
TEST_F(DeviceCommands, CreateWritesTheRecordPrivatelyAndPrunesTheOldKeys) {
    replies(R"({"ok":true,"key":"NEWKEY","ephemeral":"EPH","sealed":"BOX"})");
    Reply r = command("device_create", {{"secret", "c2VjcmV0"}});
    EXPECT_TRUE(r.ok) << r.value.dump();
    EXPECT_EQ(r.value, nullptr);
    EXPECT_EQ(velotide::testing::read_file(record()),
              R"({"v":1,"key":"NEWKEY","ephemeral":"EPH","sealed":"BOX","presence":true})");
    // Readable and writable by the owner alone.
    EXPECT_EQ(velotide::testing::mode_of(record()), 0600u);
    EXPECT_EQ(StandIn::calls.load(), 2);
    EXPECT_EQ(StandIn::last_request, R"({"op":"prune_keys","key":"NEWKEY","paths":[")" + record() + R"("]})");

    // Missing fields of the reply become empty strings.
    replies(R"({"ok":true,"key":5})");
    EXPECT_TRUE(command("device_create", {{"secret", "c2VjcmV0"}}).ok);
    EXPECT_EQ(velotide::testing::read_file(record()), R"({"v":1,"key":"","ephemeral":"","sealed":"","presence":true})");

    // The last request seen afterwards is the seal, which shows that a failed seal stops the
    // command: no prune follows that could remove keys still in use.
    replies(R"({"ok":false,"code":"unavailable","message":"This computer has no keyring to hold the device key"})");
    Reply failed = command("device_create", {{"secret", "c2VjcmV0"}});
    EXPECT_EQ(failed.value.dump(),
              R"({"code":"unavailable","message":"This computer has no keyring to hold the device key"})");
    EXPECT_EQ(StandIn::last_request,
              R"({"op":"seal","plaintext":"c2VjcmV0","presence":true,"paths":[")" + record() + R"("]})");
}

TEST_F(DeviceCommands, DeleteRemovesTheRecordAndItsKeysAndTakesNoRecord) {
    replies(R"({"ok":true,"removed":1})");
    velotide::testing::write_text(record(), "{}");
    // The record's content is no valid record here; hasKey follows from the file being there.
    EXPECT_EQ(command("device_status").value["hasKey"], true);
    // The status command has already called the module, so later counts are taken relative to this
    // one.
    const int before = StandIn::calls;
    Reply r = command("device_delete");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value, nullptr);
    EXPECT_FALSE(std::filesystem::exists(record()));
    // The keyring's items go on a worker, after the answer.
    for (int i = 0; i < 200 && StandIn::calls == before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The loop above ended because the count rose, and the request is stored before that. It names
    // no key, so none of the record's keys is kept.
    EXPECT_EQ(StandIn::last_request, R"({"op":"prune_keys","paths":[")" + record() + R"("]})");
    // There is no record left, yet the delete succeeds and prunes again, which brings the count to
    // two above before. Waiting for that call ahead of the change of reply below ensures that the
    // failing reply meets the third delete.
    EXPECT_TRUE(command("device_delete").ok);
    for (int i = 0; i < 200 && StandIn::calls < before + 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // A failing prune is no failure of the delete.
    replies(R"({"ok":false,"code":"failed","message":"keyring gone"})");
    EXPECT_TRUE(command("device_delete").ok);
    // No worker may outlive the test and call into the next one's stand-in.
    for (int i = 0; i < 200 && (StandIn::calls < before + 3 || StandIn::frees < StandIn::calls); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Three deletes, three prunes, and each buffer was returned.
    EXPECT_EQ(StandIn::calls.load(), before + 3);
    EXPECT_EQ(StandIn::frees.load(), StandIn::calls.load());
}

// A good reply is passed on whole with hasKey added at the end. A failing or unparsable one is
// replaced by fixed values, no enclave and no biometry, while hasKey still tells whether the file
// exists.
TEST_F(DeviceCommands, StatusNeverFailsAndReportsTheFile) {
    replies(R"({"ok":true,"secureEnclave":true,"biometry":"touchid"})");
    Reply r = command("device_status");
    EXPECT_EQ(r.value.dump(), R"({"ok":true,"secureEnclave":true,"biometry":"touchid","hasKey":false})");
    replies(R"({"ok":false})");
    velotide::testing::write_text(record(), "anything");
    r = command("device_status");
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.value.dump(), R"({"secureEnclave":false,"biometry":"none","hasKey":true})");
    replies("garbage");
    EXPECT_EQ(command("device_status").value["biometry"], "none");
}

// Both commands still send their request, but the module's failure is dropped and the answer is
// null. The rect is forwarded without a look at its type, so a string passes here; leaving it out
// does not.
TEST_F(DeviceCommands, CancelAndGlyphMovesAnswerNull) {
    replies(R"({"ok":false,"code":"failed","message":"x"})");
    EXPECT_EQ(command("device_cancel").value, nullptr);
    EXPECT_EQ(StandIn::last_request, R"({"op":"cancel"})");
    Reply moved = command("device_glyph_move", {{"rect", {{"x", 1}, {"y", 2}, {"width", 3}, {"height", 4}}}});
    EXPECT_TRUE(moved.ok);
    EXPECT_EQ(moved.value, nullptr);
    EXPECT_EQ(StandIn::last_request, R"({"op":"move_glyph","rect":{"x":1,"y":2,"width":3,"height":4}})");
    EXPECT_TRUE(command("device_glyph_move", {{"rect", "anything"}}).ok);
    EXPECT_EQ(command("device_glyph_move", {}).value, "command device_glyph_move missing required key rect");
}

}  // namespace
