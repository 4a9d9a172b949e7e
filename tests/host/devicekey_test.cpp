// The device key in the native module against real components: a
// gnome-keyring daemon as the Secret Service on a private session bus, a
// stand-in fprintd on a private system bus, and PAM through pam_wrapper
// with pam_matrix. Run under Xvfb; the buses are its own, and the binary starts
// itself again with pam_wrapper preloaded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <vector>
#include <future>
#include <thread>

#include <gtk/gtk.h>
#include <libsecret/secret.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/x509.h>
#include <pwd.h>
#include <signal.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "device_key/device_key.h"
#include "devicekey.h"
#include "platform/desktop.h"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Written to the keyring daemon's standard input on each unlocked start. It has to stay the same
// across restarts, or the login keyring made by the first start could not be opened again.
constexpr const char* kKeyringPassword = "keyring-test-password";
// Used in two places that must agree: the pam_matrix database that main writes, and the text the
// tests type into the owner dialog.
constexpr const char* kLoginPassword = "correct horse";
constexpr const char* kPamWrapperDir = PAM_WRAPPER_DIR;

std::string root_dir;  // the run's temporary home

// The temporary stream is closed when the statement ends, so the file is complete for whoever
// reads it next.
void write_text(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Blocks the calling thread until the module answers. That is fine for requests without a prompt;
// one that needs the main loop goes through call_while, which would otherwise deadlock with the
// loop standing still.
json module_call(const json& request) {
    std::string text = request.dump();
    uint8_t* reply = nullptr;
    intptr_t len = 0;
    devicekey_call(reinterpret_cast<const uint8_t*>(text.data()), static_cast<intptr_t>(text.size()), &reply, &len);
    std::string out(reinterpret_cast<char*>(reply), static_cast<size_t>(len));
    devicekey_free(reply);
    return json::parse(out);
}

// Handles what is ready on the default main context and returns without waiting once nothing is
// left.
void pump() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Runs the request on a worker, as the host does, while this thread serves
// the main loop; `step` is called between turns until it answers true.
json call_while(
    const json& request, const std::function<bool()>& step = [] { return true; }, std::chrono::seconds limit = 30s) {
    // The request is copied into the task, so the worker does not depend on the caller's object.
    auto reply = std::async(std::launch::async, [request] { return module_call(request); });
    bool stepping = true;
    auto end = std::chrono::steady_clock::now() + limit;
    // Waits at most 5 ms for the answer, then gives the main loop a turn. Prompts live on this
    // thread, so they could neither show nor close without these turns.
    while (reply.wait_for(5ms) != std::future_status::ready) {
        pump();
        // Once the step has answered true it is not called again, so a step may do something that
        // must happen once, such as sending a signal.
        if (stepping) stepping = !step();
        if (std::chrono::steady_clock::now() > end) {
            // Past the limit the failure is noted once and the prompt cancelled. Moving the end to
            // the far future prevents a second report, and the loop keeps serving the main thread
            // until the cancelled request has answered.
            ADD_FAILURE() << "no answer to " << request.dump();
            module_call({{"op", "cancel"}});
            end = std::chrono::time_point<std::chrono::steady_clock>::max();
        }
    }
    // One more turn for what the prompt left in the queue, so that tests can look for a leftover
    // glyph or dialog right afterwards.
    pump();
    return reply.get();
}

// The condition is tried before the clock is read, so one that already holds succeeds whatever the
// limit. The main loop is served between tries because some conditions change through its
// callbacks.
bool wait_until(const std::function<bool()>& ready, std::chrono::milliseconds limit = 10s) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() > end) return false;
        pump();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// The account the tests run under; the password database needs its entry under this name.
std::string user_name() { return getpwuid(getuid())->pw_name; }

// Opens a private connection, not the one GLib shares within the process. Each call thus gets its
// own unique name on the bus, which lets one test act as two different clients. The address is
// read from the environment now, and a failure gives null.
GDBusConnection* connect(const char* env) {
    return g_dbus_connection_new_for_address_sync(
        std::getenv(env),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
}

// A call that fails or takes over two seconds counts as not owned. Because it waits for the bus to
// answer, it also serves as a barrier: what the same client sent earlier has been routed by then.
bool name_owned(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
    }
    return owned;
}

// Waits for the process to end, since the spawned children are not reaped for us. The pid is set
// to 0 through the reference, which makes a second stop harmless: the guard matters because kill
// with pid 0 would signal our own process group.
void stop_process(GPid& pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    pid = 0;
}

// ---- the Secret Service ----

GPid keyring_pid = 0;

// With `unlock`, the daemon opens (or makes) the login keyring with the
// password; without, as when the bus starts it before any login, it has no
// collection at all.
void start_keyring(bool unlock = true) {
    const char* with[] = {"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets", nullptr};
    const char* without[] = {"gnome-keyring-daemon", "--foreground", "--components=secrets", nullptr};
    const char** argv = unlock ? with : without;
    gint in = -1;
    GError* err = nullptr;
    ASSERT_TRUE(g_spawn_async_with_pipes(
        nullptr, const_cast<char**>(argv), nullptr,
        static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
        nullptr, &keyring_pid, &in, nullptr, nullptr, &err))
        << (err ? err->message : "");
    // The password goes in without a line break, exactly the bytes of the constant.
    if (unlock)
        ASSERT_EQ(write(in, kKeyringPassword, strlen(kKeyringPassword)),
                  static_cast<ssize_t>(strlen(kKeyringPassword)));
    // Ends the daemon's input, which tells it that the password is complete. In the other case it
    // simply gets an empty input.
    close(in);
    // The process exists at this point but may not serve yet. Waiting for its bus name keeps the
    // next request from finding no keyring.
    GDBusConnection* session = connect("DBUS_SESSION_BUS_ADDRESS");
    ASSERT_TRUE(session);
    ASSERT_TRUE(wait_until([&] { return name_owned(session, "org.freedesktop.secrets"); }));
    g_object_unref(session);
}

void stop_keyring() { stop_process(keyring_pid); }

// Our items, as the keyring lists them: handle -> record.
std::map<std::string, std::string> our_items() {
    // Items are found by the schema name the module stores with them, built here from the
    // application id in the same way.
    std::string schema = std::string(velotide::settings::kAppId) + ".DeviceKey";
    std::map<std::string, std::string> out;
    GError* err = nullptr;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    EXPECT_TRUE(service) << (err ? err->message : "");
    if (!service) return out;
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    // The table has no free functions and merely borrows the strings, so schema has to outlive the
    // search.
    g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"), schema.data());
    // SECRET_SEARCH_ALL asks for each match; without it the search would stop at one. The secrets
    // are not loaded, because the attributes are enough here.
    GList* items = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
    g_hash_table_unref(attrs);
    for (GList* l = items; l; l = l->next) {
        GHashTable* a = secret_item_get_attributes(SECRET_ITEM(l->data));
        // Both attributes are copied into strings before the table that owns them is released on
        // the line below.
        out[static_cast<const char*>(g_hash_table_lookup(a, "handle"))] =
            static_cast<const char*>(g_hash_table_lookup(a, "record"));
        g_hash_table_unref(a);
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return out;
}

void lock_keyring() {
    GError* err = nullptr;
    // The collections have to be loaded with the service so that the default one can be looked up
    // and locked.
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &err);
    ASSERT_TRUE(service);
    SecretCollection* login =
        secret_collection_for_alias_sync(service, "default", SECRET_COLLECTION_NONE, nullptr, &err);
    ASSERT_TRUE(login) << (err ? err->message : "no default collection");
    // A list of one node on the stack, enough for a call that takes a list, and nothing to free
    // afterwards.
    GList one{login, nullptr, nullptr};
    secret_service_lock_sync(service, &one, nullptr, nullptr, &err);
    EXPECT_FALSE(err) << err->message;
    g_clear_error(&err);
    g_object_unref(login);
    g_object_unref(service);
}

