// What a page script or a damaged file can hand the host: nesting, size,
// names and numbers out of range.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>

#include <jsc/jsc.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "webview/bridge.h"
#include "commands/commands.h"
#include "storage/data_file.h"
#include "storage/downloads.h"
#include "core/json_input.h"
#include "core/log.h"
#include "storage/store.h"
#include "test_util.h"
#include "webview/automation.h"

using namespace velotide;
using velotide::testing::mode_of;
using velotide::testing::names_in;
using velotide::testing::read_file;
using velotide::testing::TempDir;
using velotide::testing::write_text;
namespace fs = std::filesystem;

namespace {

// The inner text's own brackets add to the depth: nested(600) is 600 levels deep, while
// nested(600, "{}") is 601. A depth of 0 gives the inner text alone.
std::string nested(size_t depth, const std::string& inner = "1") {
    return std::string(depth, '[') + inner + std::string(depth, ']');
}

// ---- depth ----

struct DepthCase {
    // Printed when a row fails, because the rows differ by little more than a bracket or a
    // backslash.
    std::string text;
    size_t depth;
};

class JsonDepth : public ::testing::TestWithParam<DepthCase> {};

TEST_P(JsonDepth, CountsNestingOutsideStrings) {
    EXPECT_EQ(json_depth(GetParam().text), GetParam().depth) << GetParam().text;
}

// The count is the deepest point reached, not the number of brackets: "[][][]" is 1, though it is
// not valid JSON. In the fifth row the escaped quote keeps the string open, so its two brackets
// are skipped and the answer is 2. In the sixth the backslash itself is escaped, the string ends,
// and the array after it counts. The 600 row shows that the counter does not stop at the parser's
// limit.
INSTANTIATE_TEST_SUITE_P(Table, JsonDepth,
                         ::testing::Values(DepthCase{"1", 0}, DepthCase{"\"[[[\"", 0}, DepthCase{"[]", 1},
                                           DepthCase{R"({"a":[{"b":{}}]})", 4}, DepthCase{R"(["\"[[", [1]])", 2},
                                           DepthCase{R"(["\\", [1]])", 2}, DepthCase{"[][][]", 1},
                                           DepthCase{nested(600), 600}));

TEST(ParseJson, RefusesMoreThanTheLimitBeforeParsing) {
    // The limit is inclusive: 512 levels parse and dump back unchanged, and one more is refused.
    EXPECT_EQ(parse_json(nested(kMaxJsonDepth)).dump(), nested(kMaxJsonDepth));
    EXPECT_THROW(parse_json(nested(kMaxJsonDepth + 1)), JsonRefused);
    try {
        parse_json(nested(100000));
        FAIL() << "accepted";
    } catch (const JsonRefused& e) {
        // The text names the limit, not the depth found, so it is the same for 513 levels and for
        // 100,000.
        EXPECT_STREQ(e.what(), "JSON nested deeper than 512 levels");
    }
    // Shallow but broken text passes the depth check and fails in the parser, so callers have to
    // expect json::exception as well as JsonRefused.
    EXPECT_THROW(parse_json("{"), json::exception);
}

// ---- command messages from the page ----

class Messages : public ::testing::Test {
protected:
    // Each test gets its own context, so globals set by one test cannot reach another.
    void SetUp() override { ctx_ = jsc_context_new(); }
    void TearDown() override { g_object_unref(ctx_); }
    // A message built by script, as the page would post it.
    CommandMessage read(const std::string& script) {
        // The parentheses make a leading brace start an object literal; without them the script
        // would be read as a block. The returned value is owned here and has to be released on
        // both ways out.
        JSCValue* v = jsc_context_evaluate(ctx_, ("(" + script + ")").c_str(), -1);
        CommandMessage m;
        try {
            // The key that every accepted message in these tests has to carry.
            m = read_command_message(v, "k3y");
        } catch (...) {
            // A refusal leaves as an exception, so the value is released before it travels on.
            g_object_unref(v);
            throw;
        }
        g_object_unref(v);
        return m;
    }
    // Turns a refusal into its text so that cases compare as plain strings; "accepted" makes a
    // missing refusal show up in the failure output. Exceptions of other types pass through and
    // fail the test.
    std::string refusal(const std::string& script) {
        try {
            read(script);
        } catch (const MessageRefused& e) {
            return e.what();
        }
        return "accepted";
    }
    JSCContext* ctx_ = nullptr;
};

