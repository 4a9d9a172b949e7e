#include "mac/services.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <gio/gio.h>
#include <glib.h>
#include <unistd.h>

#include "build_settings.h"

namespace velotide::mac {

std::string autostart_path() {
    return std::string(g_get_user_config_dir()) + "/autostart/" + settings::kBundleId + ".desktop";
}

LoginItem login_item() {
    LoginItem item;
    GKeyFile* file = g_key_file_new();
    if (g_key_file_load_from_file(file, autostart_path().c_str(), G_KEY_FILE_NONE, nullptr)) {
        gboolean hidden = g_key_file_get_boolean(file, "Desktop Entry", "Hidden", nullptr);
        item.enabled = !hidden;
    }
    g_key_file_free(file);
    return item;
}

bool in_applications_path(const std::string& exe, const std::string& home) {
    if (exe.empty()) return false;
    if (exe.rfind("/usr/", 0) == 0 || exe.rfind("/opt/", 0) == 0) return true;
    return !home.empty() && exe.rfind(home + "/.local/", 0) == 0;
}

bool in_applications() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return false;
    const char* home = std::getenv("HOME");
    gchar* valid = g_utf8_make_valid(exe.c_str(), -1);
    std::string path(valid);
    g_free(valid);
    return in_applications_path(path, home ? home : "");
}

std::string open_url(const std::string& url) {
    if (url.empty()) return "no url";
    if constexpr (settings::kTestBuild) {
        // Tests record launches instead of starting a browser.
        if (const char* record = std::getenv("VELOTIDE_TEST_OPEN_URL_LOG")) {
            std::ofstream(record, std::ios::app) << url << '\n';
            return {};
        }
    }
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &err)) {
        std::string message = err ? err->message : "could not open the address";
        g_clear_error(&err);
        return message;
    }
    return {};
}

}  // namespace velotide::mac
