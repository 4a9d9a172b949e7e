// Reads and drives a running app's tray item and menus over D-Bus, as a
// tray host or a global menu would.
//   tray_client <pid> layout | props | activate | click <label>
//   tray_client menus <bus name> <menubar path>
//   tray_client action <bus name> <actions path> <action>
//   tray_client watcher: stands in for a tray host; prints the first item
//   that registers and exits
#include <cstdio>
#include <cstring>
#include <string>

#include <gio/gio.h>
#include <nlohmann/json.hpp>

using json = nlohmann::ordered_json;

namespace {

// Ends the program with 1 when there is no session bus, so callers never get null. GLib hands out
// one shared connection, which stays open until the process ends.
GDBusConnection* bus() {
    GError* err = nullptr;
    GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!c) {
        std::fprintf(stderr, "no session bus: %s\n", err->message);
        std::exit(1);
    }
    return c;
}

// Makes one blocking call with a limit of five seconds. Any error, including a reply that doesn't
// match type, ends the program with 3, so callers can use the result unchecked; they own it. A
// null type accepts any reply.
GVariant* call(const std::string& dest, const std::string& path, const char* iface, const char* method, GVariant* args,
               const char* type) {
    GError* err = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus(), dest.c_str(), path.c_str(), iface, method, args,
                                    type ? G_VARIANT_TYPE(type) : nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (!r) {
        std::fprintf(stderr, "%s.%s: %s\n", iface, method, err->message);
        std::exit(3);
    }
    return r;
}

// Turns a D-Bus value into JSON by recursion. Scalar types not listed here, such as doubles or
// 64-bit integers, become null.
json from_variant(GVariant* v) {
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        return g_variant_get_string(v, nullptr);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BOOLEAN)) return static_cast<bool>(g_variant_get_boolean(v));
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_INT32)) return g_variant_get_int32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) return g_variant_get_uint32(v);
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_BYTE)) return g_variant_get_byte(v);
    // Unwraps the box, so a property sent as a variant holding a string shows up as that string.
    // This has to come before the container test, because GLib counts a variant as a container
    // too.
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        json j = from_variant(inner);
        g_variant_unref(inner);
        return j;
    }
    if (g_variant_is_container(v)) {
        json arr = json::array();
        // Only string-to-variant dictionaries become objects. Other arrays, tuples and dictionary
        // entries all become JSON arrays, which is why the pixmaps below are read by index.
        if (g_variant_is_of_type(v, G_VARIANT_TYPE("a{sv}"))) {
            json obj = json::object();
            GVariantIter it;
            const char* k;
            GVariant* val;
            g_variant_iter_init(&it, v);
            // The key is borrowed from v, but each value comes with a reference of its own that
            // must be released.
            while (g_variant_iter_next(&it, "{&sv}", &k, &val)) {
                obj[k] = from_variant(val);
                g_variant_unref(val);
            }
            return obj;
        }
        for (gsize i = 0; i < g_variant_n_children(v); ++i) {
            GVariant* c = g_variant_get_child_value(v, i);
            arr.push_back(from_variant(c));
            g_variant_unref(c);
        }
        return arr;
    }
    return nullptr;
}

// The flat list of the menu's items with their dbusmenu properties.
json layout(const std::string& name) {
    // Asks for the tree below item 0, the root, at any depth (-1); an empty list of names means
    // all properties.
    GVariant* r = call(name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                       g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), "(u(ia{sv}av))");
    // The reply is a revision number and the root node. A node is its id, its properties and its
    // children, hence index 1 here and index 2 below.
    GVariant* root = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    json items = json::array();
    // Lists the root's direct children only; what a submenu contains isn't followed. Each child
    // arrives boxed in a variant.
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* item = g_variant_get_variant(boxed);
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get_child(item, 0, "i", &id);
        props = g_variant_get_child_value(item, 1);
        json j = from_variant(props);
        // The id stands beside the properties so that a click can later name the item.
        j["id"] = id;
        items.push_back(j);
        g_variant_unref(props);
        g_variant_unref(item);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return items;
}