// Unlocking would need the keyring's own prompt; a daemon started with the
// password unlocks it.
void restart_keyring() {
    // stop_keyring returns after the old process has ended, so the new one does not compete with
    // it for the bus name.
    stop_keyring();
    start_keyring();
}

// ---- the stand-in fprintd ----

constexpr const char* kDevice = "/net/reactivated/Fprint/Device/0";

// Runs the mock daemon and keeps a connection of its own for steering it. The destructor stops it,
// so a test that leaves early does not leave a reader on the bus for the next one.
struct Fprintd {
    GPid pid = 0;
    GDBusConnection* bus = nullptr;

    // The parameters are handed to the mock's template as JSON text; an empty fingers array, for
    // instance, makes a reader with no finger enrolled.
    void start(const json& parameters = json::object()) {
        std::string params = parameters.dump();
        std::string tmpl = std::string(SOURCE_DIR) + "/tests/tools/fprintd_mock.py";
        // The system's Python, which has python3-dbusmock.
        const char* python =
            g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/python3" : "python3";
        const char* argv[] = {python,       "-m",           "dbusmock",     "--system", "--template",
                              tmpl.c_str(), "--parameters", params.c_str(), nullptr};
        GError* err = nullptr;
        ASSERT_TRUE(g_spawn_async(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, &pid, &err))
            << (err ? err->message : "");
        bus = connect("DBUS_SYSTEM_BUS_ADDRESS");
        ASSERT_TRUE(bus);
        // Without this wait a test could ask for the status before the reader is on the bus and
        // see no fingerprint support.
        ASSERT_TRUE(wait_until([&] { return name_owned(bus, "net.reactivated.Fprint"); }));
    }
    // May be called more than once: the pid and the connection are both reset. A test that ended
    // the process by itself still gets its connection released here.
    void stop() {
        stop_process(pid);
        if (bus) g_object_unref(bus);
        bus = nullptr;
    }
    ~Fprintd() { stop(); }

    // How often each method of the reader was called.
    int calls(const std::string& method) {
        // Asks the mock for its log of calls. It covers the whole life of the daemon, so a test
        // with two prompts has to compare with an earlier count.
        GVariant* r = g_dbus_connection_call_sync(bus, "net.reactivated.Fprint", kDevice, "org.freedesktop.DBus.Mock",
                                                  "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
                                                  G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        // No answer is told apart from no calls. Steps that wait for a count of at least 1 treat
        // both as not yet.
        if (!r) return -1;
        GVariantIter* it = nullptr;
        g_variant_get(r, "(a(tsav))", &it);
        guint64 stamp = 0;
        const char* name = nullptr;
        GVariantIter* args = nullptr;
        int n = 0;
        // The loop form releases args on each turn and lends name without a copy, so name is valid
        // just within its turn and the loop must run to its end.
        while (g_variant_iter_loop(it, "(t&sav)", &stamp, &name, &args))
            if (method == name) ++n;
        g_variant_iter_free(it);
        g_variant_unref(r);
        return n;
    }
    // Has the mock send the reader's signal itself. The sender is then the owner of the fprintd
    // name, unlike with emit_status, which sends from a connection of the test.
    void verify_status(const char* result, bool done) {
        GVariantBuilder args;
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        // The mock takes the arguments as an array of variants and builds the signal from them by
        // the signature "sb", so their order here is the signal's order.
        g_variant_builder_add(&args, "v", g_variant_new_string(result));
        g_variant_builder_add(&args, "v", g_variant_new_boolean(done));
        GVariant* r = g_dbus_connection_call_sync(
            bus, "net.reactivated.Fprint", kDevice, "org.freedesktop.DBus.Mock", "EmitSignal",
            g_variant_new("(sssav)", "net.reactivated.Fprint.Device", "VerifyStatus", "sb", &args), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        ASSERT_TRUE(r);
        g_variant_unref(r);
    }
};

// ---- a window like the app's: a GtkOverlay over the content ----

struct AppWindow {
    // The widgets are made by the member initialisers, window first, before the constructor nests
    // them. GTK must therefore be initialised before one of these is declared.
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* overlay = gtk_overlay_new();
    AppWindow() {
        gtk_window_set_default_size(GTK_WINDOW(window), 600, 500);
        gtk_container_add(GTK_CONTAINER(overlay), gtk_label_new("page"));
        gtk_container_add(GTK_CONTAINER(window), overlay);
        gtk_widget_show_all(window);
        // Lets GTK show and lay out the window before its address is given to a request.
        pump();
    }
    // Destroying the window takes the overlay and what is still in it along.
    ~AppWindow() { gtk_widget_destroy(window); }
    // The form in which a request names a window: the pointer as a number. It is valid only while
    // this object lives, so the object must outlast the request.
    uint64_t address() const { return reinterpret_cast<uintptr_t>(window); }
    // The glyph is recognised by its widget name among the overlay's direct children. Null means
    // that it is not shown, which tests use both to wait for it and to check that it went away.
    GtkWidget* glyph() const {
        GtkWidget* found = nullptr;
        GList* kids = gtk_container_get_children(GTK_CONTAINER(overlay));
        for (GList* l = kids; l; l = l->next)
            if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "velotide-touch-glyph") == 0)
                found = GTK_WIDGET(l->data);
        g_list_free(kids);
        return found;
    }
};

// Looks through the process's top-level windows, since the dialog is not a child of the overlay. A
// dialog that exists but is hidden does not count.
GtkWidget* owner_dialog() {
    GtkWidget* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next)
        if (g_strcmp0(gtk_widget_get_name(GTK_WIDGET(l->data)), "velotide-owner-dialog") == 0 &&
            gtk_widget_get_visible(GTK_WIDGET(l->data)))
            found = GTK_WIDGET(l->data);
    g_list_free(tops);
    return found;
}

// Searches depth first, beginning with the root itself. Widgets that are no containers end the
// descent, because asking them for children is not allowed.
GtkWidget* named_child(GtkWidget* root, const char* name) {
    if (g_strcmp0(gtk_widget_get_name(root), name) == 0) return root;
    if (!GTK_IS_CONTAINER(root)) return nullptr;
    GtkWidget* found = nullptr;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* l = kids; l && !found; l = l->next) found = named_child(GTK_WIDGET(l->data), name);
    g_list_free(kids);
    return found;
}

// Types `password` into the owner dialog once it shows and presses OK.
struct TypePassword {
    std::string password;
    int times = 1;
    int typed = 0;
    bool operator()() {
        GtkWidget* dialog = owner_dialog();
        // An insensitive dialog is not ready for another answer, so the step waits. Without this
        // check a second password could be entered while the first is still being handled.
        if (!dialog || !gtk_widget_get_sensitive(dialog)) return false;
        gtk_entry_set_text(GTK_ENTRY(named_child(dialog, "velotide-owner-password")), password.c_str());
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        // With times at 3 the first two answers give false and the third true, so the same
        // password goes in three times.
        return ++typed >= times;
    }
};

const std::string kSecret = "eyS0RikoLIZiezHgJyFSWBGEIy8=";  // base64 of a small JSON

// paths is an array with the one record path; the module stores the path with the key, which is
// how our_items can tell records apart. Tests call this directly even with presence true, so
// sealing has to answer without the main loop.
json seal(bool presence, const std::string& record) {
    return module_call({{"op", "seal"}, {"plaintext", kSecret}, {"presence", presence}, {"paths", {record}}});
}

