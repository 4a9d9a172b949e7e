#include "webview/bridge.h"

#include "core/private_files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <array>
#include <optional>

#include <sys/random.h>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "webview/assets.h"
#include "build_settings.h"
#include "commands/commands.h"
#include "core/json_input.h"
#include "core/log.h"
#include "webview/upload_parts.h"
#include "core/wipe.h"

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

struct BridgeData {
    App* app;
    Context ctx;
    std::string channel_key;
    // Touched on the main thread only.
    UploadParts uploads{kMaxCommandBytes};
};

// Overwrites a buffer of the web view's before it is freed: commands carry
// records and keys.
void wipe_and_free(gchar* text) {
    if (!text) return;
    explicit_bzero(text, std::strlen(text));
    g_free(text);
}

std::string new_channel_key() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            panic("no random bytes for the channel key");
        }
        got += static_cast<size_t>(n);
    }
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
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

std::string envelope(const Reply& r) {
    json env = json::object();
    env["ok"] = r.ok;
    env[r.ok ? "value" : "error"] = r.value;
    return env.dump();
}

Reply framework_command(App& app, const Invocation& inv) {
    {
        if (inv.name == "plugin:event|listen") {
            auto event = required_arg<std::string>(inv, "event");
            auto id = required_arg<uint32_t>(inv, "handler");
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
            gdk_device_get_position(pointer, nullptr, &x, &y);
            gtk_window_begin_move_drag(GTK_WINDOW(app.window), 1, x, y, GDK_CURRENT_TIME);
            return Reply::success();
        }
    }
    return Reply::failure("Command " + inv.name + " not found");
}

namespace {

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* bd = static_cast<BridgeData*>(data);
    App& app = *bd->app;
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

// The commands that take a request body, posted to /__command/<name> with
// the run's channel key in a header.
constexpr std::string_view kUploadPrefix = "/__command/";
constexpr std::array<std::string_view, 1> kUploadCommands = {"detect_qr_image"};

void finish_json(WebKitURISchemeRequest* request, const std::string& text) {
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, "application/json");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

void serve_upload(BridgeData* bd, WebKitURISchemeRequest* request, const std::string& uri, std::string_view name) {
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* key = headers ? soup_message_headers_get_one(headers, "X-Velotide-Key") : nullptr;
    const bool known = std::find(kUploadCommands.begin(), kUploadCommands.end(), name) != kUploadCommands.end();
    if (!is_app_uri(uri) || !method || std::string_view(method) != "POST" || !key || bd->channel_key.empty() ||
        bd->channel_key != key || !known) {
        finish_json(request, envelope(Reply::failure("Command refused: the message did not come from the app's page")));
        return;
    }
    std::string bytes;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char chunk[1 << 16];
        gssize n = 0;
        while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0 && bytes.size() <= kMaxCommandBytes)
            bytes.append(chunk, static_cast<size_t>(n));
        explicit_bzero(chunk, sizeof chunk);
        g_object_unref(body);
    }
    if (bytes.size() > kMaxCommandBytes) {
        wipe(bytes);
        finish_json(request, envelope(Reply::failure("command body larger than " + std::to_string(kMaxCommandBytes >> 20) + " MiB")));
        return;
    }
    const char* upload_id = soup_message_headers_get_one(headers, "X-Velotide-Upload");
    const char* range = soup_message_headers_get_one(headers, "X-Velotide-Range");
    if (upload_id || range) {
        std::optional<UploadPart> part = parse_upload_part(upload_id, range);
        if (!part) {
            wipe(bytes);
            finish_json(request, envelope(Reply::failure("Command refused: a malformed upload part")));
            return;
        }
        std::optional<std::string> whole;
        try {
            whole = bd->uploads.add(*part, std::move(bytes));
        } catch (const std::invalid_argument& e) {
            finish_json(request, envelope(Reply::failure(std::string("Command refused: ") + e.what())));
            return;
        }
        if (!whole) {
            finish_json(request, envelope(Reply::success()));
            return;
        }
        bytes = std::move(*whole);
    }
    g_object_ref(request);
    Resolver resolver([request](const Reply& r) {
        std::string text = envelope(r);
        post_main([request, text] {
            finish_json(request, text);
            g_object_unref(request);
        });
    });
    dispatch(*bd->app, Invocation{std::string(name), json::object(), resolver, std::move(bytes)},
             FrameworkCommands{&bd->ctx.config.granted, framework_command});
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* bd = static_cast<BridgeData*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (path && std::string_view(path).rfind(kUploadPrefix, 0) == 0)
        return serve_upload(bd, request, uri, std::string_view(path).substr(kUploadPrefix.size()));
    const assets::Entry* entry = (is_app_uri(uri) && path) ? assets::find(path) : nullptr;
    std::string body;
    if (!entry || !assets::decompress(*entry, body)) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
        webkit_uri_scheme_request_finish_error(request, err);
        g_error_free(err);
        return;
    }
    std::string type = assets::content_type(path);
    gsize size = body.size();
    GBytes* bytes = g_bytes_new(body.data(), size);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    g_object_unref(stream);
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (type == "text/html") {
        std::string policy = policy_with_hashes(bd->ctx.config.csp);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    // Documents stay on the app's origin; web links go through open_url.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !uri || !is_app_uri(uri)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
    PermissionAsk ask;
    const char* uri = webkit_web_view_get_uri(view);
    ask.page_uri = uri ? uri : "";
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        ask.kind = PermissionKind::UserMedia;
        ask.video = webkit_user_media_permission_is_for_video_device(media);
        ask.audio = webkit_user_media_permission_is_for_audio_device(media);
        ask.display = webkit_user_media_permission_is_for_display_device(media);
    } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
        ask.kind = PermissionKind::DeviceInfo;
    }
    if (allow_permission(ask))
        webkit_permission_request_allow(request);
    else
        webkit_permission_request_deny(request);
    return TRUE;
}

