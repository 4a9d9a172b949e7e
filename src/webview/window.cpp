#include "webview/window.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <thread>

#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "webview/bridge.h"
#include "webview/web_view.h"
#include "build_settings.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "core/json_input.h"
#include "quick_insert/palette.h"
#include "core/state.h"

namespace velotide {

std::string bounds_json(const Bounds& b) {
    return "{\"x\":" + std::to_string(b.x) + ",\"y\":" + std::to_string(b.y) + ",\"width\":" + std::to_string(b.width) +
           ",\"height\":" + std::to_string(b.height) + "}";
}

std::optional<Bounds> parse_bounds(const std::string& text) {
    json v;
    try {
        v = parse_json(text);
    } catch (const json::exception&) {
        return std::nullopt;
    } catch (const JsonRefused&) {
        return std::nullopt;
    }
    auto i32 = [](const json& n) -> std::optional<int32_t> {
        if (!n.is_number_integer()) return std::nullopt;
        if (n.is_number_unsigned()) {
            auto u = n.get<uint64_t>();
            if (u > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return std::nullopt;
            return static_cast<int32_t>(u);
        }
        auto s = n.get<int64_t>();
        if (s < std::numeric_limits<int32_t>::min() || s > std::numeric_limits<int32_t>::max()) return std::nullopt;
        return static_cast<int32_t>(s);
    };
    auto u32 = [](const json& n) -> std::optional<uint32_t> {
        if (!n.is_number_integer()) return std::nullopt;
        if (n.is_number_unsigned()) {
            auto u = n.get<uint64_t>();
            if (u > std::numeric_limits<uint32_t>::max()) return std::nullopt;
            return static_cast<uint32_t>(u);
        }
        return std::nullopt;  // negative
    };
    const json *x, *y, *w, *h;
    if (v.is_object()) {
        for (const char* k : {"x", "y", "width", "height"})
            if (!v.contains(k)) return std::nullopt;
        x = &v["x"], y = &v["y"], w = &v["width"], h = &v["height"];
    } else if (v.is_array() && v.size() == 4) {
        x = &v[0], y = &v[1], w = &v[2], h = &v[3];
    } else {
        return std::nullopt;
    }
    auto bx = i32(*x), by = i32(*y);
    auto bw = u32(*w), bh = u32(*h);
    if (!bx || !by || !bw || !bh) return std::nullopt;
    return Bounds{*bx, *by, *bw, *bh};
}

// Set on the GdkWindow itself: the widget's opacity does not reach the X
// window's opacity property on every visual.
void set_alpha(GtkWidget* window, double alpha) {
    gtk_widget_realize(window);
    if constexpr (settings::kTestBuild) {
        // Before the X server has it: end-to-end checks compare this wall-clock
        // time with the page's drawing.
        const auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        write_log("window opacity " + std::to_string(alpha) + " set at " + std::to_string(ms));
    }
    if (GdkWindow* gdk = gtk_widget_get_window(window)) gdk_window_set_opacity(gdk, alpha);
}

namespace {

// Counts showings from hidden; main thread only.
uint64_t g_showing = 0;
// Whether the page has ever said it is drawn (window_ready); main thread only.
bool g_page_reported = false;

// A showing turns opaque by itself after this, if the page has not said so.
constexpr auto kRevealLimit = std::chrono::milliseconds(400);
// Before the page's first report it is still starting: its settled screen is
// the first picture. The bound is for a page that never reports; a start on
// a busy machine can take seconds.
constexpr auto kFirstRevealLimit = std::chrono::seconds(8);

// The loaded page and the picture that covers a reload; main thread only.
struct PageState {
    bool shown = false;            // the window was shown since the page loaded
    bool committed = true;         // the reload's new document has arrived
    GtkWidget* curtain = nullptr;  // over the view while it reloads
    cairo_surface_t* picture = nullptr;
    uint64_t discards = 0;
};
PageState g_page;

// Bounded: a page that never reports still uncovers the view.
constexpr auto kCurtainLimit = std::chrono::seconds(3);

GtkWindow* main_window(App& app) { return app.window ? GTK_WINDOW(app.window) : nullptr; }

std::optional<std::string> bounds_path(App& app) {
    auto* f = app.try_state<BoundsFile>();
    if (!f || f->path.empty()) return std::nullopt;
    return f->path;
}

void centre(GtkWindow* win) {
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(win));
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(win));
    GdkMonitor* monitor = gdk ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    if (!monitor) monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (!monitor) return;
    GdkRectangle area;
    gdk_monitor_get_workarea(monitor, &area);
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    gtk_window_move(win, area.x + (area.width - w) / 2, area.y + (area.height - h) / 2);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    hide_window(*static_cast<App*>(data), false);
    return TRUE;  // never destroyed: the app lives on in the tray
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
    note_frame_extents(*static_cast<App*>(data));
    save_bounds(*static_cast<App*>(data));
    return FALSE;
}

gboolean on_focus_out(GtkWidget* widget, GdkEvent*, gpointer data) {
    // The focus we lose by hiding ourselves arrives late; passed on, it could
    // make the page hide a palette that was opened again meanwhile.
    if (!gtk_widget_get_visible(widget) || holding_keys_to_type()) return FALSE;
    static_cast<App*>(data)->emit("window-blurred", nullptr);
    return FALSE;
}

}  // namespace

