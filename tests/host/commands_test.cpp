/*
 * Sends invocations through `dispatch` and checks the replies that come back through their
 * `Resolver`. The first part covers names, argument errors, the grant for framework commands and
 * failures thrown by a command, mostly through `call`, which turns the asynchronous answer into a
 * return value. The queue tests call `dispatch` directly, because they need several commands under
 * way at once or the identity of the answering thread. There the resolvers may run on other
 * threads, so what they share with the test is guarded by a mutex or handed over by a promise.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <glib.h>

#include "commands/commands.h"
#include "storage/store.h"
#include "test_util.h"

using namespace velotide;

namespace {

// Dispatches one command and blocks until it is answered, on whatever thread that happens. The
// promise is local and captured by reference, which holds because the function cannot return
// before the reply. The GLib loop does not run here meanwhile, so a command whose answer needed
// this thread's loop would never return.
Reply call(App& app, const std::string& name, json args = json::object(), const FrameworkCommands& fw = {}) {
    std::promise<Reply> p;
    auto f = p.get_future();
    dispatch(app, Invocation{name, std::move(args), Resolver([&p](const Reply& r) { p.set_value(r); })}, fw);
    return f.get();
}

// One App shared by the tests that need no store, built on first use. The tests that write use an
// App of their own.
App& app() {
    static App a;
    return a;
}

// One row of the table: the command, its arguments and the reply expected. For a failure, `value`
// is the error text.
struct Case {
    std::string name;
    json args;
    bool ok;
    json value;
};

// GoogleTest finds this by argument lookup and prints the command name in failures; without it the
// struct would be shown as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class DispatchTest : public ::testing::TestWithParam<Case> {};

TEST_P(DispatchTest, AnswersAsTheTableSays) {
    const Case& c = GetParam();
    // The default `FrameworkCommands` is passed, so only the app's own commands are in play.
    Reply r = call(app(), c.name, c.args);
    EXPECT_EQ(r.ok, c.ok) << c.name << " " << r.value.dump();
    EXPECT_EQ(r.value, c.value) << c.name;
}

// The rows near a real name show that matching is exact: a capital, a trailing space or a trailing
// underscore gives "not found". Unknown arguments are ignored, as the second `run_mode` row shows.
// Test names come from the index, since they must be unique and free of spaces, and `run_mode`
// occurs twice; adding a row in the middle renumbers the later ones.
INSTANTIATE_TEST_SUITE_P(
    Table, DispatchTest,
    ::testing::Values(
        Case{"nope", {}, false, "Command nope not found"},
        // No command has a name of 16, 19 or 20 bytes.
        Case{"abcdefghijklmnop", {}, false, "Command abcdefghijklmnop not found"},
        Case{"abcdefghijklmnopqrs", {}, false, "Command abcdefghijklmnopqrs not found"},
        Case{"abcdefghijklmnopqrst", {}, false, "Command abcdefghijklmnopqrst not found"},
        Case{"Run_mode", {}, false, "Command Run_mode not found"},
        Case{"RUN_MODE", {}, false, "Command RUN_MODE not found"},
        Case{"run_mode ", {}, false, "Command run_mode  not found"},
        Case{"selftest_disk_contains_", {}, false, "Command selftest_disk_contains_ not found"},
        Case{"run_mode", {}, true, "normal"}, Case{"run_mode", {{"ignored", 1}}, true, "normal"},
        Case{"selftest_phase", {}, true, nullptr},
        Case{"selftest_disk_contains", {{"needle", "velotide_accounts"}}, true, false},
        Case{"selftest_disk_contains", {}, false, "command selftest_disk_contains missing required key needle"},
        Case{"log_event", {}, false, "command log_event missing required key message"},
        Case{"log_event",
             {{"message", 5}},
             false,
             "invalid args `message` for command `log_event`: [json.exception.type_error.302] "
             "type must be string, but is number"},
        Case{"log_event",
             {{"message", nullptr}},
             false,
             "invalid args `message` for command `log_event`: [json.exception.type_error.302] "
             "type must be string, but is null"},
        Case{"set_hotkey", {}, false, "command set_hotkey missing required key raw"},
        Case{"set_hotkey",
             {{"raw", 5}},
             false,
             "invalid args `raw` for command `set_hotkey`: [json.exception.type_error.302] "
             "type must be string, but is number"},
        Case{"pause_hotkey", {}, false, "command pause_hotkey missing required key paused"},
        Case{"pause_hotkey",
             {{"paused", "yes"}},
             false,
             "invalid args `paused` for command `pause_hotkey`: [json.exception.type_error.302] "
             "type must be boolean, but is string"},
        Case{"copy_text", {}, false, "command copy_text missing required key text"},
        // Async: the arguments are read in the order of the table, before anything is done.
        Case{"insert_code", {}, false, "command insert_code missing required key code"},
        Case{"insert_code", {{"copy", true}}, false, "command insert_code missing required key code"},
        Case{"insert_code", {{"code", "123456"}}, false, "command insert_code missing required key copy"},
        Case{"insert_code",
             {{"code", 123456}, {"copy", true}},
             false,
             "invalid args `code` for command `insert_code`: [json.exception.type_error.302] "
             "type must be string, but is number"},
        Case{"Insert_code", {{"code", "1"}, {"copy", true}}, false, "Command Insert_code not found"},
        Case{"palette_target", {}, true, nullptr}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(Dispatch, FrameworkCommandsOutsideTheGrantAreRefused) {
    // `fw` keeps a pointer to this set, so the set has to outlive the calls.
    std::set<std::string> granted = {"plugin:event|listen"};
    int ran = 0;
    FrameworkCommands fw{&granted, [&](App&, const Invocation&) {
                             ++ran;
                             return Reply::success(7);
                         }};
    Reply ok = call(app(), "plugin:event|listen", {{"event", "x"}, {"handler", 7}}, fw);
    EXPECT_TRUE(ok.ok);
    EXPECT_EQ(ok.value, 7);
    // The last name differs from the granted one only by a capital, so the grant is compared
    // exactly too.
    for (const char* name :
         {"plugin:window|close", "plugin:global-shortcut|register", "plugin:updater|check", "plugin:event|Listen"}) {
        Reply r = call(app(), name, json::object(), fw);
        EXPECT_FALSE(r.ok) << name;
        EXPECT_EQ(r.value, std::string("Command ") + name + " not allowed");
    }
    // The one run is the granted call, so the refused names never reached the handler.
    EXPECT_EQ(ran, 1);
}

TEST(Dispatch, ArgumentFailureOfAFrameworkCommandIsItsReply) {
    std::set<std::string> granted = {"plugin:event|listen"};
    FrameworkCommands fw{&granted, [](App&, const Invocation& inv) {
                             // Throws for the missing key. The handler does not catch it;
                             // `dispatch` turns it into the failed reply.
                             required_arg<std::string>(inv, "event");
                             return Reply::success();
                         }};
    Reply r = call(app(), "plugin:event|listen", json::object(), fw);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "command plugin:event|listen missing required key event");
}

TEST(Dispatch, AThrowingCommandAnswersWithItsFailureAndTheProcessGoesOn) {
    std::set<std::string> granted = {"plugin:event|listen"};
    // An exception of another kind is answered with its `what()` text alone, with no command name
    // added.
    FrameworkCommands fw{&granted, [](App&, const Invocation&) -> Reply { throw std::runtime_error("disk on fire"); }};
    Reply r = call(app(), "plugin:event|listen", {{"event", "x"}, {"handler", 1}}, fw);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, "disk on fire");
}

// The second `resolve` is dropped without an error: the callback has run once and the value is
// still 1.
TEST(Resolver, AnswersOnlyOnce) {
    int calls = 0;
    json last;
    Resolver r([&](const Reply& reply) {
        ++calls;
        last = reply.value;
    });
    r.resolve(Reply::success(1));
    r.resolve(Reply::success(2));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last, 1);
    EXPECT_TRUE(r.done());
}

TEST(Arguments, OptionalTakesMissingAndNullAsNone) {
    Invocation inv{"storage_get", {{"area", "local"}, {"keys", nullptr}}, Resolver([](const Reply&) {})};
    EXPECT_FALSE(optional_arg<std::vector<std::string>>(inv, "keys").has_value());
    EXPECT_FALSE(optional_arg<std::vector<std::string>>(inv, "absent").has_value());
    // With a value present, the type is checked again: an array of texts is read, a bare text
    // throws.
    inv.args["keys"] = json::array({"a"});
    EXPECT_EQ(optional_arg<std::vector<std::string>>(inv, "keys")->at(0), "a");
    inv.args["keys"] = "a";
    // Caught by hand instead of with `EXPECT_THROW`, because the text of the error is checked as
    // well. Only its start is compared; the rest is the JSON library's wording.
    try {
        optional_arg<std::vector<std::string>>(inv, "keys");
        FAIL() << "a text is not an array";
    } catch (const ArgError& e) {
        EXPECT_EQ(e.text.rfind("invalid args `keys` for command `storage_get`: ", 0), 0u) << e.text;
    }
}

TEST(Arguments, NumbersAreReadAsDoubles) {
    // The width is an integer in the JSON and the height a fraction; both have to be readable as a
    // double.
    Invocation inv{"resize_window", {{"width", 1000}, {"height", 10.5}}, Resolver([](const Reply&) {})};
    EXPECT_DOUBLE_EQ(required_arg<double>(inv, "width"), 1000.0);
    EXPECT_DOUBLE_EQ(required_arg<double>(inv, "height"), 10.5);
    inv.args["height"] = "x";
    EXPECT_THROW(required_arg<double>(inv, "height"), ArgError);
}

// Writes held up on the disk: the first write of the store waits (at most
// the limit) until the test lets it go.
struct HeldDisk {
    // Guards `released`, which the writing thread reads and the test's thread sets.
    std::mutex mu;
    std::condition_variable cv;
    bool released = false;
    HeldDisk() {
        // The hook refers to this object, so it may stay installed only as long as the object
        // lives. It returns 0 for every step, and the writes are expected to succeed: they are
        // delayed, not failed.
        store::set_fault_hook([this](std::string_view step, const std::string&) {
            if (step != "write") return 0;
            std::unique_lock lock(mu);
            if (!released) {
                cv.wait_for(lock, std::chrono::seconds(10), [this] { return released; });
                // Set after a timeout too, so that the limit is spent once. Otherwise 200 held
                // writes could take 10 s each.
                released = true;
            }
            return 0;
        });
    }
    ~HeldDisk() {
        // Lets a waiting writer go before the hook is taken away.
        release();
        store::set_fault_hook(nullptr);
    }
    void release() {
        // Changing the flag under the mutex keeps the writer from missing the wake-up between
        // testing the flag and starting to wait.
        std::lock_guard lock(mu);
        released = true;
        cv.notify_all();
    }
};

// Queues 200 writes with the first one held, then sends `run_mode` behind them. Its reply has to
// come while no write has been answered, which shows that it does not share the queue of the
// store.
TEST(CommandQueues, OtherCommandsDoNotWaitBehindTheStoresWrites) {
    velotide::testing::TempDir dir;
    const std::string path = dir.path() + "/storage-local.json";
    App app;
    app.manage(store::Store::open(path));
    // Declared after `app`, so it is destroyed first: a held write is released and the hook
    // removed before the App goes.
    HeldDisk disk;
    constexpr int kWrites = 200;
    std::mutex mu;
    std::vector<int> order;  // the writes, as they answered
    bool mode_answered = false;
    size_t writes_before_mode = 0;
    std::promise<void> all_written;
    for (int i = 0; i < kWrites; ++i)
        dispatch(app,
                 Invocation{"storage_set", {{"area", "local"}, {"items", {{"n", i}}}}, Resolver([&, i](const Reply& r) {
                                // `i` is captured by value, since the loop has moved on by the
                                // time a write is answered; the rest is captured by reference.
                                EXPECT_TRUE(r.ok) << r.value.dump();
                                std::lock_guard lock(mu);
                                order.push_back(i);
                                // The size reaches 200 once, so the promise is set once; setting
                                // it again would throw.
                                if (order.size() == kWrites) all_written.set_value();
                            })},
                 {});
    std::promise<Reply> mode;
    dispatch(app, Invocation{"run_mode", json::object(), Resolver([&](const Reply& r) {
                                 std::lock_guard lock(mu);
                                 mode_answered = true;
                                 // Noted inside the resolver, under the same mutex as the writes'
                                 // answers, so it is the count at the moment of the reply.
                                 writes_before_mode = order.size();
                                 mode.set_value(r);
                             })},
             {});
    // Answered while the first write still waits on the disk.
    auto answer = mode.get_future();
    // Longer than the 10 s limit of the hold. If `run_mode` did wait behind the writes, it would
    // still be answered after they were let go, and the count below would fail instead of the test
    // hanging.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(answer.get().value, "normal");
    {
        std::lock_guard lock(mu);
        EXPECT_TRUE(mode_answered);
        EXPECT_EQ(writes_before_mode, 0u) << "run_mode waited for the writes";
    }
    disk.release();
    ASSERT_EQ(all_written.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The writes themselves kept their order.
    std::vector<int> want(kWrites);
    for (int i = 0; i < kWrites; ++i) want[i] = i;
    EXPECT_EQ(order, want);
    // Without `keys` the whole area is returned. The writes put 0 to 199 under the same key, so
    // the last one leaves 199.
    EXPECT_EQ(call(app, "storage_get", {{"area", "local"}}).value, json({{"n", kWrites - 1}}));
    // The file is compared as text, so the data on the disk is checked apart from what the store
    // holds in memory.
    EXPECT_EQ(velotide::testing::read_file(path), R"({"n":199})");
    // The change events the writes posted belong to this app: delivered
    // (to no listener) before it goes.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

}  // namespace

// A large backup arrives as text for the thread that runs the command: a
// worker decodes and writes it, so the window's thread is not held up.
TEST(CommandQueues, ALargeDownloadIsSavedOnAWorker) {
    velotide::testing::TempDir dir;
    // Points the home and config folders at the temporary folder, so that looking them up does not
    // lead to the user's own. This has to come before the command runs.
    g_setenv("HOME", dir.path().c_str(), TRUE);
    g_setenv("XDG_CONFIG_HOME", (dir.path() + "/config").c_str(), TRUE);
    // 307,200 bytes become 409,600 characters of Base64, four for every three bytes.
    std::string contents(300 * 1024, '\0');
    for (size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>('a' + i % 26);
    gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(contents.data()), contents.size());
    // The JSON value copies the text, so the GLib buffer can be freed right after.
    json args = {{"name", "backup.json"}, {"contents", encoded}};
    g_free(encoded);
    App app;
    std::promise<std::pair<std::thread::id, Reply>> answered;
    // The parsed arguments are left empty and the JSON is passed as text in the last field, so
    // parsing it is also left to the command.
    dispatch(app,
             Invocation{"save_download", json::object(), Resolver([&](const Reply& r) {
                            answered.set_value({std::this_thread::get_id(), r});
                        }),
                        "", args.dump()},
             {});
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto [thread, reply] = future.get();
    // The resolver records the thread it runs on, so this compares the answering thread with the
    // one that dispatched.
    EXPECT_NE(thread, std::this_thread::get_id());
    ASSERT_TRUE(reply.ok) << reply.value.dump();
    // The reply is the path of the saved file. It is opened as binary, so the bytes are compared
    // unchanged.
    std::ifstream in(reply.value.get<std::string>(), std::ios::binary);
    std::stringstream saved;
    saved << in.rdbuf();
    EXPECT_EQ(saved.str(), contents);
}
