/*
 * Speaks to the desktop portals over D-Bus to bind global shortcuts, type text and take
 * screenshots, all with asynchronous GLib calls. portal_request is the base: it sends a method
 * call, listens for the Response signal of its request object and hands one PortalAnswer to a
 * callback. Longer exchanges are chains in which each callback starts the next request. Errors
 * travel as strings, where an empty one means success. Callbacks come through the GLib main
 * context that was the thread's default at the time of the call, so that loop has to run.
 */
#include "platform/wayland/portal.h"

#include <atomic>

#include <xkbcommon/xkbcommon.h>

namespace velotide::wayland {

namespace {

constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
constexpr char kShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";
constexpr char kRemoteDesktopInterface[] = "org.freedesktop.portal.RemoteDesktop";
constexpr char kScreenshotInterface[] = "org.freedesktop.portal.Screenshot";
// A bit in the device mask: asked for in "types" and looked for in the "devices" that Start
// grants.
constexpr uint32_t kKeyboardDevice = 1;
// Asks the portal to keep the grant beyond this session; the restore_token from Start is what a
// later start() presents to get it back.
constexpr uint32_t kPersistUntilRevoked = 2;

// Tokens are unique within this process's connection, which names the
// request objects.
std::string new_token(const char* kind) {
    // One counter serves all kinds, so the first two tokens may be velotide_session1 and
    // velotide_request2.
    static std::atomic<unsigned> counter{0};
    return std::string("velotide_") + kind + std::to_string(++counter);
}

// "/org/freedesktop/portal/desktop/<kind>/<sender>/<token>": the sender is
// the connection's unique name without its colon, dots made underscores.
std::string object_path(GDBusConnection* bus, const char* kind, const std::string& token) {
    // For the unique name ":1.42", kind "request" and token "velotide_request2" the path ends in
    // /request/1_42/velotide_request2. It has to match the path the portal derives by the same
    // rule, or an answer that comes before the reply is not heard.
    std::string sender = g_dbus_connection_get_unique_name(bus) ? g_dbus_connection_get_unique_name(bus) : "";
    if (!sender.empty() && sender[0] == ':') sender.erase(0, 1);
    for (char& c : sender)
        if (c == '.') c = '_';
    return std::string(kPortalPath) + "/" + kind + "/" + sender + "/" + token;
}

// A missing dictionary, a missing key and a value of another type all give "", so callers cannot
// tell these apart from an empty string.
std::string lookup_string(GVariant* dict, const char* key) {
    if (!dict) return "";
    GVariant* v = g_variant_lookup_value(dict, key, nullptr);
    if (!v) return "";
    std::string out;
    // Some results name objects as strings ("s") and others as paths ("o").
    if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
        out = g_variant_get_string(v, nullptr);
    g_variant_unref(v);
    return out;
}

// One portal call in flight, allocated on the heap and freed by itself. The method reply and the
// Response signal may come in either order and both callbacks hold a raw pointer to it, so it
// lives until it is both `replied` and `answered`. It keeps its own reference to the bus for that
// time.
struct Request {
    GDBusConnection* bus;
    std::string bus_name;
    std::string path;
    guint subscription = 0;
    bool answered = false;
    bool replied = false;
    std::function<void(PortalAnswer)> done;

