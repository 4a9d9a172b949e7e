// Test builds' hooks into the web view: WebDriver automation and the
// loopback stand-ins of the network peers. A release build has none.
#pragma once

#include <string>
#include <string_view>

typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;
typedef struct _WebKitSettings WebKitSettings;
typedef struct _WebKitWebView WebKitWebView;

namespace velotide {

class App;

// The script that points the page's API client at a loopback stand-in, or
// "" when the origin is not https://127.0.0.1 with a port.
std::string test_api_origin_script(std::string_view origin);

// Test builds with VELOTIDE_AUTOMATION=1; false in a release build.
bool automation_requested();

// Lets a WebDriver session drive the context, handing it `view` once made.
void allow_automation(WebKitWebContext* context);
// The one view the driver gets; its closing ends the run.
void hand_to_automation(WebKitWebView* view, App& app);

// Test builds: trusts the stand-ins' certificate (VELOTIDE_TEST_TLS_CERT)
// and points the page at the cloud stand-in (VELOTIDE_TEST_API_ORIGIN).
void add_test_peers(WebKitWebContext* context, WebKitUserContentManager* content);
// Test builds: stand-in cameras with VELOTIDE_TEST_CAMERA=mock.
void add_test_camera(WebKitSettings* settings);

}  // namespace velotide