TEST_F(Messages, OnlyTheBridgeScriptsMessagesAreRead) {
    // The arguments travel as JSON text inside the message, not as a script object.
    CommandMessage m = read(R"({cmd: 'storage_get', args: '{"area":"local","keys":["a"]}', key: 'k3y'})");
    EXPECT_EQ(m.name, "storage_get");
    EXPECT_EQ(m.args.dump(), R"({"area":"local","keys":["a"]})");
    // Absent arguments and the JSON text null both become an empty object, so a command without
    // arguments needs no special case.
    EXPECT_EQ(read("{cmd: 'run_mode', key: 'k3y'}").args, json::object());
    EXPECT_EQ(read("{cmd: 'run_mode', args: 'null', key: 'k3y'}").args, json::object());

    // A missing, different, empty or non-string key gets one and the same answer, which does not
    // tell the sender what was wrong with it.
    const std::string not_ours = "Command refused: the message did not come from the app's page";
    EXPECT_EQ(refusal("{cmd: 'quit_app', args: '{}'}"), not_ours);
    EXPECT_EQ(refusal("{cmd: 'quit_app', args: '{}', key: 'other'}"), not_ours);
    EXPECT_EQ(refusal("{cmd: 'quit_app', args: '{}', key: ''}"), not_ours);
    // The key has to be a string already. Converting the value to text would run the object's
    // toString and let it match.
    EXPECT_EQ(refusal("{cmd: 'quit_app', args: '{}', key: {toString() { return 'k3y'; }}}"), not_ours);
    // A value that is not an object is malformed before any key is looked for; this one carries
    // none.
    EXPECT_EQ(refusal("'text'"), "malformed command message");
    EXPECT_EQ(refusal("{cmd: 5, key: 'k3y'}"), "malformed command message");
    EXPECT_EQ(refusal("{cmd: 'run_mode', args: {}, key: 'k3y'}"), "command arguments must be JSON text");
    EXPECT_EQ(refusal("{cmd: 'run_mode', args: '[1]', key: 'k3y'}"), "command arguments must be an object");
    // Unparsable text gets the same words as JSON of the wrong type, so the parser's own message
    // does not reach the sender.
    EXPECT_EQ(refusal("{cmd: 'run_mode', args: '{', key: 'k3y'}"), "command arguments must be an object");
}

// A value nested 100,000 levels deep used to be copied recursively once per
// level until the stack ran out.
TEST_F(Messages, DeepArgumentsAreRefusedWithoutRecursion) {
    // The first text is 100,001 levels deep through arrays in "keys". The second is 100,003: two
    // outer objects, the arrays, and the innermost "{}".
    for (const std::string& args : {R"({"area":"local","keys":)" + nested(100000, "\"a\"") + "}",
                                    R"({"area":"session","items":{"x":)" + nested(100000, "{}") + "}}"}) {
        // Handing the text over as a global spares quoting it inside the script source.
        jsc_context_set_value(ctx_, "deep", jsc_value_new_string(ctx_, args.c_str()));
        EXPECT_EQ(refusal("{cmd: 'storage_set', args: deep, key: 'k3y'}"),
                  "command arguments refused: JSON nested deeper than 512 levels");
    }
}

