/*
 * Gives the app its desktop services, from alerts and links to the login item, window buttons and
 * checks of the display and the install place. Calls that need the native module send a JSON
 * request with an "op" through device::call and turn a device::Failure into a plain result, so
 * callers need not catch it. The display checks and window buttons use GDK and X11 directly. The
 * install check combines executable_path, which can be overridden, with TMPDIR and the path rules
 * of in_applications_path.
 */
#include "mac/services.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <glib.h>
#include <gtk/gtk.h>

#include "device/device.h"
#include "mac/alert.h"
#include "mac/login.h"

namespace velotide::mac {

namespace {
// The reply's index when it is a non-negative integer.
std::optional<int64_t> alert_index(const std::string& title, const std::string& message,
                                   const std::vector<std::string>& buttons, std::optional<int> cancel) {
    json request = json::object();
    request["op"] = "alert";
    request["title"] = title;
    request["message"] = message;
    request["buttons"] = buttons;
    if (cancel) request["cancel"] = *cancel;
    try {
        json reply = device::call(std::move(request));
        auto it = reply.find("index");
        if (it != reply.end() && it->is_number_integer() && it->get<int64_t>() >= 0) return it->get<int64_t>();
    } catch (const device::Failure&) {
    }
    return std::nullopt;
}
}  // namespace

int alert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
          std::optional<int> cancel) {
    return static_cast<int>(alert_index(title, message, buttons, cancel).value_or(0));
}

std::optional<int> alert_answer(const std::string& title, const std::string& message,
                                const std::vector<std::string>& buttons) {
    // No cancel index is sent. With two buttons, 0 and 1 are accepted and 2 is not; an empty list
    // still allows 0.
    auto index = alert_index(title, message, buttons, std::nullopt);
    // An index that names no button is no answer either.
    if (!index || *index >= static_cast<int64_t>(std::max<size_t>(buttons.size(), 1))) return std::nullopt;
    return static_cast<int>(*index);
}

// An empty result means success; a value is the failure's text.
std::optional<std::string> open_url(const std::string& url) {
    json request = json::object();
    request["op"] = "open_url";
    request["url"] = url;
    try {
        device::call(std::move(request));
        return std::nullopt;
    } catch (const device::Failure& f) {
        return f.message;
    }
}

void reveal(const std::vector<std::string>& paths) {
    json request = json::object();
    request["op"] = "reveal";
    request["paths"] = paths;
    try {
        device::call(std::move(request));
    } catch (const device::Failure&) {
        // Not being shown the file does not undo having it.
    }
}

// Without a change the request carries no "enable". The state returned is the one in the reply,
// not the one asked for, and a missing or non-boolean "enabled" reads as off.
LoginOutcome login_item(std::optional<bool> change) {
    json request = json::object();
    request["op"] = "login_item";
    if (change) request["enable"] = *change;
    try {
        json reply = device::call(std::move(request));
        auto it = reply.find("enabled");
        return {true, it != reply.end() && it->is_boolean() && it->get<bool>(), {}};
    } catch (const device::Failure& f) {
        return {false, false, f.message};
    }
}

bool launched_at_login() {
    try {
        json reply = device::call(json{{"op", "launched_at_login"}});
        auto it = reply.find("atLogin");
        return it != reply.end() && it->is_boolean() && it->get<bool>();
    } catch (const device::Failure&) {
        return false;
    }
}

void open_privacy_pane(const std::string&) {}

namespace {
// The Xlib calls need an X11 display, so on Wayland or with no display this gives null and the
// checks built on it answer false.
GdkDisplay* x11_display() {
    GdkDisplay* display = gdk_display_get_default();
    return display && GDK_IS_X11_DISPLAY(display) ? display : nullptr;
}
}  // namespace

bool accessibility_trusted() {
    GdkDisplay* display = x11_display();
    if (!display) return false;
    int opcode = 0, event = 0, error = 0;
    // The answer is whether the X server offers the XTEST extension; the three numbers are
    // required by the call and not used.
    return XQueryExtension(gdk_x11_display_get_xdisplay(display), "XTEST", &opcode, &event, &error);
}

bool request_accessibility() { return accessibility_trusted(); }

bool screen_capture_allowed() { return x11_display() != nullptr; }

void set_window_buttons(GtkWindow* window, bool visible) {
    if (!window) return;
    gtk_window_set_deletable(window, visible);
    // A window not yet realized has no GdkWindow, so only the deletable hint is set then.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_set_functions(gdk, visible ? GDK_FUNC_ALL
                                              : static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE));
    }
}

bool in_applications_path(const std::string& exe, const std::string& tmpdir) {
    if (exe.empty() || exe[0] != '/') return false;
    auto under = [&](std::string dir) {
        if (dir.empty()) return false;
        // The added slash makes the prefix end at a folder border: with /home/a/tmp,
        // /home/a/tmpfiles/app is not under it.
        if (dir.back() != '/') dir += '/';
        return exe.rfind(dir, 0) == 0;
    };
    // Transient places: temporary folders (an AppImage mounts itself under
    // one), removable media. Anything else, a build tree included, stays.
    for (const char* dir : {"/tmp/", "/var/tmp/", "/media/", "/run/media/", "/mnt/"})
        if (under(dir)) return false;
    // A TMPDIR of "/" would contain every absolute path, so it does not count.
    return !under(tmpdir) || tmpdir == "/";
}

namespace {
std::mutex exe_mutex;
std::string exe_override;
}  // namespace

std::string executable_path() {
    {
        std::lock_guard lock(exe_mutex);
        if (!exe_override.empty()) return exe_override;
    }
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // An unreadable link gives an empty path, which in_applications_path answers with false.
    if (ec) return "";
    gchar* valid = g_utf8_make_valid(exe.c_str(), -1);
    std::string path(valid);
    g_free(valid);
    return path;
}

std::string set_executable_path(std::string path) {
    std::lock_guard lock(exe_mutex);
    // The swap leaves the earlier override in path, so the caller can put it back; setting an
    // empty string returns to the real path.
    std::swap(exe_override, path);
    return path;
}

bool in_applications() {
    // A running AppImage is mounted for this run only, wherever it sits.
    if (const char* image = std::getenv("APPIMAGE"); image && *image) return false;
    const char* tmpdir = std::getenv("TMPDIR");
    return in_applications_path(executable_path(), tmpdir ? tmpdir : "");
}

}  // namespace velotide::mac
