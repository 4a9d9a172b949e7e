#include "scan/scan.h"

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include <glib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "device_key/qr.h"
#include "storage/downloads.h"
#include "platform/desktop.h"
#include "core/encoding.h"
#include "core/state.h"
#include "core/wipe.h"
#include "webview/window.h"

namespace velotide {

namespace {

using namespace std::chrono_literals;

// Long enough for the window to be gone from the screen.
constexpr auto kSettle = 300ms;
constexpr auto kAlphaWait = 2s;
constexpr int kMaxSide = 2400;

// The scan folder, removed with everything in it however the work ends.
class ScanFolder {
public:
    ScanFolder() : path(tempfile_dir()) {}
    ~ScanFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    ScanFolder(const ScanFolder&) = delete;
    ScanFolder& operator=(const ScanFolder&) = delete;
    const std::string path;
};

}  // namespace

std::string screen_permission_message(App& app) {
    return app.state<Asked>().asked.with([](bool& asked) -> std::string {
        if (!asked) {
            asked = true;
            // An X11 session has no prompt to show: asking grants nothing.
            return "desktop.ui.screen.ask";
        }
        desktop::platform().permissions->open_privacy_pane("screen");
        return "desktop.ui.screen.restart";
    });
}

namespace {

// The window while it is out of the picture: where it was and whether it had
// the focus. Main thread only.
struct Aside {
    int x = 0, y = 0;
    bool active = false;
};
std::optional<Aside> g_aside;

unsigned long xid_of(GtkWidget* window) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    return gdk && GDK_IS_X11_WINDOW(gdk) ? GDK_WINDOW_XID(gdk) : 0;
}

// Transparency alone hides nothing without a compositing manager: the
// window is unmapped as well, which holds under any window manager.
unsigned long take_aside(GtkWidget* window) {
    Aside aside;
    gtk_window_get_position(GTK_WINDOW(window), &aside.x, &aside.y);
    aside.active = gtk_window_is_active(GTK_WINDOW(window));
    g_aside = aside;
    set_alpha(window, 0.0);
    const unsigned long xid = xid_of(window);
    gtk_widget_hide(window);
    gdk_display_flush(gtk_widget_get_display(window));
    return xid;
}

unsigned long put_back(GtkWidget* window) {
    const Aside aside = *g_aside;
    g_aside.reset();
    GtkWindow* win = GTK_WINDOW(window);
    // Mapped again, the window manager would place it anew.
    gtk_window_move(win, aside.x, aside.y);
    const gboolean focus_on_map = gtk_window_get_focus_on_map(win);
    if (!aside.active) gtk_window_set_focus_on_map(win, FALSE);
    gtk_widget_show(window);
    gtk_window_set_focus_on_map(win, focus_on_map);
    if (aside.active) {
        GdkWindow* gdk = gtk_widget_get_window(window);
        gtk_window_present_with_time(win,
                                     gdk && GDK_IS_X11_WINDOW(gdk) ? gdk_x11_get_server_time(gdk) : GDK_CURRENT_TIME);
    }
    set_alpha(window, 1.0);
    gdk_display_flush(gtk_widget_get_display(window));
    return xid_of(window);
}

}  // namespace

bool out_of_the_picture(App& app, bool hide) {
    if (!app.window) return false;
    struct Done {
        bool visible = false;
        unsigned long xid = 0;
    };
    auto done = std::make_shared<std::promise<Done>>();
    std::future<Done> answer = done->get_future();
    post_main([&app, hide, done] {
        GtkWidget* w = app.window;
        Done d;
        // Put back only what was taken aside; a window hidden meanwhile stays hidden.
        d.visible = w && (hide ? gtk_widget_get_visible(w) && !g_aside : g_aside.has_value());
        if (d.visible) d.xid = hide ? take_aside(w) : put_back(w);
        done->set_value(d);
    });
    // A busy main thread does not hold the capture up: the change still
    // comes, and restoring a window that turns out hidden changes nothing.
    if (answer.wait_for(kAlphaWait) != std::future_status::ready) return true;
    const Done d = answer.get();
    // The server, and a window manager's frame, follow the request later.
    if (d.visible && d.xid)
        desktop::platform().screenshots->wait_window_shown(
            d.xid, !hide, std::chrono::duration_cast<std::chrono::milliseconds>(kAlphaWait));
    return d.visible;
}

