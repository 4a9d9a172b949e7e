/*
 * Builds the tray menu, exports it with a StatusNotifierItem on the session bus, and acts on what
 * the user picks. build_tray creates the items and stores them in the Tray and Hotkey state, where
 * the functions that change labels and check marks find them again. A menu choice reaches
 * handle_menu_event by item id and a click on the icon reaches handle_tray_click; both work
 * through the main window or events for the page. Labels start as the built-in defaults until
 * set_menu_labels replaces them. Separately, edit_menu publishes an application menu whose actions
 * quit the app or run editing commands in the web view.
 */
#include "tray/tray.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <unistd.h>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libdbusmenu-glib/menuitem.h>
#include <libdbusmenu-glib/server.h>
#include <webkit2/webkit2.h>

#include "build_settings.h"
#include "quick_insert/hotkey.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "platform/install_place.h"
#include "quick_insert/palette.h"
#include "update/check.h"
#include "webview/window.h"

namespace velotide {

namespace {

// Both the item's Menu property and the dbusmenu server in build_tray use this path; if they
// differed, a tray host would look for the menu where nothing is served.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kInsertDefault = "Insert a Code…";
// After the shortcut's label while another program holds its keys.
constexpr const char* kInsertOffDefault = "(not active: used by another app)";
constexpr const char* kMoveToStablePlace =
    "Velotide is running from a temporary place (an AppImage, a removable disk or a temporary folder), so it "
    "cannot open at login. Move it to a permanent folder first.";

struct Defaults {
    const char* id;
    const char* label;
};
// Looked up by item id. "palette" has no entry because hotkey_text_in composes its text, and
// "shortcut" has none because build_tray gives its label directly.
constexpr Defaults kDefaults[] = {
    {"open", "Open Velotide"},
    {"scan", "Scan QR Code on Screen"},
    {"lock", "Lock"},
    {"move", "Move from the Chrome Extension…"},
    {"typing", "Typing Codes Needs an X11 Session with XTEST"},
    {"updates", "Check for Updates…"},
    {"login", "Open at Login"},
    {"quit", "Quit Velotide"},
};

// The session bus only when one is running: GLib would otherwise start a
// bus of its own that outlives the app.
GDBusConnection* session_bus() {
    // Without the address variable, the socket in the runtime folder decides: with
    // XDG_RUNTIME_DIR=/run/user/1000 the file /run/user/1000/bus must exist. Callers must expect
    // null, which also stands for a connection that failed.
    if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return nullptr;
    }
    return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
}

void set_label(DbusmenuMenuitem* item, const std::string& label) {
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
}

// Handed to an item's click handler. It keeps the App's bare address, so the App must outlive the
// menu items.
struct ItemData {
    App* app;
    std::string id;
};

void on_item_activated(DbusmenuMenuitem*, guint, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    handle_menu_event(*d->app, d->id);
}

// Appends an item whose activation calls handle_menu_event with `id`, so each id passed here needs
// a branch there. The creation reference is not dropped, which keeps the returned pointer valid
// for the holders that build_tray fills.
DbusmenuMenuitem* make_item(App& app, DbusmenuMenuitem* root, const std::string& id, const std::string& label) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    set_label(item, label);
    // The signal closure owns the ItemData and deletes it when the handler is destroyed; nothing
    // else may free it.
    g_signal_connect_data(
        item, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item_activated), new ItemData{&app, id},
        [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
    dbusmenu_menuitem_child_append(root, item);
    return item;
}

void add_separator(DbusmenuMenuitem* root) {
    DbusmenuMenuitem* item = dbusmenu_menuitem_new();
    dbusmenu_menuitem_property_set(item, DBUSMENU_MENUITEM_PROP_TYPE, "separator");
    dbusmenu_menuitem_child_append(root, item);
    // The root took its own reference when the separator was appended, and no one needs the
    // pointer afterwards, unlike the items from make_item.
    g_object_unref(item);
}

// ---- the StatusNotifierItem ----

constexpr const char* kItemXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

// Declared between the two unnamed namespaces on purpose: inside one, the names would have
// internal linkage and could not refer to the picture data defined elsewhere.
extern const unsigned char kTrayIconPng[];
extern const std::size_t kTrayIconPngSize;

namespace {

// The compiled-in picture as the item's pixmap: ARGB in network byte order.
GVariant* icon_pixmaps() {
    // Answers an array with one picture, or an empty array when the PNG cannot be decoded or has
    // no alpha channel. An empty array is still of the type the property promises, so the caller
    // needs no error path.
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    GdkPixbuf* pixbuf = nullptr;
    if (loader) {
        // The close stands left of the && so that it runs even after a failed write, since a
        // loader must be closed before its last reference goes. The pixbuf belongs to the loader
        // and is borrowed here.
        bool written = gdk_pixbuf_loader_write(loader, kTrayIconPng, kTrayIconPngSize, nullptr);
        if (gdk_pixbuf_loader_close(loader, nullptr) && written) pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
    }
    if (pixbuf && gdk_pixbuf_get_has_alpha(pixbuf) && gdk_pixbuf_get_n_channels(pixbuf) == 4) {
        int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
        int stride = gdk_pixbuf_get_rowstride(pixbuf);
        const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
        GVariantBuilder bytes;
        g_variant_builder_init(&bytes, G_VARIANT_TYPE("ay"));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Rows may be padded, so the row offset uses the stride and not width * 4.
                // GdkPixbuf stores R, G, B, A and the item wants A, R, G, B: a pixel stored as 10,
                // 20, 30, 255 is sent as 255, 10, 20, 30.
                const guchar* p = pixels + y * stride + x * 4;
                for (guchar b : {p[3], p[0], p[1], p[2]}) g_variant_builder_add(&bytes, "y", b);
            }
        }
        g_variant_builder_add(&list, "(iiay)", width, height, &bytes);
    }
    // Released after the pixels have been copied into the variant, because this also frees the
    // pixbuf.
    if (loader) g_object_unref(loader);
    return g_variant_builder_end(&list);
}

