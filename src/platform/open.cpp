/*
 * Hands addresses to the default application and asks the file manager to show files. Both go
 * through on_main, so callers may be on other threads. Opening reports a failure as text, while
 * revealing is sent without waiting and reports nothing.
 */
#include "platform/open.h"

#include <cstdlib>
#include <fstream>

#include <gio/gio.h>
#include <sys/stat.h>

#include "build_settings.h"
#include "platform/launch_umask.h"
#include "platform/main_loop.h"

namespace velotide::desktop {

namespace {

// The session bus only when one is running: GLib would otherwise start a
// bus of its own that outlives the app.
GDBusConnection* session_bus() {
    // Without the variable, the bus socket in the runtime folder decides, such as
    // /run/user/1000/bus for XDG_RUNTIME_DIR=/run/user/1000. The caller owns the returned
    // reference; null means no bus.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

}  // namespace

std::optional<std::string> DefaultApps::open(const std::string& url) {
    if (url.empty() || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) return std::string("no url");
    if constexpr (settings::kTestBuild) {
        // Tests record launches instead of starting a browser.
        if (const char* record = std::getenv("VELOTIDE_TEST_OPEN_URL_LOG")) {
            std::ofstream(record, std::ios::app) << url << '\n';
            return std::nullopt;
        }
    }
    bool opened = false;
    // The umask belongs to the whole process and is inherited by the started program, so it is
    // switched just around the launch.
    on_main([&] {
        // The browser keeps its own files as the user's other programs do.
        mode_t ours = ::umask(launch_umask);
        opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
        ::umask(ours);
    });
    if (!opened) return "could not open " + url;
    return std::nullopt;
}

void FileManager1::reveal(const std::vector<std::string>& paths) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : paths) {
        std::string absolute = path;
        if (!g_path_is_absolute(path.c_str())) {
            gchar* cwd = g_get_current_dir();
            gchar* joined = g_build_filename(cwd, path.c_str(), nullptr);
            absolute = joined;
            g_free(joined);
            g_free(cwd);
        }
        // A path that cannot be made a URI is left out, and the others are still sent.
        if (gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr)) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    // Sinking the floating reference makes the arguments ours, so they are freed below even when
    // there is no bus to send them on.
    GVariant* args = g_variant_ref_sink(g_variant_new("(ass)", &uris, ""));
    on_main([&] {
        GDBusConnection* session = session_bus();
        if (!session) return;
        g_dbus_connection_call(session, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                               nullptr, nullptr, nullptr);
        // Starts sending the queued message without waiting for it.
        g_dbus_connection_flush(session, nullptr, nullptr, nullptr);
        g_object_unref(session);
    });
    g_variant_unref(args);
}

}  // namespace velotide::desktop
