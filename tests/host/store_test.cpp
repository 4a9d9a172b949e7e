/*
 * Checks the key-value store from several sides: value equality, the storage commands sent through
 * dispatch with their replies, events and file bytes, the steps of the atomic write, opening, the
 * daily copies kept beside the data file, and writes from several threads. Temporary folders and
 * clocks set by the tests keep paths and dates under control. The fault and announce hooks are set
 * through free functions and not per store, so a test that installs one also holds a Seams object
 * that clears them at the end.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <sys/stat.h>

#include "commands/commands.h"
#include "core/log.h"
#include "storage/store.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::mode_of;
using velotide::testing::names_in;
using velotide::testing::read_file;
using velotide::testing::TempDir;
using velotide::testing::write_text;
namespace fs = std::filesystem;
using namespace std::chrono;

namespace {

// The result is in UTC, as sys_days is. The default of noon keeps a date well away from both ends
// of its day.
system_clock::time_point at_day(int y, unsigned m, unsigned d, int hour = 12) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hour};
}

// Clears the seams whatever a test did with them.
struct Seams {
    // Runs even when an ASSERT leaves the test early. A hook that survived into the next test
    // would still refer to locals of a test that is over.
    ~Seams() {
        store::set_fault_hook(nullptr);
        store::set_announce_hook(nullptr);
    }
};

// ---- equality that ignores key order ----

struct EqualCase {
    const char* a;
    const char* b;
    bool equal;
};

class JsonEqual : public ::testing::TestWithParam<EqualCase> {};

// Asks in both directions, so an answer that depends on which side has more keys, or on which
// number type comes first, shows up.
TEST_P(JsonEqual, ComparesValues) {
    const auto& c = GetParam();
    json a = json::parse(c.a), b = json::parse(c.b);
    EXPECT_EQ(store::json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(store::json_equal(b, a), c.equal) << c.b << " vs " << c.a;
}

// Numbers compare by value across types, so 1 equals 1.0. The pair -1 and 18446744073709551615 has
// the same 64 bits when one is cast to the other's type, and must still differ. Array order counts
// while object key order does not, at any depth shown here, and an empty array is not an empty
// object.
INSTANTIATE_TEST_SUITE_P(
    Table, JsonEqual,
    ::testing::Values(EqualCase{R"({"a":1,"b":2})", R"({"b":2,"a":1})", true},
                      EqualCase{R"({"x":{"a":[1,{"p":1,"q":2}],"b":null}})",
                                R"({"x":{"b":null,"a":[1,{"q":2,"p":1}]}})", true},
                      EqualCase{R"({"x":{"a":[1,{"p":1,"q":2}]}})", R"({"x":{"a":[1,{"p":1,"q":3}]}})", false},
                      EqualCase{R"([1,2])", R"([2,1])", false}, EqualCase{R"({"a":1})", R"({"a":1,"b":1})", false},
                      EqualCase{R"({"a":1})", R"({"b":1})", false}, EqualCase{"1", "1.0", true},
                      EqualCase{"-1", "18446744073709551615", false}, EqualCase{"-3", "-3", true},
                      EqualCase{"3", "-3", false}, EqualCase{"1.5", "1", false}, EqualCase{"0", "false", false},
                      EqualCase{"null", "{}", false}, EqualCase{R"("1")", "1", false}, EqualCase{"[]", "{}", false},
                      EqualCase{R"({"a":[]})", R"({"a":{}})", false}));

// ---- the commands against a real store ----

Reply call(App& app, const std::string& name, json args) {
    // The resolver fills the promise and get() blocks until it has, so the reply may come from
    // this thread or another. Capturing p by reference works because the function waits for the
    // reply before p goes away.
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatch(app, Invocation{name, std::move(args), Resolver([&p](const Reply& r) { p.set_value(r); })}, {});
    return f.get();
}

class StoreCommands : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.path() + "/data/storage-local.json";
        // No file exists yet, so the store starts empty. The clock lambda reads the member now at
        // each call, so it follows later changes to it.
        app.manage(store::Store::open(path, [this] { return now; }));
        // Stores each announcement in the shape that changed() builds, in the order of arrival, so
        // a test can compare the two as text.
        store::set_announce_hook([this](std::string_view e, const json& p) {
            events.push_back({{"event", std::string(e)}, {"payload", p}});
        });
    }
    Reply run(const std::string& name, json args) { return call(app, name, std::move(args)); }

    Seams seams;
    TempDir dir;
    std::string path;
    App app;
    system_clock::time_point now = at_day(2026, 3, 9);
    std::vector<json> events;
};

// One step: a command, its reply, the events it sent and the file afterwards
// (null: no file).
struct Step {
    std::string cmd;
    json args;
    bool ok;
    // For a step that fails this is the error message as a JSON string.
    json reply;
    json events;
    // Compared through dump(), so the key order written in the table is the order the file must
    // have.
    json file;
};

// The steps of a scenario share one fixture and one store, so each step starts from the state the
// earlier ones left behind.
struct Scenario {
    std::string name;
    std::vector<Step> steps;
};

// gtest finds this by argument lookup and prints the name for a failing case instead of the raw
// bytes of the struct.
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

// Takes the parameter through WithParamInterface because StoreCommands already derives from
// testing::Test; TestWithParam would bring that base in a second time.
class StoreScenario : public StoreCommands, public ::testing::WithParamInterface<Scenario> {};

TEST_P(StoreScenario, RepliesEventsAndFile) {
    int i = 0;
    for (const Step& s : GetParam().steps) {
        SCOPED_TRACE("step " + std::to_string(i++) + " " + s.cmd + " " + s.args.dump());
        events.clear();
        Reply r = run(s.cmd, s.args);
        EXPECT_EQ(r.ok, s.ok) << r.value.dump();
        EXPECT_EQ(r.value, s.reply);
        json got = events;
        // Comparing text makes key order part of the check, and it also tells 1 from 1.0, which a
        // comparison of values would not.
        EXPECT_EQ(got.dump(), s.events.dump());
        if (s.file.is_null()) EXPECT_FALSE(fs::exists(path));
        else EXPECT_EQ(read_file(path), s.file.dump());
    }
}

// Builds the event list for a command that changed something: one event for all its keys. A new
// key has newValue alone, a removed key oldValue alone, and a replaced one both.
json changed(const char* area, json changes) {
    return json::array({{{"event", "storage-changed"}, {"payload", {{"area", area}, {"changes", changes}}}}});
}
// Stands for no event at all, which is not the same as an event with an empty set of changes.
const json kNone = json::array();

// Braces follow the json library's rule: a list made up of pairs that begin with a string becomes
// an object, another list an array, so {{"b", 1}} is an object and {"b", "zzz"} an array. In the
// first scenario, setting c and then b on {b, a} gives a file in the order b, a, c, because b
// keeps its place and c is appended, while the event lists c before b, as the caller did. Reading
// the keys c, x, a, c returns c and a: the order asked for, without the unknown key and with the
// repeated one once.
INSTANTIATE_TEST_SUITE_P(
    Table, StoreScenario,
    ::testing::Values(
        Scenario{"new keys append, updates keep their place, removal keeps order",
                 {Step{"storage_set",
                       {{"area", "local"}, {"items", {{"b", 1}, {"a", {{"x", 1}, {"y", 2}}}}}},
                       true,
                       nullptr,
                       changed("local", {{"b", {{"newValue", 1}}}, {"a", {{"newValue", {{"x", 1}, {"y", 2}}}}}}),
                       {{"b", 1}, {"a", {{"x", 1}, {"y", 2}}}}},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {{"c", true}, {"b", 2}}}},
                       true,
                       nullptr,
                       changed("local", {{"c", {{"newValue", true}}}, {"b", {{"oldValue", 1}, {"newValue", 2}}}}),
                       {{"b", 2}, {"a", {{"x", 1}, {"y", 2}}}, {"c", true}}},
                  Step{"storage_remove",
                       {{"area", "local"}, {"keys", {"b", "zzz"}}},
                       true,
                       nullptr,
                       changed("local", {{"b", {{"oldValue", 2}}}}),
                       {{"a", {{"x", 1}, {"y", 2}}}, {"c", true}}},
                  Step{"storage_get",
                       {{"area", "local"}},
                       true,
                       {{"a", {{"x", 1}, {"y", 2}}}, {"c", true}},
                       kNone,
                       {{"a", {{"x", 1}, {"y", 2}}}, {"c", true}}}}},
        Scenario{"a write that changes nothing sends nothing and writes nothing",
                 {Step{"storage_set",
                       {{"area", "local"}, {"items", {{"o", {{"x", 1}, {"y", {1, 2}}}}}}},
                       true,
                       nullptr,
                       changed("local", {{"o", {{"newValue", {{"x", 1}, {"y", {1, 2}}}}}}}),
                       {{"o", {{"x", 1}, {"y", {1, 2}}}}}},
                  // The same object with its keys reordered.
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {{"o", {{"y", {1, 2}}, {"x", 1}}}}}},
                       true,
                       nullptr,
                       kNone,
                       {{"o", {{"x", 1}, {"y", {1, 2}}}}}},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {{"o", {{"y", {1, 2}}, {"x", 1.0}}}}}},
                       true,
                       nullptr,
                       kNone,
                       {{"o", {{"x", 1}, {"y", {1, 2}}}}}},
                  Step{"storage_remove",
                       {{"area", "local"}, {"keys", {"missing"}}},
                       true,
                       nullptr,
                       kNone,
                       {{"o", {{"x", 1}, {"y", {1, 2}}}}}},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", json::object()}},
                       true,
                       nullptr,
                       kNone,
                       {{"o", {{"x", 1}, {"y", {1, 2}}}}}}}},
        Scenario{"only changed keys are announced, in the order given",
                 {Step{"storage_set",
                       {{"area", "local"}, {"items", {{"a", 1}, {"b", 2}}}},
                       true,
                       nullptr,
                       changed("local", {{"a", {{"newValue", 1}}}, {"b", {{"newValue", 2}}}}),
                       {{"a", 1}, {"b", 2}}},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {{"b", 3}, {"a", 1}, {"n", nullptr}}}},
                       true,
                       nullptr,
                       changed("local", {{"b", {{"oldValue", 2}, {"newValue", 3}}}, {"n", {{"newValue", nullptr}}}}),
                       {{"a", 1}, {"b", 3}, {"n", nullptr}}},
                  // A stored null is a value: setting it again is no change.
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {{"n", nullptr}}}},
                       true,
                       nullptr,
                       kNone,
                       {{"a", 1}, {"b", 3}, {"n", nullptr}}}}},
        Scenario{"memory areas never touch the disk",
                 {Step{"storage_set",
                       {{"area", "sync"}, {"items", {{"k", "v"}}}},
                       true,
                       nullptr,
                       changed("sync", {{"k", {{"newValue", "v"}}}}),
                       nullptr},
                  Step{"storage_set",
                       {{"area", "session"}, {"items", {{"k", 2}}}},
                       true,
                       nullptr,
                       changed("session", {{"k", {{"newValue", 2}}}}),
                       nullptr},
                  Step{"storage_get", {{"area", "sync"}, {"keys", nullptr}}, true, {{"k", "v"}}, kNone, nullptr},
                  Step{"storage_get", {{"area", "local"}}, true, json::object(), kNone, nullptr},
                  Step{"storage_remove",
                       {{"area", "session"}, {"keys", {"k"}}},
                       true,
                       nullptr,
                       changed("session", {{"k", {{"oldValue", 2}}}}),
                       nullptr},
                  Step{"storage_get", {{"area", "session"}}, true, json::object(), kNone, nullptr}}},
        Scenario{"reading with keys",
                 {Step{"storage_set",
                       {{"area", "local"}, {"items", {{"a", 1}, {"b", 2}, {"c", 3}}}},
                       true,
                       nullptr,
                       changed("local", {{"a", {{"newValue", 1}}}, {"b", {{"newValue", 2}}}, {"c", {{"newValue", 3}}}}),
                       {{"a", 1}, {"b", 2}, {"c", 3}}},
                  Step{"storage_get",
                       {{"area", "local"}, {"keys", {"c", "x", "a", "c"}}},
                       true,
                       {{"c", 3}, {"a", 1}},
                       kNone,
                       {{"a", 1}, {"b", 2}, {"c", 3}}},
                  Step{"storage_get",
                       {{"area", "local"}, {"keys", json::array()}},
                       true,
                       json::object(),
                       kNone,
                       {{"a", 1}, {"b", 2}, {"c", 3}}},
                  Step{"storage_get",
                       {{"area", "local"}, {"keys", nullptr}},
                       true,
                       {{"a", 1}, {"b", 2}, {"c", 3}},
                       kNone,
                       {{"a", 1}, {"b", 2}, {"c", 3}}}}},
        Scenario{"argument failures touch nothing",
                 {Step{"storage_get",
                       {{"area", "x"}},
                       false,
                       "invalid args `area` for command `storage_get`: unknown variant `x`, expected one of `local`, "
                       "`sync`, `session`",
                       kNone,
                       nullptr},
                  Step{"storage_get",
                       {{"area", "Local"}},
                       false,
                       "invalid args `area` for command `storage_get`: unknown variant `Local`, expected one of "
                       "`local`, `sync`, `session`",
                       kNone,
                       nullptr},
                  Step{"storage_set",
                       {{"area", 3}, {"items", {{"a", 1}}}},
                       false,
                       "invalid args `area` for command `storage_set`: invalid type: number, expected one of "
                       "`local`, `sync`, `session`",
                       kNone,
                       nullptr},
                  Step{"storage_get", json::object(), false, "command storage_get missing required key area", kNone,
                       nullptr},
                  Step{"storage_get",
                       {{"area", "local"}, {"keys", "a"}},
                       false,
                       "invalid args `keys` for command `storage_get`: [json.exception.type_error.302] type must be "
                       "array, but is string",
                       kNone,
                       nullptr},
                  Step{"storage_set",
                       {{"area", "local"}},
                       false,
                       "command storage_set missing required key items",
                       kNone,
                       nullptr},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", {1, 2}}},
                       false,
                       "invalid args `items` for command `storage_set`: invalid type: array, expected a map",
                       kNone,
                       nullptr},
                  Step{"storage_set",
                       {{"area", "local"}, {"items", nullptr}},
                       false,
                       "invalid args `items` for command `storage_set`: invalid type: null, expected a map",
                       kNone,
                       nullptr},
                  Step{"storage_remove",
                       {{"area", "local"}},
                       false,
                       "command storage_remove missing required key keys",
                       kNone,
                       nullptr},
                  Step{"storage_remove",
                       {{"area", "local"}, {"keys", nullptr}},
                       false,
                       "invalid args `keys` for command `storage_remove`: [json.exception.type_error.302] type must "
                       "be array, but is null",
                       kNone,
                       nullptr},
                  Step{"storage_remove",
                       {{"area", "sesion"}, {"keys", {"a"}}},
                       false,
                       "invalid args `area` for command `storage_remove`: unknown variant `sesion`, expected one of "
                       "`local`, `sync`, `session`",
                       kNone,
                       nullptr}}}),
    [](const auto& info) { return "scenario" + std::to_string(info.index); });

// A large value (a long account list) is announced without its values: the
// page parsed them from the event at great cost and reads the list anyway.
TEST_F(StoreCommands, LargeValuesAreAnnouncedWithoutThem) {
    // As many characters as the limit, before the two quotes of its JSON text, is already enough
    // to be left out.
    const std::string big(store::kMaxAnnouncedBytes, 'x');
    // Half the limit fits beside a short value, while two halves plus one more character do not,
    // which brackets the limit from both sides.
    const std::string half(store::kMaxAnnouncedBytes / 2, 'y');
    struct Case {
        const char* name;
        json items;
        json announced;
    };
    // The cases run in order on one store, so the old value of each is the new value of the one
    // before. In the fourth, half plus "z" replaces half and is left out, although the third shows
    // that a single half fits: old and new count together. Leaving out is decided per key, so n in
    // the first case still carries its value.
    const Case cases[] = {
        {"a new large value", {{"list", big}, {"n", 1}}, {{"list", {{"omitted", true}}}, {"n", {{"newValue", 1}}}}},
        {"a small value over a large one", {{"list", "small"}}, {{"list", {{"omitted", true}}}}},
        {"old and new together under it", {{"list", half}}, {{"list", {{"oldValue", "small"}, {"newValue", half}}}}},
        {"old and new together just over it", {{"list", half + "z"}}, {{"list", {{"omitted", true}}}}},
        {"a large value again", {{"list", big}}, {{"list", {{"omitted", true}}}}},
    };
    for (const Case& c : cases) {
        events.clear();
        ASSERT_TRUE(run("storage_set", {{"area", "local"}, {"items", c.items}}).ok) << c.name;
        EXPECT_EQ(json(events).dump(), changed("local", c.announced).dump()) << c.name;
    }
    // The list holds the large value at this point, so removing it would put that value in the
    // event as oldValue; the size limit covers this side too.
    events.clear();
    ASSERT_TRUE(run("storage_remove", {{"area", "local"}, {"keys", {"list"}}}).ok);
    EXPECT_EQ(json(events).dump(), changed("local", {{"list", {{"omitted", true}}}}).dump());
    // What is kept is the whole value, whatever the event said.
    EXPECT_EQ(run("storage_get", {{"area", "local"}, {"keys", {"n"}}}).value, json({{"n", 1}}));
}

// A folder that is a regular file: a disk that refuses every write.
TEST_F(StoreCommands, FailingDiskAnswersTheErrorAndSendsNoEvent) {
    // Gives memory and disk a known value, so that the last check can tell a kept 1 from a 2 that
    // slipped in.
    ASSERT_TRUE(run("storage_set", {{"area", "local"}, {"items", {{"a", 1}}}}).ok);
    // With a regular file in place of the folder, nothing can be created below that path. Unlike
    // permission bits, this stops a test run as root as well.
    fs::remove_all(dir.path() + "/data");
    write_text(dir.path() + "/data", "not a folder");
    events.clear();
    Reply r = run("storage_set", {{"area", "local"}, {"items", {{"a", 2}}}});
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string());
    // Only the path is required in the message, because the rest of the text comes from the
    // failing system call.
    EXPECT_NE(r.value.get<std::string>().find(dir.path() + "/data"), std::string::npos) << r.value;
    EXPECT_TRUE(events.empty());
    Reply rm = run("storage_remove", {{"area", "local"}, {"keys", {"a"}}});
    EXPECT_FALSE(rm.ok);
    EXPECT_TRUE(events.empty());
    // The area kept its value.
    EXPECT_EQ(run("storage_get", {{"area", "local"}}).value, json({{"a", 1}}));
}

// ---- the atomic write ----

TEST(AtomicWrite, WritesCompactlyWithMode0600AndLeavesNoTemporary) {
    TempDir dir;
    std::string path = dir.path() + "/a/b/storage-local.json";
    // A temporary left by a crash, with a looser mode, is removed.
    write_text(path + ".tmp", std::string(5000, 'x'));
    ::chmod((path + ".tmp").c_str(), 0644);
    // The accented letter must reach the file as UTF-8 and not as an escape, and z must stay ahead
    // of a, since the file keeps the order of insertion.
    json obj = json::parse(R"({"z":1,"a":{"y":[1,2],"b":"é"}})");
    store::write_atomically(path, obj);
    EXPECT_EQ(read_file(path), R"({"z":1,"a":{"y":[1,2],"b":"é"}})");
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_FALSE(fs::exists(path + ".tmp"));
    // Listing the whole folder catches a leftover under any name, where the check above looks for
    // the fixed one alone.
    EXPECT_EQ(names_in(dir.path() + "/a/b"), std::vector<std::string>{"storage-local.json"});
}

// A bare file name has no folder part to create or sync, so the write throws instead of falling
// back to the working directory.
TEST(AtomicWrite, PathWithoutFolderFails) {
    try {
        store::write_atomically("storage-local.json", json::object());
        FAIL() << "no error";
    } catch (const store::IoError& e) {
        EXPECT_STREQ(e.what(), "storage path has no directory");
    }
}

TEST(AtomicWrite, StepsRunInOrderWithTheTemporaryName) {
    Seams seams;
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    std::vector<std::string> steps;
    // The hook gets the name of each step and the path it works on. Returning 0 lets the step go
    // ahead; other tests return an errno value to make it fail.
    store::set_fault_hook([&](std::string_view step, const std::string& p) {
        steps.push_back(std::string(step) + " " + p);
        return 0;
    });
    store::write_atomically(path, {{"a", 1}});
    // The temporary name is new for each write: "<name>.tmp." and six more.
    ASSERT_EQ(steps.size(), 6u);
    // The second step reads "open " followed by the temporary name, so cutting five characters
    // leaves the name. It is 11 longer than the path: five for ".tmp." and six for the part that
    // varies.
    std::string tmp = steps[1].substr(5);
    EXPECT_TRUE(tmp.starts_with(path + ".tmp.") && tmp.size() == path.size() + 11) << tmp;
    // The order is what makes the write atomic. Syncing the file before the rename keeps the final
    // name from pointing at bytes that never reached the disk, and syncing the folder afterwards
    // makes the rename itself last. The rename step reports the final path, not the temporary one.
    std::vector<std::string> want = {"mkdir " + dir.path(), "open " + tmp,    "write " + tmp,
                                     "sync " + tmp,         "rename " + path, "sync_dir " + dir.path()};
    EXPECT_EQ(steps, want);
}

// A link planted at the temporary name (the fixed one of older versions,
// or any other) is never written through: its target keeps its bytes and
// its mode, and the data file is a file of its own.
struct PlantedLink {
    std::string name;
    std::string link;  // in the data folder
};
void PrintTo(const PlantedLink& c, std::ostream* os) { *os << c.name; }

class TemporaryName : public ::testing::TestWithParam<PlantedLink> {};

TEST_P(TemporaryName, ALinkPlantedThereLeavesItsTargetUntouched) {
    TempDir dir;
    std::string path = dir.path() + "/data/storage-local.json";
    std::string victim = dir.path() + "/victim";
    write_text(victim, "not yours");
    ::chmod(victim.c_str(), 0644);
    fs::create_directories(dir.path() + "/data/backups");
    // The day's copy is taken from an existing data file, so without this one the single set()
    // below would write the data file but no copy, and the link in the backups folder would go
    // untested.
    write_text(path, R"({"a":0})");
    fs::create_symlink(victim, dir.path() + "/data/" + GetParam().link);
    // The first write of a run takes the day's copy before it writes.
    store::Store::open(path)->set(store::Area::Local, {{"secret", "JBFHX9CSUMMI2IFV"}});
    // Exactly one name means that the copy really was made and that a link planted in this folder
    // is gone. Without this check the backups case could pass because nothing was written there.
    EXPECT_EQ(names_in(dir.path() + "/data/backups").size(), 1u);
    EXPECT_EQ(read_file(victim), "not yours");
    EXPECT_EQ(mode_of(victim), 0644u);
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(read_file(path), R"({"a":0,"secret":"JBSWY3DPEHPK3PXP"})");
    EXPECT_EQ(mode_of(path), 0600u);
    for (const auto& copy : names_in(dir.path() + "/data/backups"))
        EXPECT_FALSE(fs::is_symlink(dir.path() + "/data/backups/" + copy)) << copy;
}

// The names become part of the test names, where gtest accepts only letters, digits and
// underscores, so the file names themselves would not do.
INSTANTIATE_TEST_SUITE_P(Links, TemporaryName,
                         ::testing::Values(PlantedLink{"data_file_fixed_name", "storage-local.json.tmp"},
                                           PlantedLink{"daily_copy_fixed_name", "backups/.copy.tmp"}),
                         [](const auto& info) { return info.param.name; });

TEST(AtomicWrite, TemporariesOfEarlierRunsAreRemovedAndNoneIsLeft) {
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    for (const char* left :
         {"storage-local.json.tmp", "storage-local.json.tmp.a1B2c3", "storage-local.json.tmp.zzzzzz"})
        write_text(dir.path() + "/" + left, "{}");
    // It shares the beginning of the temporary names but has no dot after ".tmp", so a clean-up
    // that matched by bare prefix would delete it.
    write_text(dir.path() + "/storage-local.json.tmpx", "kept: not one of ours");
    // Three writes in a row also show that a write leaves no temporary of its own, since the names
    // vary and one overwrite would not hide another.
    for (int i = 0; i < 3; ++i) store::write_atomically(path, {{"n", i}});
    EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"storage-local.json", "storage-local.json.tmpx"}));
}

// Each failing step before the rename leaves the old file and the old area;
// a failing folder sync after the rename counts as written, so memory and
// file agree.
struct FaultCase {
    // Matched against the name the hook receives, and used as the test's name as well.
    const char* step;
    // Whether set() returns normally when this step fails. It is true for sync_dir alone, because
    // by then the rename has already put the new file in place.
    bool write_succeeds;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.step; }

class WriteFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(WriteFault, MemoryAndFileAgree) {
    Seams seams;
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    // The fixed clock keeps both writes on one day. The first uses up that day's check while there
    // is no file to copy, so the faulty write below deals with the data file alone.
    auto st = store::Store::open(path, [] { return at_day(2026, 1, 1); });
    st->set(store::Area::Local, {{"a", 1}});
    const std::string step = GetParam().step;
    store::set_fault_hook([&](std::string_view s, const std::string& p) {
        // Leaves steps on paths below a backups folder alone, so the fault can hit nothing but the
        // write of the data file.
        return s == step && p.find("backups") == std::string::npos ? EIO : 0;
    });
    bool ok = true;
    try {
        json changes = st->set(store::Area::Local, {{"a", 2}});
        EXPECT_EQ(changes, json({{"a", {{"oldValue", 1}, {"newValue", 2}}}}));
    } catch (const store::IoError& e) {
        ok = false;
        // The message has to carry the system's text for EIO, so that the cause is visible and not
        // just the fact of a failure.
        EXPECT_NE(std::string(e.what()).find("Input/output error"), std::string::npos) << e.what();
    }
    store::set_fault_hook(nullptr);
    EXPECT_EQ(ok, GetParam().write_succeeds);
    json memory = st->get(store::Area::Local, std::nullopt);
    // Compares the file with what the store holds instead of a fixed text. Had set() changed
    // memory before a failed write, memory would say 2 here while the file still said 1.
    EXPECT_EQ(read_file(path), memory.dump());
    EXPECT_EQ(memory, json({{"a", ok ? 2 : 1}}));
    // The folder sync that failed after the rename is not silent.
    bool logged =
        read_file(log_folder() + "/app.log").find("storage folder sync failed for " + path) != std::string::npos;
    // The message is searched for together with this test's own path, to tie it to this case. The
    // steps before the rename report through the exception instead and must not leave this line.
    EXPECT_EQ(logged, step == "sync_dir");
}

INSTANTIATE_TEST_SUITE_P(Table, WriteFault,
                         ::testing::Values(FaultCase{"mkdir", false}, FaultCase{"open", false},
                                           FaultCase{"write", false}, FaultCase{"sync", false},
                                           FaultCase{"rename", false}, FaultCase{"sync_dir", true}),
                         [](const auto& info) { return std::string(info.param.step); });

// ---- opening ----

TEST(StoreOpen, MissingFileIsEmptyAndUnparsableIsInvalidData) {
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    EXPECT_EQ(store::Store::open(path)->get(store::Area::Local, std::nullopt), json::object());
    // Opening only reads: a missing file stays missing until the first write to the local area.
    EXPECT_FALSE(fs::exists(path));
    // A truncated object, an empty file, an array, an object with text after it, and null. Taking
    // one of them for an empty store would let the next write replace data that could perhaps
    // still be recovered by hand.
    for (const char* bad : {"{", "", "[1]", "{\"a\":1}x", "null"}) {
        write_text(path, bad);
        try {
            store::Store::open(path);
            ADD_FAILURE() << "opened " << bad;
        } catch (const store::IoError& e) {
            EXPECT_TRUE(e.invalid_data()) << bad;
            std::string what = e.what();
            // The beginning and the end of the message are fixed, while the reason in the brackets
            // is left open because it differs with the damage.
            EXPECT_TRUE(what.starts_with(path + " could not be read (")) << what;
            EXPECT_TRUE(what.ends_with("); it has been left untouched")) << what;
        }
        EXPECT_EQ(read_file(path), bad);
    }
    // A read error that is not about the content is not invalid data.
    fs::remove(path);
    // A folder at this path exists but cannot be read as a file, so the error comes from the
    // system and not from the parser.
    fs::create_directory(path);
    try {
        store::Store::open(path);
        ADD_FAILURE() << "opened a folder";
    } catch (const store::IoError& e) {
        EXPECT_FALSE(e.invalid_data()) << e.what();
    }
}

// ---- daily copies ----

class DailyCopies : public ::testing::Test {
protected:
    void SetUp() override { path = dir.path() + "/storage-local.json"; }
    std::shared_ptr<store::Store> open() {
        // Each call gives a new store on the same path, which is how the tests imitate a restart.
        // The stores share the test's clock, so moving now also moves time for one that is already
        // open.
        return store::Store::open(path, [this] { return now; });
    }
    std::string backups() const { return dir.path() + "/backups"; }

    TempDir dir;
    std::string path;
    // One hour before midnight UTC, so the first test reaches a new day by moving the clock a
    // single hour, to 10 March at 00:00.
    system_clock::time_point now = at_day(2026, 3, 9, 23);
};

TEST_F(DailyCopies, FirstChangeOfTheDayCopiesTheFileAsItWas) {
    auto st = open();
    st->set(store::Area::Local, {{"a", 1}});  // no file yet: no copy
    EXPECT_FALSE(fs::exists(backups()));
    st->set(store::Area::Local, {{"a", 2}});  // same day, already checked
    EXPECT_FALSE(fs::exists(backups()));

    now = at_day(2026, 3, 10, 0);
    // The copy is made before the write, so it holds 2, the value the day began with, and not the
    // 3 being set.
    st->set(store::Area::Local, {{"a", 3}});
    EXPECT_EQ(mode_of(backups()), 0700u);
    EXPECT_EQ(names_in(backups()), std::vector<std::string>{"storage-local-2026-03-10.json"});
    EXPECT_EQ(read_file(backups() + "/storage-local-2026-03-10.json"), R"({"a":2})");
    st->set(store::Area::Local, {{"a", 4}});
    EXPECT_EQ(read_file(backups() + "/storage-local-2026-03-10.json"), R"({"a":2})");

    // A restart on the same day keeps the day's copy.
    auto again = open();
    // The new store does not know that today's copy was made and has to find it in the folder.
    // Copying again would replace the 2 with 4, the state of the file at this moment.
    again->set(store::Area::Local, {{"a", 5}});
    EXPECT_EQ(read_file(backups() + "/storage-local-2026-03-10.json"), R"({"a":2})");
    EXPECT_EQ(names_in(backups()).size(), 1u);
}

TEST_F(DailyCopies, DateIsUtcAndZeroPadded) {
    struct Case {
        system_clock::time_point t;
        const char* name;
    };
    // Covers a one-digit month and day, both ends of a day, a leap day and the day after the
    // epoch, the lowest date with a number other than 0.
    for (const Case& c : {Case{at_day(2026, 3, 9, 0), "storage-local-2026-03-09.json"},
                          Case{at_day(2026, 12, 31, 23), "storage-local-2026-12-31.json"},
                          Case{at_day(2024, 2, 29, 1), "storage-local-2024-02-29.json"},
                          Case{at_day(1970, 1, 2, 0), "storage-local-1970-01-02.json"}}) {
        EXPECT_EQ(store::copy_name(store::day_number(c.t)), c.name);
    }
    // Two days before the epoch would be day -2; the result stops at 0 instead of wrapping around
    // in an unsigned type.
    EXPECT_EQ(store::day_number(system_clock::time_point{} - hours{48}), 0u);
}

TEST_F(DailyCopies, ClockBefore1970MakesNoCopy) {
    write_text(path, R"({"a":1})");
    // About four days before the epoch, where there is no usable day number to name a copy by. The
    // write must go through all the same, since a wrong clock may cost the copy but not the data.
    now = system_clock::time_point{} - hours{100};
    open()->set(store::Area::Local, {{"a", 2}});
    EXPECT_FALSE(fs::exists(backups()));
    EXPECT_EQ(read_file(path), R"({"a":2})");
}

TEST_F(DailyCopies, PruningKeepsSevenAndIgnoresOtherNames) {
    write_text(path, R"({"a":0})");
    // Seven copies, from 1 to 7 March, fill the quota before the store opens. The one for 9 March
    // then pushes out 1 March. The limit counts files, not days: 2 March stays, though the seven
    // days that end on 9 March begin with 3 March.
    for (int d = 1; d <= 7; ++d)
        write_text(backups() + "/" + store::copy_name(store::day_number(at_day(2026, 3, d))), "{}");
    // Names that do not follow the pattern of a copy neither use up a place among the seven nor
    // get deleted, even when they begin like the data file.
    write_text(backups() + "/notes.txt", "x");
    write_text(backups() + "/storage-local.json.bak", "x");
    open()->set(store::Area::Local, {{"a", 1}});  // 9 March: the eighth copy
    auto names = names_in(backups());
    std::vector<std::string> want = {"notes.txt",
                                     "storage-local-2026-03-02.json",
                                     "storage-local-2026-03-03.json",
                                     "storage-local-2026-03-04.json",
                                     "storage-local-2026-03-05.json",
                                     "storage-local-2026-03-06.json",
                                     "storage-local-2026-03-07.json",
                                     "storage-local-2026-03-09.json",
                                     "storage-local.json.bak"};
    EXPECT_EQ(names, want);
}

// A copy dated after today (written under a wrong clock) is the oldest:
// pruned first and offered last.
TEST_F(DailyCopies, CopyDatedInTheFutureCountsAsOldest) {
    write_text(path, R"({"a":0})");
    write_text(backups() + "/storage-local-2099-01-01.json", R"({"future":true})");
    // Six copies here and the one from 2099 make seven, so the next write creates the eighth and
    // forces a choice of which to drop.
    for (int d = 2; d <= 7; ++d)
        write_text(backups() + "/" + store::copy_name(store::day_number(at_day(2026, 3, d))),
                   json({{"day", d}}).dump());
    auto newest = store::newest_daily_copy(path, now);
    ASSERT_TRUE(newest);
    // The first member is the bare date, without the prefix and suffix of the file name.
    EXPECT_EQ(newest->first, "2026-03-07");

    open()->set(store::Area::Local, {{"a", 1}});  // eighth copy: the future one goes
    auto names = names_in(backups());
    EXPECT_EQ(names.size(), 7u);
    // Going by name alone, 2099 would be the newest and stay for good, and 2 March would be
    // dropped in its place.
    EXPECT_EQ(std::count(names.begin(), names.end(), "storage-local-2099-01-01.json"), 0);
    EXPECT_EQ(names.back(), "storage-local-2026-03-09.json");

    // With only the future copy readable, it is still offered.
    fs::remove_all(backups());
    write_text(backups() + "/storage-local-2099-01-01.json", R"({"future":true})");
    // This copy ranks ahead of the one from 2099 but does not parse, so the search has to go on to
    // the last candidate.
    write_text(backups() + "/storage-local-2026-03-01.json", "{");
    newest = store::newest_daily_copy(path, now);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->first, "2099-01-01");
}

TEST_F(DailyCopies, NewestSkipsDamagedAndShortNames) {
    write_text(backups() + "/storage-local-2026-03-01.json", R"({"v":1})");
    write_text(backups() + "/storage-local-2026-03-02.json", "{");
    // The content is valid, so it is the missing date alone that rules this file out.
    write_text(backups() + "/storage-local-.json", R"({"v":3})");
    write_text(backups() + "/storage-local-x.json", "[1]");
    auto newest = store::newest_daily_copy(path, now);
    ASSERT_TRUE(newest);
    EXPECT_EQ(newest->first, "2026-03-01");
    EXPECT_EQ(newest->second, json({{"v", 1}}));
    fs::remove_all(backups());
    // A missing folder gives an empty result and not an error, so a caller need not check for it
    // first.
    EXPECT_FALSE(store::newest_daily_copy(path, now));
}

TEST_F(DailyCopies, FailedCopyNeitherFailsTheWriteNorPrunes) {
    Seams seams;
    write_text(path, R"({"a":0})");
    for (int d = 1; d <= 7; ++d)
        write_text(backups() + "/" + store::copy_name(store::day_number(at_day(2026, 3, d))), "{}");
    // Fails just the rename into the backups folder. The data file's own rename has no "backups"
    // in its path and goes ahead.
    store::set_fault_hook([](std::string_view s, const std::string& p) {
        return s == "rename" && p.find("backups") != std::string::npos ? ENOSPC : 0;
    });
    open()->set(store::Area::Local, {{"a", 1}});
    EXPECT_EQ(read_file(path), R"({"a":1})");
    // Pruning after the failure would have deleted the copy of 1 March with no new one to take its
    // place.
    EXPECT_EQ(names_in(backups()).size(), 8u);  // seven copies and the stray .copy.tmp
}

TEST_F(DailyCopies, VaultRemovesCopiesWithoutIt) {
    write_text(path, R"({"a":0})");
    write_text(backups() + "/storage-local-2026-03-01.json", R"({"a":0})");
    // This copy already has vault_meta and no plain account list, so it is the one file that may
    // stay.
    write_text(backups() + "/storage-local-2026-03-02.json", R"({"vault_meta":{},"a":0})");
    write_text(backups() + "/.copy.tmp", "{");
    write_text(backups() + "/sub/keep", "x");  // a folder cannot be deleted as a file
    auto st = open();
    EXPECT_EQ(names_in(backups()).size(), 4u);  // no vault yet: nothing removed
    // The clean-up is part of the set() that brings in vault_meta, after that day's copy has been
    // taken. The folder that cannot be deleted must not keep the other entries from going.
    st->set(store::Area::Local, {{"vault_meta", {{"v", 1}}}});
    // Today's copy was taken before the vault and goes as well.
    EXPECT_EQ(names_in(backups()), (std::vector<std::string>{"storage-local-2026-03-02.json", "sub"}));

    // Opening a store that has a vault cleans up too.
    write_text(backups() + "/storage-local-2026-03-05.json", R"({"a":0})");
    // The returned store is dropped at once: opening is enough for the clean-up, without a write.
    open();
    EXPECT_EQ(names_in(backups()), (std::vector<std::string>{"storage-local-2026-03-02.json", "sub"}));
}

// Turning the vault on writes its metadata first and the encrypted list
// after; a day's copy taken in between holds both, with secrets in the clear.
TEST_F(DailyCopies, CopyBetweenTheVaultsMetadataAndItsEncryptedListIsRemoved) {
    // The two forms of the same account: plain has its secret as a readable field, sealed has enc
    // in its place.
    json plain = json::array({{{"id", "a"}, {"secret", "JBFHX9CSUMMI2IFV"}}});
    json sealed = json::array({{{"id", "a"}, {"v", "v1"}, {"fp", "f"}, {"enc", "v1.x.y"}}});
    write_text(path, json({{"velotide_accounts", plain}}).dump());
    write_text(backups() + "/storage-local-2026-03-01.json", json({{"velotide_accounts", plain}}).dump());
    write_text(backups() + "/storage-local-2026-03-02.json",
               json({{"vault_meta", {{"vaultId", "old"}}}, {"velotide_accounts", sealed}}).dump());
    auto st = open();
    // Today's first write copies the file as it was, which makes three copies. Removing them now
    // would leave no fallback while the list is not yet encrypted.
    st->set(store::Area::Local, {{"vault_meta", {{"vaultId", "v1"}}}});
    // The list is still in the clear: the copies, today's first one too, stay for now.
    EXPECT_EQ(names_in(backups()).size(), 3u);

    // On a new day the next write takes a copy first, and that copy holds the new vault_meta
    // beside the plain list. A clean-up that looked for vault_meta alone would keep it, so the
    // list itself has to be examined.
    now = at_day(2026, 3, 10, 1);
    st->set(store::Area::Local, {{"velotide_accounts", sealed}});
    // The copy of 2 March stays because its list is sealed; that its vaultId differs from the
    // current one makes no difference.
    EXPECT_EQ(names_in(backups()), std::vector<std::string>{"storage-local-2026-03-02.json"});

    // A store opened with such a copy left behind cleans it up too.
    write_text(backups() + "/storage-local-2026-03-05.json",
               json({{"vault_meta", {{"vaultId", "v1"}}}, {"velotide_accounts", plain}}).dump());
    open();
    EXPECT_EQ(names_in(backups()), std::vector<std::string>{"storage-local-2026-03-02.json"});

    // Only a list with an account in the clear counts. A value that is not a list and a missing
    // key both give false, so such a state does not hold up the clean-up.
    EXPECT_TRUE(store::holds_plain_accounts({{"velotide_accounts", plain}}));
    EXPECT_FALSE(store::holds_plain_accounts({{"velotide_accounts", sealed}}));
    EXPECT_FALSE(store::holds_plain_accounts({{"velotide_accounts", "x"}}));
    EXPECT_FALSE(store::holds_plain_accounts(json::object()));
}

}  // namespace

namespace {

TEST(StoreWrites, PathWithoutFolderFailsEveryLocalWrite) {
    // Opening succeeds because there is simply no file to read; the missing folder part matters
    // only once something is written.
    auto st = store::Store::open("storage-local-no-folder.json");
    try {
        st->set(store::Area::Local, {{"a", 1}});
        FAIL() << "no error";
    } catch (const store::IoError& e) {
        EXPECT_STREQ(e.what(), "storage path has no directory");
    }
    // The failed write must leave the area as it was, so the rejected key may not show up in
    // memory.
    EXPECT_EQ(st->get(store::Area::Local, std::nullopt), json::object());
    // The sync area is kept in memory, so it goes on working in a store that cannot write its
    // file.
    EXPECT_EQ(st->set(store::Area::Sync, {{"a", 1}}), json({{"a", {{"newValue", 1}}}}));
    EXPECT_FALSE(fs::exists("storage-local-no-folder.json"));
}

// Writers on several threads: every write lands, and the file ends equal
// to memory.
TEST(StoreWrites, ConcurrentWritersAreSerialised) {
    TempDir dir;
    std::string path = dir.path() + "/storage-local.json";
    auto st = store::Store::open(path);
    std::vector<std::thread> threads;
    // The threads take t by value because the loop goes on changing it while they run. The store
    // is shared by reference and outlives them, since they are joined before the test ends.
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 25; ++i) {
                // No two writes share a key, so each set() must report exactly its own key as new,
                // without an oldValue. Another writer's key in the result would mean that two
                // calls had mixed.
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                json changes = st->set(store::Area::Local, {{key, i}});
                EXPECT_EQ(changes, json({{key, {{"newValue", i}}}}));
            }
        });
    for (auto& th : threads) th.join();
    json memory = st->get(store::Area::Local, std::nullopt);
    // Four threads with 25 keys each; a smaller number would mean that one writer replaced the
    // state of another.
    EXPECT_EQ(memory.size(), 100u);
    // The text must match in key order too. If the file were written out of step with memory, a
    // slower thread could put an older state over a newer one and leave keys missing here.
    EXPECT_EQ(read_file(path), memory.dump());
}

}  // namespace