// Holds just what the box needs. Tests that expect a prompt add the reason, and the window and
// rect if the glyph is to appear inside a window.
json open_request(const json& sealed) {
    return {{"op", "open"}, {"key", sealed["key"]}, {"ephemeral", sealed["ephemeral"]}, {"sealed", sealed["sealed"]}};
}

// A path of its own per test keeps the keyring items of different tests apart. The file need not
// exist, the path serves as a label.
std::string record_path(const std::string& name) { return root_dir + "/" + name + "/device-key.json"; }

bool keyring_on_bus() {
    GDBusConnection* session = connect("DBUS_SESSION_BUS_ADDRESS");
    if (!session) return false;
    bool owned = name_owned(session, "org.freedesktop.secrets");
    g_object_unref(session);
    return owned;
}

class DeviceKey : public ::testing::Test {
protected:
    // Ends a prompt that an earlier test may have left pending, so that it cannot interfere with
    // this one.
    void SetUp() override {
        module_call({{"op", "cancel"}});
        // A test that stops the keyring starts it again; one that failed half-way may not have.
        if (!keyring_on_bus()) start_keyring();
    }
};

TEST_F(DeviceKey, StatusReportsTheKeyringAndThePasswordWithoutFingerprints) {
    // A missing fingerprint service does not make the status fail: the keyring is reported by
    // itself and biometry is none.
    EXPECT_EQ(module_call({{"op", "status"}}), json({{"ok", true}, {"secureEnclave", true}, {"biometry", "none"}}));
    Fprintd fprintd;
    fprintd.start();
    EXPECT_EQ(module_call({{"op", "status"}}), json({{"ok", true}, {"secureEnclave", true}, {"biometry", "touchid"}}));
    // The first mock has to give up the bus name before the second can take it.
    fprintd.stop();
    Fprintd none;
    none.start({{"fingers", json::array()}});
    // A reader alone is not enough: with no finger enrolled the answer is the same as without a
    // reader.
    EXPECT_EQ(module_call({{"op", "status"}})["biometry"], "none");
}

TEST_F(DeviceKey, SealThenOpenWithoutPresence) {
    json sealed = seal(false, record_path("plain"));
    ASSERT_EQ(sealed["ok"], true) << sealed.dump();
    // Base64 turns 65 bytes into 22 groups of four characters, which makes 88.
    EXPECT_EQ(sealed["ephemeral"].get<std::string>().size(), 88u);  // 65 bytes
    // The four fields are ok, key, ephemeral and sealed, so nothing else about the key leaks into
    // the reply.
    EXPECT_EQ(sealed.size(), 4u) << sealed.dump();
    json opened = module_call(open_request(sealed));
    EXPECT_EQ(opened, json({{"ok", true}, {"plaintext", kSecret}}));
    // The private key is in the keyring under the record's name, not in the reply.
    int items = 0;
    // The keyring holds items of other tests too, so just those with this record are counted. The
    // handle must not stand in the key field as readable text; that field carries it
    // base64-encoded.
    for (auto& [handle, record] : our_items()) {
        items += record == record_path("plain");
        EXPECT_EQ(sealed["key"].get<std::string>().find(handle), std::string::npos);
    }
    EXPECT_EQ(items, 1);
}

// EVP_DecodeBlock writes whole groups of three bytes and counts padding as data, so the number of
// equal signs is taken off. For the 88 characters of a point with one equal sign that is 66 less
// 1, which gives 65.
std::string unbase64(const std::string& text) {
    std::string out(text.size(), '\0');
    int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    out.resize(n - std::count(text.begin(), text.end(), '='));
    return out;
}

// The box opens by the recipe alone: ECDH of the stored key with the
// ephemeral point, HKDF-SHA256 (salt: the point, info: the fixed text),
// AES-256-GCM over nonce, ciphertext and tag.
TEST_F(DeviceKey, TheBoxFollowsTheRecipe) {
    json sealed = seal(false, record_path("recipe"));
    ASSERT_EQ(sealed["ok"], true);
    std::string blob = unbase64(sealed["key"]);
    // Finding the text at position 0 makes this a test for a prefix. What follows is the handle,
    // beginning at 15, the length of "secret-service:".
    ASSERT_EQ(blob.rfind("secret-service:", 0), 0u) << blob;
    std::string handle = blob.substr(15);
    std::string schema = std::string(velotide::settings::kAppId) + ".DeviceKey";
    GHashTable* attrs = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attrs, const_cast<char*>("xdg:schema"), schema.data());
    g_hash_table_insert(attrs, const_cast<char*>("handle"), handle.data());
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, nullptr);
    // The handle narrows the search to one item, and the flag brings its secret along, which a
    // plain search would leave out.
    GList* items = secret_service_search_sync(service, nullptr, attrs, SECRET_SEARCH_LOAD_SECRETS, nullptr, nullptr);
    g_hash_table_unref(attrs);
    ASSERT_EQ(g_list_length(items), 1u);
    SecretValue* value = secret_item_get_secret(SECRET_ITEM(items->data));
    gsize len = 0;
    const char* der = secret_value_get(value, &len);
    // The decoder moves the pointer it is given, so it gets one of its own. The bytes still belong
    // to value, which is why that is released after the key has been decoded.
    const auto* p = reinterpret_cast<const unsigned char*>(der);
    EVP_PKEY* own = d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(len));
    secret_value_unref(value);
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    ASSERT_TRUE(own);

    std::string point = unbase64(sealed["ephemeral"]);
    ASSERT_EQ(point.size(), 65u);
    // An uncompressed P-256 point is the byte 4 followed by two coordinates of 32 bytes, which
    // gives the 65.
    EXPECT_EQ(point[0], '\x04');
    EVP_PKEY_CTX* from = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY_fromdata_init(from);
    // The parameter constructor takes a writable pointer, hence an array and not a literal. The
    // length 0 given with it means that the library measures the string.
    char group[] = "P-256";
    OSSL_PARAM pub[] = {OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
                        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size()),
                        OSSL_PARAM_construct_end()};
    EVP_PKEY* peer = nullptr;
    ASSERT_EQ(EVP_PKEY_fromdata(from, &peer, EVP_PKEY_PUBLIC_KEY, pub), 1);
    EVP_PKEY_CTX* dh = EVP_PKEY_CTX_new(own, nullptr);
    // The shared secret of P-256 is one coordinate, 32 bytes.
    unsigned char shared[32];
    size_t shared_len = sizeof shared;
    ASSERT_EQ(EVP_PKEY_derive_init(dh), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(dh, peer), 1);
    ASSERT_EQ(EVP_PKEY_derive(dh, shared, &shared_len), 1);

    unsigned char key[32];
    EVP_PKEY_CTX* kdf = EVP_PKEY_CTX_new_id(EVP_PKEY_HKDF, nullptr);
    // Part of the derivation: a change of even one character gives another key, and boxes sealed
    // earlier would no longer open.
    std::string info = "velotide-desktop device secret v1";
    size_t key_len = sizeof key;
    ASSERT_EQ(EVP_PKEY_derive_init(kdf), 1);
    EVP_PKEY_CTX_set_hkdf_md(kdf, EVP_sha256());
    // The salt is the ephemeral point as it stands in the reply, all 65 bytes including the
    // leading 4.
    EVP_PKEY_CTX_set1_hkdf_salt(kdf, reinterpret_cast<const unsigned char*>(point.data()), 65);
    EVP_PKEY_CTX_set1_hkdf_key(kdf, shared, static_cast<int>(shared_len));
    EVP_PKEY_CTX_add1_hkdf_info(kdf, reinterpret_cast<const unsigned char*>(info.data()),
                                static_cast<int>(info.size()));
    ASSERT_EQ(EVP_PKEY_derive(kdf, key, &key_len), 1);

    std::string box = unbase64(sealed["sealed"]);
    // 12 bytes of nonce and 16 of tag surround the ciphertext, so a shorter box cannot be valid,
    // and the body is the size less 28.
    ASSERT_GE(box.size(), 28u);
    const auto* b = reinterpret_cast<const unsigned char*>(box.data());
    size_t body = box.size() - 28;
    std::string plain(body, '\0');
    int n = 0;
    EVP_CIPHER_CTX* gcm = EVP_CIPHER_CTX_new();
    // The nonce is read from the start of the box; 12 bytes is the default length for GCM, so it
    // need not be set.
    EVP_DecryptInit_ex(gcm, EVP_aes_256_gcm(), nullptr, key, b);
    EVP_DecryptUpdate(gcm, reinterpret_cast<unsigned char*>(plain.data()), &n, b + 12, static_cast<int>(body));
    // The tag has to be set before the final step, because that is where it is compared. It
    // follows the ciphertext, at 12 plus the body's length.
    EVP_CIPHER_CTX_ctrl(gcm, EVP_CTRL_GCM_SET_TAG, 16, const_cast<unsigned char*>(b + 12 + body));
    // Gives 1 only if the tag fits. The update above already wrote the plaintext, but it means
    // nothing until this check has passed.
    EXPECT_EQ(EVP_DecryptFinal_ex(gcm, reinterpret_cast<unsigned char*>(plain.data()) + n, &n), 1);
    // What is encrypted is the decoded content, not the base64 text of the request.
    EXPECT_EQ(plain, unbase64(kSecret));
    EVP_CIPHER_CTX_free(gcm);
    EVP_PKEY_CTX_free(kdf);
    EVP_PKEY_CTX_free(dh);
    EVP_PKEY_CTX_free(from);
    EVP_PKEY_free(peer);
    EVP_PKEY_free(own);
}

