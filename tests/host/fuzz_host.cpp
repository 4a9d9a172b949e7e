// Random inputs for the host's command road (message reading, dispatch, the
// store) and for the data file's reading, for a bounded time. Every case must
// end in an answer or a refusal; a crash ends the process and the script that
// ran it reports the seed.
//
//   fuzz_host [--seconds S] [--seed N]
//
// Prints "cases <n> seconds <s> seed <seed>" and exits 0, or 1 when a case
// answered wrongly (the case is printed).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <thread>

#include <glib.h>
#include <jsc/jsc.h>
#include <unistd.h>

#include "webview/bridge.h"
#include "commands/commands.h"
#include "storage/data_file.h"
#include "core/json_input.h"
#include "storage/store.h"

using namespace velotide;
namespace fs = std::filesystem;

namespace {

// All random draws come from this one generator, on the thread that makes the cases. The seed
// therefore fixes the sequence of cases, while the time limit only decides how many of them run.
std::mt19937_64 rng;

// Gives 0 to n - 1. n must be at least 1, because n - 1 would wrap around to the largest size_t
// for 0.
size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }
bool chance(int percent) { return pick(100) < static_cast<size_t>(percent); }

const char* const kNames[] = {"storage_get",
                              "storage_set",
                              "storage_remove",
                              "log_event",
                              "run_mode",
                              "selftest_phase",
                              "selftest_disk_contains",
                              "palette_target",
                              "plugin:event|listen",
                              "plugin:event|unlisten",
                              "nope",
                              "storage_gets",
                              "plugin:window|close"};
const char* const kKeys[] = {"area", "keys", "items", "message", "needle", "event", "handler", "eventId", "x"};
// random_args draws its usual area with pick(3), so the first three entries have to stay the plain
// area names.
const char* const kAreas[] = {"local", "sync", "session", "LOCAL", "", "other"};

std::string random_string() {
    static const char* const pieces[] = {"a",       "vault_meta", "\\\"", "\\\\", "\\n",      "\\u0000",
                                         "\\ud800", "é",          "\xff", "\"",   "[",        "{",
                                         "]",       "}",          ",",    ":",    "accounts", "0"};
    std::string s;
    for (size_t n = pick(6); n; --n) s += pieces[pick(std::size(pieces))];
    return s;
}

// Random JSON text: mostly well formed, sometimes deep, sometimes broken.
void random_value(std::string& out, size_t depth) {
    // Half of the spines have kMaxJsonDepth - 2 to kMaxJsonDepth + 1 levels, close around the
    // limit; the others have 1000 to 200999. Loops build them, so the generator's own stack stays
    // shallow.
    if (depth > 0 && chance(1)) {  // a deep spine
        size_t levels = chance(50) ? kMaxJsonDepth - 2 + pick(4) : 1000 + pick(200000);
        bool arrays = chance(50);
        for (size_t i = 0; i < levels; ++i) out += arrays ? "[" : "{\"d\":";
        out += "1";
        for (size_t i = 0; i < levels; ++i) out += arrays ? "]" : "}";
        return;
    }
    // Beyond depth 6 only cases 0 to 4 can come up, which are scalars, so the recursion ends.
    // Above that, strings and objects each own two of the eight numbers and come up twice as often
    // as arrays.
    switch (pick(depth > 6 ? 5 : 8)) {
        case 0:
            out += "null";
            return;
        case 1:
            out += chance(50) ? "true" : "false";
            return;
        case 2: {
            // Several of these sit at the edge of a number type: 4294967295 is the largest 32-bit
            // unsigned value, 18446744073709551616 is one more than the largest 64-bit one, and
            // 1e400 is too large for a double.
            static const char* const numbers[] = {"0",     "-1", "1.5",           "4294967295",           "4294967296",
                                                  "1e400", "-0", "1099511627776", "18446744073709551616", "7"};
            out += numbers[pick(std::size(numbers))];
            return;
        }
        case 3:
        case 4:
            out += "\"" + random_string() + "\"";
            return;
        case 5: {
            out += "[";
            for (size_t n = pick(4), i = 0; i < n; ++i) {
                if (i) out += ",";
                random_value(out, depth + 1);
            }
            out += "]";
            return;
        }
        default: {
            out += "{";
            for (size_t n = pick(4), i = 0; i < n; ++i) {
                if (i) out += ",";
                out += "\"" + std::string(chance(60) ? kKeys[pick(std::size(kKeys))] : random_string()) + "\":";
                random_value(out, depth + 1);
            }
            out += "}";
            return;
        }
    }
}

