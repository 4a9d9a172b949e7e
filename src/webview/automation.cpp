#include "webview/automation.h"

#include <cstdlib>
#include <cstring>

#include <webkit2/webkit2.h>

#include "build_settings.h"
#include "core/app.h"

namespace velotide {

namespace {

WebKitWebView* g_automation_view = nullptr;

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_automation_view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    // WebKit holds the name and version against the capabilities the driver asks for. The session
    // takes its own reference to info, so ours is dropped below.
    webkit_application_info_set_name(info, "velotide");
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

}  // namespace

std::string test_api_origin_script(std::string_view origin) {
    constexpr std::string_view prefix = "https://127.0.0.1:";
    if (origin.size() <= prefix.size() || origin.size() > prefix.size() + 5 ||
        origin.substr(0, prefix.size()) != prefix)
        return "";
    for (char c : origin.substr(prefix.size()))
        if (c < '0' || c > '9') return "";
    return "globalThis.__velotideTestApiOrigin = '" + std::string(origin) + "';";
}

bool automation_requested() {
    if constexpr (settings::kTestBuild) {
        const char* a = std::getenv("VELOTIDE_AUTOMATION");
        return a && std::strcmp(a, "1") == 0;
    }
    return false;
}

void allow_automation(WebKitWebContext* context) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
}

void hand_to_automation(WebKitWebView* view, App& app) {
    g_automation_view = view;
    // The driver ends its session by closing the view: the test run is over.
    g_signal_connect(view, "close",
                     G_CALLBACK(+[](WebKitWebView*, gpointer data) { static_cast<App*>(data)->exit(0); }), &app);
}

void add_test_peers(WebKitWebContext* context, WebKitUserContentManager* content) {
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
        // The cloud backup stand-in (its certificate comes with VELOTIDE_TEST_TLS_CERT).
        const char* origin = std::getenv("VELOTIDE_TEST_API_ORIGIN");
        // A null pointer must not become a string_view, so an unset variable yields an empty
        // script, as a refused origin does, and nothing is injected.
        std::string api = origin ? test_api_origin_script(origin) : std::string();
        if (!api.empty()) {
            // Document start puts the global in place before the page's own scripts run.
            WebKitUserScript* pointer =
                webkit_user_script_new(api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
            webkit_user_content_manager_add_script(content, pointer);
            webkit_user_script_unref(pointer);
        }
    }
}

void add_test_camera(WebKitSettings* ws) {
    if constexpr (settings::kTestBuild) {
        // Stand-in cameras, so that the scanner's camera road runs without hardware.
        const char* mock = std::getenv("VELOTIDE_TEST_CAMERA");
        if (mock && std::strcmp(mock, "mock") == 0) webkit_settings_set_enable_mock_capture_devices(ws, TRUE);
    }
}

}  // namespace velotide