    // Listens on one path at a time: moving to the portal's own handle drops the earlier
    // subscription.
    void subscribe(const std::string& p) {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        path = p;
        subscription =
            g_dbus_connection_signal_subscribe(bus, bus_name.c_str(), kRequestInterface, "Response", path.c_str(),
                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &Request::on_response, this, nullptr);
    }
    // Calls `done` at most once. The subscription goes first, so a repeated Response does not
    // reach this object after it is deleted.
    void finish(PortalAnswer answer) {
        if (answered) return;
        answered = true;
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        subscription = 0;
        // Moved out so that what the callback captured is let go when this returns, even if the
        // method reply is still to come.
        auto cb = std::move(done);
        cb(std::move(answer));
    }
    // May delete the object, so a caller must not touch it afterwards; both callbacks make this
    // their last step.
    void release_if_done() {
        if (answered && replied) {
            g_object_unref(bus);
            delete this;
        }
    }
    static void on_response(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                            gpointer data) {
        auto* self = static_cast<Request*>(data);
        // g_variant_get below relies on exactly this type, so a signal of another shape is
        // ignored.
        if (self->answered || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
        PortalAnswer answer;
        // "@a{sv}" hands over a reference of its own, which PortalAnswer releases in its
        // destructor.
        g_variant_get(params, "(u@a{sv})", &answer.response, &answer.results);
        self->finish(std::move(answer));
        self->release_if_done();
    }
    static void on_reply(GObject* source, GAsyncResult* res, gpointer data) {
        auto* self = static_cast<Request*>(data);
        self->replied = true;
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
        // A failed call has no request object to answer it, so the error itself becomes the
        // answer. If a Response has already come, finish() ignores this one.
        if (!reply) {
            PortalAnswer answer;
            answer.error = err ? err->message : "no answer";
            g_clear_error(&err);
            self->finish(std::move(answer));
        } else {
            // Borrowed from `reply`, so it must be used before the unref; subscribe() takes a
            // copy.
            const char* handle = nullptr;
            g_variant_get(reply, "(&o)", &handle);
            // Portals older than the handle token answer on a path of their own.
            if (!self->answered && handle && self->path != handle) self->subscribe(handle);
            g_variant_unref(reply);
        }
        self->release_if_done();
    }
};

// A method without a request object; done(error) once it returned.
void plain_call(GDBusConnection* bus, const std::string& bus_name, const char* path, const char* interface,
                const char* method, GVariant* args, std::function<void(std::string)> done) {
    // GLib carries just a pointer through its C callback, so the function is moved to the heap and
    // deleted once it has been called.
    auto* holder = new std::function<void(std::string)>(std::move(done));
    g_dbus_connection_call(
        bus, bus_name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* cb = static_cast<std::function<void(std::string)>*>(data);
            GError* err = nullptr;
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
            std::string error;
            if (reply) g_variant_unref(reply);
            else error = err ? err->message : "no answer";
            g_clear_error(&err);
            (*cb)(error);
            delete cb;
        },
        holder);
}

// Sends Close without waiting for a reply, which lets destructors use it. An empty handle means no
// session was made, and NO_AUTO_START avoids starting the portal just to close something.
void close_session(GDBusConnection* bus, const std::string& bus_name, const std::string& session) {
    if (session.empty()) return;
    g_dbus_connection_call(bus, bus_name.c_str(), session.c_str(), kSessionInterface, "Close", nullptr, nullptr,
                           G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

// CreateSession of a session portal; done(error, session handle).
void create_session(GDBusConnection* bus, const std::string& bus_name, const char* interface,
                    std::function<void(std::string, std::string)> done) {
    // Two tokens are sent: this one names the session object that stays, the handle token names
    // the request object that answers this call.
    std::string session_token = new_token("session");
    portal_request(
        bus, bus_name, interface, "CreateSession",
        [&](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            g_variant_builder_add(&options, "{sv}", "session_handle_token",
                                  g_variant_new_string(session_token.c_str()));
            return g_variant_new("(a{sv})", &options);
        },
        [done = std::move(done)](PortalAnswer answer) {
            if (std::string f = answer.failure(); !f.empty()) return done(f, "");
            std::string session = lookup_string(answer.results, "session_handle");
            // A successful response without a handle is still an error, as later calls have to
            // name the session.
            if (session.empty()) return done("no session", "");
            done("", session);
        });
}

}  // namespace

PortalAnswer::PortalAnswer(PortalAnswer&& o) noexcept
    : error(std::move(o.error)), response(o.response), results(o.results) {
    // The reference moves along; without this both objects would release it.
    o.results = nullptr;
}

PortalAnswer::~PortalAnswer() {
    if (results) g_variant_unref(results);
}

// A call error takes precedence over the response code. Otherwise 0 gives "", 1 gives "cancelled"
// and anything else, such as 2, gives "refused".
std::string PortalAnswer::failure() const {
    if (!error.empty()) return error;
    if (response == 0) return "";
    return response == 1 ? "cancelled" : "refused";
}

// Reads the interface's "version" property. The callback gets nullopt when the call fails, for
// instance because the interface is missing, or when the value is not a uint32.
void portal_version(GDBusConnection* bus, const std::string& bus_name, const char* interface,
                    std::function<void(std::optional<uint32_t>)> done) {
    auto* holder = new std::function<void(std::optional<uint32_t>)>(std::move(done));
    g_dbus_connection_call(
        bus, bus_name.c_str(), kPortalPath, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", interface, "version"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
            auto* cb = static_cast<std::function<void(std::optional<uint32_t>)>*>(data);
            GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
            std::optional<uint32_t> version;
            if (reply) {
                GVariant* v = nullptr;
                // Unpacks the variant inside the tuple into a reference of its own, so both it and
                // the reply are released.
                g_variant_get(reply, "(v)", &v);
                if (g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) version = g_variant_get_uint32(v);
                g_variant_unref(v);
                g_variant_unref(reply);
            }
            (*cb)(version);
            delete cb;
        },
        holder);
}

// make_args runs before this returns, so it may capture the caller's locals by reference; `done`
// runs later and has to own what it uses. make_args must put the token it gets into the
// "handle_token" option, since the path listened on is built from it.
void portal_request(GDBusConnection* bus, const std::string& bus_name, const char* interface, const char* method,
                    const std::function<GVariant*(const std::string& token)>& make_args,
                    std::function<void(PortalAnswer)> done) {
    // The extra bus reference is given back in release_if_done().
    auto* request =
        new Request{static_cast<GDBusConnection*>(g_object_ref(bus)), bus_name, "", 0, false, false, std::move(done)};
    std::string token = new_token("request");
    // Listen before calling: the answer may come before the call's reply.
    request->subscribe(object_path(bus, "request", token));
    // The reply carries just the request's object path; the result itself comes with the Response
    // signal. Requiring "(o)" turns a reply of another shape into an error, so on_reply can unpack
    // it directly.
    g_dbus_connection_call(bus, bus_name.c_str(), kPortalPath, interface, method, make_args(token),
                           G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &Request::on_reply, request);
}

// alive_ holds a pointer to this object and the object keeps the shared_ptr. Callbacks take a
// weak_ptr to it, whose lock() fails once the object is gone.
GlobalShortcuts::GlobalShortcuts(GDBusConnection* bus, std::string bus_name)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))),
      bus_name_(std::move(bus_name)),
      alive_(std::make_shared<GlobalShortcuts*>(this)) {
    // Subscribed before any session exists; on_signal drops what arrives until session_ is set.
    activated_sub_ = g_dbus_connection_signal_subscribe(bus_, bus_name_.c_str(), kShortcutsInterface, "Activated",
                                                        kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                        &GlobalShortcuts::on_signal, this, nullptr);
}