// Long arguments are left as text for the command's own thread (the store's
// for a storage_set), which parses them with the same checks and refusals.
TEST_F(Messages, LongArgumentsAreParsedWhereTheCommandRuns) {
    const std::string short_args = R"({"area":"local","keys":["a"]})";
    jsc_context_set_value(ctx_, "shortArgs", jsc_value_new_string(ctx_, short_args.c_str()));
    CommandMessage small = [&] {
        JSCValue* v = jsc_context_evaluate(ctx_, "({cmd: 'storage_get', args: shortArgs, key: 'k3y'})", -1);
        // The third argument is the longest text that is parsed at once. The text here is exactly
        // that long, which shows the bound is inclusive.
        CommandMessage m = read_command_message(v, "k3y", short_args.size());
        g_object_unref(v);
        return m;
    }();
    EXPECT_EQ(small.args.dump(), short_args);
    EXPECT_TRUE(small.args_text.empty());

    TempDir dir;
    App app;
    app.manage(store::Store::open(dir.path() + "/storage-local.json"));
    json list = json::array();
    // Two thousand entries of about 40 bytes each make roughly 85,000 bytes of text.
    for (int i = 0; i < 2000; ++i) list.push_back({{"id", "a" + std::to_string(i)}, {"secret", "JBFHX9CSUMMI2IFV"}});
    const std::string long_args = json{{"area", "local"}, {"items", {{"list", list}}}}.dump();
    // If the threshold grew past this text, the message would be parsed at once and the rest of
    // the test would prove nothing, so it stops here.
    ASSERT_GT(long_args.size(), kParseOnMainBytes);
    jsc_context_set_value(ctx_, "longArgs", jsc_value_new_string(ctx_, long_args.c_str()));
    // Carries a message the whole way: read, dispatch, wait for the reply. The reply may come from
    // another thread, hence the promise. The resolver holds it by reference, which works because
    // the wait on the future ends only after the reply is set. The unparsed text has to be passed
    // on with the invocation, or the command would see just the empty object.
    auto run = [&](const char* script) {
        JSCValue* v = jsc_context_evaluate(ctx_, script, -1);
        CommandMessage m = read_command_message(v, "k3y", kParseOnMainBytes);
        g_object_unref(v);
        std::promise<Reply> p;
        auto f = p.get_future();
        dispatch(app,
                 Invocation{m.name,
                            std::move(m.args),
                            Resolver([&p](const Reply& r) { p.set_value(r); }),
                            {},
                            std::move(m.args_text)},
                 {});
        return f.get();
    };
    // Reads the same message without dispatching it, to look at the state between the two steps.
    CommandMessage left = [&] {
        JSCValue* v = jsc_context_evaluate(ctx_, "({cmd: 'storage_set', args: longArgs, key: 'k3y'})", -1);
        CommandMessage m = read_command_message(v, "k3y", kParseOnMainBytes);
        g_object_unref(v);
        return m;
    }();
    // An empty object stands in for the arguments until they are parsed, so code between reading
    // and running must not draw conclusions from args while args_text is filled.
    EXPECT_EQ(left.args, json::object());
    EXPECT_EQ(left.args_text, long_args);
    Reply set = run("({cmd: 'storage_set', args: longArgs, key: 'k3y'})");
    ASSERT_TRUE(set.ok) << set.value.dump();
    jsc_context_set_value(ctx_, "getList", jsc_value_new_string(ctx_, R"({"area":"local","keys":["list"]})"));
    // The short request is parsed at once, the long one was parsed later; getting the same list
    // back shows that both ways agree.
    EXPECT_EQ(run("({cmd: 'storage_get', args: getList, key: 'k3y'})").value, json({{"list", list}}));

    // Trailing blanks are legal around JSON, so they push a text past the threshold without
    // changing why it is refused: "[1]" plus the padding is three bytes over.
    const std::string pad(kParseOnMainBytes, ' ');
    struct Case {
        std::string args;
        std::string refusal;
    };
    const Case cases[] = {
        {R"({"area":"local","keys":)" + nested(100000, "\"a\"") + "}",
         "command arguments refused: JSON nested deeper than 512 levels"},
        {"[1]" + pad, "command arguments must be an object"},
        {"{" + pad, "command arguments must be an object"},
    };
    // The wording matches the refusals of short messages, but the road differs: reading has
    // already succeeded, so the refusal arrives as a failed reply and not as MessageRefused.
    for (const Case& c : cases) {
        jsc_context_set_value(ctx_, "badArgs", jsc_value_new_string(ctx_, c.args.c_str()));
        Reply r = run("({cmd: 'storage_set', args: badArgs, key: 'k3y'})");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.value, c.refusal);
    }
}