void on_register(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                 GDBusMethodInvocation* invocation, gpointer loop) {
    // service is borrowed from params, so it is printed before the invocation is answered. The
    // flush makes the line reach a reader on a pipe at once.
    if (std::strcmp(method, "RegisterStatusNotifierItem") == 0) {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        std::printf("%s\n", service);
        std::fflush(stdout);
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
    }
    // Every call gets an empty reply, so the registering app isn't left waiting.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

int watcher() {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    GDBusInterfaceVTable vtable{on_register, nullptr, nullptr, {}};
    // The object is registered before the name is requested, so an app that reacts to the name's
    // appearance finds the method ready. The loop travels as user data for on_register to stop.
    g_dbus_connection_register_object(bus(), "/StatusNotifierWatcher", node->interfaces[0], &vtable, loop, nullptr,
                                      nullptr);
    g_bus_own_name_on_connection(bus(), "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                 nullptr, nullptr);
    // Stops waiting after 20 seconds; the exit code is 0 then as well, so only the missing output
    // tells that nothing registered.
    g_timeout_add_seconds(
        20,
        [](gpointer l) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(l));
            return G_SOURCE_REMOVE;
        },
        loop);
    g_main_loop_run(loop);
    return 0;
}

}  // namespace

// Exit codes tell failures apart: 1 for no session bus, 2 for wrong usage, 3 for a failed call, 4
// for a label not found.
int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "watcher") == 0) return watcher();
    if (argc < 3) return 2;
    std::string first = argv[1], verb = argv[2];
    // In the menus and action forms the second argument is a bus name, not a verb.
    if (first == "menus" && argc == 4) {
        std::string path = argv[3];
        json groups = json::array();
        // Start subscribes to the listed groups, here 0 to 5, and returns their present content;
        // menus in other groups don't show up.
        GVariant* r = call(
            verb, path, "org.gtk.Menus", "Start",
            g_variant_new("(@au)", g_variant_new_fixed_array(G_VARIANT_TYPE_UINT32, (const guint32[]){0, 1, 2, 3, 4, 5},
                                                             6, sizeof(guint32))),
            "(a(uuaa{sv}))");
        std::printf("%s\n", from_variant(r).dump().c_str());
        return 0;
    }
    if (first == "action" && argc == 5) {
        // Both stay empty: the action is activated without a parameter and without platform data.
        // g_variant_new consumes the builders, so they need no clearing.
        GVariantBuilder params, platform;
        g_variant_builder_init(&params, G_VARIANT_TYPE("av"));
        g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
        call(verb, argv[3], "org.gtk.Actions", "Activate", g_variant_new("(sava{sv})", argv[4], &params, &platform),
             nullptr);
        return 0;
    }
    // The bus name is built from the process id and the item number 1: pid 4242 gives
    // org.kde.StatusNotifierItem-4242-1.
    std::string name = std::string("org.kde.StatusNotifierItem-") + first + "-1";
    if (verb == "layout") {
        std::printf("%s\n", layout(name).dump().c_str());
    } else if (verb == "props") {
        GVariant* r = call(name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "GetAll",
                           g_variant_new("(s)", "org.kde.StatusNotifierItem"), "(a{sv})");
        GVariant* all = g_variant_get_child_value(r, 0);
        json j = from_variant(all);
        // The pixmap's ARGB bytes stand as their size and how many pixels
        // are fully transparent and fully opaque.
        if (j.contains("IconPixmap"))
            for (auto& p : j["IconPixmap"]) {
                // Alpha is the first of each pixel's four bytes, so steps of four look at alpha
                // alone. The bytes 0,0,0,0,255,10,20,30 give 8 bytes, 1 clear and 1 solid; a
                // half-transparent pixel counts as neither.
                size_t clear = 0, solid = 0;
                for (size_t i = 0; i < p[2].size(); i += 4) {
                    clear += p[2][i] == 0;
                    solid += p[2][i] == 255;
                }
                p[2] = json{{"bytes", p[2].size()}, {"clear", clear}, {"solid", solid}};
            }
        std::printf("%s\n", j.dump().c_str());
    } else if (verb == "activate") {
        call(name, "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", g_variant_new("(ii)", 0, 0),
             nullptr);
    } else if (verb == "click" && argc == 4) {
        // The label must match exactly as the app sends it, and the first match wins. The layout
        // is fetched anew, so the id belongs to the current menu.
        for (const auto& item : layout(name)) {
            if (item.value("label", "") != argv[3]) continue;
            // Sends the event a tray host would send for a click; the data (0) and the timestamp
            // (0) are fillers that the signature requires.
            call(name, "/MenuBar", "com.canonical.dbusmenu", "Event",
                 g_variant_new("(isvu)", item["id"].get<int>(), "clicked", g_variant_new_int32(0), 0u), nullptr);
            return 0;
        }
        std::fprintf(stderr, "no item labelled %s\n", argv[3]);
        return 4;
    } else {
        return 2;
    }
    return 0;
}