TEST_F(DeviceKey, SealRefusesWhatIsNotBase64) {
    // Characters outside the alphabet, a length that is no multiple of four, and null in place of
    // a string all end in the same message.
    for (const json& bad : {json("not base64!"), json("abc"), json(nullptr)}) {
        json r = module_call({{"op", "seal"}, {"plaintext", bad}, {"presence", false}, {"paths", {record_path("x")}}});
        EXPECT_EQ(r, json({{"ok", false}, {"code", "bad_request"}, {"message", "missing or malformed plaintext"}}));
    }
}

TEST_F(DeviceKey, OpenRefusesMalformedFieldsInOrder) {
    json sealed = seal(false, record_path("order"));
    json r = open_request(sealed);
    // Two fields are bad at once, and the message names the key, which shows that it is looked at
    // before sealed.
    r["key"] = "%%";
    r["sealed"] = "%%";
    EXPECT_EQ(module_call(r)["message"], "missing or malformed key");
    r = open_request(sealed);
    // A missing field and a malformed one share their wording.
    r.erase("ephemeral");
    EXPECT_EQ(module_call(r)["message"], "missing or malformed ephemeral");
    r = open_request(sealed);
    r["sealed"] = "AAAA";  // 3 bytes: shorter than nonce and tag
    json short_box = module_call(r);
    EXPECT_EQ(short_box["code"], "failed") << short_box.dump();
    r = open_request(sealed);
    std::string altered = sealed["sealed"];
    // Swapping A and B guarantees a change and keeps the text valid base64. Character 20 starts
    // the sixth group, so byte 15 changes: past the 12 bytes of nonce, within the ciphertext.
    // Decoding succeeds and the tag then refuses the box.
    altered[20] = altered[20] == 'A' ? 'B' : 'A';
    r["sealed"] = altered;
    EXPECT_EQ(module_call(r)["code"], "failed");
}

TEST_F(DeviceKey, AKeyOfAnotherMachineOrARemovedItemIsInvalid) {
    json sealed = seal(false, record_path("removed"));
    ASSERT_EQ(sealed["ok"], true);
    json foreign = open_request(sealed);
    foreign["key"] = "c29tZXRoaW5nIGVsc2U=";
    // invalid_key says that the stored key can no longer be used, in contrast to failed, which the
    // altered box above gets.
    EXPECT_EQ(module_call(foreign)["code"], "invalid_key");

    // Removed with the keyring's own tool.
    auto items = our_items();
    std::string handle;
    // The handle is looked up by the record's path, because the keyring still holds items of other
    // tests.
    for (auto& [h, record] : items)
        if (record == record_path("removed")) handle = h;
    ASSERT_FALSE(handle.empty());
    std::string cmd = "secret-tool clear handle " + handle;
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    json r = module_call(open_request(sealed));
    EXPECT_EQ(r["code"], "invalid_key") << r.dump();
}

TEST_F(DeviceKey, ALockedKeyringIsNeverAnInvalidKey) {
    // A lock is temporary, so the answer must be failed: the key still exists and works again once
    // the keyring is open. The last check proves it with the same sealed values.
    json sealed = seal(false, record_path("locked"));
    ASSERT_EQ(sealed["ok"], true);
    lock_keyring();
    // Nobody answers the keyring's unlock prompt here; the wait is bounded.
    json r = call_while(
        open_request(sealed), [] { return true; }, 200s);
    EXPECT_EQ(r["code"], "failed") << r.dump();
    // Also needed by the tests that follow, which expect an unlocked keyring.
    restart_keyring();
    EXPECT_EQ(module_call(open_request(sealed))["ok"], true);
}

TEST_F(DeviceKey, FingerMatchOpensWithTheGlyphInTheWindow) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("finger"));
    ASSERT_EQ(sealed["ok"], true) << sealed.dump();
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    // The rect is the place on the page that the glyph should cover: 100 plus half of 80 gives 140
    // across, 50 plus 40 gives 90 down.
    request["rect"] = {{"x", 100}, {"y", 50}, {"width", 80}, {"height", 80}};
    int step = 0;
    json r = call_while(request, [&] {
        // The glyph and the scan are started by the prompt at its own pace, so the step waits for
        // both before it acts.
        if (fprintd.calls("VerifyStart") < 1) return false;
        GtkWidget* glyph = window.glyph();
        if (!glyph) return false;
        if (step == 0) {
            // Centred on the rect: (140, 90) less half of 64.
            EXPECT_EQ(gtk_widget_get_margin_start(glyph), 108);
            EXPECT_EQ(gtk_widget_get_margin_top(glyph), 58);
            // Called from the main thread while the worker is still blocked in its open, so a move
            // must not wait for the prompt to end.
            EXPECT_EQ(
                module_call({{"op", "move_glyph"}, {"rect", {{"x", 10}, {"y", 300}, {"width", 80}, {"height", 80}}}}),
                json({{"ok", true}}));
            step = 1;
            return false;
        }
        // The move need not have reached the widget at once, so later turns wait for it. The new
        // place follows the same sum: 300 plus 40 less 32 is 308, and 10 plus 40 less 32 is 18.
        if (gtk_widget_get_margin_top(glyph) != 308) return false;
        EXPECT_EQ(gtk_widget_get_margin_start(glyph), 18);
        fprintd.verify_status("verify-match", true);
        return true;
    });
    EXPECT_EQ(r, json({{"ok", true}, {"plaintext", kSecret}}));
    EXPECT_EQ(window.glyph(), nullptr) << "the glyph goes with the prompt";
    // One claim and one release: a reader left claimed would be blocked for other programs.
    EXPECT_EQ(fprintd.calls("Claim"), 1);
    EXPECT_EQ(fprintd.calls("Release"), 1);
}

