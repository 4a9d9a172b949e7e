/*
 * Holds the view to the app's own page through signal handlers that apply_page_rules connects.
 * Navigations are judged by is_app_uri; a permission request is first turned into a plain
 * PermissionAsk, which allow_permission decides without touching WebKit objects. The handlers
 * share no state, so the order in which they are connected does not matter.
 */
#include "webview/permissions.h"

#include <webkit2/webkit2.h>

#include "webview/bridge.h"

namespace velotide {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // Response decisions are of another class than the navigation decision cast below, so they
    // must leave first; FALSE passes them to WebKit's default handling.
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
    // A request of another type has kept the kind Other and is denied. Either way it is answered
    // here, and TRUE stops WebKit's own handler.
    if (allow_permission(ask)) webkit_permission_request_allow(request);
    else webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

bool allow_permission(const PermissionAsk& ask) {
    if (!is_app_uri(ask.page_uri)) return false;
    switch (ask.kind) {
        case PermissionKind::UserMedia:
            // A page that asks for camera and microphone together is refused as a whole, not
            // granted the camera alone.
            return ask.video && !ask.audio && !ask.display;
        case PermissionKind::DeviceInfo:
            return true;
        case PermissionKind::Other:
            return false;
    }
    return false;
}

void apply_page_rules(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
    // Only the page's own menus show; the view's menu would offer reload and inspect.
    g_signal_connect(view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
}

}  // namespace velotide
