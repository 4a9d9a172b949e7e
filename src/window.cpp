/*
 * Creates the main window around the web view, hides it when the user closes it, and brings it
 * back on request. The window stays hidden after creation until open_main() shows it, and
 * app.window must be set by then, or open_main() does nothing.
 */
#include "window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "bridge.h"
#include "state.h"

namespace velotide {

namespace mac {
json target_json(const Target& t) {
    json j = json::object();
    j["pid"] = t.pid;
    j["name"] = t.name;
    j["bundleId"] = t.bundle_id;
    j["title"] = t.title;
    j["url"] = t.url;
    return j;
}
}  // namespace mac

namespace {
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
    // Closing only hides the window; the app lives on in the tray.
    gtk_widget_hide(widget);
    // TRUE stops GTK's default handler, which would destroy the window and leave app.window
    // dangling.
    return TRUE;
}
}  // namespace

void create_main_window(App& app, const Context& ctx, const std::string& data_folder) {
    const WindowConfig& cfg = ctx.config.windows.front();
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), cfg.title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), static_cast<int>(cfg.width), static_cast<int>(cfg.height));
    GdkGeometry geometry{};
    // Only the minimum size is flagged as valid in the hints, so GTK ignores the other, zeroed
    // fields.
    geometry.min_width = static_cast<int>(cfg.min_width);
    geometry.min_height = static_cast<int>(cfg.min_height);
    gtk_window_set_geometry_hints(GTK_WINDOW(win), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_resizable(GTK_WINDOW(win), cfg.resizable);
    gtk_window_set_decorated(GTK_WINDOW(win), cfg.decorations);
    gtk_window_set_keep_above(GTK_WINDOW(win), cfg.always_on_top);
    gtk_window_set_accept_focus(GTK_WINDOW(win), cfg.focusable);
    gtk_window_set_focus_on_map(GTK_WINDOW(win), cfg.focus);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(win), overlay);
    WebKitWebView* view = create_web_view(app, ctx, data_folder);
    gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(view));
    // Shows the overlay and the view inside it, not the window itself.
    gtk_widget_show_all(overlay);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), &app);
    app.window = win;
}

void open_main(App& app) {
    if (!app.window) return;
    // Leaving palette mode comes first, so no old target remains when the window appears and the
    // page gets its event.
    if (auto* palette = app.try_state<Palette>()) {
        palette->target.set(std::nullopt);
        palette->palette_mode.set(false);
    }
    gtk_widget_show(app.window);
    gtk_window_present(GTK_WINDOW(app.window));
    app.emit("show-main", nullptr);
}

}  // namespace velotide