GlobalShortcuts::~GlobalShortcuts() {
    // The subscription holds a raw `this`, so it has to end before the object does.
    g_dbus_connection_signal_unsubscribe(bus_, activated_sub_);
    close_session(bus_, bus_name_, session_);
    g_object_unref(bus_);
}

void GlobalShortcuts::on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
                                gpointer data) {
    auto* self = static_cast<GlobalShortcuts*>(data);
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
    const char* session = nullptr;
    const char* id = nullptr;
    guint64 timestamp = 0;
    // The two strings are borrowed from `params` and the options are skipped by the null pointer.
    g_variant_get(params, "(&o&st@a{sv})", &session, &id, &timestamp, nullptr);
    // The signal goes to every session's owner: only ours counts.
    if (self->session_.empty() || self->session_ != session || !self->activated_) return;
    self->activated_(id, timestamp);
}

// Replaces the earlier handler; with an empty one, activations are dropped.
void GlobalShortcuts::on_activated(std::function<void(const std::string&, uint64_t)> handler) {
    activated_ = std::move(handler);
}

// Makes the session once and keeps it for later binds. After a failure session_ stays empty, so
// the next call tries again.
void GlobalShortcuts::create_session(std::function<void(std::string)> done) {
    // An existing session is reported at once, so `done` may run before this returns.
    if (!session_.empty()) return done("");
    std::weak_ptr<GlobalShortcuts*> alive = alive_;
    ::velotide::wayland::create_session(bus_, bus_name_, kShortcutsInterface,
                                        [alive, done = std::move(done)](std::string error, std::string session) {
                                            auto self = alive.lock();
                                            // When the object is gone, `done` is not called at
                                            // all.
                                            if (!self) return;
                                            if (error.empty()) (*self)->session_ = session;
                                            done(error);
                                        });
}