TEST_F(Messages, OversizedArgumentsAreRefused) {
    // The contents alone fill the limit and the wrapping adds 26 bytes. The JSON is well formed
    // and shallow, so size is the one reason left to refuse it.
    std::string big = R"({"name":"x","contents":")" + std::string(kMaxCommandBytes, 'A') + "\"}";
    jsc_context_set_value(ctx_, "big", jsc_value_new_string(ctx_, big.c_str()));
    EXPECT_EQ(refusal("{cmd: 'save_download', args: big, key: 'k3y'}"), "command arguments larger than 64 MiB");
}

TEST(BridgeScript, CarriesTheChannelKeyInEveryMessage) {
    std::string script = bridge_script("abc123");
    EXPECT_NE(script.find("const key = 'abc123';"), std::string::npos);
    // The bridge sends the arguments as text, which is the form read_command_message insists on.
    EXPECT_NE(script.find("postMessage({ cmd, args: text, key })"), std::string::npos);
    // A placeholder left in the script would give its messages a key the host does not expect.
    EXPECT_EQ(script.find("@KEY@"), std::string::npos);
}

TEST(BridgeScript, PointsTheApiOnlyAtALoopbackPort) {
    EXPECT_EQ(test_api_origin_script("https://127.0.0.1:8443"),
              "globalThis.__velotideTestApiOrigin = 'https://127.0.0.1:8443';");
    // Each entry breaks one part of the accepted form: an empty or absent port, plain http,
    // another host, script text after the port, six digits, and a host that merely begins with the
    // loopback address. The quote in the fifth would end the string literal and run what follows,
    // so the whole origin has to match, not just its start.
    for (const char* refused :
         {"https://127.0.0.1:", "https://127.0.0.1", "http://127.0.0.1:8443", "https://evil.example:443",
          "https://127.0.0.1:1';alert(1);'", "https://127.0.0.1:123456", "https://127.0.0.1.evil:80"})
        EXPECT_EQ(test_api_origin_script(refused), "") << refused;
}

// ---- handler ids of the framework's listen command ----

struct IdCase {
    // Kept as JSON so that a row can hold a value of the wrong type.
    json id;
    bool ok;
    // The end of the expected message, after the argument and command names; left empty for
    // accepted ids.
    std::string error;
};

class ListenIds : public ::testing::TestWithParam<IdCase> {};

TEST_P(ListenIds, OnlyThirtyTwoBitWholeNumbers) {
    App app;
    const IdCase& c = GetParam();
    // Both commands are granted, so a refusal in this test comes from the id and not from a
    // missing grant.
    std::set<std::string> granted{"plugin:event|listen", "plugin:event|unlisten"};
    for (const char* name : {"plugin:event|listen", "plugin:event|unlisten"}) {
        json args = {{"event", "show-main"}};
        // The two commands name the same number differently: "handler" when listening, "eventId"
        // when unlistening.
        args[std::string(name).ends_with("unlisten") ? "eventId" : "handler"] = c.id;
        Reply r;
        // The reply is read right after dispatch returns, so these commands have to answer before
        // that, unlike the storage commands above.
        dispatch(app, Invocation{name, args, Resolver([&](const Reply& x) { r = x; })},
                 FrameworkCommands{&granted, framework_command});
        EXPECT_EQ(r.ok, c.ok) << name << " " << c.id.dump() << " " << r.value.dump();
        if (!c.ok) {
            const std::string key = std::string(name).ends_with("unlisten") ? "eventId" : "handler";
            EXPECT_EQ(r.value, "invalid args `" + key + "` for command `" + name + "`: " + c.error);
        } else if (std::string(name).ends_with("|listen")) {
            // Listening answers with the handler's own id.
            EXPECT_EQ(r.value, c.id);
        }
    }
}

