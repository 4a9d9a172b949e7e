/*
 * Carries commands from the page to the host and their replies back. The injected script posts a
 * name, the arguments as JSON text and the channel key; on_script_message checks the page's
 * address, read_command_message checks the message, and dispatch runs it with framework_command as
 * the handler for event and window commands. The reply returns through a Resolver as envelope
 * text, which the script unpacks to settle its promise. The key put into bridge_script must be the
 * one held in BridgeData, or messages are refused.
 */
#include "webview/bridge.h"

#include <cerrno>
#include <cstring>

#include <sys/random.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "build_settings.h"
#include "commands/commands.h"
#include "core/encoding.h"
#include "core/json_input.h"
#include "core/log.h"
#include "core/wipe.h"
#include "webview/bridge_data.h"
#include "webview/upload_parts.h"

namespace velotide {

namespace {

// Injected into the top frame only, before any page script. The page's own
// client module wraps it; replies arrive as {ok, value} / {ok, error} text.
// The run's channel key stands in for @KEY@: the host answers only messages
// that carry it, and no frame but the top one is given this script.
const char* const kBridgeScript = R"JS((() => {
  if (window.__velotide_ipc) return;
  const key = '@KEY@';
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velotide;
  const listeners = new Map();
  let next = 1;
  const invoke = (cmd, args) => {
    if (!handler) return Promise.reject('host bridge unavailable');
    // Arguments travel as JSON text: the message's own conversion does not
    // keep the key order of nested objects, which the store must keep.
    let text;
    try { text = JSON.stringify(args == null ? {} : args); } catch (e) { return Promise.reject(String(e)); }
    return handler.postMessage({ cmd, args: text, key }).then((text) => {
      const r = JSON.parse(text);
      if (r.ok) return r.value;
      throw r.error;
    });
  };
  const api = {
    invoke,
    // Large binary data (a photo) goes as request bodies: as JSON text it
    // held the page's thread for most of a second, and as one body of ten
    // megabytes still a fifth of one. Parts of @PART@ bytes, one at a time.
    async upload(cmd, blob) {
      const id = 'u' + next++;
      const total = blob.size;
      for (let start = 0; ; ) {
        const end = Math.min(total, start + @PART@);
        // As bytes: a Blob body reaches the host's scheme handler unreadable.
        const body = await blob.slice(start, end).arrayBuffer();
        const res = await fetch('/__command/' + cmd, {
          method: 'POST',
          headers: { 'X-Velotide-Key': key, 'X-Velotide-Upload': id, 'X-Velotide-Range': start + '-' + end + '/' + total },
          body,
        });
        const r = JSON.parse(await res.text());
        if (!r.ok) throw r.error;
        if (end === total) return r.value;
        start = end;
      }
    },
    listen(event, cb) {
      const id = next++;
      listeners.set(id, { event, cb });
      return invoke('plugin:event|listen', { event, handler: id }).then(
        () => () => { listeners.delete(id); return invoke('plugin:event|unlisten', { event, eventId: id }); },
        (e) => { listeners.delete(id); throw e; });
    },
    emit(event, payload) {
      for (const [id, l] of listeners) {
        if (l.event !== event) continue;
        try { l.cb({ event, id, payload }); } catch (e) { setTimeout(() => { throw e; }); }
      }
    },
  };
  Object.defineProperty(window, '__velotide_ipc', { value: Object.freeze(api), enumerable: false });
})();)JS";

// Overwrites a buffer of the web view's before it is freed: commands carry
// records and keys.
void wipe_and_free(gchar* text) {
    // Null is accepted, so the caller need not check the conversion's result. explicit_bzero,
    // unlike a memset just before a free, is not optimised away.
    if (!text) return;
    explicit_bzero(text, std::strlen(text));
    g_free(text);
}

// A string property of a message object, or nullopt when it is missing or
// of another type. Undefined and null read as "absent" through `absent`.
std::optional<std::string> string_property(JSCValue* object, const char* name, bool* absent = nullptr) {
    JSCValue* v = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (absent) *absent = !v || jsc_value_is_undefined(v) || jsc_value_is_null(v);
    if (v && jsc_value_is_string(v)) {
        gchar* text = jsc_value_to_string(v);
        if (text) out = std::string(text);
        wipe_and_free(text);
    }
    if (v) g_object_unref(v);
    return out;
}

}  // namespace

std::string new_channel_key() {
    unsigned char bytes[16];
    size_t got = 0;
    // getrandom may return fewer bytes than asked or be interrupted by a signal. The loop resumes
    // at got: after 10 bytes it asks for the other 6 at offset 10. Any other error panics, so that
    // no partly filled buffer becomes a key.
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            panic("no random bytes for the channel key");
        }
        got += static_cast<size_t>(n);
    }
    return encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string envelope(const Reply& r) {
    json env = json::object();
    env["ok"] = r.ok;
    // One of the two keys is set, and the script branches on ok: a missing window gives
    // {"ok":false,"error":"window not found"}, and the script throws the error text alone.
    env[r.ok ? "value" : "error"] = r.value;
    return env.dump();
}