TEST_F(DeviceKey, CancelEndsThePromptAndReleasesTheReader) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("cancel"));
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    // Waits until the scan has started, so that the cancel meets a prompt in progress and not one
    // that is still being set up.
    json r = call_while(request, [&] {
        if (fprintd.calls("VerifyStart") < 1) return false;
        EXPECT_EQ(module_call({{"op", "cancel"}}), json({{"ok", true}}));
        return true;
    });
    EXPECT_EQ(r["code"], "cancelled") << r.dump();
    // Ending the prompt must also stop the scan, not just give back the reader.
    EXPECT_EQ(fprintd.calls("VerifyStop"), 1);
    EXPECT_EQ(fprintd.calls("Release"), 1);
    EXPECT_EQ(window.glyph(), nullptr);
}

TEST_F(DeviceKey, FiveWrongFingersLockOutUntilThePasswordSucceeds) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("lockout"));
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    int sent = 0;
    json r = call_while(request, [&] {
        // One no-match per started scan; the reader starts again after each.
        if (fprintd.calls("VerifyStart") <= sent) return false;
        fprintd.verify_status("verify-no-match", true);
        // With sent at 0 the step waits for the first start, then sends a mismatch; with sent at 1
        // it waits for a second start, and so on. The fifth mismatch ends the step, and no further
        // one is needed for the lockout.
        return ++sent == 5;
    });
    EXPECT_EQ(r["code"], "lockout") << r.dump();
    EXPECT_EQ(sent, 5);
    EXPECT_EQ(fprintd.calls("Release"), 1);

    // Locked out: the glyph is not offered, the owner dialog asks for the
    // password, and the password lifts the lockout.
    r = call_while(request, TypePassword{kLoginPassword});
    EXPECT_EQ(r, json({{"ok", true}, {"plaintext", kSecret}}));
    // The mock's log still holds the starts of the first prompt, so the new scan is recognised by
    // a count above this one.
    int starts = fprintd.calls("VerifyStart");
    // After the password the same request offers the finger again, glyph included, which shows
    // that the lockout is over.
    r = call_while(request, [&] {
        if (fprintd.calls("VerifyStart") <= starts || !window.glyph()) return false;
        fprintd.verify_status("verify-match", true);
        return true;
    });
    EXPECT_EQ(r["ok"], true) << r.dump();
}

TEST_F(DeviceKey, WithoutFprintdTheOwnerDialogChecksThePassword) {
    json sealed = seal(true, record_path("password"));
    ASSERT_EQ(sealed["ok"], true) << sealed.dump();
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    // The request names a window and a rect, but without a reader there is no glyph to place, so
    // the dialog answers it.
    json r = call_while(request, TypePassword{kLoginPassword});
    EXPECT_EQ(r, json({{"ok", true}, {"plaintext", kSecret}}));
    EXPECT_EQ(owner_dialog(), nullptr);

    // Three wrong passwords end the prompt. The answer is failed and not lockout, which belongs to
    // the finger.
    r = call_while(request, TypePassword{"wrong password", 3});
    EXPECT_EQ(r, json({{"ok", false}, {"code", "failed"}, {"message", "Incorrect password."}}));
    EXPECT_EQ(owner_dialog(), nullptr);

    // A wrong one first, then the right one in the same dialog.
    int typed = 0;
    r = call_while(request, [&] {
        GtkWidget* dialog = owner_dialog();
        if (!dialog || !gtk_widget_get_sensitive(dialog)) return false;
        // On the second turn the first password has been refused, and the entry must show that
        // through its error style. The dialog is the same one, so the user need not start again.
        if (typed == 1) {
            GtkWidget* entry = named_child(dialog, "velotide-owner-password");
            EXPECT_TRUE(gtk_style_context_has_class(gtk_widget_get_style_context(entry), GTK_STYLE_CLASS_ERROR));
        }
        gtk_entry_set_text(GTK_ENTRY(named_child(dialog, "velotide-owner-password")),
                           typed == 0 ? "nope" : kLoginPassword);
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
        // typed goes from 0 to 1 with the wrong password and answers false; the correct one makes
        // it 2 and ends the step.
        return ++typed == 2;
    });
    EXPECT_EQ(r["ok"], true) << r.dump();

    // Closing the dialog cancels.
    r = call_while(request, [&] {
        GtkWidget* dialog = owner_dialog();
        if (!dialog) return false;
        // The response GTK gives when a dialog is closed from its frame, so this stands for the
        // user closing it.
        gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
        return true;
    });
    EXPECT_EQ(r["code"], "cancelled");
}

// With no window in the request there is nowhere to lay the glyph over, so it appears inside the
// dialog, and the scan runs beside the password entry. A match closes the dialog without a
// password.
TEST_F(DeviceKey, WithoutAWindowTheDialogTakesAFingerToo) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("dialog-finger"));
    json request = open_request(sealed);
    request["reason"] = "turn on unlocking your codes with your fingerprint or login password";
    json r = call_while(request, [&] {
        GtkWidget* dialog = owner_dialog();
        if (!dialog || fprintd.calls("VerifyStart") < 1) return false;
        EXPECT_TRUE(named_child(dialog, "velotide-touch-glyph")) << "the dialog shows the finger can answer";
        fprintd.verify_status("verify-match", true);
        return true;
    });
    EXPECT_EQ(r, json({{"ok", true}, {"plaintext", kSecret}}));
    EXPECT_EQ(owner_dialog(), nullptr);
    EXPECT_EQ(fprintd.calls("Release"), 1);
}

TEST_F(DeviceKey, FprintdLeavingTheBusEndsTheWait) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("vanish"));
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    json r = call_while(request, [&] {
        if (fprintd.calls("VerifyStart") < 1) return false;
        // Ends just the process and sets its pid to 0, so the destructor later has only the
        // connection to release.
        stop_process(fprintd.pid);
        return true;
    });
    // A reader that disappears says nothing about the key, so the page must not be told that the
    // key is invalid.
    EXPECT_EQ(r["code"], "failed") << r.dump();
    EXPECT_NE(r["code"], "invalid_key");
}

// Any client of the bus can send a signal that looks like the reader's.
void emit_status(GDBusConnection* from, const char* result, bool done) {
    // Sent without a destination, so it goes to every client that listens for it. The sender is
    // the given connection, and that is the one thing that sets it apart from the reader's own
    // signal.
    GError* err = nullptr;
    EXPECT_TRUE(g_dbus_connection_emit_signal(from, nullptr, kDevice, "net.reactivated.Fprint.Device", "VerifyStatus",
                                              g_variant_new("(sb)", result, done), &err))
        << (err ? err->message : "");
    g_clear_error(&err);
    // The bus has routed it once it answers a later call of the same client.
    name_owned(from, "net.reactivated.Fprint");
}

TEST_F(DeviceKey, AMatchFromAnotherClientOfTheBusOpensNothing) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("forged"));
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    GDBusConnection* other = connect("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(other);
    // Marks the phase as well: negative until the other client's match has been sent, then the
    // number of scans started by that time.
    int starts = -1;
    json r = call_while(request, [&] {
        if (starts < 0) {
            if (fprintd.calls("VerifyStart") < 1 || !window.glyph()) return false;
            emit_status(other, "verify-match", true);
            // fprintd's own answer after it, which starts the reader again:
            // once that start is seen, the forged match has been read too.
            starts = fprintd.calls("VerifyStart");
            fprintd.verify_status("verify-retry-scan", true);
            return false;
        }
        // A new start proves that the prompt has read the retry, and so the match sent before it.
        if (fprintd.calls("VerifyStart") <= starts) return false;
        EXPECT_NE(window.glyph(), nullptr) << "the prompt is still open";
        // The prompt has to be ended by hand. That the result is cancelled and not a plaintext
        // shows that the match from the other client was not taken.
        EXPECT_EQ(module_call({{"op", "cancel"}}), json({{"ok", true}}));
        return true;
    });
    EXPECT_EQ(r["code"], "cancelled") << r.dump();
    EXPECT_EQ(fprintd.calls("Release"), 1);
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
}