// Answers property reads for the item. Each property declared in kItemXml needs a branch here with
// the same type; the null at the end is for names that the XML does not declare.
GVariant* item_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
    std::string p = name;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("tray");
    if (p == "Title") return g_variant_new_string("Velotide");
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "IconPixmap") return icon_pixmaps();
    // The tooltip's type includes a pixmap array of its own, so an empty one is built to fill that
    // place; g_variant_new consumes the builder.
    if (p == "ToolTip") {
        GVariantBuilder none;
        g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
        return g_variant_new("(sa(iiay)ss)", "", &none, "Velotide", "");
    }
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);  // a left click activates
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
}

void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant*,
                 GDBusMethodInvocation* invocation, gpointer data) {
    // Every method is answered at once with an empty reply, including the ones that do nothing, so
    // the tray host does not wait while a window opens. The call also gives up the invocation,
    // which must not be used afterwards.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Only the primary activation (the left click) does something.
    if (std::string(method) == "Activate") handle_tray_click(*static_cast<App*>(data));
}

// Called by the name watch below each time the watcher gains an owner, so a restarted tray host
// learns of the item again. The reply is not awaited, and a refusal goes unnoticed.
void register_with_watcher(GDBusConnection* bus, const char*, const char*, gpointer data) {
    const char* name = static_cast<const char*>(data);
    g_dbus_connection_call(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                           "org.kde.StatusNotifierWatcher", "RegisterStatusNotifierItem", g_variant_new("(s)", name),
                           nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr, nullptr);
}

// Puts the item on the bus, then claims its name, then watches for a tray host. The object comes
// first so that a host that follows the name finds something there. Throws std::runtime_error if
// the object cannot be registered.
void export_item(App& app, GDBusConnection* bus) {
    static GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kItemXml, nullptr);
    static const GDBusInterfaceVTable vtable{item_method, item_property, nullptr, {}};
    GError* err = nullptr;
    if (!g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &vtable, &app, nullptr, &err)) {
        std::string why = err ? err->message : "unknown error";
        g_clear_error(&err);
        throw std::runtime_error("tray icon: " + why);
    }
    // Static because the watch keeps the bare character pointer and passes it to
    // register_with_watcher long after this function has returned. Process 4321 gets
    // "org.kde.StatusNotifierItem-4321-1".
    static std::string name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
    g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr, nullptr, nullptr);
    // Registered whenever a tray host (re)appears; with none, the item and
    // its menu stay exported all the same.
    g_bus_watch_name_on_connection(bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_WATCHER_FLAGS_NONE,
                                   register_with_watcher, nullptr, const_cast<char*>(name.c_str()), nullptr);
}