WebKitWebView* g_automation_view = nullptr;

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) {
    return g_automation_view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "velotide");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

std::string language_tag(std::string v) {
    auto cut = v.find_first_of(".@");
    if (cut != std::string::npos) v.resize(cut);
    if (v.empty() || v == "C" || v == "POSIX") return "en";
    for (auto& c : v)
        if (c == '_') c = '-';
    return v;
}

}  // namespace

bool has_render_node(const std::string& dri_folder) {
    GDir* dir = g_dir_open(dri_folder.c_str(), 0, nullptr);
    if (!dir) return false;
    bool found = false;
    while (const char* name = g_dir_read_name(dir)) {
        if (g_str_has_prefix(name, "renderD")) {
            found = true;
            break;
        }
    }
    g_dir_close(dir);
    return found;
}

// With no GPU there are no GPU buffers to share, yet the engine's probe for
// them loads the software GL driver (LLVM) in the host while the web context
// is made, right on the way to the first paint; the page then draws into
// shared memory as it does anyway without hardware acceleration.
bool skip_gpu_buffer_probe(const std::string& dri_folder) {
    if (g_getenv("WEBKIT_DISABLE_DMABUF_RENDERER") || has_render_node(dri_folder)) return false;
    g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
    return true;
}

std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env) {
    auto get = [&](const char* name) -> std::string {
        const char* v = env(name);
        return v ? v : "";
    };
    std::string locale = get("LC_ALL");
    if (locale.empty()) locale = get("LC_MESSAGES");
    if (locale.empty()) locale = get("LANG");
    std::vector<std::string> out;
    std::string tag = language_tag(locale);
    bool c_locale = locale.empty() || (language_tag(locale) == "en" && (locale.rfind("C", 0) == 0 || locale == "POSIX"));
    // LANGUAGE is a list of preferences, ignored under the C locale (as gettext does).
    std::string list = get("LANGUAGE");
    if (!c_locale && !list.empty()) {
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string item = list.substr(start, end - start);
            if (!item.empty()) {
                std::string t = language_tag(item);
                if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
            }
            start = end + 1;
        }
    }
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    return out;
}