TEST_F(DeviceKey, AnotherOwnerOfFprintdsNameEndsThePrompt) {
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("new-owner"));
    AppWindow window;
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    request["window"] = window.address();
    request["rect"] = {{"x", 0}, {"y", 0}, {"width", 80}, {"height", 80}};
    // Queued for the name: it becomes the owner when fprintd leaves.
    GDBusConnection* other = connect("DBUS_SYSTEM_BUS_ADDRESS");
    ASSERT_TRUE(other);
    // Flags of 0 allow the request to wait in the queue while fprintd holds the name. The bus
    // passes the name on as soon as the daemon is gone.
    GVariant* queued =
        g_dbus_connection_call_sync(other, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "net.reactivated.Fprint", 0u),
                                    G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(queued);
    g_variant_unref(queued);
    json r = call_while(request, [&] {
        if (fprintd.calls("VerifyStart") < 1 || !window.glyph()) return false;
        // The order matters: the daemon has ended before the signal goes out, so the match comes
        // from the connection next in line for the name. The prompt must stay with the owner it
        // began with, and therefore fails.
        stop_process(fprintd.pid);
        emit_status(other, "verify-match", true);
        return true;
    });
    EXPECT_EQ(r["code"], "failed") << r.dump();
    EXPECT_EQ(window.glyph(), nullptr);
    g_dbus_connection_close_sync(other, nullptr, nullptr);
    g_object_unref(other);
}

TEST_F(DeviceKey, APromptLeftAloneEndsAtTheTimeLimit) {
    if (!velotide::settings::kTestBuild) GTEST_SKIP() << "the limit is shortened only in test builds";
    Fprintd fprintd;
    fprintd.start();
    json sealed = seal(true, record_path("limit"));
    // Shortens the limit to half a second and is taken back right after the answer, so the prompts
    // of later tests keep the usual limit.
    setenv("VELOTIDE_TEST_PROMPT_LIMIT_MS", "500", 1);
    json request = open_request(sealed);
    request["reason"] = "unlock your codes";
    // Nobody acts on the prompt: the default step is satisfied at once and the loop merely serves
    // the dialog until it ends by itself.
    json r = call_while(request);
    unsetenv("VELOTIDE_TEST_PROMPT_LIMIT_MS");
    EXPECT_EQ(r["code"], "cancelled") << r.dump();
    EXPECT_EQ(fprintd.calls("Release"), 1);
    EXPECT_EQ(owner_dialog(), nullptr);
}

// Two seals for one record leave two items. Pruning with the second key removes the first and
// reports 1; pruning with no key removes the remaining one, again 1. Items of another record path
// are not touched in either case.
TEST_F(DeviceKey, PruneKeepsOnlyTheRecordsCurrentKey) {
    std::string record = record_path("prune");
    json first = seal(false, record);
    json second = seal(false, record);
    json other = seal(false, record_path("other"));
    auto count = [&](const std::string& rec) {
        int n = 0;
        for (auto& [h, r] : our_items()) n += r == rec;
        return n;
    };
    EXPECT_EQ(count(record), 2);
    EXPECT_EQ(module_call({{"op", "prune_keys"}, {"key", second["key"]}, {"paths", {record}}}),
              json({{"ok", true}, {"removed", 1}}));
    EXPECT_EQ(count(record), 1);
    EXPECT_EQ(module_call(open_request(second))["ok"], true);
    // The first box itself is intact, but its private key went with the prune, so it can never be
    // opened again.
    EXPECT_EQ(module_call(open_request(first))["code"], "invalid_key");
    EXPECT_EQ(module_call({{"op", "prune_keys"}, {"paths", {record}}})["removed"], 1);
    EXPECT_EQ(count(record), 0);
    EXPECT_EQ(count(record_path("other")), 1) << "another record's key stays";
    EXPECT_EQ(module_call(open_request(other))["ok"], true);
}

// The host's side over the real module: relinking and removing leave no
// item of the record behind.
TEST_F(DeviceKey, TheHostsRecordAndItsKeyringItemsGoTogether) {
    namespace device = velotide::device;
    std::string record = record_path("host");
    auto count = [&] {
        int n = 0;
        for (auto& [h, r] : our_items()) n += r == record;
        return n;
    };
    // The second create makes a new key, and the prune that belongs to creating removes the first
    // one, so a single item is left.
    device::create(record, kSecret, false);
    device::create(record, kSecret, false);
    EXPECT_EQ(count(), 1) << "the first key went with the relink";
    EXPECT_EQ(device::open_with(record, "unused", std::nullopt), kSecret);
    // Removing deletes the record file and pruning with no key drops its keyring items. The two
    // are separate calls, and here both run on this thread, so the counts can be checked directly.
    device::remove(record);
    device::prune(record, std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(record));
    EXPECT_EQ(count(), 0);
    try {
        device::open_with(record, "unused", std::nullopt);
        ADD_FAILURE();
    } catch (const device::Failure& f) {
        EXPECT_EQ(f.code, "missing");
    }
}

