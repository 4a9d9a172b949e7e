/*
 * Turns opening at login on and off by writing or deleting one desktop entry, and tells whether
 * this process was started by it. AutostartEntry::set() makes the change, then reads the file
 * back, so its answer reflects what is on disk. The Exec line written here sets an environment
 * variable that launched_at_login() looks for in the next session.
 */
#include "platform/autostart.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include <glib.h>
#include <unistd.h>

#include "build_settings.h"
#include "platform/main_loop.h"

namespace velotide::desktop {

namespace {

// A relative or empty XDG_CONFIG_HOME is ignored. With HOME=/home/u the answer is then
// "/home/u/.config".
std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/.config";
}

std::string autostart_file() { return config_dir() + "/autostart/" + settings::kAppId + ".desktop"; }

// A missing or unreadable file means disabled. In a readable one, absent keys count as
// Hidden=false and enabled=true, so an entry with neither key is on.
bool autostart_enabled() {
    GKeyFile* file = g_key_file_new();
    bool enabled = false;
    if (g_key_file_load_from_file(file, autostart_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* err = nullptr;
        gboolean hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "Hidden", &err);
        if (err) g_clear_error(&err), hidden = FALSE;
        gboolean on = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", &err);
        // A failed read returns FALSE, so the default has to be put in by hand here. Clearing the
        // error also leaves `err` null, as GLib requires before it is passed again.
        if (err) g_clear_error(&err), on = TRUE;
        enabled = !hidden && on;
    }
    g_key_file_free(file);
    return enabled;
}

// Throws std::runtime_error with the reason.
void write_autostart() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw std::runtime_error("cannot read the executable's path: " + ec.message());
    std::string dir = config_dir() + "/autostart";
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) throw std::runtime_error(dir + ": " + std::strerror(errno));
    // Starts from an empty key file instead of the existing entry, so an earlier Hidden=true does
    // not survive the save.
    GKeyFile* file = g_key_file_new();
    const char* g = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(file, g, "Type", "Application");
    g_key_file_set_string(file, g, "Name", g_get_application_name() ? g_get_application_name() : "Velotide");
    // The mark tells the app that the login started it.
    g_key_file_set_string(file, g, "Exec", ("env VELOTIDE_LAUNCHED_AT_LOGIN=1 " + exec_argument(exe.string())).c_str());
    g_key_file_set_boolean(file, g, "Terminal", FALSE);
    g_key_file_set_boolean(file, g, "X-GNOME-Autostart-enabled", TRUE);
    GError* err = nullptr;
    gboolean saved = g_key_file_save_to_file(file, autostart_file().c_str(), &err);
    // Freed before the result is checked, so the throw below leaks nothing.
    g_key_file_free(file);
    if (!saved) {
        std::string text = err ? err->message : "cannot write the autostart entry";
        g_clear_error(&err);
        throw std::runtime_error(text);
    }
}

}  // namespace

// Inside the quotes, a backslash goes before ", `, $ and \, and % is doubled because Exec treats
// it as the start of a field code. For example, /opt/my app/100% becomes "/opt/my app/100%%". An
// empty argument becomes a pair of quotes, so it still counts as an argument.
std::string exec_argument(const std::string& arg) {
    bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos;
    if (plain) return arg;
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

LoginItem::Outcome AutostartEntry::set(std::optional<bool> change) {
    try {
        if (change) {
            if (*change) {
                write_autostart();
            } else if (::unlink(autostart_file().c_str()) != 0 && errno != ENOENT) {
                // Saved first, since autostart_enabled() may overwrite errno. A file that cannot
                // be deleted is an error only while it still enables the start; one with
                // Hidden=true already gives the wanted state.
                std::string why = std::strerror(errno);
                if (autostart_enabled()) throw std::runtime_error(autostart_file() + ": " + why);
            }
        }
    } catch (const std::runtime_error& e) {
        return {false, false, e.what()};
    }
    // No approval step exists for an autostart entry.
    return {true, autostart_enabled(), {}};
}

bool AutostartEntry::launched_at_login() {
    // The first call settles the answer for the whole process. Later calls must use the stored
    // value, because the variable is gone by then. The lambda writes to the local `yes`, so
    // on_main() has to finish it before returning.
    static const bool at_login = [] {
        bool yes = false;
        on_main([&] {
            const char* v = std::getenv("VELOTIDE_LAUNCHED_AT_LOGIN");
            yes = v && std::strcmp(v, "1") == 0;
            unsetenv("VELOTIDE_LAUNCHED_AT_LOGIN");
        });
        return yes;
    }();
    return at_login;
}

}  // namespace velotide::desktop