// Ensures a session, then sends the whole list in one BindShortcuts request. `done` gets an error
// or the shortcuts the portal reports as bound, whose triggers may differ from the preferred ones.
void GlobalShortcuts::bind(std::vector<ShortcutSpec> shortcuts,
                           std::function<void(std::string, std::vector<BoundShortcut>)> done) {
    std::weak_ptr<GlobalShortcuts*> alive = alive_;
    create_session([alive, shortcuts = std::move(shortcuts), done = std::move(done)](std::string error) mutable {
        auto self = alive.lock();
        if (!self) return;
        if (!error.empty()) return done(error, {});
        GlobalShortcuts* me = *self;
        portal_request(
            me->bus_, me->bus_name_, kShortcutsInterface, "BindShortcuts",
            [&](const std::string& token) {
                GVariantBuilder list;
                g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
                for (const ShortcutSpec& s : shortcuts) {
                    GVariantBuilder props;
                    g_variant_builder_init(&props, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&props, "{sv}", "description", g_variant_new_string(s.description.c_str()));
                    // An empty trigger is left out of the options, so no preference is stated.
                    if (!s.preferred_trigger.empty())
                        g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                              g_variant_new_string(s.preferred_trigger.c_str()));
                    // Adding a builder through the format string also ends and clears it, so
                    // `props` needs no cleanup of its own.
                    g_variant_builder_add(&list, "(sa{sv})", s.id.c_str(), &props);
                }
                GVariantBuilder options;
                g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                return g_variant_new("(oa(sa{sv})sa{sv})", me->session_.c_str(), &list, "", &options);
            },
            [done = std::move(done)](PortalAnswer answer) {
                if (std::string f = answer.failure(); !f.empty()) return done(f, {});
                std::vector<BoundShortcut> bound;
                // Asking for the exact type gives null for a missing or differently shaped list;
                // `done` then gets no error and an empty vector.
                GVariant* list = answer.results
                                     ? g_variant_lookup_value(answer.results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                                     : nullptr;
                if (list) {
                    GVariantIter it;
                    g_variant_iter_init(&it, list);
                    const char* id = nullptr;
                    GVariant* props = nullptr;
                    // The id is borrowed from the list, but `props` is a new reference in each
                    // round and is released below.
                    while (g_variant_iter_next(&it, "(&s@a{sv})", &id, &props)) {
                        bound.push_back(
                            {id, lookup_string(props, "description"), lookup_string(props, "trigger_description")});
                        g_variant_unref(props);
                    }
                    g_variant_unref(list);
                }
                done("", std::move(bound));
            });
    });
}

// Sends nothing yet; the session is opened in start().
RemoteDesktopKeyboard::RemoteDesktopKeyboard(GDBusConnection* bus, std::string bus_name)
    : bus_(static_cast<GDBusConnection*>(g_object_ref(bus))),
      bus_name_(std::move(bus_name)),
      alive_(std::make_shared<RemoteDesktopKeyboard*>(this)) {}

RemoteDesktopKeyboard::~RemoteDesktopKeyboard() {
    close_session(bus_, bus_name_, session_);
    g_object_unref(bus_);
}

// Runs CreateSession, SelectDevices and Start in that order, each from the callback of the one
// before, as the later two name the session made first. `done` gets an error, or "" with the token
// that may restore this grant later. If the object is destroyed on the way, the chain stops
// without calling `done`.
void RemoteDesktopKeyboard::start(const std::string& restore_token,
                                  std::function<void(std::string, std::string)> done) {
    std::weak_ptr<RemoteDesktopKeyboard*> alive = alive_;
    create_session(
        bus_, bus_name_, kRemoteDesktopInterface,
        [alive, restore_token, done = std::move(done)](std::string error, std::string session) mutable {
            auto self = alive.lock();
            if (!self) return;
            RemoteDesktopKeyboard* me = *self;
            if (!error.empty()) return done(error, "");
            // Stored before the remaining steps, so the destructor closes the session even when
            // one of them fails.
            me->session_ = session;
            portal_request(
                me->bus_, me->bus_name_, kRemoteDesktopInterface, "SelectDevices",
                [&](const std::string& token) {
                    GVariantBuilder options;
                    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
                    g_variant_builder_add(&options, "{sv}", "types", g_variant_new_uint32(kKeyboardDevice));
                    g_variant_builder_add(&options, "{sv}", "persist_mode", g_variant_new_uint32(kPersistUntilRevoked));
                    // Without a token from an earlier grant the option is left out.
                    if (!restore_token.empty())
                        g_variant_builder_add(&options, "{sv}", "restore_token",
                                              g_variant_new_string(restore_token.c_str()));
                    return g_variant_new("(oa{sv})", me->session_.c_str(), &options);
                },
                [alive, done = std::move(done)](PortalAnswer selected) mutable {
                    auto self = alive.lock();
                    if (!self) return;
                    RemoteDesktopKeyboard* me = *self;
                    if (std::string f = selected.failure(); !f.empty()) return done(f, "");
                    portal_request(
                        me->bus_, me->bus_name_, kRemoteDesktopInterface, "Start",
                        [&](const std::string& token) {
                            GVariantBuilder options;
                            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
                            g_variant_builder_add(&options, "{sv}", "handle_token",
                                                  g_variant_new_string(token.c_str()));
                            return g_variant_new("(osa{sv})", me->session_.c_str(), "", &options);
                        },
                        [alive, done = std::move(done)](PortalAnswer started) {
                            auto self = alive.lock();
                            if (!self) return;
                            if (std::string f = started.failure(); !f.empty()) return done(f, "");
                            // Stays 0 when the answer names no devices, which then counts as not
                            // granted.
                            guint32 devices = 0;
                            if (started.results) g_variant_lookup(started.results, "devices", "u", &devices);
                            // The user may grant less than was asked. A mask of 3 contains the bit
                            // (3 & 1 = 1) and passes; a mask of 2 does not (2 & 1 = 0).
                            if (!(devices & kKeyboardDevice)) return done("keyboard not granted", "");
                            (*self)->started_ = true;
                            // Called after started_ is set, so `done` may call type_text()
                            // directly. The token is "" when the portal gave none.
                            done("", lookup_string(started.results, "restore_token"));
                        });
                });
        });
}