// A bus that takes the connection and never answers.
struct MuteBus {
    // Listening is enough to be mute: the kernel completes connections up to the backlog without
    // an accept, so clients connect and then wait for a reply that never comes.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    std::string path = root_dir + "/mute-" + std::to_string(getpid()) + "-" + std::to_string(rand());
    MuteBus() {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // Copies one byte less than fits. The address was zeroed above, so the path ends in a zero
        // in any case.
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        EXPECT_EQ(listen(fd, 8), 0);
    }
    ~MuteBus() {
        for (int c : clients) close(c);
        close(fd);
        unlink(path.c_str());
    }
    std::string address() const { return "unix:path=" + path; }
    // Whether every connection made to it so far has been closed by its
    // client: a probe that gave up has let go of the bus.
    bool all_closed() {
        // Accepting must not block once the queue is empty. The loop below collects the
        // connections made since the last call.
        fcntl(fd, F_SETFL, O_NONBLOCK);
        for (int c; (c = accept(fd, nullptr, nullptr)) >= 0;) clients.push_back(c);
        for (int c : clients) {
            pollfd p{c, POLLIN, 0};
            char byte;
            // Nothing to read means that the client is still connected, because a closed
            // connection would be readable.
            if (poll(&p, 1, 0) <= 0) return false;
            // A receive of 0 is the end of the stream, so the client has closed. Peeking leaves
            // any bytes in place for the loop that follows.
            if (recv(c, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) {
                // Bytes first (the client's greeting): read past them.
                while (recv(c, &byte, 1, MSG_DONTWAIT) > 0) {
                }
                // With the greeting read away, 0 means closed, and an error means that the
                // connection is open with nothing more to say.
                if (recv(c, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0) return false;
            }
        }
        return true;
    }
    // Filled by all_closed alone, so it is empty until that has been called. Tests therefore look
    // at it after their wait.
    std::vector<int> clients;
};

TEST_F(DeviceKey, StatusAnswersQuicklyWhenTheBusesDoNot) {
    MuteBus session, system;
    // Copies, not pointers: the text that getenv returns may change once the variable is set anew.
    std::string old_session = std::getenv("DBUS_SESSION_BUS_ADDRESS"),
                old_system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    setenv("DBUS_SESSION_BUS_ADDRESS", session.address().c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    json r = module_call({{"op", "status"}});
    auto took = std::chrono::steady_clock::now() - start;
    // Silence counts as no keyring and no fingerprint; the status itself still succeeds.
    EXPECT_EQ(r, json({{"ok", true}, {"secureEnclave", false}, {"biometry", "none"}}));
    // About a second at most; the margin is for a loaded machine.
    EXPECT_LT(took, 3s);
    // The probe that was cut short ends within its own limits, letting go of both buses.
    EXPECT_TRUE(wait_until([&] { return session.all_closed() && system.all_closed(); }, 10s));
    EXPECT_FALSE(session.clients.empty() && system.clients.empty()) << "a bus was asked";
    // Restored before the last check, which shows that the cut-short probe does not spoil later
    // ones.
    setenv("DBUS_SESSION_BUS_ADDRESS", old_session.c_str(), 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", old_system.c_str(), 1);
    EXPECT_EQ(module_call({{"op", "status"}})["secureEnclave"], true);
}

TEST_F(DeviceKey, StatusKeepsWhatAnsweredWhenOneBusIsMute) {
    // Just the system bus is mute, where fprintd would be. The keyring on the session bus must
    // still be reported and not be lost with the slow half.
    MuteBus system;
    std::string old_system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    setenv("DBUS_SYSTEM_BUS_ADDRESS", system.address().c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    json r = module_call({{"op", "status"}});
    auto took = std::chrono::steady_clock::now() - start;
    // The keyring answered and the password can be asked for.
    EXPECT_EQ(r, json({{"ok", true}, {"secureEnclave", true}, {"biometry", "none"}}));
    EXPECT_LT(took, 3s);
    // Waits for the probe to let go before the socket is destroyed, and collects the connections
    // that the next line looks at.
    EXPECT_TRUE(wait_until([&] { return system.all_closed(); }, 10s));
    EXPECT_FALSE(system.clients.empty()) << "the system bus was asked";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", old_system.c_str(), 1);
}

// The daemon's own keyrings folder is an empty one here; making a collection
// needs its prompter, which this bus cannot start, so none can be made.
TEST_F(DeviceKey, AKeyringWithoutACollectionSaysSoInTheWordsOfThePage) {
    stop_keyring();
    // The daemon inherits its data folder from our environment when it is spawned, so the variable
    // has to be changed after the stop and before the start. The old value is kept as a copy to
    // put back.
    std::string data = std::getenv("XDG_DATA_HOME");
    std::filesystem::create_directories(root_dir + "/empty-data");
    setenv("XDG_DATA_HOME", (root_dir + "/empty-data").c_str(), 1);
    start_keyring(false);
    json r = seal(false, record_path("no-collection"));
    // The code tells the page that no key can be made here. The message must equal this name, not
    // the keyring's own error text.
    EXPECT_EQ(r, json({{"ok", false}, {"code", "unavailable"}, {"message", "desktop.ui.touchid.keyring"}}));
    EXPECT_EQ(r.dump().find("/org/freedesktop/secrets"), std::string::npos) << "no service path: " << r.dump();
    stop_keyring();
    // Back to the first data folder before the unlocked start, so that the daemon finds the
    // keyring with the other tests' items.
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    start_keyring();
    EXPECT_EQ(seal(false, record_path("collection-back"))["ok"], true);
}

// The keyring goes away, and nothing starts it again.
TEST_F(DeviceKey, AKeyringThatIsGoneIsNeverAnInvalidKey) {
    json sealed = seal(false, record_path("gone"));
    ASSERT_EQ(sealed["ok"], true);
    stop_keyring();
    // The same rule as for a locked keyring: while the service is away nothing is known about the
    // key, so the answer is failed.
    json r = module_call(open_request(sealed));
    EXPECT_EQ(r["code"], "failed") << r.dump();
    // Status and seal agree that there is no keyring, and the seal gives a message of its own,
    // different from that of a keyring without a collection.
    EXPECT_EQ(module_call({{"op", "status"}})["secureEnclave"], false);
    EXPECT_EQ(seal(false, record_path("gone2")),
              json({{"ok", false},
                    {"code", "unavailable"},
                    {"message", "This computer has no keyring to hold the device key"}}));
    start_keyring();
    // The item was kept on disk by the keyring, so the box sealed before the stop opens after the
    // restart.
    EXPECT_EQ(module_call(open_request(sealed))["ok"], true);
}

// ---- the screen-lock watch: only the services' own signals lock ----

struct LockSignal {
    std::string name;
    GBusType bus;
    const char* service;
    const char* path;
    const char* iface;
    const char* member;
    const char* args;  // GVariant text
};
// Shows a failing row by its name in place of raw bytes.
void PrintTo(const LockSignal& c, std::ostream* os) { *os << c.name; }

// Grows for as long as the process runs and is not reset between rows, so the test compares it
// with a value taken just before.
std::atomic<int> screen_locks{0};

class ScreenLock : public ::testing::TestWithParam<LockSignal> {
protected:
    static void SetUpTestSuite() {
        // One watch for the process, as the host has.
        velotide::desktop::platform().screen_lock->watch([] { ++screen_locks; });
    }
};

GDBusConnection* connect_to(GBusType bus) {
    return connect(bus == G_BUS_TYPE_SYSTEM ? "DBUS_SYSTEM_BUS_ADDRESS" : "DBUS_SESSION_BUS_ADDRESS");
}

TEST_P(ScreenLock, OnlyTheServiceThatOwnsTheNameLocks) {
    const auto& c = GetParam();
    GDBusConnection* service = connect_to(c.bus);
    GDBusConnection* other = connect_to(c.bus);
    ASSERT_TRUE(service && other);
    // The service connection takes the real service's name on our bus. Flag 4 means not to wait in
    // a queue, so the name has to be free, and the previous row must have let go of it.
    GVariant* owned = g_dbus_connection_call_sync(
        service, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", c.service, 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    ASSERT_TRUE(owned);
    g_variant_unref(owned);
    // Every copy of the signal that reaches this process, from anyone, is
    // counted on the watch's own connection: once the count is seen, the
    // watch has been handed the same signals.
    GDBusConnection* watched = g_bus_get_sync(c.bus, nullptr, nullptr);
    int seen = 0;
    // No sender is given, so signals from both clients are counted, while the watch is expected to
    // tell them apart.
    guint sub = g_dbus_connection_signal_subscribe(
        watched, nullptr, c.iface, c.member, c.path, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer n) {
            ++*static_cast<int*>(n);
        },
        &seen, nullptr);
    auto send = [&](GDBusConnection* from) {
        g_dbus_connection_emit_signal(from, nullptr, c.path, c.iface, c.member, g_variant_new_parsed(c.args), nullptr);
        g_dbus_connection_flush_sync(from, nullptr, nullptr);
        // Routed once a later call of the same client is answered.
        name_owned(from, c.service);
    };
    // The watch learns the owner in the background: the service signals
    // until the watch has taken one.
    int before = screen_locks;
    ASSERT_TRUE(wait_until([&] {
        // One more than has been seen, so each try waits for its own signal. If the watch did not
        // react to it, the outer wait sends another.
        int want = seen + 1;
        send(service);
        if (!wait_until([&] { return seen >= want; }, 2s)) return false;
        return screen_locks > before;
    })) << "the service's own signal locks";

    before = screen_locks;
    // The other client's signal goes first. Both have been seen when the count is checked, yet it
    // may have risen by one only, for the service.
    int want = seen + 2;
    send(other);
    send(service);
    ASSERT_TRUE(wait_until([&] { return seen >= want; }));
    EXPECT_EQ(screen_locks, before + 1) << "only the service's signal counted";

    // The other client alone now: the signal arrives, and the number of locks stays where it was.
    before = screen_locks;
    want = seen + 1;
    send(other);
    ASSERT_TRUE(wait_until([&] { return seen >= want; }));
    EXPECT_EQ(screen_locks, before) << "another client's signal does not lock";

    // The handler writes to a local variable, so it has to be gone before the test returns.
    g_dbus_connection_signal_unsubscribe(watched, sub);
    g_object_unref(watched);
    // Closing gives up the service's name at once. Two rows use the name of logind, and the second
    // could not take it while the first still held it.
    for (GDBusConnection* c : {other, service}) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
}

// Two rows cover logind, the Lock signal and the change of the LockedHint property, and two cover
// the screen savers on the session bus, which report true in ActiveChanged.
INSTANTIATE_TEST_SUITE_P(
    Sources, ScreenLock,
    ::testing::Values(LockSignal{"logind_lock", G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
                                 "/org/freedesktop/login1/session/c1", "org.freedesktop.login1.Session", "Lock", "()"},
                      LockSignal{"logind_locked_hint", G_BUS_TYPE_SYSTEM, "org.freedesktop.login1",
                                 "/org/freedesktop/login1/session/c1", "org.freedesktop.DBus.Properties",
                                 "PropertiesChanged",
                                 "('org.freedesktop.login1.Session', {'LockedHint': <true>}, @as [])"},
                      LockSignal{"freedesktop_screensaver", G_BUS_TYPE_SESSION, "org.freedesktop.ScreenSaver",
                                 "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver", "ActiveChanged",
                                 "(true,)"},
                      LockSignal{"gnome_screensaver", G_BUS_TYPE_SESSION, "org.gnome.ScreenSaver",
                                 "/org/gnome/ScreenSaver", "org.gnome.ScreenSaver", "ActiveChanged", "(true,)"}),
    [](const auto& info) { return info.param.name; });

// ---- the run's surroundings ----

std::vector<GPid> bus_pids;

// A bus of our own that starts nothing by itself: a service the test has
// stopped stays gone.
void start_bus(const char* variable) {
    std::string config = root_dir + "/bus.conf";
    // The configuration names no folder of service files, which is why the bus cannot start
    // anything on demand. It also allows every client to own names, as the tests need for taking
    // over those of system services.
    write_text(config,
               "<busconfig><type>session</type><listen>unix:tmpdir=/tmp</listen>"
               "<auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
               "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>");
    std::string config_arg = "--config-file=" + config;
    gchar* out = nullptr;
    // With --fork the call returns when the daemon has gone to the background, and the two print
    // options put its address and pid on standard output.
    const char* argv[] = {"dbus-daemon", config_arg.c_str(), "--fork", "--print-address=1", "--print-pid=1", nullptr};
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out, nullptr,
                      nullptr, nullptr)) {
        fprintf(stderr, "dbus-daemon did not start\n");
        std::exit(1);
    }
    // The address is the first line and the pid the second, in the order of the reads below.
    std::istringstream lines(out);
    std::string address, pid;
    std::getline(lines, address);
    std::getline(lines, pid);
    g_free(out);
    // Both the module and the helpers find the bus through this variable, so it must be set before
    // either connects.
    setenv(variable, address.c_str(), 1);
    // The forked daemon is no child of ours and cannot be waited for, so the pid is kept and
    // signalled at the end.
    bus_pids.push_back(std::stoi(pid));
}

// Runs once around all tests. By then main has started the buses, which the keyring needs.
class Surroundings : public ::testing::Environment {
public:
    void SetUp() override {
        root_dir = std::getenv("VELOTIDE_TEST_ROOT");
        for (const char* sub : {"home", "data", "config", "cache", "runtime"})
            std::filesystem::create_directories(root_dir + "/" + sub);
        // A runtime directory has to be private to its user, so group and others lose their
        // access.
        std::filesystem::permissions(root_dir + "/runtime", std::filesystem::perms::owner_all);
        setenv("HOME", (root_dir + "/home").c_str(), 1);
        setenv("XDG_DATA_HOME", (root_dir + "/data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (root_dir + "/config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (root_dir + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_dir + "/runtime").c_str(), 1);
        // Comes after the variables are set, because the daemon inherits them: started earlier, it
        // would work in the real home.
        start_keyring();
    }
    void TearDown() override {
        // The keyring goes before the bus it is connected to.
        stop_keyring();
        for (GPid pid : bus_pids) kill(pid, SIGTERM);
        std::error_code ec;
        // Takes the error code form, so a file that cannot be removed does not throw during the
        // clean-up.
        std::filesystem::remove_all(root_dir, ec);
    }
};

}  // namespace

// Runs twice. The first pass prepares the PAM files and replaces itself with the same binary under
// the preloaded library; the second, recognised by PAM_WRAPPER being set, starts the buses and
// runs the tests.
int main(int argc, char** argv) {
    if (!std::getenv("PAM_WRAPPER")) {
        // mkdtemp writes the chosen name into this array, so it cannot be a constant.
        char tmpl[] = "/tmp/velotide-devicekey-XXXXXX";
        root_dir = mkdtemp(tmpl);
        // Variables do not survive the exec but the environment does, so the second pass picks the
        // directory up from here.
        setenv("VELOTIDE_TEST_ROOT", root_dir.c_str(), 1);
        // The login password as pam_matrix keeps it, for the service we use;
        // pam_wrapper reads its services when it loads.
        std::filesystem::create_directories(root_dir + "/pam");
        std::string passdb = root_dir + "/pam/passdb";
        // One line per account: user, password and the service it is for. The last part must match
        // the name of the service file written below.
        write_text(passdb, user_name() + ":" + kLoginPassword + ":velotide\n");
        std::string module = std::string(kPamWrapperDir) + "/pam_wrapper/pam_matrix.so passdb=" + passdb;
        // Both the password check and the account check go to pam_matrix with the same database.
        write_text(root_dir + "/pam/velotide", "auth required " + module + "\naccount required " + module + "\n");
        setenv("PAM_WRAPPER_SERVICE_DIR", (root_dir + "/pam").c_str(), 1);
        // pam_wrapper must be loaded before PAM is.
        setenv("LD_PRELOAD", (std::string(kPamWrapperDir) + "/libpam_wrapper.so").c_str(), 1);
        // Switches pam_wrapper on and at the same time tells the second pass that the preparation
        // is done; without it the binary would start itself over and over.
        setenv("PAM_WRAPPER", "1", 1);
        // Replaces the process and returns only on failure, so the lines after it are the error
        // path.
        execv("/proc/self/exe", argv);
        perror("execv");
        return 1;
    }
    // Nothing started from here needs it.
    unsetenv("LD_PRELOAD");
    root_dir = std::getenv("VELOTIDE_TEST_ROOT");
    // Two separate daemons with the same configuration, one in the role of each bus. They are
    // started before GTK is initialised, so that nothing connects to the user's real session.
    start_bus("DBUS_SESSION_BUS_ADDRESS");
    start_bus("DBUS_SYSTEM_BUS_ADDRESS");
    ::testing::InitGoogleTest(&argc, argv);
    // Checked before a test runs, since the windows and the owner dialog cannot be made without a
    // display.
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "device key tests need a display\n");
        return 1;
    }
    g_set_application_name("Velotide");
    // This thread owns the main loop throughout, as the host's does.
    g_main_context_acquire(g_main_context_default());
    ::testing::AddGlobalTestEnvironment(new Surroundings);
    // The environment registered above now belongs to GoogleTest, which runs its SetUp before the
    // first test and its TearDown after the last.
    return RUN_ALL_TESTS();
}
