// The module's operations on a Linux desktop: GTK dialogs, the XDG
// autostart entry, GIO for addresses and D-Bus for the file manager, the
// Secret Service and fprintd.
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include "build_settings.h"
#include "launch_umask.h"
#include "ops.h"

namespace devicekey {

using json = nlohmann::json;

// Runs `fn` on the thread that owns the default main context and returns only when it has
// finished, so callers may capture locals by reference. When another thread owns the context, that
// thread must be iterating it: if it is blocked waiting for this caller, neither moves on.
void on_main(const std::function<void()>& fn) {
    GMainContext* ctx = g_main_context_default();
    // Succeeds when this thread already owns the context or when nobody does. In both cases `fn`
    // can run right here; queueing it from the owning thread and then waiting would hang.
    if (g_main_context_acquire(ctx)) {
        // Gives the context back even when `fn` throws. Acquiring counts, so a nested on_main
        // releases only its own level.
        struct Release {
            GMainContext* ctx;
            ~Release() { g_main_context_release(ctx); }
        } release{ctx};
        fn();
        return;
    }
    struct Job {
        const std::function<void()>* fn;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        std::exception_ptr error;
    } job;
    job.fn = &fn;
    g_main_context_invoke(
        ctx,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            try {
                (*j->fn)();
            } catch (...) {
                // The exception must not unwind through GLib's C frames, so it is carried over and
                // thrown again on the calling thread.
                j->error = std::current_exception();
            }
            {
                std::lock_guard lock(j->mu);
                j->done = true;
            }
            j->cv.notify_all();
            return G_SOURCE_REMOVE;
        },
        &job);
    std::unique_lock lock(job.mu);
    // The condition is checked before sleeping, so a job that has already finished does not leave
    // the caller waiting.
    job.cv.wait(lock, [&] { return job.done; });
    if (job.error) std::rethrow_exception(job.error);
}

namespace {

// The session bus only when one is running: GLib would otherwise start a
// bus of its own that outlives the app.
GDBusConnection* bus(GBusType type) {
    // Without the address variable, the socket is looked for at its usual place: a runtime
    // directory of /run/user/1000 means /run/user/1000/bus. If it is not there, the answer is
    // null.
    if (type == G_BUS_TYPE_SESSION && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return nullptr;
    }
    // This is GLib's shared connection. Callers drop their reference but must not close it, as
    // other code in the process may be using it. It is also null when the connection fails.
    return g_bus_get_sync(type, nullptr, nullptr);
}

}  // namespace

// ---- alert ----

Result alert(const Request& r) {
    std::vector<std::string> buttons = r.buttons.value_or(std::vector<std::string>{});
    if (buttons.empty()) buttons = {"OK"};
    const std::string title = r.title.value_or("");
    const std::string message = r.message.value_or("");
    // Closed, dismissed with Escape or impossible to show: the last button,
    // the cancelling one, never the first (often the consequential one),
    // unless the caller names the button that changes nothing.
    int index = static_cast<int>(buttons.size()) - 1;
    if constexpr (velotide::settings::kTestBuild) {
        // Tests read what each alert says; they answer it on the screen.
        if (const char* record = std::getenv("VELOTIDE_TEST_ALERT_LOG"))
            std::ofstream(record, std::ios::app)
                << json{{"title", title}, {"message", message}, {"buttons", buttons}}.dump() << '\n';
    }
    // An index outside the list is ignored and the last button stays the answer: with two buttons,
    // 0 and 1 are taken, 2 and -1 are not. The range is checked on the 64-bit value, before it is
    // narrowed to int.
    if (r.cancel && *r.cancel >= 0 && *r.cancel < static_cast<int64_t>(buttons.size()))
        index = static_cast<int>(*r.cancel);
    on_main([&] {
        // Without a display nothing is shown, and `index` keeps the cancelling answer chosen
        // above.
        if (!gdk_display_get_default()) return;
        // Title and message go in through "%s" because GTK takes a printf format here; a percent
        // sign in the text would otherwise be read as a directive.
        GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                                   GTK_BUTTONS_NONE, "%s", title.c_str());
        if (!message.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name() ? g_get_application_name() : "");
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        // Each button's response id is its position, so the response can be used as the index
        // directly.
        for (size_t i = 0; i < buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
        gtk_window_present(GTK_WINDOW(dialog));
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Closing the window or pressing Escape gives one of GTK's negative response ids, which
        // leaves the cancelling index in place.
        if (response >= 0 && response < static_cast<gint>(buttons.size())) index = response;
    });
    return {{"index", index}};
}