CommandMessage read_command_message(JSCValue* value, std::string_view channel_key, size_t parse_up_to) {
    if (!value || !jsc_value_is_object(value)) throw MessageRefused("malformed command message");
    auto key = string_property(value, "key");
    if (!key || channel_key.empty() || *key != channel_key)
        throw MessageRefused("Command refused: the message did not come from the app's page");
    auto cmd = string_property(value, "cmd");
    if (!cmd) throw MessageRefused("malformed command message");
    bool absent = false;
    auto text = string_property(value, "args", &absent);
    if (!text && !absent) throw MessageRefused("command arguments must be JSON text");
    CommandMessage out{std::move(*cmd), json::object()};
    if (text) {
        if (text->size() > kMaxCommandBytes)
            throw MessageRefused("command arguments larger than " + std::to_string(kMaxCommandBytes >> 20) +
                                 " MiB");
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
    if (out.args.is_null()) out.args = json::object();
    if (!out.args.is_object()) throw MessageRefused("command arguments must be an object");
    return out;
}

std::string bridge_script(std::string_view channel_key) {
    std::string script = kBridgeScript;
    script.replace(script.find("@KEY@"), 5, channel_key);
    const std::string part = std::to_string(kUploadPartBytes);
    for (size_t at; (at = script.find("@PART@")) != std::string::npos;) script.replace(at, 6, part);
    return script;
}

std::string test_api_origin_script(std::string_view origin) {
    constexpr std::string_view prefix = "https://127.0.0.1:";
    if (origin.size() <= prefix.size() || origin.size() > prefix.size() + 5 || origin.substr(0, prefix.size()) != prefix)
        return "";
    for (char c : origin.substr(prefix.size()))
        if (c < '0' || c > '9') return "";
    return "globalThis.__velotideTestApiOrigin = '" + std::string(origin) + "';";
}

bool is_app_uri(const std::string& uri) {
    std::string origin = settings::kAppOrigin;
    return uri.size() > origin.size() && uri.compare(0, origin.size(), origin) == 0 &&
           uri[origin.size()] == '/';
}

bool allow_permission(const PermissionAsk& ask) {
    if (!is_app_uri(ask.page_uri)) return false;
    switch (ask.kind) {
        case PermissionKind::UserMedia:
            return ask.video && !ask.audio && !ask.display;
        case PermissionKind::DeviceInfo:
            return true;
        case PermissionKind::Other:
            return false;
    }
    return false;
}

std::string page_uri(const WindowConfig& window) {
    return std::string(settings::kAppOrigin) + "/" + window.url;
}

WebKitWebView* create_web_view(App& app, const Context& ctx, const std::string& data_folder) {
    auto* bd = new BridgeData{&app, ctx, new_channel_key()};  // lives for the run

    std::string cache = cache_folder() + "/web";
    std::string web_data = data_folder + "/web";
    make_private_folder(cache);
    make_private_folder(web_data);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context, settings::kScheme, on_scheme_request, bd, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, settings::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings::kScheme);

    auto langs = preferred_languages([](const char* n) { return std::getenv(n); });
    std::vector<const gchar*> lang_ptrs;
    for (auto& l : langs) lang_ptrs.push_back(l.c_str());
    lang_ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, lang_ptrs.data());

    bool automation = false;
    if constexpr (settings::kTestBuild) {
        const char* a = std::getenv("VELOTIDE_AUTOMATION");
        automation = a && std::strcmp(a, "1") == 0;
    }
    if constexpr (settings::kTestBuild) {
        // Loopback stand-ins of the network peers use a throwaway certificate.
        if (const char* pem = std::getenv("VELOTIDE_TEST_TLS_CERT")) {
            GError* err = nullptr;
            if (GTlsCertificate* cert = g_tls_certificate_new_from_file(pem, &err)) {
                webkit_web_context_allow_tls_certificate_for_host(context, cert, "127.0.0.1");
                g_object_unref(cert);
            }
            g_clear_error(&err);
        }
    }
    if (automation) {
        webkit_web_context_set_automation_allowed(context, TRUE);
        g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velotide", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::velotide",
                     G_CALLBACK(on_script_message), bd);
    WebKitUserScript* script = webkit_user_script_new(bridge_script(bd->channel_key).c_str(),
                                                      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                      nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    if constexpr (settings::kTestBuild) {
        // The cloud backup stand-in (its certificate comes with VELOTIDE_TEST_TLS_CERT).
        const char* origin = std::getenv("VELOTIDE_TEST_API_ORIGIN");
        std::string api = origin ? test_api_origin_script(origin) : std::string();
        if (!api.empty()) {
            WebKitUserScript* pointer = webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                                                               nullptr, nullptr);
            webkit_user_content_manager_add_script(content, pointer);
            webkit_user_script_unref(pointer);
        }
    }

    const WindowConfig& win = ctx.config.windows.front();
    WebKitSettings* ws = webkit_settings_new();
    webkit_settings_set_enable_javascript(ws, !win.scripts_disabled);
    webkit_settings_set_javascript_can_access_clipboard(ws, TRUE);
    webkit_settings_set_enable_developer_extras(ws, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
    // The QR scanner reads the camera; the permission handler lets only the camera through.
    webkit_settings_set_enable_media_stream(ws, TRUE);
    if constexpr (settings::kTestBuild) {
        // Stand-in cameras, so that the scanner's camera road runs without hardware.
        const char* mock = std::getenv("VELOTIDE_TEST_CAMERA");
        if (mock && std::strcmp(mock, "mock") == 0) webkit_settings_set_enable_mock_capture_devices(ws, TRUE);
    }
    // Without a GPU the engine's compositor rasterises and composites every
    // frame through a software GL driver, which compiles shaders as it goes:
    // drawing straight into the view's backing store costs a fraction of the
    // processor time and memory, and the first paint comes sooner.
    if (!has_render_node("/dev/dri"))
        webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                              "user-content-manager", content, "settings", ws,
                                              "is-controlled-by-automation", automation, nullptr));
    g_object_unref(ws);
    g_object_unref(content);
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // Only the page's own menus show; the view's menu would offer reload and inspect.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
    if (automation) {
        g_automation_view = view;
        // The driver ends its session by closing the view: the test run is over.
        g_signal_connect(view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                             static_cast<App*>(data)->exit(0);
                         }),
                         &app);
    }
    app.web_view = view;
    webkit_web_view_load_uri(view, page_uri(win).c_str());
    return view;
}

}  // namespace velotide