// 4294967295 is the largest 32-bit value and the next number is the first refused. Keeping just
// the low 32 bits would turn both 4294967296 and 1099511627776 into 0, a valid id, so the range is
// checked before narrowing. A string of digits is not converted.
INSTANTIATE_TEST_SUITE_P(
    Table, ListenIds,
    ::testing::Values(IdCase{0, true, ""}, IdCase{1, true, ""}, IdCase{4294967295u, true, ""},
                      IdCase{-1, false, "invalid value: integer `-1`, expected u32"},
                      IdCase{4294967296u, false, "invalid value: integer `4294967296`, expected u32"},
                      IdCase{uint64_t{1} << 40, false, "invalid value: integer `1099511627776`, expected u32"},
                      IdCase{1.5, false, "invalid value: floating point `1.5`, expected u32"},
                      IdCase{"7", false, "invalid type: string, expected u32"},
                      IdCase{nullptr, false, "invalid type: null, expected u32"}));

// ---- the data file ----

struct Alerted {
    int count = 0;
    std::string message;
};

// Opens through the dialog road, answering Quit.
void open_and_quit(const std::string& path, Alerted& seen) {
    // A type local to this function cannot be thrown by anything else, so catching it proves that
    // the quit callback was reached.
    struct Quit {};
    AskOptions opts{[&](const std::string&, const std::string& msg, const std::vector<std::string>&) {
                        ++seen.count;
                        seen.message = msg;
                        // The answer is the index of the chosen button; the first one leads to the
                        // quit callback, which throws here to get out of the call.
                        return 0;
                    },
                    nullptr, [] { throw Quit{}; }};
    EXPECT_THROW(open_store_or_ask(path, opts), Quit);
}

TEST(DataFile, ADeepValueTakesTheUnreadableFileRoad) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    const std::string text = R"({"accounts":)" + nested(100000) + "}";
    write_text(path, text);
    try {
        store::Store::open(path);
        FAIL() << "opened";
    } catch (const store::IoError& e) {
        // The error is marked as bad contents, and its text still names the depth limit.
        EXPECT_TRUE(e.invalid_data());
        EXPECT_NE(std::string(e.what()).find("nested deeper than 512 levels"), std::string::npos) << e.what();
    }
    Alerted seen;
    open_and_quit(path, seen);
    EXPECT_EQ(seen.count, 1);
    // Refusing to open must leave the user's file byte for byte as it was, with no temporary or
    // renamed copy beside it.
    EXPECT_EQ(read_file(path), text);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"storage-local.json"});
}

TEST(DataFile, ADeepDailyCopyIsNotOffered) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    write_text(dir.path() + "/backups/storage-local-2026-03-07.json", R"({"k":"older"})");
    write_text(dir.path() + "/backups/storage-local-2026-03-08.json", R"({"k":)" + nested(100000) + "}");
    auto copy = store::newest_daily_copy(path);
    ASSERT_TRUE(copy);
    // The copy of the 8th is newer but too deep to parse, so the search goes on to the 7th.
    EXPECT_EQ(copy->first, "2026-03-07");
    // A vault's removal of unprotected copies reads them too.
    store::remove_unprotected_copies(path);
    // Both copies are gone: the readable one and the one that could not be parsed.
    EXPECT_EQ(names_in(dir.path() + "/backups"), std::vector<std::string>{});
}

// A file past the limit is never read into memory: it is refused by its size.
TEST(DataFile, ALargerFileThanTheLimitTakesTheUnreadableFileRoad) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    {
        // The inner block closes the stream, so its bytes are in the file before the resize.
        std::ofstream out(path, std::ios::binary);
        out << "{\"a\":\"";
    }
    // Growing the file by its length alone puts it one byte past the limit without writing 16 MiB.
    fs::resize_file(path, store::kMaxDataBytes + 1);  // sparse
    try {
        store::Store::open(path);
        FAIL() << "opened";
    } catch (const store::IoError& e) {
        EXPECT_TRUE(e.invalid_data());
        EXPECT_NE(std::string(e.what()).find("larger than the limit of 16 MiB"), std::string::npos) << e.what();
    }
    Alerted seen;
    open_and_quit(path, seen);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(fs::file_size(path), store::kMaxDataBytes + 1);
}

