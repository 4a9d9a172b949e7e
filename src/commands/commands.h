// The command table the page calls into, argument extraction with the
// framework's failure texts, and the reply encoding.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/app.h"

namespace velotide {

// A reply: success with a value, or failure with a text or {code, message}.
struct Reply {
    bool ok = true;
    json value = nullptr;
    static Reply success(json v = nullptr) { return {true, std::move(v)}; }
    static Reply failure(json v) { return {false, std::move(v)}; }
};

// Sends exactly one reply; later calls are ignored.
class Resolver {
public:
    using Fn = std::function<void(const Reply&)>;
    explicit Resolver(Fn fn) : state_(std::make_shared<State>(std::move(fn))) {}
    void resolve(const Reply& r) const;
    bool done() const;

private:
    struct State {
        explicit State(Fn f) : fn(std::move(f)) {}
        std::mutex mu;
        Fn fn;
        bool done = false;
    };
    std::shared_ptr<State> state_;
};

struct Invocation {
    std::string name;
    json args;  // always an object
    Resolver resolver;
    // Data too large for JSON text (a photo), sent as a request body; usually empty.
    std::string bytes = {};
    // Large arguments as JSON text, parsed into args by the thread that runs
    // the command rather than the window's; usually empty.
    std::string args_text = {};
};

// A failed argument extraction; its text is the failure reply.
struct ArgError {
    std::string text;
};

// Reads value conversion failures as "invalid args `key` for command `name`: ...".
template <class T>
struct ArgReader;

json arg_value(const Invocation& inv, std::string_view key);  // throws ArgError when missing
ArgError invalid_arg(const Invocation& inv, std::string_view key, std::string_view why);

template <class T>
T required_arg(const Invocation& inv, std::string_view key) {
    json v = arg_value(inv, key);
    try {
        return ArgReader<T>::read(v);
    } catch (const json::exception& e) {
        throw invalid_arg(inv, key, e.what());
    } catch (const ArgError& e) {
        throw invalid_arg(inv, key, e.text);
    }
}

// Optional arguments take a missing key and null alike as "none".
template <class T>
std::optional<T> optional_arg(const Invocation& inv, std::string_view key) {
    auto it = inv.args.find(std::string(key));
    if (it == inv.args.end() || it->is_null()) return std::nullopt;
    return required_arg<T>(inv, key);
}

template <class T>
struct ArgReader {
    static T read(const json& v) { return v.get<T>(); }
};
template <>
struct ArgReader<json> {
    static json read(const json& v) { return v; }
};
// Whole numbers in range only: a plain conversion would wrap -1 to
// 4294967295 and 2^40 to 0.
template <>
struct ArgReader<uint32_t> {
    static uint32_t read(const json& v) {
        if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<uint64_t>());
            throw ArgError{"invalid value: integer `" + v.dump() + "`, expected u32"};
        }
        if (v.is_number_integer()) {
            int64_t n = v.get<int64_t>();
            if (n >= 0 && n <= int64_t{UINT32_MAX}) return static_cast<uint32_t>(n);
            throw ArgError{"invalid value: integer `" + v.dump() + "`, expected u32"};
        }
        if (v.is_number_float()) {
            double d = v.get<double>();
            if (d >= 0 && d <= UINT32_MAX && d == static_cast<double>(static_cast<uint64_t>(d)))
                return static_cast<uint32_t>(d);
            throw ArgError{"invalid value: floating point `" + v.dump() + "`, expected u32"};
        }
        throw ArgError{std::string("invalid type: ") + v.type_name() + ", expected u32"};
    }
};

// Main: on the main thread, at once. Async: on the blocking pool. Store: the
// key-value store's commands, one at a time in the order they came, on a
// thread of their own, so that a flood of writes holds up no other command.
enum class Runs { Main, Async, Store };
using CommandBody = std::function<Reply(App&, const Invocation&)>;

struct Command {
    std::string_view name;
    Runs runs;
    CommandBody body;
};

// Answers handled or not handled; a handled invocation is answered exactly once.
bool invoke_handler(App& app, Invocation inv);

// The framework's own commands ("plugin:<group>|<name>") and the few the
// page may call.
struct FrameworkCommands {
    const std::set<std::string>* granted;
    std::function<Reply(App&, const Invocation&)> run;
};

// Entry from the bridge: framework commands go through the access list,
// the rest through `invoke_handler`; unknown names get the framework's text.
void dispatch(App& app, Invocation inv, const FrameworkCommands& framework);

}  // namespace velotide