// Arguments shaped like a command's, with random values mixed in.
std::string random_args(const std::string& name) {
    // One case in ten sends any JSON value at all, so the arguments need not even be an object.
    if (chance(10)) {
        std::string v;
        random_value(v, 0);
        return v;
    }
    json args = json::object();
    auto value = [](size_t depth = 1) {
        std::string v;
        random_value(v, depth);
        return v;
    };
    std::string out = "{";
    auto add = [&](const std::string& key, const std::string& text) {
        // out starts as the single character "{", so a greater size means a member is already
        // there and a comma is due.
        if (out.size() > 1) out += ",";
        out += "\"" + key + "\":" + text;
    };
    if (name.starts_with("storage")) {
        add("area", chance(80) ? "\"" + std::string(kAreas[pick(3)]) + "\"" : value());
        if (chance(80)) {
            std::string items = "{";
            // Plain keys come from k0 to k4 only, so later commands meet what earlier ones stored,
            // and one object may name the same key twice.
            for (size_t n = pick(4), i = 0; i < n; ++i)
                items += (i ? ",\"" : "\"") +
                         std::string(chance(50) ? "k" + std::to_string(pick(5)) : random_string()) + "\":" + value();
            add("items", chance(85) ? items + "}" : value());
        }
        if (chance(70)) {
            std::string keys = "[";
            for (size_t n = pick(4), i = 0; i < n; ++i) keys += (i ? ",\"k" : "\"k") + std::to_string(pick(5)) + "\"";
            add("keys", chance(80) ? keys + "]" : value());
        }
    } else {
        for (size_t n = pick(4); n; --n) add(kKeys[pick(std::size(kKeys))], value());
    }
    out += "}";
    // The + 1 makes the full length a possible result too; 0 leaves an empty text.
    if (chance(3)) out.resize(pick(out.size() + 1));  // cut short
    return out;
}

// A plain int is enough: fail runs on the thread that makes the cases, and the reply callbacks
// touch only their own atomic counter.
int failures = 0;

void fail(const std::string& what, const std::string& input) {
    // The input is cut to 400 bytes when printed, since a deep case can run to hundreds of
    // thousands. The seed is what brings back the whole of it.
    ++failures;
    std::cerr << "wrong answer: " << what << "\n  input: " << input.substr(0, 400) << "\n";
}

// Sends one command the whole way: a script object is read into a CommandMessage, dispatched, and
// its reply awaited. A MessageRefused counts as an answer; any other standard exception that gets
// out is a wrong one.
void command_case(App& app, JSCContext* ctx) {
    const std::string name = kNames[pick(std::size(kNames))];
    const std::string args = random_args(name);
    JSCValue* msg = jsc_value_new_object(ctx, nullptr, nullptr);
    JSCValue* cmd = jsc_value_new_string(ctx, name.c_str());
    JSCValue* text = jsc_value_new_string(ctx, args.c_str());
    // About one message in twenty carries a key other than the expected "fuzz".
    JSCValue* key = jsc_value_new_string(ctx, chance(95) ? "fuzz" : "wrong");
    jsc_value_object_set_property(msg, "cmd", cmd);
    jsc_value_object_set_property(msg, "args", text);
    jsc_value_object_set_property(msg, "key", key);
    // The message object now holds the three values itself, so these calls only give up the
    // references made here.
    g_object_unref(cmd);
    g_object_unref(text);
    g_object_unref(key);
    bool answered = false;
    try {
        CommandMessage m = read_command_message(msg, "fuzz");
        static const std::set<std::string> granted{"plugin:event|listen", "plugin:event|unlisten"};
        // The store's commands answer from their own thread.
        auto replies = std::make_shared<std::atomic<int>>(0);
        // The callback shares ownership of the counter. A reply that comes after the wait has run
        // out would otherwise write to a local that is gone.
        dispatch(app, Invocation{m.name, std::move(m.args), Resolver([replies](const Reply&) { ++*replies; })},
                 FrameworkCommands{&granted, framework_command});
        // The deadline turns a lost reply into a reported failure instead of an endless wait.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (*replies == 0 && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        // The wait ends at the first reply, but the test is for exactly one, so a second reply
        // counted by now is a failure too.
        answered = *replies == 1;
    } catch (const MessageRefused&) {
        answered = true;
    } catch (const std::exception& e) {
        fail(std::string("escaped: ") + e.what(), args);
        answered = true;
    }
    g_object_unref(msg);
    if (!answered) fail("no reply", name + " " + args);
}

