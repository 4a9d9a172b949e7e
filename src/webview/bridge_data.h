// What the web view's handlers share for the run: the app, its
// configuration, the channel key and the uploads being put together.
#pragma once

#include <string>

#include <webkit2/webkit2.h>

#include "commands/commands.h"
#include "core/config.h"
#include "webview/bridge.h"
#include "webview/upload_parts.h"

namespace velotide {

struct BridgeData {
    App* app;
    Context ctx;
    std::string channel_key;
    // Touched on the main thread only.
    UploadParts uploads{kMaxCommandBytes};
};

// A fresh key for the run: 16 random bytes in hex.
std::string new_channel_key();

// The page's command messages (script-message-with-reply-received).
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data);

// The app's own scheme: the asset table and the commands' request bodies.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data);

}  // namespace velotide