TEST(DataFile, AFileAtTheLimitOpens) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    const std::string head = R"({"a":")";
    // The head takes 6 bytes and the closing quote and brace take 2, so filling up with the limit
    // minus 8 lands exactly on the limit.
    write_text(path, head + std::string(store::kMaxDataBytes - head.size() - 2, 'x') + "\"}");
    ASSERT_EQ(fs::file_size(path), store::kMaxDataBytes);
    auto st = store::Store::open(path);
    // The reference points into the temporary that get returns and is valid until the end of this
    // expression.
    EXPECT_EQ(st->get(store::Area::Local, std::nullopt)["a"].get_ref<const std::string&>().size(),
              store::kMaxDataBytes - head.size() - 2);
}

TEST(DataFile, AChangePastTheLimitFailsAndChangesNothing) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    auto st = store::Store::open(path);
    // A first successful write gives the file contents to compare with after the failures.
    st->set(store::Area::Local, {{"small", 1}});
    const std::string before = read_file(path);
    // The value alone is as long as the limit, so its key and quotes put it over.
    const json big = {{"big", std::string(store::kMaxDataBytes, 'x')}};
    // The limit holds for each of the three areas, and a refused change must not be visible in
    // memory either.
    for (store::Area area : {store::Area::Local, store::Area::Session, store::Area::Sync}) {
        EXPECT_THROW(st->set(area, big), store::IoError) << store::area_name(area);
        EXPECT_FALSE(st->get(area, std::vector<std::string>{"big"}).contains("big"));
    }
    EXPECT_EQ(read_file(path), before);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"storage-local.json"});
}

// A write that fails for lack of room leaves no partial temporary file to
// keep the disk full. The failure is real: a file size limit makes write(2)
// answer EFBIG part-way.
TEST(DataFile, AFailedWriteLeavesNoTemporaryFile) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    auto st = store::Store::open(path);
    st->set(store::Area::Local, {{"k", "v"}});
    const std::string before = read_file(path);

    struct sigaction ignore {
    }, old{};
    // Passing the file size limit raises SIGXFSZ, whose default action ends the process. It has to
    // be ignored before the limit is lowered, so that the write returns an error.
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit small = saved;
    // Lowering just the soft limit lets the test raise it again without privileges. At 64 KiB, the
    // 1 MiB value below fails after part of it is written.
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    // The outcome is noted here and checked after the limit is restored, because the limit covers
    // the whole process, including test output sent to a file.
    bool threw = false;
    std::string what;
    try {
        st->set(store::Area::Local, {{"big", std::string(1 << 20, 'x')}});
    } catch (const store::IoError& e) {
        threw = true;
        what = e.what();
    }
    // The limit goes back before the signal handler; in the other order a large write in between
    // could end the process.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);

    EXPECT_TRUE(threw);
    EXPECT_NE(what.find("cannot write"), std::string::npos) << what;
    for (const auto& name : names_in(fs::path(path).parent_path().string()))
        EXPECT_FALSE(name.starts_with("storage-local.json.tmp")) << name;
    EXPECT_EQ(read_file(path), before);
    // The failed change is undone in memory too; otherwise the next write would carry the large
    // value along.
    EXPECT_FALSE(st->get(store::Area::Local, std::nullopt).contains("big"));
    // And the next write goes through.
    st->set(store::Area::Local, {{"k", "w"}});
    EXPECT_EQ(read_file(path), R"({"k":"w"})");
}

TEST(DataFile, EveryFailedStepOfAWriteRemovesTheTemporaryFile) {
    TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    for (const char* step : {"write", "sync", "rename"}) {
        // The hook fails the chosen step with ENOSPC and lets the others through with 0. It is
        // shared by the whole process, so it is cleared before the folder is inspected.
        store::set_fault_hook([&](std::string_view s, const std::string&) { return s == step ? ENOSPC : 0; });
        EXPECT_THROW(store::write_atomically(path, {{"k", step}}), store::IoError) << step;
        store::set_fault_hook(nullptr);
        for (const auto& name : names_in(dir.path()))
            EXPECT_FALSE(name.starts_with("storage-local.json.tmp")) << step << ": " << name;
    }
}

// ---- the log ----