// A random data file: valid, damaged, deep, or past the size limit.
void data_file_case(const std::string& dir) {
    const std::string path = dir + "/storage-local.json";
    std::string text;
    switch (pick(4)) {
        case 0:
            random_value(text, 0);
            break;
        case 1: {
            text = "{";
            for (size_t n = pick(6), i = 0; i < n; ++i) {
                if (i) text += ",";
                text += "\"k" + std::to_string(i) + "\":";
                // Starting at depth 1 instead of 0 lets a value be a deep spine right away.
                random_value(text, 1);
            }
            text += "}";
            break;
        }
        case 2: {
            random_value(text, 0);
            // Overwrites up to four bytes with any value, which leaves a file that is nearly well
            // formed.
            for (size_t n = pick(5); n && !text.empty(); --n) text[pick(text.size())] = static_cast<char>(pick(256));
            break;
        }
        default:
            // The brackets are never closed, so this text is cut short however many there are.
            text = "{\"k\":" + std::string(pick(200000), '[') + "1";
            break;
    }
    { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
    // The file grows to 1 to 1000 bytes past the limit. resize_file fills the new part with zeros,
    // so no large text has to be built for it.
    if (chance(1)) fs::resize_file(path, store::kMaxDataBytes + 1 + pick(1000));
    try {
        auto st = store::Store::open(path);
        // What opened must be writable again as it is.
        st->set(store::Area::Local, {{"fuzz", 1}});
    } catch (const store::IoError& e) {
        // An IoError must either mark the data as invalid or say "cannot" in its message; anything
        // else counts as unexpected.
        if (!e.invalid_data() && std::string(e.what()).find("cannot") == std::string::npos)
            fail(std::string("unexpected error: ") + e.what(), text);
    } catch (const std::exception& e) {
        fail(std::string("escaped: ") + e.what(), text);
    }
    // The dialog road always ends in a store or a quit.
    // Answered with the last button, "Set It Aside and Start Empty": an
    // answer outside the buttons would quit the process.
    AskOptions opts{
        [](auto&, auto&, const std::vector<std::string>& buttons) { return static_cast<int>(buttons.size()) - 1; },
        nullptr, [] {}};
    try {
        { std::ofstream(path, std::ios::binary | std::ios::trunc) << text; }
        // The file was written afresh just before, because the first round may have changed it
        // through set.
        open_store_or_ask(path, opts);
    } catch (const store::IoError&) {
    } catch (const std::exception& e) {
        fail(std::string("dialog road escaped: ") + e.what(), text);
    }
    std::error_code ec;
    // Clears everything the case left in the folder, so the next one starts from its own file
    // alone.
    for (auto& entry : fs::directory_iterator(dir, ec)) fs::remove_all(entry.path(), ec);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 3;
    uint64_t seed = std::random_device{}();
    // Options are read in pairs. Unknown pairs are skipped, and a last option without a value is
    // ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds")) seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--seed")) seed = std::strtoull(argv[i + 1], nullptr, 10);
    }
    std::cout << "seed " << seed << std::endl;  // before anything can crash
    rng.seed(seed);

    char tmpl[] = "/tmp/velotide-fuzz-XXXXXX";
    const std::string root = ::mkdtemp(tmpl);
    const std::string home = root + "/home", data = root + "/data", files = root + "/files";
    fs::create_directories(home);
    fs::create_directories(files);
    // Both variables are set before the App and its store exist, so state looked up through them
    // lands under the temporary root.
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);

    App app;
    app.manage(store::Store::open(data + "/storage-local.json"));
    JSCContext* ctx = jsc_context_new();

    const auto start = std::chrono::steady_clock::now();
    uint64_t cases = 0;
    for (;;) {
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The time is checked before a case and not during one, so a slow case can overrun the
        // limit, and --seconds 0 runs none.
        if (elapsed >= seconds) {
            std::cout << "cases " << cases << " seconds " << elapsed << " seed " << seed << " wrong " << failures
                      << std::endl;
            break;
        }
        if (chance(80)) command_case(app, ctx);
        else data_file_case(files);
        ++cases;
        if (cases % 64 == 0) {
            // FALSE means do not block: this runs the main loop work that is already waiting and
            // stops once there is none.
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            g_object_unref(ctx);  // its garbage goes with it
            ctx = jsc_context_new();
        }
    }
    g_object_unref(ctx);
    std::error_code ec;
    fs::remove_all(root, ec);
    return failures ? 1 : 0;
}
