// The app's own scheme: the page's files from the asset table, with their
// security policy, and the request bodies of the commands that take one.
#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "core/wipe.h"
#include "webview/assets.h"
#include "webview/bridge_data.h"

namespace velotide {

namespace {

// The commands that take a request body, posted to /__command/<name> with
// the run's channel key in a header.
constexpr std::string_view kUploadPrefix = "/__command/";
// A name outside this list is refused even when the key is right, so a new command with a body
// must be added here and the array's size raised.
constexpr std::array<std::string_view, 1> kUploadCommands = {"detect_qr_image"};

void finish_json(WebKitURISchemeRequest* request, const std::string& text) {
    // g_bytes_new copies the text, so the caller's string may go at once. The stream and the
    // response each hold their own reference to the object before them, which is why ours are
    // dropped step by step.
    GBytes* bytes = g_bytes_new(text.data(), text.size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(text.size()));
    g_object_unref(stream);
    // Refusals go out with status 200 as well, since the page's script reads the outcome from the
    // envelope's ok.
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
    // These causes share one answer, so the sender cannot tell a wrong key from an unknown
    // command. The check comes before the body is read, so a refused request is not buffered; a
    // key found here also means that headers is not null for the lookups below.
    if (!is_app_uri(uri) || !method || std::string_view(method) != "POST" || !key || bd->channel_key.empty() ||
        bd->channel_key != key || !known) {
        finish_json(request, envelope(Reply::failure("Command refused: the message did not come from the app's page")));
        return;
    }
    std::string bytes;
    if (GInputStream* body = webkit_uri_scheme_request_get_http_body(request)) {
        char chunk[1 << 16];
        gssize n = 0;
        // The cap is tested after each read, so bytes can pass 64 MiB by at most one chunk of
        // 65536 bytes. That overshoot is what the test below sees; a body of exactly 64 MiB is
        // accepted.
        while ((n = g_input_stream_read(body, chunk, sizeof chunk, nullptr, nullptr)) > 0 &&
               bytes.size() <= kMaxCommandBytes)
            bytes.append(chunk, static_cast<size_t>(n));
        explicit_bzero(chunk, sizeof chunk);
        g_object_unref(body);
    }
    if (bytes.size() > kMaxCommandBytes) {
        wipe(bytes);
        finish_json(request, envelope(Reply::failure("command body larger than " +
                                                     std::to_string(kMaxCommandBytes >> 20) + " MiB")));
        return;
    }
    const char* upload_id = soup_message_headers_get_one(headers, "X-Velotide-Upload");
    const char* range = soup_message_headers_get_one(headers, "X-Velotide-Range");
    // If parts were 4 bytes, a blob of 10 would arrive as 0-4/10, 4-8/10 and 8-10/10: the first
    // two get a success without a value, and the third completes the body and runs the command. A
    // request with neither header is taken as a whole body.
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
    // The command may finish after this function returns, so the request is kept until its reply
    // is sent. The posted closure releases it on the main thread, after finish_json, so each
    // request must be resolved once.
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

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* bd = static_cast<BridgeData*>(data);
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    const char* path = webkit_uri_scheme_request_get_path(request);
    // Command paths branch off before the asset lookup: /__command/detect_qr_image loses its first
    // 11 characters, which leaves detect_qr_image.
    if (path && std::string_view(path).rfind(kUploadPrefix, 0) == 0)
        return serve_upload(bd, request, uri, std::string_view(path).substr(kUploadPrefix.size()));
    const assets::Entry* entry = (is_app_uri(uri) && path) ? assets::find(path) : nullptr;
    std::string body;
    // A foreign origin, an unknown path and a failed decompression all end in the same not-found
    // error.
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
    // The comparison is with the whole type, so an HTML type with a charset added would go out
    // without the policy.
    if (type == "text/html") {
        std::string policy = policy_with_hashes(bd->ctx.config.csp);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
}

}  // namespace velotide