Reply framework_command(App& app, const Invocation& inv) {
    {
        if (inv.name == "plugin:event|listen") {
            auto event = required_arg<std::string>(inv, "event");
            auto id = required_arg<uint32_t>(inv, "handler");
            // The id is the one the page's script chose for its own listener map, so the same
            // number comes back later as eventId to remove it.
            app.add_listener(event, id);
            return Reply::success(id);
        }
        if (inv.name == "plugin:event|unlisten") {
            auto event = required_arg<std::string>(inv, "event");
            auto id = required_arg<uint32_t>(inv, "eventId");
            app.remove_listener(event, id);
            return Reply::success();
        }
        if (inv.name == "plugin:window|start_dragging") {
            if (!app.window) return Reply::failure("window not found");
            GdkDisplay* display = gtk_widget_get_display(app.window);
            GdkSeat* seat = gdk_display_get_default_seat(display);
            GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
            if (!pointer) return Reply::failure("no pointer");
            gint x = 0, y = 0;
            // The message carries no pointer position, so it is read here. This call and the drag
            // both use root-window coordinates; 1 is the primary mouse button.
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(app.window), 1, x, y, GDK_CURRENT_TIME);
            return Reply::success();
        }
    }
    return Reply::failure("Command " + inv.name + " not found");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
    auto* bd = static_cast<BridgeData*>(data);
    App& app = *bd->app;
    // The reply may be sent after this handler returns, so it and the JavaScript context are each
    // held by a reference. send_now drops both, so it must run exactly once for a message; a path
    // that never resolves would leak them and leave the page's promise pending.
    webkit_script_message_reply_ref(reply);
    JSCContext* jsc = JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)));
    auto send_now = [reply, jsc](const std::string& text) {
        JSCValue* v = jsc_value_new_string(jsc, text.c_str());
        webkit_script_message_reply_return_value(reply, v);
        g_object_unref(v);
        webkit_script_message_reply_unref(reply);
        g_object_unref(jsc);
    };
    Resolver resolver([send_now](const Reply& r) {
        std::string text = envelope(r);
        // A command may resolve on another thread, but the web view's objects belong to the main
        // one. The text is copied into the posted closure because this frame is gone when it runs.
        if (on_main_thread()) send_now(text);
        else post_main([send_now, text] { send_now(text); });
    });

    // Only the app's own page may call the host: the main frame must be on
    // our origin (other navigations are refused), and the message must carry
    // the channel key that only the top frame's bridge script holds, so no
    // other frame (a sandboxed one has the origin null) gets a command run.
    const char* uri = app.web_view ? webkit_web_view_get_uri(app.web_view) : nullptr;
    if (!uri || !is_app_uri(uri)) {
        resolver.resolve(Reply::failure("Command refused: the page is not the app's own"));
        return TRUE;
    }
    try {
        CommandMessage m = read_command_message(value, bd->channel_key, kParseOnMainBytes);
        dispatch(app, Invocation{std::move(m.name), std::move(m.args), resolver, {}, std::move(m.args_text)},
                 FrameworkCommands{&bd->ctx.config.granted, framework_command});
    } catch (const MessageRefused& e) {
        resolver.resolve(Reply::failure(e.what()));
    }
    wipe_stack();
    return TRUE;
}

CommandMessage read_command_message(JSCValue* value, std::string_view channel_key, size_t parse_up_to) {
    if (!value || !jsc_value_is_object(value)) throw MessageRefused("malformed command message");
    auto key = string_property(value, "key");
    // The key is checked before the name or arguments are looked at, so a sender without it learns
    // nothing about them. An empty host key matches nothing; otherwise an unset one would accept a
    // message with an empty key.
    if (!key || channel_key.empty() || *key != channel_key)
        throw MessageRefused("Command refused: the message did not come from the app's page");
    auto cmd = string_property(value, "cmd");
    if (!cmd) throw MessageRefused("malformed command message");
    bool absent = false;
    auto text = string_property(value, "args", &absent);
    // Missing, undefined and null arguments count as absent and become an empty object; another
    // non-string, such as a number, is refused.
    if (!text && !absent) throw MessageRefused("command arguments must be JSON text");
    CommandMessage out{std::move(*cmd), json::object()};
    if (text) {
        if (text->size() > kMaxCommandBytes)
            throw MessageRefused("command arguments larger than " + std::to_string(kMaxCommandBytes >> 20) + " MiB");
        // The size cap above applies to both roads. With a limit of 65536, a text of 65536 bytes
        // is parsed here and one of 65537 is handed on unparsed.
        if (text->size() > parse_up_to) {
            out.args_text = std::move(*text);
            return out;
        }
        try {
            out.args = parse_json(*text);
        } catch (const JsonRefused& e) {
            throw MessageRefused(std::string("command arguments refused: ") + e.what());
        } catch (const json::exception&) {
            throw MessageRefused("command arguments must be an object");
        }
        explicit_bzero(text->data(), text->size());
    }
    // The text null parses to a JSON null, which is taken as no arguments; an array or a bare
    // number fails the next test.
    if (out.args.is_null()) out.args = json::object();
    if (!out.args.is_object()) throw MessageRefused("command arguments must be an object");
    return out;
}

std::string bridge_script(std::string_view channel_key) {
    std::string script = kBridgeScript;
    script.replace(script.find("@KEY@"), 5, channel_key);
    const std::string part = std::to_string(kUploadPartBytes);
    // @PART@ stands in a script comment as well as in the code, so a single replacement would miss
    // the code. Each pass leaves digits behind, so the loop ends. @KEY@ stands once and needs no
    // loop.
    for (size_t at; (at = script.find("@PART@")) != std::string::npos;) script.replace(at, 6, part);
    return script;
}

bool is_app_uri(const std::string& uri) {
    std::string origin = settings::kAppOrigin;
    return uri.size() > origin.size() && uri.compare(0, origin.size(), origin) == 0 && uri[origin.size()] == '/';
}

}  // namespace velotide