TEST(LogLimits, ALongMessageIsCutOnACharacterBoundary) {
    // The two-byte character starts on the last byte allowed, so a cut at the limit would split
    // it. It is dropped whole, leaving one byte less than the limit, and the note gives the size
    // of the full message.
    std::string message = std::string(kMaxLogMessageBytes - 1, 'a') + "\xC3\xA9" + std::string(10 << 20, 'b');
    std::string line = format_log_line(7, message);
    EXPECT_EQ(line, "7 " + std::string(kMaxLogMessageBytes - 1, 'a') + " [cut: " + std::to_string(message.size()) +
                        " bytes]\n");
    // A message of exactly the limit is not cut and gets no note.
    std::string exact(kMaxLogMessageBytes, 'c');
    EXPECT_EQ(format_log_line(7, exact), "7 " + exact + "\n");
}

TEST(LogLimits, TheLogIsOwnerOnly) {
    TempDir dir;
    ::umask(022);
    write_log_in(dir.path(), "first");
    // The usual umask of 022 would still let group and others read the file, so 0600 has to come
    // from how the log is created.
    EXPECT_EQ(mode_of(dir.path() + "/app.log"), 0600u);
}

// ---- names of saved files ----

TEST(DownloadLimits, ALongNameGetsANumberByShorteningItsStem) {
    TempDir dir;
    const std::string name = std::string(250, 'a') + ".json";  // 255 bytes
    std::string first = write_download(dir.path(), name, "1");
    EXPECT_EQ(first, dir.path() + "/" + name);
    std::string second = write_download(dir.path(), name, "2");
    // The name already fills 255 bytes. The number needs 4, so the stem drops from 250 to 246: 246
    // + 4 + 5 = 255.
    EXPECT_EQ(second, dir.path() + "/" + std::string(246, 'a') + " (1).json");
    std::string third = write_download(dir.path(), name, "3");
    EXPECT_EQ(third, dir.path() + "/" + std::string(246, 'a') + " (2).json");
    EXPECT_EQ(read_file(third), "3");
}

TEST(DownloadLimits, TheStemIsCutBetweenCharacters) {
    // 127 two-byte characters: 254 bytes, then ".t".
    std::string stem;
    for (int i = 0; i < 127; ++i) stem += "\xC3\xA9";
    std::string fitted = fitted_name(stem, " (1)", ".t");
    EXPECT_LE(fitted.size(), 255u);
    EXPECT_TRUE(g_utf8_validate(fitted.data(), static_cast<gssize>(fitted.size()), nullptr)) << fitted;
    EXPECT_TRUE(fitted.ends_with("\xC3\xA9 (1).t"));
    // The number and extension take 6 bytes, leaving 249 for the stem. That would end inside a
    // character, so the cut falls back to 248.
    EXPECT_EQ(fitted.size(), 248u + 6u);  // 124 characters
    // A name that is all extension is cut as a whole.
    std::string ext = "." + std::string(300, 'e');
    EXPECT_EQ(fitted_name("", "", ext), ext.substr(0, 255));
    // With no stem to shorten, the extension gives up 4 bytes for the number.
    EXPECT_EQ(fitted_name("", " (3)", ext), ext.substr(0, 251) + " (3)");
    EXPECT_EQ(fitted_name("report", " (1)", ".json"), "report (1).json");
}

TEST(DownloadLimits, AnOverlongNameIsShortenedRatherThanRefused) {
    TempDir dir;
    std::string path = write_download(dir.path(), std::string(300, 'b') + ".txt", "x");
    // 251 + 4 = 255: the extension survives and the stem pays for the excess.
    EXPECT_EQ(path, dir.path() + "/" + std::string(251, 'b') + ".txt");
}

TEST(DownloadLimits, LineBreaksInANameAreReplaced) {
    // Each control character becomes one underscore, tabs included.
    EXPECT_EQ(download_file_name("two\nlines\r.txt"), "two_lines_.txt");
    EXPECT_EQ(download_file_name("tab\there"), "tab_here");
    TempDir dir;
    // Saving applies the same replacement by itself, and the returned path shows the name really
    // used.
    EXPECT_EQ(write_download(dir.path(), "a\nb.json", "x"), dir.path() + "/a_b.json");
}

}  // namespace