void create_main_window(App& app, const Context& ctx, const std::string& data_folder) {
    const WindowConfig& cfg = ctx.config.windows.front();
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    GdkGeometry geometry{};
    geometry.min_width = static_cast<int>(cfg.min_width);
    geometry.min_height = static_cast<int>(cfg.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
    gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);

    // The floating panel: above other windows, on every workspace, out of
    // the task bar and pager.
    gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
    gtk_window_stick(GTK_WINDOW(win));
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(win), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(win), TRUE);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(win), overlay);
    WebKitWebView* view = create_web_view(app, ctx, data_folder);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    gtk_widget_show_all(overlay);
    app.window = win;
    app.manage(std::make_shared<BoundsFile>(BoundsFile{data_folder + "/window.json"}));
}

void handle_window_events(App& app) {
    if (!app.window) return;
    g_signal_connect(app.window, "delete-event", G_CALLBACK(on_delete), &app);
    g_signal_connect(app.window, "configure-event", G_CALLBACK(on_configure), &app);
    g_signal_connect(app.window, "focus-out-event", G_CALLBACK(on_focus_out), &app);
}

void open_main(App& app) {
    if (auto* palette = app.try_state<Palette>()) {
        palette->target.set(std::nullopt);
        palette->palette_mode.set(false);
    }
    std::optional<desktop::Target> target = desktop::platform().front_app->frontmost();
    GtkWindow* win = main_window(app);
    if (!win) return;
    std::optional<Bounds> bounds;
    if (auto path = bounds_path(app)) {
        std::ifstream in(*path, std::ios::binary);
        if (in) {
            std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bounds = parse_bounds(text);
        }
    }
    auto place = [&app, bounds] {
        GtkWindow* w = main_window(app);
        if (!w) return;
        if (bounds) {
            int scale = std::max(1, gtk_widget_get_scale_factor(app.window));
            gtk_window_resize(w, std::max<int>(1, static_cast<int>(bounds->width / scale)),
                              std::max<int>(1, static_cast<int>(bounds->height / scale)));
            gtk_window_move(w, bounds->x / scale, bounds->y / scale);
        } else {
            centre(w);
        }
    };
    place();
    post_main([&app, place] {
        present(app);
        // GTK keeps a move of a hidden window only for its first showing:
        // once mapped (still transparent), place it again.
        place();
    });
    app.emit("show-main", target ? desktop::target_json(*target) : json(nullptr));
    // After the event that names the target, as for the palette.
    learn_site(app, target);
}

void present(App& app, uint32_t time) {
    GtkWindow* win = main_window(app);
    if (!win) return;
    g_page.shown = true;
    if (!gtk_widget_get_visible(app.window)) {
        set_alpha(app.window, 0.0);
        // A late reveal of an earlier showing must not uncover this one
        // before its page has drawn.
        uint64_t showing = ++g_showing;
        std::chrono::milliseconds limit = g_page_reported ? kRevealLimit : kFirstRevealLimit;
        std::thread([&app, showing, limit] {
            std::this_thread::sleep_for(limit);
            post_main([&app, showing] {
                if (showing == g_showing && app.window) set_alpha(app.window, 1.0);
            });
        }).detach();
    }
    gtk_widget_show(app.window);
    guint32 stamp = time ? time : gtk_get_current_event_time();
    if (GdkWindow* gdk = gtk_widget_get_window(app.window); gdk && GDK_IS_X11_WINDOW(gdk) && !stamp)
        stamp = gdk_x11_get_server_time(gdk);
    gtk_window_present_with_time(win, stamp);
}

void reveal(App& app) {
    post_main([&app] {
        g_page_reported = true;
        if (app.window) set_alpha(app.window, 1.0);
    });
}

void hide_window(App& app, bool restore) {
    if (auto* palette = app.try_state<Palette>()) {
        palette->target.with([&](std::optional<desktop::Target>& target) {
            std::optional<desktop::Target> taken = std::move(target);
            target.reset();
            if (taken && restore) desktop::platform().front_app->activate(*taken);
        });
    }
    if (app.window) gtk_widget_hide(app.window);
    app.emit("window-hidden", nullptr);
}

