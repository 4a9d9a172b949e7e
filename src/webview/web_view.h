// The web view: its context, storage, scheme, bridge script and rules.
#pragma once

#include <string>

#include "core/app.h"
#include "core/config.h"

namespace velotide {

// Creates the web context and view for `window`, with the scheme, the
// bridge script, the navigation rules and (test builds) automation.
WebKitWebView* create_web_view(App& app, const Context& ctx, const std::string& data_folder);

// The page address of the main window.
std::string page_uri(const WindowConfig& window);

}  // namespace velotide
