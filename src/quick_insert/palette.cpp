#include "quick_insert/palette.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include "platform/browser_tab.h"
#include "platform/desktop.h"
#include "webview/window.h"

namespace velotide {

namespace {
// How long the target may take to come back to the front before the code is
// copied instead.
constexpr auto kFrontWait = std::chrono::milliseconds(500);
std::atomic<bool> g_holding{false};
}  // namespace

bool holding_keys_to_type() { return g_holding; }

Point palette_position(const Rect& monitor, int window_width, int window_height) {
    return Point{monitor.x + std::max(0, monitor.width - window_width) / 2,
                 monitor.y + std::max(0, monitor.height - window_height) / 2};
}

namespace {

// The frame's added width and height, main thread only.
struct {
    int width = 0, height = 0;
} g_frame;

}  // namespace

void note_frame_extents(App& app) {
    // Hidden, the window has no frame: the report then reads zero.
    GdkWindow* gdk = app.window && gtk_widget_get_visible(app.window) ? gtk_widget_get_window(app.window) : nullptr;
    if (!gdk) return;
    GdkAtom type = nullptr;
    gint format = 0, length = 0;
    guchar* data = nullptr;
    if (gdk_property_get(gdk, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                         gdk_atom_intern_static_string("CARDINAL"), 0, 16, FALSE, &type, &format, &length, &data) &&
        format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
        const long* e = reinterpret_cast<const long*>(data);  // left, right, top, bottom
        g_frame.width = static_cast<int>(e[0] + e[1]);
        g_frame.height = static_cast<int>(e[2] + e[3]);
    }
    g_free(data);
}

namespace {

// Over the monitor under the pointer: the corner in GDK's logical pixels, or
// none when the pointer, its monitor or the window size cannot be read.
std::optional<Point> placement(App& app) {
    GtkWindow* win = GTK_WINDOW(app.window);
    GdkDisplay* display = gtk_widget_get_display(app.window);
    GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return std::nullopt;
    int px = 0, py = 0;
    gdk_device_get_position(pointer, nullptr, &px, &py);
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, px, py);
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    if (!monitor || w <= 0 || h <= 0) return std::nullopt;
    // The outer size: with the window manager's frame, as it last reported it
    // (it drops the report while the window is hidden).
    note_frame_extents(app);
    w += g_frame.width;
    h += g_frame.height;
    // GDK speaks logical pixels; the rule is stated in physical ones.
    const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
    GdkRectangle geo;
    gdk_monitor_get_geometry(monitor, &geo);
    Point p =
        palette_position({geo.x * scale, geo.y * scale, geo.width * scale, geo.height * scale}, w * scale, h * scale);
    return Point{p.x / scale, p.y / scale};
}

void run_on_main_and_wait(std::function<void()> fn) {
    if (on_main_thread()) {
        fn();
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    post_main([fn = std::move(fn), done] {
        fn();
        done->set_value();
    });
    f.wait();
}

}  // namespace

void learn_site(App& app, const std::optional<desktop::Target>& target, std::chrono::milliseconds settle,
                std::function<void()> nudge) {
    if (!target) return;
    const int32_t pid = target->pid;
    const std::string id = target->app_id;
    const std::string title = target->title;
    std::thread([&app, pid, id, title, settle, nudge = std::move(nudge)] {
        const auto start = std::chrono::steady_clock::now();
        if (nudge) nudge();
        auto url = desktop::browser_url(id, pid, std::chrono::seconds(60), desktop::url_helper_path(), title);
        // A browser that has just been told accessibility is on builds its
        // tree meanwhile: asked again until `settle` has passed. It may take
        // the switch in only after the first nudge, so that is repeated.
        for (int round = 1; !url && desktop::is_known_browser(id) && std::chrono::steady_clock::now() - start < settle;
             ++round) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            if (nudge && round % 4 == 0) nudge();
            url = desktop::browser_url(id, pid, std::chrono::seconds(60), desktop::url_helper_path(), title);
        }
        json payload = json::object();
        payload["pid"] = pid;
        payload["url"] = url ? json(*url) : json(nullptr);
        // A browser shows no address while the session's accessibility is
        // off; the page offers to turn it on.
        if (!url && desktop::is_known_browser(id)) {
            auto on = desktop::accessibility_bus_enabled();
            payload["accessibility"] = on ? json(*on) : json(nullptr);
        }
        app.emit("site", payload);
    }).detach();
}

void open_palette(App& app, uint32_t time) {
    std::optional<desktop::Target> target = desktop::platform().front_app->frontmost();
    if (auto* palette = app.try_state<Palette>()) {
        palette->target.set(target);
        palette->palette_mode.set(true);
    }
    std::optional<Point> corner;
    if (app.window) {
        corner = placement(app);
        if (corner) gtk_window_move(GTK_WINDOW(app.window), corner->x, corner->y);
        else gtk_window_set_position(GTK_WINDOW(app.window), GTK_WIN_POS_CENTER);
    }
    post_main([&app, time, corner] {
        present(app, time);
        // GTK keeps a move of a hidden window only for its first showing:
        // once mapped (still transparent), move it again.
        if (corner && app.window) gtk_window_move(GTK_WINDOW(app.window), corner->x, corner->y);
    });
    app.emit("palette-open", target ? desktop::target_json(*target) : json(nullptr));
    // Only after "palette-open": the page drops a "site" answer that comes
    // before the target it belongs to, and an answer for an application that
    // is not a browser comes at once.
    learn_site(app, target);
}

Delivery insert_code(App& app, const std::string& code, bool copy) {
    std::optional<desktop::Target> target;
    if (auto* palette = app.try_state<Palette>()) {
        target = palette->target.with([](std::optional<desktop::Target>& t) {
            auto taken = std::move(t);
            t.reset();
            return taken;
        });
    }
    // From here until the code is in, the user's keys wait: they would land
    // in our window, or in the target before or among the code's.
    std::unique_ptr<desktop::KeyHold> hold;
    if (target && !copy) {
        g_holding = true;
        hold = desktop::platform().typing->hold_keys();
    }
    // Hidden before the target is activated, so the window manager hands
    // the focus back to it rather than to us.
    run_on_main_and_wait([&app] {
        if (app.window) gtk_widget_hide(app.window);
        gdk_display_sync(gdk_display_get_default());
    });
    g_holding = false;
    app.emit("window-hidden", nullptr);
    if (!target) {
        desktop::platform().clipboard->copy(code);
        return {true, "copied"};
    }
    desktop::platform().front_app->activate(*target);
    // Typed as soon as the target is in front again, within a bound.
    auto front = desktop::platform().front_app->frontmost_pid();
    for (auto end = std::chrono::steady_clock::now() + kFrontWait;
         !(front && *front == target->pid) && std::chrono::steady_clock::now() < end;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        front = desktop::platform().front_app->frontmost_pid();
    }
    if (front && *front == target->pid && !copy && desktop::platform().typing->can_type()) {
        if (auto error = hold ? hold->type(code) : desktop::platform().typing->type_text(code)) return {false, *error};
        return {true, "typed"};
    }
    desktop::platform().clipboard->copy(code);
    return {true, "copied"};
}

}  // namespace velotide
