/*
 * Stores, loads and prunes private keys through libsecret. These three operations share one path:
 * a Deadline over all their steps, a new connection from open_service, then a collection lookup or
 * a search before the work on the items. Errors from connecting and searching become Failure, with
 * the text taken from GLib or from the passed limit. The availability check stands apart: it asks
 * only the message bus and never the keyring service, so it cannot raise a prompt.
 */
#include "keyring.h"

#include <chrono>
#include <cstdlib>

#include <libsecret/secret.h>
#include <openssl/rand.h>

#include "build_settings.h"
#include "core/encoding.h"
#include "deadline.h"
#include "request.h"
#include "sealing.h"

namespace devicekey::keyring {

namespace {

constexpr const char* kBlobPrefix = "secret-service:";
// In bytes. The handle's text is twice as long, since each byte becomes two hex digits.
constexpr size_t kHandleBytes = 16;
// Unlocking may show the keyring's own password prompt.
constexpr auto kServiceLimit = std::chrono::seconds(120);

// Both statics live as long as the process because libsecret keeps the pointers: the schema points
// into `name`. The null entry ends the attribute list. With SECRET_SCHEMA_NONE the schema name
// takes part in matching, so changing it would hide the keys already stored.
const SecretSchema* schema() {
    static const std::string name = std::string(velotide::settings::kAppId) + ".DeviceKey";
    static const SecretSchema s = {name.c_str(),
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"handle", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"record", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

// The limit is checked first, because a cancelled call's own error would say only that the
// operation was cancelled.
std::string error_text(GError* err, const Deadline& deadline) {
    if (deadline.passed()) return "the keyring did not answer in time";
    return err && err->message ? err->message : "unknown error";
}

struct Service {
    SecretService* service = nullptr;
    ~Service() {
        if (service) g_object_unref(service);
    }
};

// A fresh connection each time: a cached one outlives a restarted daemon.
void open_service(Service& out, const Deadline& deadline, const char* why) {
    GError* err = nullptr;
    // Opening the session here, as part of connecting, means a service that cannot set one up
    // fails at this step and not later, when a secret is transferred.
    out.service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, deadline.get(), &err);
    if (!out.service) {
        // The text is copied before g_clear_error frees the message it comes from.
        std::string text = error_text(err, deadline);
        g_clear_error(&err);
        throw Failure{"failed", std::string(why) + ": the keyring cannot be reached: " + text};
    }
}

// The table owns copies of its keys and values, so the strings passed in may be temporaries. The
// caller holds the one reference and must release it or hand it to search.
GHashTable* attributes(std::initializer_list<std::pair<const char*, std::string>> pairs) {
    GHashTable* table = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    for (const auto& [k, v] : pairs) g_hash_table_insert(table, g_strdup(k), g_strdup(v.c_str()));
    return table;
}

// Owns the list and one reference to each item. An item used after this object is gone needs a
// reference of its own.
struct Items {
    GList* list = nullptr;
    ~Items() { g_list_free_full(list, g_object_unref); }
};

// Takes over the reference to attrs and releases it on success and failure alike. An empty list
// without an error is a normal result that callers judge for themselves: load throws
// "invalid_key", prune answers 0.
void search(Service& s, GHashTable* attrs, SecretSearchFlags flags, Items& out, const Deadline& deadline,
            const char* why) {
    GError* err = nullptr;
    out.list = secret_service_search_sync(s.service, schema(), attrs, flags, deadline.get(), &err);
    g_hash_table_unref(attrs);
    if (err) {
        std::string text = error_text(err, deadline);
        g_clear_error(&err);
        throw Failure{"failed", std::string(why) + ": the keyring cannot be searched: " + text};
    }
}

// True when the name has an owner now or the bus could start one. Both questions go to the bus
// itself, so asking does not start the service. Each call has its own timeout, and a failed first
// call still lets the second decide.
bool bus_name_known(GDBusConnection* bus, const char* name, int timeout_ms) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, timeout_ms, nullptr, nullptr);
    bool found = false;
    if (r) {
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        found = owned;
        g_variant_unref(r);
    }
    if (found) return true;
    r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "ListActivatableNames", nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE,
                                    timeout_ms, nullptr, nullptr);
    if (!r) return false;
    GVariantIter* it = nullptr;
    // Borrowed from `r` through the "&s" format, so it is not freed here and `r` is released only
    // after the loop.
    const char* each = nullptr;
    g_variant_get(r, "(as)", &it);
    while (g_variant_iter_loop(it, "&s", &each))
        if (g_strcmp0(each, name) == 0) found = true;
    g_variant_iter_free(it);
    g_variant_unref(r);
    return found;
}

}  // namespace

