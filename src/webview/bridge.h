// The bridge between the page and the host: the script injected into the
// top frame, the command messages it sends with the run's channel key, and
// the replies' envelope.
#pragma once

#include <stdexcept>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <jsc/jsc.h>

#include "core/app.h"
#include "commands/commands.h"
#include "core/config.h"

namespace velotide {

// The largest argument text a command accepts (a backup handed to
// save_download is the biggest the page sends).
constexpr size_t kMaxCommandBytes = size_t{64} << 20;

// A message the host does not run; its text is the failure reply.
class MessageRefused : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandMessage {
    std::string name;
    json args;  // always an object
    // Arguments longer than the caller's limit, not yet parsed (args is then {}).
    std::string args_text = {};
};

// Arguments longer than this are parsed by the thread that runs the command:
// the ten thousand accounts of a storage_set took 100 ms to parse, which the
// window's thread spent not drawing.
constexpr size_t kParseOnMainBytes = size_t{64} << 10;

// Reads a message of the bridge script: {cmd, args: the arguments as JSON
// text, key: the run's channel key}. Throws MessageRefused for a message
// without the key, of another shape, too large or too deep. Arguments longer
// than `parse_up_to` are left as text (args_text) for the command's thread,
// whose parse makes the same checks.
CommandMessage read_command_message(JSCValue* value, std::string_view channel_key, size_t parse_up_to = SIZE_MAX);

// The framework's commands the page may be granted (events, window drag).
Reply framework_command(App& app, const Invocation& inv);

// The script injected into the top frame, holding the channel key.
std::string bridge_script(std::string_view channel_key);

// Whether a URI belongs to the app's own origin.
bool is_app_uri(const std::string& uri);

// A reply as the page's client reads it: {ok, value} or {ok, error}; a
// failure value keeps its type (text or {code, message}).
std::string envelope(const Reply& r);

}  // namespace velotide