std::string tempfile_dir() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) throw device::Failure::from(ec);
    auto since = std::chrono::system_clock::now().time_since_epoch();
    long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    std::string path = (base / ("velotide-scan-" + std::to_string(::getpid()) + "-" + std::to_string(nanos))).string();
    if (::mkdir(path.c_str(), 0700) != 0) throw device::Failure::from(std::error_code(errno, std::generic_category()));
    // The umask may have taken bits away, never added any; the mode is exact.
    ::chmod(path.c_str(), 0700);
    return path;
}

Reply scan_screen(App& app, const Invocation&) {
    if (!desktop::platform().permissions->screen_capture_allowed())
        return Reply::failure(device::Failure("permission", screen_permission_message(app)).to_json());
    const bool visible = out_of_the_picture(app, true);
    Reply reply;
    try {
        std::this_thread::sleep_for(kSettle);
        ScanFolder folder;
        desktop::Screenshots::Shots shots = desktop::platform().screenshots->capture_screens(folder.path);
        if (shots.error) throw device::Failure("failed", *shots.error);
        reply = Reply::success(device::detect_qr(shots.paths));
    } catch (const device::Failure& f) {
        reply = Reply::failure(f.to_json());
    } catch (const std::exception& e) {
        reply = Reply::failure(device::Failure("failed", e.what()).to_json());
    }
    if (visible) out_of_the_picture(app, false);
    return reply;
}

Reply capture_screen_png(App& app, const Invocation&) {
    if (!desktop::platform().permissions->screen_capture_allowed())
        return Reply::failure(screen_permission_message(app));
    const bool visible = out_of_the_picture(app, true);
    Reply reply;
    try {
        std::this_thread::sleep_for(kSettle);
        ScanFolder folder;
        desktop::Screenshots::Shot shot =
            desktop::platform().screenshots->capture_display_under_pointer(folder.path, kMaxSide);
        if (shot.error) throw device::Failure("failed", *shot.error);
        std::ifstream in(shot.path, std::ios::binary);
        if (!in) throw device::Failure::from(std::error_code(errno, std::generic_category()));
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
        reply = Reply::success(std::string("data:image/png;base64,") + encoded);
        g_free(encoded);
    } catch (const device::Failure& f) {
        reply = Reply::failure(f.message);
    } catch (const std::exception& e) {
        reply = Reply::failure(e.what());
    }
    if (visible) out_of_the_picture(app, false);
    return reply;
}

Reply detect_qr_image(App&, const Invocation& inv) {
    std::string bytes = inv.bytes;
    if (bytes.empty() && inv.args.contains("data")) {
        try {
            bytes = encoding::base64_decode(required_arg<std::string>(inv, "data"));
        } catch (const std::invalid_argument& e) {
            return Reply::failure(device::Failure("bad_request", e.what()).to_json());
        }
    }
    // The picture may hold a secret: it goes to the detector through memory,
    // never through a file on a disk.
    int fd = ::memfd_create("velotide-picture", MFD_CLOEXEC);
    if (fd < 0) {
        wipe(bytes);
        return Reply::failure(device::Failure::from(std::error_code(errno, std::generic_category())).to_json());
    }
    Reply reply;
    try {
        for (size_t done = 0; done < bytes.size();) {
            ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) throw device::Failure::from(std::error_code(errno, std::generic_category()));
            done += static_cast<size_t>(n);
        }
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        if (!gdk_pixbuf_get_file_info(path.c_str(), nullptr, nullptr))
            throw device::Failure("not_image", "this is not a picture");
        reply = Reply::success(device::detect_qr({path}));
    } catch (const device::Failure& f) {
        reply = Reply::failure(f.to_json());
    } catch (const std::exception& e) {
        reply = Reply::failure(device::Failure("failed", e.what()).to_json());
    }
    ::close(fd);
    wipe(bytes);
    return reply;
}

}  // namespace velotide