// ---- login item ----

namespace {

// XDG_CONFIG_HOME counts only when it is an absolute path; an empty or relative value falls
// through to HOME. With HOME set to /home/u the answer is /home/u/.config.
std::string config_dir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && *xdg == '/') return xdg;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : g_get_home_dir()) + "/.config";
}

std::string autostart_file() { return config_dir() + "/autostart/" + velotide::settings::kBundleId + ".desktop"; }

// A missing or unreadable entry counts as off. In a readable one a missing "Hidden" means shown
// and a missing "X-GNOME-Autostart-enabled" means on, so an entry with neither key is enabled.
bool autostart_enabled() {
    GKeyFile* file = g_key_file_new();
    bool enabled = false;
    if (g_key_file_load_from_file(file, autostart_file().c_str(), G_KEY_FILE_NONE, nullptr)) {
        GError* err = nullptr;
        gboolean hidden = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "Hidden", &err);
        // The error must be cleared before `err` is passed on again, because GLib expects an empty
        // error pointer.
        if (err) g_clear_error(&err), hidden = FALSE;
        gboolean on = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, "X-GNOME-Autostart-enabled", &err);
        if (err) g_clear_error(&err), on = TRUE;
        enabled = !hidden && on;
    }
    g_key_file_free(file);
    return enabled;
}

}  // namespace

// One argument of a desktop entry's Exec line, quoted when it needs it.
std::string exec_argument(const std::string& arg) {
    // An empty argument is quoted too, since it would otherwise vanish from the line. For example,
    // /opt/My App/50% becomes "/opt/My App/50%%", quotes included.
    bool plain = !arg.empty() && arg.find_first_of(" \t\n\"'\\><~|&;$*?#()`%") == std::string::npos;
    if (plain) return arg;
    std::string out = "\"";
    for (char c : arg) {
        // These four keep a special meaning inside double quotes. The key file's own escaping of
        // backslashes is a second layer, which g_key_file_set_string adds when the line is stored.
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        // A single percent sign would start a field code such as %f, so it is doubled.
        if (c == '%') out += '%';
        out += c;
    }
    return out + "\"";
}

namespace {

void write_autostart() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) throw Failure{"failed", "cannot read the executable's path: " + ec.message()};
    std::string dir = config_dir() + "/autostart";
    // Succeeds when the directory already exists; 0700 applies only to directories made here.
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0)
        throw Failure{"failed", dir + ": " + std::strerror(errno)};
    // Starts from an empty key file without loading the old entry, so a "Hidden" key left in it is
    // gone after the save and cannot keep autostart off.
    GKeyFile* file = g_key_file_new();
    const char* g = G_KEY_FILE_DESKTOP_GROUP;
    g_key_file_set_string(file, g, "Type", "Application");
    g_key_file_set_string(file, g, "Name", g_get_application_name() ? g_get_application_name() : "Velotide");
    // The mark tells the app that the login started it.
    g_key_file_set_string(file, g, "Exec",
                          ("env VELOTIDE_LAUNCHED_AT_LOGIN=1 " + exec_argument(exe.string())).c_str());
    g_key_file_set_boolean(file, g, "Terminal", FALSE);
    g_key_file_set_boolean(file, g, "X-GNOME-Autostart-enabled", TRUE);
    GError* err = nullptr;
    gboolean saved = g_key_file_save_to_file(file, autostart_file().c_str(), &err);
    g_key_file_free(file);
    if (!saved) {
        std::string text = err ? err->message : "cannot write the autostart entry";
        g_clear_error(&err);
        throw Failure{"failed", text};
    }
}

}  // namespace

// Without `enable` this only reports. After a change the entry is read again, so the answer is
// what the file says and not what was asked for.
Result login_item(const Request& r) {
    if (r.enable) {
        if (*r.enable) {
            write_autostart();
        } else if (::unlink(autostart_file().c_str()) != 0 && errno != ENOENT) {
            // The reason is copied first, because autostart_enabled opens files and may change
            // errno. An entry that cannot be removed is an error only if it still enables
            // autostart; one that is already absent is none.
            std::string why = std::strerror(errno);
            if (autostart_enabled()) throw Failure{"failed", autostart_file() + ": " + why};
        }
    }
    // X11 has no approval step.
    return {{"enabled", autostart_enabled()}, {"approval", false}};
}