bool available(int timeout_ms) {
    GDBusConnection* bus = connect_bus(G_BUS_TYPE_SESSION, std::chrono::milliseconds(timeout_ms));
    if (!bus) return false;
    bool found = bus_name_known(bus, "org.freedesktop.secrets", timeout_ms);
    // The connection is private to this call, so it can be closed here without cutting off other
    // users of the bus.
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return found;
}

std::string new_handle() {
    unsigned char bytes[kHandleBytes];
    // RAND_bytes answers 1 only on success. Otherwise the buffer must not be used, since a
    // predictable handle could collide with an existing one.
    if (RAND_bytes(bytes, sizeof bytes) != 1) throw Failure{"failed", "no random bytes for a key handle"};
    return velotide::encoding::hex_encode(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

std::string blob(const std::string& handle) { return kBlobPrefix + handle; }

// Accepts exactly what blob makes: the 15 characters of the prefix and 32 hex digits, 47 in all.
// Other lengths, another prefix or upper-case digits give nullopt. A change to kBlobPrefix or
// kHandleBytes makes blobs saved earlier unreadable.
std::optional<std::string> read_blob(const std::string& text) {
    const std::string prefix = kBlobPrefix;
    if (text.size() != prefix.size() + 2 * kHandleBytes || text.compare(0, prefix.size(), prefix) != 0)
        return std::nullopt;
    std::string handle = text.substr(prefix.size());
    if (handle.find_first_not_of("0123456789abcdef") != std::string::npos) return std::nullopt;
    return handle;
}

namespace {

// The page words this failure itself: a service's own error text means
// nothing to the person who sees it.
constexpr const char* kNoCollection = "desktop.ui.touchid.keyring";

// The object path of the service's default collection. A service started
// without one (gnome-keyring started by the bus before any login, say) is
// asked to make it; the service then asks for the new keyring's password
// itself.
std::string default_collection(Service& s, const Deadline& deadline) {
    GError* err = nullptr;
    SecretCollection* found = secret_collection_for_alias_sync(s.service, SECRET_COLLECTION_DEFAULT,
                                                               SECRET_COLLECTION_NONE, deadline.get(), &err);
    // No collection and no error means the alias is unset, and only then is one created. A failed
    // lookup does not lead to a creation. The new collection takes the default alias, so the next
    // lookup finds it.
    if (!found && !err)
        found = secret_collection_create_sync(s.service, "Login", SECRET_COLLECTION_DEFAULT,
                                              SECRET_COLLECTION_CREATE_NONE, deadline.get(), &err);
    g_clear_error(&err);
    if (!found) throw Failure{"unavailable", kNoCollection};
    // The path belongs to the proxy, so it is copied into the string before the last reference
    // goes.
    std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(found));
    g_object_unref(found);
    return path;
}

}  // namespace

void store(const std::string& handle, const std::string& record, const std::string& private_der) {
    // One limit spans connecting, a possible password prompt and the write: if the person takes
    // 100 of the 120 seconds over the prompt, 20 remain for the rest.
    Deadline deadline(kServiceLimit);
    Service s;
    open_service(s, deadline, "storing the key");
    std::string collection = default_collection(s, deadline);
    // The value holds its own copy of the key, with an explicit length because DER may contain
    // zero bytes. It is released on both paths, before the result is checked.
    SecretValue* value =
        secret_value_new(private_der.data(), static_cast<gssize>(private_der.size()), "application/octet-stream");
    GHashTable* attrs = attributes({{"handle", handle}, {"record", record}});
    GError* err = nullptr;
    gboolean ok = secret_service_store_sync(s.service, schema(), attrs, collection.c_str(), "Velotide device key",
                                            value, deadline.get(), &err);
    g_hash_table_unref(attrs);
    secret_value_unref(value);
    if (!ok) {
        g_clear_error(&err);
        throw Failure{"failed", kNoCollection};
    }
}

// Finds the item by handle, unlocks it if needed, then fetches its secret in a separate call,
// since the search flags ask for neither. The returned string is an ordinary copy of the private
// key, and wiping it is up to the caller, as devicekey::open does.
std::string load(const std::string& handle) {
    Deadline deadline(kServiceLimit);
    Service s;
    open_service(s, deadline, "reading the key");
    Items items;
    search(s, attributes({{"handle", handle}}), SECRET_SEARCH_ALL, items, deadline, "reading the key");
    if (!items.list)
        throw Failure{"invalid_key", "The device key cannot be used on this computer: the keyring holds no such key"};
    // The first match is enough: handles are 16 random bytes, so two items with the same one are
    // not expected.
    auto* item = SECRET_ITEM(items.list->data);
    GError* err = nullptr;
    if (secret_item_get_locked(item)) {
        // The keyring's own prompt may ask for its password here.
        GList one{item, nullptr, nullptr};
        GList* unlocked = nullptr;
        secret_service_unlock_sync(s.service, &one, deadline.get(), &unlocked, &err);
        // Success is judged by the list of unlocked items and not by the error, since a dismissed
        // prompt gives an empty list without an error.
        bool opened = unlocked != nullptr;
        g_list_free_full(unlocked, g_object_unref);
        std::string text = err ? error_text(err, deadline) : "the unlock prompt was dismissed";
        g_clear_error(&err);
        if (!opened) throw Failure{"failed", "the keyring is locked: " + text};
    }
    if (!secret_item_load_secret_sync(item, deadline.get(), &err)) {
        std::string text = error_text(err, deadline);
        g_clear_error(&err);
        throw Failure{"failed", "reading the key from the keyring: " + text};
    }
    SecretValue* value = secret_item_get_secret(item);
    if (!value) throw Failure{"failed", "reading the key from the keyring: no secret came back"};
    gsize len = 0;
    const gchar* bytes = secret_value_get(value, &len);
    // Built with the length, not as a C string, so zero bytes inside the DER do not cut it short.
    std::string der(bytes, len);
    secret_value_unref(value);
    return der;
}

// Searches by record and deletes one item at a time. An empty `keep` spares nothing. With three
// items, one of them kept and one failing to delete, the answer is 1.
int prune(const std::string& record, const std::optional<std::string>& keep) {
    Deadline deadline(std::chrono::seconds(10));
    Service s;
    open_service(s, deadline, "removing unused keys");
    Items items;
    search(s, attributes({{"record", record}}), SECRET_SEARCH_ALL, items, deadline, "removing unused keys");
    int removed = 0;
    for (GList* l = items.list; l; l = l->next) {
        auto* item = SECRET_ITEM(l->data);
        GHashTable* attrs = secret_item_get_attributes(item);
        const char* handle = attrs ? static_cast<const char*>(g_hash_table_lookup(attrs, "handle")) : nullptr;
        // The handle points into the attribute table, so it is compared before the table is
        // released. An item without a handle never counts as kept.
        bool kept = keep && handle && *keep == handle;
        if (attrs) g_hash_table_unref(attrs);
        if (kept) continue;
        // A failed deletion is passed over and not counted. Once the limit has passed, the
        // remaining calls fail as cancelled and the loop runs out.
        if (secret_item_delete_sync(item, deadline.get(), nullptr)) ++removed;
    }
    return removed;
}

}  // namespace devicekey::keyring
