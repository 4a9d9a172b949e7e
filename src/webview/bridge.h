// The web view and its two roads to the host: the app's own scheme serving
// the asset table, and the script message handler carrying commands.
#pragma once

#include <functional>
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

// The user's languages for the web view ("de-DE", "en"), from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG; a bare C or POSIX locale means English.
std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env);

// Whether the folder of DRI device nodes (normally /dev/dri) holds a render
// node, that is, whether a GPU can draw for the web view.
bool has_render_node(const std::string& dri_folder);

// Without a render node, tells the engine (WEBKIT_DISABLE_DMABUF_RENDERER)
// not to probe for GPU buffers, unless the environment already decides.
// Returns whether it did. Runs before any thread or web view exists: it sets
// an environment variable, which the engine's processes inherit.
bool skip_gpu_buffer_probe(const std::string& dri_folder);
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

// Test builds: the script that points the page's API client at a loopback
// stand-in, or "" when the origin is not https://127.0.0.1 with a port.
std::string test_api_origin_script(std::string_view origin);

// Whether a URI belongs to the app's own origin.
bool is_app_uri(const std::string& uri);

// What the page may use when it asks: the camera alone (no microphone, no
// screen sharing), and the list of cameras, only for the app's own page.
enum class PermissionKind { UserMedia, DeviceInfo, Other };
struct PermissionAsk {
    PermissionKind kind = PermissionKind::Other;
    bool video = false;
    bool audio = false;
    bool display = false;
    std::string page_uri;
};
bool allow_permission(const PermissionAsk& ask);

// Creates the web context and view for `window`, with the scheme, the
// bridge script, the navigation rules and (test builds) automation.
WebKitWebView* create_web_view(App& app, const Context& ctx, const std::string& data_folder);

// A reply as the page's client reads it: {ok, value} or {ok, error}; a
// failure value keeps its type (text or {code, message}).
std::string envelope(const Reply& r);

// The page address of the main window.
std::string page_uri(const WindowConfig& window);

}  // namespace velotide