void save_bounds(App& app) {
    if (auto* palette = app.try_state<Palette>(); palette && palette->palette_mode.get()) return;
    GtkWindow* win = main_window(app);
    auto path = bounds_path(app);
    if (!win || !path || !gtk_widget_get_visible(app.window)) return;
    int x = 0, y = 0, w = 0, h = 0;
    gtk_window_get_position(win, &x, &y);
    gtk_window_get_size(win, &w, &h);
    int scale = std::max(1, gtk_widget_get_scale_factor(app.window));
    Bounds b{x * scale, y * scale, static_cast<uint32_t>(std::max(0, w * scale)),
             static_cast<uint32_t>(std::max(0, h * scale))};
    std::ofstream out(*path, std::ios::binary | std::ios::trunc);
    out << bounds_json(b);
}

void resize_window(App& app, double width, double height) {
    GtkWindow* win = main_window(app);
    if (!win) return;
    auto clamp = [](double v) { return static_cast<int>(std::clamp(v, 300.0, 800.0)); };
    // The configured minimum (320 x 420) still holds below these values.
    gtk_window_resize(win, clamp(width), clamp(height));
}

namespace {

void lower_curtain() {
    if (g_page.curtain) gtk_widget_destroy(g_page.curtain);
    g_page.curtain = nullptr;
    if (g_page.picture) cairo_surface_destroy(g_page.picture);
    g_page.picture = nullptr;
}

gboolean draw_picture(GtkWidget*, cairo_t* cr, gpointer) {
    if (!g_page.picture) return FALSE;
    cairo_set_source_surface(cr, g_page.picture, 0, 0);
    cairo_paint(cr);
    return TRUE;
}

// What the view shows now, laid over it: the reload happens underneath.
void raise_curtain(WebKitWebView* view) {
    GtkWidget* widget = GTK_WIDGET(view);
    GtkWidget* overlay = gtk_widget_get_parent(widget);
    if (!GTK_IS_OVERLAY(overlay)) return;
    int w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    if (w <= 0 || h <= 0) return;
    int scale = gtk_widget_get_scale_factor(widget);
    lower_curtain();
    g_page.picture = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w * scale, h * scale);
    cairo_surface_set_device_scale(g_page.picture, scale, scale);
    cairo_t* cr = cairo_create(g_page.picture);
    gtk_widget_draw(widget, cr);
    cairo_destroy(cr);
    g_page.curtain = gtk_drawing_area_new();
    g_signal_connect(g_page.curtain, "draw", G_CALLBACK(draw_picture), nullptr);
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), g_page.curtain);
    gtk_widget_show(g_page.curtain);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    if (event == WEBKIT_LOAD_COMMITTED) g_page.committed = true;
}

// The test driver's session ends with the process of the page it drives, so
// driven test runs end it only when asked to.
bool discards_disabled() {
    if constexpr (settings::kTestBuild) {
        auto set = [](const char* name) {
            const char* v = std::getenv(name);
            return v && std::strcmp(v, "1") == 0;
        };
        return set("VELOTIDE_AUTOMATION") && !set("VELOTIDE_TEST_DISCARD");
    }
    return false;
}

}  // namespace

void discard_page(App& app, bool if_shown) {
    WebKitWebView* view = app.web_view;
    if (!view || !app.window) return;
    if (if_shown && !g_page.shown) return;
    if (discards_disabled()) return;
    const char* current = webkit_web_view_get_uri(view);
    if (!current || !is_app_uri(current)) return;
    std::string uri = current;
    static bool watching = false;
    if (!watching) {
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
        watching = true;
    }
    bool visible = gtk_widget_get_visible(app.window);
    if (visible) raise_curtain(view);
    g_page.shown = visible;
    g_page.committed = false;
    uint64_t discard = ++g_page.discards;
    webkit_web_view_terminate_web_process(view);
    webkit_web_view_load_uri(view, uri.c_str());
    std::thread([&app, discard] {
        std::this_thread::sleep_for(kCurtainLimit);
        post_main([discard] {
            if (discard == g_page.discards) lower_curtain();
        });
    }).detach();
    // Give the freed message buffers of the old page back to the kernel.
    post_main([] { malloc_trim(0); });
}

void page_drawn(App&) {
    if (!g_page.committed) return;
    lower_curtain();
    malloc_trim(0);
}

std::optional<std::string> open_url_checked(const std::string& url) {
    std::string lower = url;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c < 128 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    if (lower.rfind("https://", 0) != 0 && lower.rfind("http://", 0) != 0 && lower.rfind("mailto:", 0) != 0)
        return "Only web and mail links open from here";
    return desktop::platform().urls->open(url);
}

}  // namespace velotide
