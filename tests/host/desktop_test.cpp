// The desktop services against a real display and session bus (run under
// Xvfb and a private D-Bus session), and the module's status there.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include <gtk/gtk.h>

#include <nlohmann/json.hpp>

#include "devicekey.h"
#include "platform/gtk_ui.h"
#include "platform/open.h"

namespace {

using json = nlohmann::json;

// Runs one request through the module's C interface. The reply buffer belongs to the module, so
// its bytes are copied into a string before devicekey_free, and parsing uses the copy.
json module_call(const json& request) {
    std::string text = request.dump();
    uint8_t* reply = nullptr;
    intptr_t len = 0;
    devicekey_call(reinterpret_cast<const uint8_t*>(text.data()), static_cast<intptr_t>(text.size()), &reply, &len);
    std::string out(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return json::parse(out);
}

// Returns the visible message dialog among the top-level windows, or null when there is none. Only
// the list is freed, as the widgets in it are not owned here.
GtkWidget* open_dialog() {
    GList* all = gtk_window_list_toplevels();
    GtkWidget* found = nullptr;
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_WIDGET(l->data);
    g_list_free(all);
    return found;
}

// While the alert runs its own loop, `act` is given the dialog once it shows.
struct Driver {
    std::vector<std::string> labels;
    std::string title;
    std::function<void(GtkWidget*)> act;
    bool seen = false;
};

// Timer callback that asks to be called again until a dialog is visible, then acts once and
// removes itself. Buttons are looked up by response number from 0 until one is missing, which
// gives their labels in answer order.
gboolean drive(gpointer data) {
    auto* d = static_cast<Driver*>(data);
    GtkWidget* dialog = open_dialog();
    if (!dialog) return G_SOURCE_CONTINUE;
    d->seen = true;
    for (int i = 0;; ++i) {
        GtkWidget* b = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
        if (!b) break;
        d->labels.push_back(gtk_button_get_label(GTK_BUTTON(b)));
    }
    gchar* text = nullptr;
    // The alert's title is expected in the dialog's main text, not in its window title. The
    // property read returns a new string, hence the free.
    g_object_get(dialog, "text", &text, nullptr);
    d->title = text ? text : "";
    g_free(text);
    // This ends the dialog, so everything wanted from it has to be read before.
    d->act(dialog);
    return G_SOURCE_REMOVE;
}

// The dialog's own key binding for Escape, as a key press would run it.
void press_escape(GtkWidget* dialog) {
    EXPECT_TRUE(gtk_bindings_activate(G_OBJECT(dialog), GDK_KEY_Escape, GdkModifierType(0)));
}

struct AlertCase {
    std::string name;
    // Only title, message, buttons and cancel are read from this. The alert is shown directly and
    // does not go through the module.
    json request;
    std::function<void(GtkWidget*)> act;
    std::vector<std::string> labels;
    int index;
};
void PrintTo(const AlertCase& c, std::ostream* os) { *os << c.name; }

class Alert : public ::testing::TestWithParam<AlertCase> {};

// The timer is started before show, which does not return until the dialog is answered. The
// dialog's own loop then runs drive, which presses the button that lets show return.
TEST_P(Alert, AnswersTheChosenButton) {
    const auto& c = GetParam();
    Driver d;
    d.act = c.act;
    guint source = g_timeout_add(20, drive, &d);
    // Left without a value when the case names no cancel, which is when closing answers with the
    // last button.
    std::optional<int> cancel;
    if (c.request.contains("cancel")) cancel = c.request["cancel"].get<int>();
    int index = velotide::desktop::GtkAlerts().show(c.request.value("title", ""), c.request.value("message", ""),
                                                    c.request.value("buttons", std::vector<std::string>{}), cancel);
    // If no dialog was seen the timer is still pending and holds a pointer to the local driver, so
    // it must go before this function ends. Otherwise drive has already removed it, and removing
    // it twice would be an error.
    if (!d.seen) g_source_remove(source);
    ASSERT_TRUE(d.seen) << "no dialog was shown";
    EXPECT_EQ(d.labels, c.labels);
    EXPECT_EQ(d.title, c.request.value("title", ""));
    EXPECT_EQ(index, c.index);
    EXPECT_EQ(open_dialog(), nullptr) << "the dialog is gone";
}

// The index is captured by value because the returned function runs long after this call has
// ended.
auto click(int i) {
    return [i](GtkWidget* dialog) {
        gtk_button_clicked(GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i)));
    };
}
void close_window(GtkWidget* dialog) { gtk_window_close(GTK_WINDOW(dialog)); }

// Dismissing by Escape or by closing gives the last index, for example 2 of three buttons, unless
// cancel names a valid one. A cancel of 5 with two buttons is ignored and gives 1. A missing or
// empty button list shows a single OK. Case names become test names, so they use underscores and
// no spaces.
INSTANTIATE_TEST_SUITE_P(
    Desktop, Alert,
    ::testing::Values(
        AlertCase{"no_buttons_shows_ok", {{"op", "alert"}, {"title", "Hello"}}, click(0), {"OK"}, 0},
        AlertCase{"empty_buttons_shows_ok", {{"op", "alert"}, {"buttons", json::array()}}, click(0), {"OK"}, 0},
        AlertCase{"second_button",
                  {{"op", "alert"},
                   {"title", "Delete?"},
                   {"message", "It cannot be undone."},
                   {"buttons", {"Delete", "Keep", "Cancel"}}},
                  click(1),
                  {"Delete", "Keep", "Cancel"},
                  1},
        AlertCase{"closed_answers_last",
                  {{"op", "alert"}, {"title", "Delete?"}, {"buttons", {"Delete", "Cancel"}}},
                  close_window,
                  {"Delete", "Cancel"},
                  1},
        AlertCase{"escape_answers_last",
                  {{"op", "alert"}, {"title", "Delete?"}, {"buttons", {"Delete", "Keep", "Cancel"}}},
                  press_escape,
                  {"Delete", "Keep", "Cancel"},
                  2},
        // A caller whose harmless answer is the first button names it.
        AlertCase{"escape_answers_the_named_cancel",
                  {{"op", "alert"}, {"title", "Quit?"}, {"buttons", {"Quit", "Use", "Start Empty"}}, {"cancel", 0}},
                  press_escape,
                  {"Quit", "Use", "Start Empty"},
                  0},
        AlertCase{"closed_answers_the_named_cancel",
                  {{"op", "alert"}, {"title", "Quit?"}, {"buttons", {"Quit", "Start Empty"}}, {"cancel", 0}},
                  close_window,
                  {"Quit", "Start Empty"},
                  0},
        AlertCase{"cancel_out_of_range_answers_last",
                  {{"op", "alert"}, {"title", "Quit?"}, {"buttons", {"Quit", "Start Empty"}}, {"cancel", 5}},
                  close_window,
                  {"Quit", "Start Empty"},
                  1}),
    [](const auto& info) { return info.param.name; });