// ---- the login check item ----

void toggle_login(App& app) {
    auto& tray = app.state<Tray>();
    // An unstable place blocks turning the item on, but not turning it off: if the outcome says it
    // is already enabled, control falls through to the toggle below, where !was is false.
    if (!desktop::runs_from_stable_place()) {
        desktop::LoginItem::Outcome now = desktop::platform().login_item->set();
        if (!(now.ok && now.enabled)) {
            // The text is copied out while the labels are held, so the alert below runs without
            // holding them.
            std::string title = tray.labels.with([](auto& labels) {
                auto it = labels.find("moveToApplications");
                return it != labels.end() ? it->second : std::string(kMoveToStablePlace);
            });
            // Puts the mark back to unchecked before the alert, so the menu does not show a state
            // that was refused.
            set_login_checked(app, false);
            desktop::platform().alerts->show(title, "", {"OK"});
            return;
        }
    }
    desktop::LoginItem::Outcome before = desktop::platform().login_item->set();
    // An outcome that is not ok counts as disabled, so the request that follows is then to enable.
    bool was = before.ok && before.enabled;
    desktop::LoginItem::Outcome after = desktop::platform().login_item->set(!was);
    // The mark follows the outcome and not the wish: if enabling is refused, after.enabled is
    // false and the item stays unchecked. If the change itself fails, the earlier state is shown
    // again.
    set_login_checked(app, after.ok ? after.enabled : was);
}

// Nothing grants typing on X11: with XTEST the item has nothing to offer
// and stays hidden; without it, it says what the session lacks.
void show_typing(DbusmenuMenuitem* item) {
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_ENABLED, FALSE);
    dbusmenu_menuitem_property_set_bool(item, DBUSMENU_MENUITEM_PROP_VISIBLE,
                                        !desktop::platform().permissions->accessibility_trusted());
}

// Evaluates the permission again for the existing item, so its visibility can change without the
// menu being rebuilt.
void update_typing(App& app) {
    auto& tray = app.state<Tray>();
    tray.items.with([&](auto& items) {
        for (auto& [id, item] : items)
            if (id == "typing") show_typing(item);
        return 0;
    });
}

}  // namespace

// An id without an entry is answered with the id itself, so a forgotten default shows up as a raw
// word such as "shortcut" and not as an empty item.
std::string default_label(const std::string& id) {
    for (const auto& d : kDefaults)
        if (id == d.id) return d.label;
    return id;
}

// Joins the insert label, two spaces and the shortcut's label, plus the notice when the keys are
// not held. For a shortcut labelled K and no custom texts, the inactive form is "Insert a Code…  K
// (not active: used by another app)". It takes the labels' lock, so a caller must not hold that
// already.
std::string hotkey_text_in(Tray& tray, std::string_view raw, bool active) {
    std::string label = tray.insert_label.get().value_or(kInsertDefault) + "  " + hotkey_label(raw);
    if (active) return label;
    std::string off = tray.labels.with([](auto& labels) {
        auto it = labels.find("insertOff");
        return it != labels.end() ? it->second : std::string(kInsertOffDefault);
    });
    return label + " " + off;
}

void refresh_palette_item(App& app, const std::string& raw) {
    auto* tray = app.try_state<Tray>();
    auto* hotkey = app.try_state<Hotkey>();
    // Either state may still be absent when the shortcut changes early; build_tray composes the
    // text itself later, so nothing is lost.
    if (!tray || !hotkey) return;
    // Read before the item's lock is taken, which keeps that lock from being held around one more.
    const bool active = hotkey->registered.get();
    // The item's lock first, the labels' inside it: never the other way.
    hotkey->palette_item.with([&](DbusmenuMenuitem* item) {
        if (item) set_label(item, hotkey_text_in(*tray, raw, active));
        return 0;
    });
}

