/*
 * Settles which launch owns a data folder and lets a later one call the owner's window up. The
 * owner holds a file lock and listens on the session bus; a launch that finds the lock held
 * broadcasts a signal naming the folder. Both sides build the object path with second_launch_path
 * and the folder text with valid_utf8, so the two must match exactly for on_show to run.
 */
#include "core/instance.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <gio/gio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "build_settings.h"
#include "core/private_files.h"

namespace velotide {

const char* const kSecondLaunchMember = "ShowWindow";

LockOutcome hold_instance_lock(const std::string& folder) {
    // An error_code of value 0 would read as "no error", so EACCES stands in when errno is not
    // set.
    if (!make_private_folder(folder)) return std::error_code(errno ? errno : EACCES, std::generic_category());
    std::string path = folder + "/instance.lock";
    // O_CLOEXEC: a child that kept this descriptor would keep the lock alive
    // after we exit and make the next launch hand over to nobody.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::error_code(errno, std::generic_category());
    ::fchmod(fd, 0600);
    // The lock lasts as long as this open descriptor, so the caller must keep the returned number
    // open. LOCK_NB makes a held lock fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return HeldElsewhere{};
    return std::error_code(err, std::generic_category());
}

// D-Bus path elements allow only ASCII letters, digits and underscores: "org.example.my-app"
// becomes "/org/example/my_app".
std::string second_launch_path() {
    std::string path = "/";
    for (char c : std::string(settings::kAppId)) {
        if (c == '.') path += '/';
        else if (g_ascii_isalnum(c) || c == '_') path += c;
        else path += '_';
    }
    return path;
}

namespace {
// D-Bus strings must be valid UTF-8, while a Linux folder name can hold other bytes.
std::string valid_utf8(const std::string& s) {
    gchar* v = g_utf8_make_valid(s.c_str(), static_cast<gssize>(s.size()));
    std::string out(v);
    g_free(v);
    return out;
}
}  // namespace

void ask_running_copy_to_show(const std::string& folder) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return;
    }
    std::string object = valid_utf8(folder);
    g_dbus_connection_emit_signal(bus, nullptr, second_launch_path().c_str(), settings::kAppId, kSecondLaunchMember,
                                  g_variant_new("(s)", object.c_str()), nullptr);
    // Emitting only queues the message; without the flush a process that exits right away could
    // lose it.
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

namespace {
struct Listener {
    std::string folder;
    std::function<void()> on_show;
};

void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
               gpointer data) {
    auto* l = static_cast<Listener*>(data);
    // Any program on the session bus can send this signal, so the type is checked before
    // g_variant_get, which requires a matching format.
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(s)"))) return;
    const gchar* object = nullptr;
    // "&s" borrows the text from params, so it is compared here and not kept.
    g_variant_get(params, "(&s)", &object);
    if (!object || l->folder != object) return;
    post_main(l->on_show);
}
}  // namespace

bool listen_for_second_launch(const std::string& folder, std::function<void()> on_show) {
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return false;
    }
    auto* listener = new Listener{valid_utf8(folder), std::move(on_show)};  // lives for the run
    // The folder is passed as the first-argument filter, so signals for other folders are not
    // delivered. The bus reference is kept, as the subscription needs the connection.
    g_dbus_connection_signal_subscribe(bus, nullptr, settings::kAppId, kSecondLaunchMember,
                                       second_launch_path().c_str(), listener->folder.c_str(), G_DBUS_SIGNAL_FLAGS_NONE,
                                       on_signal, listener, nullptr);
    // The match rule goes out before this call; its answer means the bus
    // has it in force.
    GVariant* id =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "GetId", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (id) g_variant_unref(id);
    g_clear_error(&err);
    return true;
}

}  // namespace velotide