// ---- session bus services ----

GDBusConnection* session() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

// Flag 4 asks the bus not to queue the request, and reply 1 means this connection is now the
// primary owner. A name held by someone else therefore gives false at once.
bool request_name(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(session(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                              G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    guint32 code = 0;
    g_variant_get(r, "(u)", &code);
    g_variant_unref(r);
    return code == 1;
}

void release_name(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(session(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ReleaseName", g_variant_new("(s)", name),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (r) g_variant_unref(r);
}

// Tells whether the bus could start a service for this name on demand, whether or not it is
// running. The names are borrowed from the reply, so they are compared before it is released.
bool activatable(const char* name) {
    GVariant* r = g_dbus_connection_call_sync(session(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool found = false;
    GVariantIter* it = nullptr;
    const char* each = nullptr;
    g_variant_get(r, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &each)) found = found || g_strcmp0(each, name) == 0;
    g_variant_iter_free(it);
    g_variant_unref(r);
    return found;
}

// The keyring is the enclave when the password can be asked for (the PAM
// service "velotide", installed by scripts/setup); no fprintd runs here.
TEST(Status, SecretServiceOnTheSessionBusIsTheEnclave) {
    // Either folder may hold the service file. Without one the enclave is expected to be false in
    // both halves of the test, whatever the keyring does.
    const bool password = g_file_test("/etc/pam.d/velotide", G_FILE_TEST_EXISTS) ||
                          g_file_test("/usr/lib/pam.d/velotide", G_FILE_TEST_EXISTS);
    auto start = std::chrono::steady_clock::now();
    json without = module_call({{"op", "status"}});
    auto took = std::chrono::steady_clock::now() - start;
    // A keyring that the bus can start counts as there.
    EXPECT_EQ(without, json({{"ok", true},
                             {"secureEnclave", password && activatable("org.freedesktop.secrets")},
                             {"biometry", "none"}}));
    EXPECT_LT(took, std::chrono::milliseconds(1500)) << "status must not stall its caller";

    // Owning the name is enough for the module to count the keyring as present, as the test puts
    // no object behind it.
    ASSERT_TRUE(request_name("org.freedesktop.secrets"));
    json with = module_call({{"op", "status"}});
    release_name("org.freedesktop.secrets");
    EXPECT_EQ(with["secureEnclave"], password) << with.dump();
    EXPECT_EQ(with["biometry"], "none");
}

struct ShowItems {
    std::vector<std::string> uris;
    bool called = false;
};

// Stands in for the file manager and records the addresses it is given. It runs only while the
// test turns the main context, and the empty reply completes the call for the sender.
void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
               GDBusMethodInvocation* inv, gpointer data) {
    auto* seen = static_cast<ShowItems*>(data);
    if (std::strcmp(method, "ShowItems") == 0) {
        GVariantIter* it = nullptr;
        const char* startup = nullptr;
        g_variant_get(params, "(as&s)", &it, &startup);
        const char* uri = nullptr;
        while (g_variant_iter_loop(it, "&s", &uri)) seen->uris.push_back(uri);
        g_variant_iter_free(it);
        seen->called = true;
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
}

TEST(Reveal, AsksTheFileManagerToShowTheFiles) {
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
        "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
        nullptr);
    ShowItems seen;
    GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
    // The object is registered before the name is taken, so a call sent to the name finds
    // something to answer it.
    guint id = g_dbus_connection_register_object(session(), "/org/freedesktop/FileManager1", node->interfaces[0],
                                                 &vtable, &seen, nullptr, nullptr);
    ASSERT_GT(id, 0u);
    ASSERT_TRUE(request_name("org.freedesktop.FileManager1"));

    velotide::desktop::FileManager1().reveal({"/tmp/a b.txt", "/tmp/c.json"});
    // The handler is dispatched by the loop below, so the result is not there when reveal returns.
    // The deadline keeps a call that never arrives from hanging the test.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!seen.called && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
    EXPECT_TRUE(seen.called);
    // Paths must arrive as file addresses in the order given, with the space written as %20.
    EXPECT_EQ(seen.uris, (std::vector<std::string>{"file:///tmp/a%20b.txt", "file:///tmp/c.json"}));

    release_name("org.freedesktop.FileManager1");
    // The registration holds a pointer to the local record, so it has to end before the function
    // does.
    g_dbus_connection_unregister_object(session(), id);
    g_dbus_node_info_unref(node);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Without a display this returns false where gtk_init would end the process, which leaves room
    // for a clear message. GoogleTest has already taken its own flags out of the arguments.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "desktop tests need a display\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
