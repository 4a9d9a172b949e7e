// What the page may do in its view: which documents it may navigate to,
// what it may use when it asks (the camera alone), and no view menu.
#pragma once

#include <string>

typedef struct _WebKitWebView WebKitWebView;

namespace velotide {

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

// Connects the view's navigation, permission and context-menu handlers.
void apply_page_rules(WebKitWebView* view);

}  // namespace velotide