// Converts the whole text before sending anything, so a character without a keysym means that
// nothing is typed rather than half of it. Errors found here, and an empty text, call `done`
// before this returns.
void RemoteDesktopKeyboard::type_text(std::string_view utf8, std::function<void(std::string)> done) {
    if (!started_) return done("not started");
    // The loop below steps by lead bytes and depends on this check to stay inside the text. A zero
    // byte within the text fails it too.
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return done("text is not UTF-8");
    std::vector<xkb_keysym_t> keysyms;
    for (const char* p = utf8.data(); p < utf8.data() + utf8.size(); p = g_utf8_next_char(p)) {
        // Latin-1 letters keep their code, so U+00E9 gives 0xe9; a character without a named
        // keysym gets 0x1000000 added, so U+1F600 gives 0x101f600.
        xkb_keysym_t sym = xkb_utf32_to_keysym(g_utf8_get_char(p));
        if (sym == XKB_KEY_NoSymbol) return done("no key for a character");
        keysyms.push_back(sym);
    }
    // With no calls to send, no reply would ever bring the count to zero and `done` would not run.
    if (keysyms.empty()) return done("");
    // Calls on one connection arrive in the order sent; the last reply
    // tells that all were taken.
    struct Pending {
        size_t left;
        std::string error;
        std::function<void(std::string)> done;
    };
    // Two calls per character, press and release: "ab" starts the count at 4. The replies share
    // this object and not the keyboard, so `done` still runs if the keyboard is destroyed
    // meanwhile.
    auto pending = std::make_shared<Pending>(Pending{keysyms.size() * 2, "", std::move(done)});
    for (xkb_keysym_t sym : keysyms) {
        // 1 presses the key and 0 releases it; the order matters, as each key must be up before
        // the next goes down.
        for (uint32_t state : {1u, 0u}) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            plain_call(bus_, bus_name_, kPortalPath, kRemoteDesktopInterface, "NotifyKeyboardKeysym",
                       g_variant_new("(oa{sv}iu)", session_.c_str(), &options, static_cast<gint32>(sym), state),
                       [pending](std::string error) {
                           // Keeps the first error. The remaining events have been sent by then,
                           // so a failure does not stop the typing, and `done` waits for all
                           // replies.
                           if (pending->error.empty()) pending->error = error;
                           if (--pending->left == 0) pending->done(pending->error);
                       });
        }
    }
}

// Asks for a picture in a single request, with no session. `done` gets an error, or "" and the
// path of the file; nothing here deletes that file, so it is left to the caller.
void take_screenshot(GDBusConnection* bus, const std::string& bus_name,
                     std::function<void(std::string, std::string)> done) {
    portal_request(
        bus, bus_name, kScreenshotInterface, "Screenshot",
        [](const std::string& token) {
            GVariantBuilder options;
            g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
            g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
            // Asks the portal to take the picture without first offering its options to the user.
            g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
            g_variant_builder_add(&options, "{sv}", "modal", g_variant_new_boolean(FALSE));
            return g_variant_new("(sa{sv})", "", &options);
        },
        [done = std::move(done)](PortalAnswer answer) {
            if (std::string f = answer.failure(); !f.empty()) return done(f, "");
            std::string uri = lookup_string(answer.results, "uri");
            // Only a local file: the picture is read from the disk.
            gchar* path = uri.empty() ? nullptr : g_filename_from_uri(uri.c_str(), nullptr, nullptr);
            if (!path) return done("no picture file", "");
            std::string out = path;
            g_free(path);
            done("", out);
        });
}

}  // namespace velotide::wayland