// Needs the Tray and Hotkey states to be in place already. The items are created and stored before
// the bus is looked for, so later label and check mark changes work the same with or without a
// tray. An exception from export_item passes on to the caller.
void build_tray(App& app) {
    auto& tray = app.state<Tray>();
    auto& hotkey = app.state<Hotkey>();
    DbusmenuMenuitem* root = dbusmenu_menuitem_new();

    DbusmenuMenuitem* open = make_item(app, root, "open", default_label("open"));
    std::string raw = hotkey.shortcut_text.get();
    DbusmenuMenuitem* palette = make_item(app, root, "palette", hotkey_text_in(tray, raw, hotkey.registered.get()));
    // The palette item lives with the Hotkey state because its text depends on the shortcut and on
    // whether its keys are registered; refresh_palette_item reaches it there.
    hotkey.palette_item.set(palette);
    DbusmenuMenuitem* scan = make_item(app, root, "scan", default_label("scan"));
    DbusmenuMenuitem* lock = make_item(app, root, "lock", default_label("lock"));
    add_separator(root);
    DbusmenuMenuitem* move = make_item(app, root, "move", default_label("move"));
    DbusmenuMenuitem* shortcut = make_item(app, root, "shortcut", "Change Shortcut…");
    DbusmenuMenuitem* typing = make_item(app, root, "typing", default_label("typing"));
    show_typing(typing);
    desktop::LoginItem::Outcome login = desktop::platform().login_item->set();
    DbusmenuMenuitem* login_item = make_item(app, root, "login", default_label("login"));
    dbusmenu_menuitem_property_set(login_item, DBUSMENU_MENUITEM_PROP_TOGGLE_TYPE, DBUSMENU_MENUITEM_TOGGLE_CHECK);
    dbusmenu_menuitem_property_set_int(
        login_item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
        login.ok && login.enabled ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    DbusmenuMenuitem* updates = make_item(app, root, "updates", default_label("updates"));
    add_separator(root);
    DbusmenuMenuitem* quit = make_item(app, root, "quit", default_label("quit"));

    // Keys here are also the label keys that set_menu_labels looks up. "palette" and "login" are
    // left out because each has its own holder, so a new item needs an entry here to be
    // relabelled.
    tray.items.set({{"open", open},
                    {"scan", scan},
                    {"lock", lock},
                    {"move", move},
                    {"shortcut", shortcut},
                    {"typing", typing},
                    {"updates", updates},
                    {"quit", quit}});
    tray.login_check_item.set(login_item);

    GDBusConnection* bus = session_bus();
    if (!bus) {
        // Without a session bus no tray can show; the window still works.
        write_log("tray unavailable: no session bus");
        return;
    }
    // The menu is served before the item is exported, so a host that reads the item's Menu
    // property can load it straight away.
    DbusmenuServer* server = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(server, root);
    export_item(app, bus);
}

// Runs the action for an item id; an unknown id does nothing. For "scan", "move" and "shortcut"
// the window is opened before the event is emitted, so that the page's answer can be seen, while
// "lock" leaves the window as it is.
void handle_menu_event(App& app, const std::string& id) {
    if (id == "open") {
        open_main(app);
    } else if (id == "palette") {
        open_palette(app);
    } else if (id == "scan") {
        open_main(app);
        app.emit("scan-screen", nullptr);
    } else if (id == "lock") {
        // Marked, so that the page can say why nothing locks when no password is set.
        app.emit("lock-now", json{{"from", "tray"}});
    } else if (id == "move") {
        open_main(app);
        app.emit("show-move", nullptr);
    } else if (id == "shortcut") {
        open_main(app);
        app.emit("show-shortcut", nullptr);
    } else if (id == "typing") {
        update_typing(app);
    } else if (id == "login") {
        toggle_login(app);
    } else if (id == "updates") {
        update::check_for_updates(app, true);
    } else if (id == "quit") {
        app.exit(0);
    }
}

// Toggles the main window. GTK's visible flag stays set for a minimised or covered window, so a
// click hides such a window and the next one opens it.
void handle_tray_click(App& app) {
    if (!app.window || !gtk_widget_get_visible(app.window)) open_main(app);
    else hide_window(app, false);
}

// Replaces the whole label map, then relabels the items. An item whose id is missing from `labels`
// keeps the text it shows now and does not return to its default.
void set_menu_labels(App& app, const std::map<std::string, std::string>& labels) {
    auto& tray = app.state<Tray>();
    tray.labels.set(labels);
    tray.items.with([&](auto& items) {
        for (auto& [id, item] : items)
            if (auto it = labels.find(id); it != labels.end()) set_label(item, it->second);
        return 0;
    });
    // The login item is not in tray.items, so the loop above does not reach it.
    if (auto it = labels.find("login"); it != labels.end()) {
        tray.login_check_item.with([&](DbusmenuMenuitem* item) {
            if (item) set_label(item, it->second);
            return 0;
        });
    }
    // insert_label outlives the map: a later set without "insert" keeps the earlier text, whereas
    // a missing "insertOff" falls back to the default the next time the text is composed. It must
    // be stored before the refresh below, which reads it.
    if (auto it = labels.find("insert"); it != labels.end()) tray.insert_label.set(it->second);
    if (labels.count("insert") || labels.count("insertOff"))
        refresh_palette_item(app, app.state<Hotkey>().shortcut_text.get());
}

// Answers a copy of the label, or `fallback` when the key is absent. A label that is present but
// empty is returned as it is.
std::string text(App& app, const std::string& key, const std::string& fallback) {
    return app.state<Tray>().labels.with([&](auto& labels) {
        auto it = labels.find(key);
        return it != labels.end() ? it->second : fallback;
    });
}

// Changes the mark in the menu and not the login setting; toggle_login does both in turn. It may
// be called before the Tray state or the item exists, and then does nothing.
void set_login_checked(App& app, bool checked) {
    auto* tray = app.try_state<Tray>();
    if (!tray) return;
    tray->login_check_item.with([&](DbusmenuMenuitem* item) {
        if (item)
            dbusmenu_menuitem_property_set_int(
                item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        return 0;
    });
}

// ---- the application menu ----

namespace {

// Ties an action name to what it runs. The names must match the "app." entries in edit_menu
// without that prefix: "select-all" serves "app.select-all".
struct EditAction {
    const char* name;
    const char* command;  // a web view editing command, or none for quit
};
constexpr EditAction kActions[] = {
    {"quit", nullptr},
    {"undo", WEBKIT_EDITING_COMMAND_UNDO},
    {"redo", WEBKIT_EDITING_COMMAND_REDO},
    {"cut", WEBKIT_EDITING_COMMAND_CUT},
    {"copy", WEBKIT_EDITING_COMMAND_COPY},
    {"paste", WEBKIT_EDITING_COMMAND_PASTE},
    {"select-all", WEBKIT_EDITING_COMMAND_SELECT_ALL},
};

// Where the exported actions and menu can be found on the bus. It is kept on the heap because the
// realize handler reads it after edit_menu has returned.
struct MenuExport {
    std::string bus_name, app_path, menubar_path;
};

// Writes the window properties by which an X11 desktop finds the menu. Before the window is
// realised there is no GdkWindow to carry them, and on other display systems they do not exist, so
// both cases return early.
void publish_on_window(GtkWidget* window, const MenuExport& e) {
    GdkWindow* gdk = gtk_widget_get_window(window);
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    gdk_x11_window_set_utf8_property(gdk, "_GTK_UNIQUE_BUS_NAME", e.bus_name.c_str());
    gdk_x11_window_set_utf8_property(gdk, "_GTK_APPLICATION_OBJECT_PATH", e.app_path.c_str());
    gdk_x11_window_set_utf8_property(gdk, "_GTK_MENUBAR_OBJECT_PATH", e.menubar_path.c_str());
}

void on_realize(GtkWidget* window, gpointer data) { publish_on_window(window, *static_cast<MenuExport*>(data)); }

void on_action(GSimpleAction*, GVariant*, gpointer data) {
    auto* pair = static_cast<std::pair<App*, const EditAction*>*>(data);
    App& app = *pair->first;
    // A null command means quit. Editing commands are dropped while there is no web view.
    if (!pair->second->command) app.exit(0);
    else if (app.web_view) webkit_web_view_execute_editing_command(app.web_view, pair->second->command);
}

}  // namespace

void edit_menu(App& app) {
    GMenu* bar = g_menu_new();
    GMenu* app_menu = g_menu_new();
    g_menu_append(app_menu, "Quit Velotide", "app.quit");
    g_menu_append_submenu(bar, "Velotide", G_MENU_MODEL(app_menu));
    GMenu* edit = g_menu_new();
    GMenu* history = g_menu_new();
    g_menu_append(history, "Undo", "app.undo");
    g_menu_append(history, "Redo", "app.redo");
    GMenu* clipboard = g_menu_new();
    g_menu_append(clipboard, "Cut", "app.cut");
    g_menu_append(clipboard, "Copy", "app.copy");
    g_menu_append(clipboard, "Paste", "app.paste");
    g_menu_append(clipboard, "Select All", "app.select-all");
    // Sections are drawn with a separator between them.
    g_menu_append_section(edit, nullptr, G_MENU_MODEL(history));
    g_menu_append_section(edit, nullptr, G_MENU_MODEL(clipboard));
    g_menu_append_submenu(bar, "Edit", G_MENU_MODEL(edit));

    // One group serves both the window and the bus export, so a menu choice made in the desktop's
    // bar ends in the same on_action.
    GSimpleActionGroup* actions = g_simple_action_group_new();
    for (const auto& a : kActions) {
        GSimpleAction* action = g_simple_action_new(a.name, nullptr);
        // The pair belongs to the closure, which deletes it. Its second pointer refers into
        // kActions, which has static storage, so it stays valid; binding to a copy of `a` would
        // leave it dangling.
        g_signal_connect_data(
            action, "activate", G_CALLBACK(on_action), new std::pair<App*, const EditAction*>(&app, &a),
            [](gpointer data, GClosure*) { delete static_cast<std::pair<App*, const EditAction*>*>(data); },
            GConnectFlags(0));
        g_action_map_add_action(G_ACTION_MAP(actions), G_ACTION(action));
        g_object_unref(action);
    }
    // The page handles the editing keys itself in its fields; the menu is
    // published for desktops that show an application menu bar.
    if (app.window) gtk_widget_insert_action_group(app.window, "app", G_ACTION_GROUP(actions));

    GDBusConnection* bus = session_bus();
    // Without a bus or a window nothing is exported, though actions already inserted into the
    // window stay usable.
    if (!bus || !app.window) return;
    std::string base = std::string("/") + settings::kAppId;
    // D-Bus object paths allow only letters, digits and underscores between slashes. An id such as
    // "org.example.my-app" becomes "/org/example/my_app", and the menu bar goes to
    // "/org/example/my_app/menus/menubar".
    for (char& c : base)
        if (c == '.' || c == '-') c = c == '.' ? '/' : '_';
    auto* e = new MenuExport{g_dbus_connection_get_unique_name(bus), base, base + "/menus/menubar"};
    GError* err = nullptr;
    // The menu is exported only if the actions were, so `err` is set by the one call that failed.
    // `e` is deleted on this path because no handler holds it yet.
    if (!g_dbus_connection_export_action_group(bus, e->app_path.c_str(), G_ACTION_GROUP(actions), &err) ||
        !g_dbus_connection_export_menu_model(bus, e->menubar_path.c_str(), G_MENU_MODEL(bar), &err)) {
        std::string why = err ? err->message : "unknown error";
        g_clear_error(&err);
        delete e;
        throw std::runtime_error("application menu: " + why);
    }
    // A window that is already realised will not send the signal for its present GdkWindow, so it
    // is published directly. The handler covers a later realise, which creates a new GdkWindow
    // without the properties; it keeps using `e`, so `e` must not be freed while it is connected.
    if (gtk_widget_get_realized(app.window)) publish_on_window(app.window, *e);
    g_signal_connect(app.window, "realize", G_CALLBACK(on_realize), e);
}

}  // namespace velotide
