/*
 * Builds the web view in dependency order: storage folders, then the context with its scheme and
 * languages, then the content manager with the bridge, then the settings, and last the view that
 * joins them. One BridgeData serves both the scheme handler and the script message handler.
 * Loading starts only when all of this is in place, so the first page already runs under it.
 */
#include "webview/web_view.h"

#include <cstdlib>

#include <webkit2/webkit2.h>

#include "build_settings.h"
#include "core/private_files.h"
#include "webview/automation.h"
#include "webview/bridge_data.h"
#include "webview/gpu.h"
#include "webview/languages.h"
#include "webview/permissions.h"

namespace velotide {

std::string page_uri(const WindowConfig& window) { return std::string(settings::kAppOrigin) + "/" + window.url; }

WebKitWebView* create_web_view(App& app, const Context& ctx, const std::string& data_folder) {
    // Both handlers below keep this raw pointer, and the scheme is registered without a destroy
    // callback, so it must stay valid as long as they can be called.
    auto* bd = new BridgeData{&app, ctx, new_channel_key()};  // lives for the run

    std::string cache = cache_folder() + "/web";
    std::string web_data = data_folder + "/web";
    make_private_folder(cache);
    make_private_folder(web_data);
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", web_data.c_str(),
                                                                     "base-cache-directory", cache.c_str(), nullptr);
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
    // The context holds its own reference to the data manager.
    g_object_unref(data);
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(context, settings::kScheme, on_scheme_request, bd, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Without this the engine would not count the custom scheme as a secure one like https.
    webkit_security_manager_register_uri_scheme_as_secure(security, settings::kScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, settings::kScheme);

    auto langs = preferred_languages([](const char* n) { return std::getenv(n); });
    std::vector<const gchar*> lang_ptrs;
    // These pointers borrow from `langs`, which must stay alive and unchanged until the call
    // below; two languages give three entries, the last being the null that ends the list.
    for (auto& l : langs) lang_ptrs.push_back(l.c_str());
    lang_ptrs.push_back(nullptr);
    webkit_web_context_set_preferred_languages(context, lang_ptrs.data());

    // Read once, because the context must allow automation before a view controlled by it is
    // created, and both have to agree.
    const bool automation = automation_requested();
    if (automation) allow_automation(context);

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "velotide", nullptr);
    // The detail after "::" must equal the handler name registered above, or no message arrives.
    g_signal_connect(content, "script-message-with-reply-received::velotide", G_CALLBACK(on_script_message), bd);
    // Runs before the page's own scripts and in the top frame only, so embedded frames are not
    // given the channel key. The key is the one stored in `bd`.
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(bd->channel_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    add_test_peers(context, content);

    const WindowConfig& win = ctx.config.windows.front();
    WebKitSettings* ws = webkit_settings_new();
    webkit_settings_set_enable_javascript(ws, !win.scripts_disabled);
    webkit_settings_set_javascript_can_access_clipboard(ws, TRUE);
    webkit_settings_set_enable_developer_extras(ws, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(ws, FALSE);
    // The QR scanner reads the camera; the permission handler lets only the camera through.
    webkit_settings_set_enable_media_stream(ws, TRUE);
    add_test_camera(ws);
    // Without a GPU the engine's compositor rasterises and composites every
    // frame through a software GL driver, which compiles shaders as it goes:
    // drawing straight into the view's backing store costs a fraction of the
    // processor time and memory, and the first paint comes sooner.
    if (!has_render_node("/dev/dri"))
        webkit_settings_set_hardware_acceleration_policy(ws, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // The context, the content manager and the automation flag can be set only at construction,
    // which is why they are prepared first and passed here.
    auto* view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content,
                                     "settings", ws, "is-controlled-by-automation", automation, nullptr));
    // The view now holds its own references to the settings and the content manager.
    g_object_unref(ws);
    g_object_unref(content);
    // Applied before the load below, so that the first navigation meets the rules too.
    apply_page_rules(view);
    if (automation) hand_to_automation(view, app);
    app.web_view = view;
    webkit_web_view_load_uri(view, page_uri(win).c_str());
    return view;
}

}  // namespace velotide