// The answer is kept in a static because the first call removes the variable: a second look at the
// environment would say false. Only the value "1" counts as a login start.
Result launched_at_login() {
    // Read once and removed, so that nothing started later inherits it.
    static const bool at_login = [] {
        bool yes = false;
        on_main([&] {
            const char* v = std::getenv("VELOTIDE_LAUNCHED_AT_LOGIN");
            yes = v && std::strcmp(v, "1") == 0;
            unsetenv("VELOTIDE_LAUNCHED_AT_LOGIN");
        });
        return yes;
    }();
    return {{"atLogin", at_login}};
}

// ---- addresses and files ----

Result open_url(const Request& r) {
    if (!r.url || r.url->empty() || !g_uri_is_valid(r.url->c_str(), G_URI_FLAGS_NONE, nullptr))
        throw Failure{"bad_request", "no url"};
    const std::string url = *r.url;
    if constexpr (velotide::settings::kTestBuild) {
        // Tests record launches instead of starting a browser.
        if (const char* record = std::getenv("VELOTIDE_TEST_OPEN_URL_LOG")) {
            std::ofstream(record, std::ios::app) << url << '\n';
            return json::object();
        }
    }
    bool opened = false;
    on_main([&] {
        // The browser keeps its own files as the user's other programs do.
        mode_t ours = ::umask(launch_umask);
        // A child process inherits the umask at launch, so it is changed just before this call and
        // put back right after.
        opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);
        ::umask(ours);
    });
    if (!opened) throw Failure{"failed", "could not open " + url};
    return json::object();
}

// Asks the file manager to select the given paths. The reply says only that the request was
// accepted: a missing session bus or a file manager that fails is not reported.
Result reveal(const Request& r) {
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    for (const auto& path : r.paths.value_or(std::vector<std::string>{})) {
        std::string absolute = path;
        // g_filename_to_uri refuses relative paths, so these are joined to the current directory
        // first.
        if (!g_path_is_absolute(path.c_str())) {
            gchar* cwd = g_get_current_dir();
            gchar* joined = g_build_filename(cwd, path.c_str(), nullptr);
            absolute = joined;
            g_free(joined);
            g_free(cwd);
        }
        // A path that cannot be turned into a URI is left out, and the others are still shown.
        if (gchar* uri = g_filename_to_uri(absolute.c_str(), nullptr, nullptr)) {
            g_variant_builder_add(&uris, "s", uri);
            g_free(uri);
        }
    }
    // Taking a full reference makes the release below right on both paths: with no session bus, no
    // call would have taken the floating value. The empty string is the startup id.
    GVariant* args = g_variant_ref_sink(g_variant_new("(ass)", &uris, ""));
    on_main([&] {
        GDBusConnection* session = bus(G_BUS_TYPE_SESSION);
        if (!session) return;
        // No answer is awaited: the file manager may take its time to start.
        g_dbus_connection_call(session, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                               "org.freedesktop.FileManager1", "ShowItems", args, nullptr,
                               G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
        g_dbus_connection_flush(session, nullptr, nullptr, nullptr);
        g_object_unref(session);
    });
    g_variant_unref(args);
    return json::object();
}

// ---- pending prompt ----

namespace {
// Guards the callback and the counter below.
std::mutex pending_lock;
std::function<void()> pending_context;
uint64_t pending_id = 0;
}  // namespace

// Replaces an earlier callback without calling it. The returned id, starting at 1, lets the owner
// clear only its own: if A gets 1 and B then gets 2, A's clear_pending(1) leaves B's callback in
// place.
uint64_t set_pending(std::function<void()> cancel) {
    std::lock_guard lock(pending_lock);
    pending_context = std::move(cancel);
    return ++pending_id;
}

// Drops the callback whoever set it, unlike the overload that takes an id.
void clear_pending() {
    std::lock_guard lock(pending_lock);
    pending_context = nullptr;
}

void clear_pending(uint64_t id) {
    std::lock_guard lock(pending_lock);
    if (id == pending_id) pending_context = nullptr;
}

void cancel_pending() {
    std::lock_guard lock(pending_lock);
    // Called with the lock held, so the callback must not call set_pending, clear_pending or
    // cancel_pending, which would deadlock. In return, once a clear has returned, the callback is
    // no longer running. It also stays set, so a second cancel calls it again.
    if (pending_context) pending_context();
}

}  // namespace devicekey
