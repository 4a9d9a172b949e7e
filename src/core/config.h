// The application's built-in configuration: fixed at build time, never read
// from a file, never changed by the user.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace velotide {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Velotide";
    std::string url = "window.html";
    bool create = false;
    bool visible = false;
    double width = 400, height = 640;
    double min_width = 320, min_height = 420;
    bool title_bar_overlay = true;
    bool hidden_title = true;
    double buttons_x = 14, buttons_y = 12;
    bool decorations = true, shadow = true, transparent = false;
    bool resizable = true, minimizable = true, maximizable = true, closable = true;
    bool fullscreen = false, maximized = false;
    bool focus = true, focusable = true;
    bool always_on_top = true, always_on_bottom = false, visible_on_all_workspaces = false;
    bool content_protected = false, accept_first_mouse = true;
    bool drag_drop = false, zoom_hotkeys = false, incognito = false;
    bool link_previews = true, autofill = true, scripts_disabled = false;
};

struct UpdaterConfig {
    std::vector<std::string> endpoints;
    std::string pubkey;  // Base64 of the minisign public key's text form
};

struct AppConfig {
    std::string product_name = "Velotide";
    std::string version = "1.0.0";
    std::string identifier;
    std::vector<WindowConfig> windows;
    std::string csp;  // without script hashes
    UpdaterConfig updater;
    // The framework commands the page in "main" may call; everything else
    // of the framework is refused.
    std::set<std::string> granted;
};

struct Context {
    AppConfig config;
};

// The security policy with the asset table's script hashes in script-src.
std::string policy_with_hashes(const std::string& csp);

// Builds the whole configuration; run once per process.
Context run_inner();

}  // namespace velotide
