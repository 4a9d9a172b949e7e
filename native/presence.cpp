/*
 * Decides whether the device's owner is present, by a fingerprint read through fprintd over D-Bus
 * or a password checked through PAM. One prompt is one Session: authenticate starts the reader,
 * has the main thread show a glyph or dialog, and iterates a private main context until
 * Session::finish is called. Reader signals, password attempts and the timeout arrive on that
 * context, while GTK widgets are touched on the main thread. The first finish sets the outcome,
 * and a failure leaves authenticate as a thrown Failure. The count of unmatched fingers and the
 * lockout outlive the Session.
 */
#include "presence.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>

#include <gtk/gtk.h>
#include <pwd.h>
#include <security/pam_appl.h>
#include <unistd.h>

#include "build_settings.h"
#include "deadline.h"
#include "ops.h"
#include "sealing.h"

namespace devicekey {

// Answers a private connection that the caller closes and unrefs, or null on failure. `limit`
// bounds the connecting, through the deadline's cancellable, not the address lookup before it.
GDBusConnection* connect_bus(GBusType type, std::chrono::milliseconds limit) {
    // With neither the variable nor a bus socket, GLib's address lookup could try to launch a
    // session bus of its own.
    if (type == G_BUS_TYPE_SESSION && !std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime || !g_file_test((std::string(runtime) + "/bus").c_str(), G_FILE_TEST_EXISTS)) return nullptr;
    }
    GError* err = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &err);
    if (!address) {
        g_clear_error(&err);
        return nullptr;
    }
    Deadline deadline(limit);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, deadline.get(), &err);
    g_free(address);
    g_clear_error(&err);
    // With exit-on-close set, a lost bus would end the whole process instead of this connection.
    if (bus) g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

namespace presence {

namespace {

constexpr const char* kFprint = "net.reactivated.Fprint";
constexpr const char* kDeviceIface = "net.reactivated.Fprint.Device";
constexpr const char* kPamService = "velotide";
constexpr auto kConnectLimit = std::chrono::milliseconds(1000);
constexpr int kCallMs = 3000;
constexpr int kMaxNoMatch = 5;
constexpr int kMaxPasswordTries = 3;
constexpr int kGlyphSize = 64;

const Failure kCancelled{"cancelled", "The prompt was cancelled."};
const Failure kLockout{"lockout", "Biometry is locked out: too many fingers did not match."};

std::chrono::milliseconds prompt_limit() {
    if constexpr (velotide::settings::kTestBuild) {
        if (const char* ms = std::getenv("VELOTIDE_TEST_PROMPT_LIMIT_MS"))
            return std::chrono::milliseconds(std::atol(ms));
    }
    // Nobody waits this long at a prompt; a forgotten one must not hold
    // the vault's unlock open.
    return std::chrono::minutes(2);
}

// Unmatched fingers in a row, and the lockout they lead to; only a
// password that checks ends it.
std::mutex lockout_mu;
// Kept for the process, not per prompt: three misses in one prompt and two in the next reach
// kMaxNoMatch.
int no_match_streak = 0;
bool locked_out = false;

bool is_locked_out() {
    std::lock_guard lock(lockout_mu);
    return locked_out;
}

// The account comes from the real uid, and the same name goes to fprintd and PAM, so both check
// the same user.
std::string user_name() {
    if (struct passwd* pw = getpwuid(getuid())) return pw->pw_name;
    return g_get_user_name();
}

// `dest` is fprintd's name, or during a prompt the unique name that owned it
// when the prompt began.
GVariant* call(GDBusConnection* bus, const char* dest, const char* path, const char* iface, const char* method,
               GVariant* args, const char* reply, GError** err, int timeout_ms = kCallMs) {
    // A service that is not running is not started; the call fails instead. A reply of another
    // type than `reply` fails too, so callers unpack without a check of their own. The caller
    // unrefs the result.
    return g_dbus_connection_call_sync(bus, dest, path, iface, method, args, reply ? G_VARIANT_TYPE(reply) : nullptr,
                                       G_DBUS_CALL_FLAGS_NO_AUTO_START, timeout_ms, nullptr, err);
}

std::optional<std::string> name_owner(GDBusConnection* bus, const char* name) {
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "GetNameOwner", g_variant_new("(s)", name),
                                              G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, kCallMs, nullptr, nullptr);
    if (!r) return std::nullopt;
    const char* owner = nullptr;
    g_variant_get(r, "(&s)", &owner);
    // `owner` points into `r`, so it is copied before the unref.
    std::string out = owner;
    g_variant_unref(r);
    return out;
}

std::optional<std::string> default_device(GDBusConnection* bus, const char* dest = kFprint, int timeout_ms = kCallMs) {
    GVariant* r = call(bus, dest, "/net/reactivated/Fprint/Manager", "net.reactivated.Fprint.Manager",
                       "GetDefaultDevice", nullptr, "(o)", nullptr, timeout_ms);
    if (!r) return std::nullopt;
    const char* path = nullptr;
    g_variant_get(r, "(&o)", &path);
    std::string out = path;
    g_variant_unref(r);
    return out;
}

bool has_fingers(GDBusConnection* bus, const std::string& device, const char* dest = kFprint,
                 int timeout_ms = kCallMs) {
    GVariant* r = call(bus, dest, device.c_str(), kDeviceIface, "ListEnrolledFingers",
                       g_variant_new("(s)", user_name().c_str()), "(as)", nullptr, timeout_ms);
    if (!r) return false;
    GVariant* list = g_variant_get_child_value(r, 0);
    bool any = g_variant_n_children(list) > 0;
    g_variant_unref(list);
    g_variant_unref(r);
    return any;
}

// The limit holds for each step, not for the sum: with 280 ms, connecting and the two calls may
// take about 840 ms together. Any failure on the way counts as no fingers.
bool fingers_enrolled(std::chrono::milliseconds limit) {
    GDBusConnection* bus = connect_bus(G_BUS_TYPE_SYSTEM, limit);
    if (!bus) return false;
    bool enrolled = false;
    // Each step within the limit: the status question must not wait long.
    const int ms = static_cast<int>(limit.count());
    if (auto device = default_device(bus, kFprint, ms)) enrolled = has_fingers(bus, *device, kFprint, ms);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return enrolled;
}

bool pam_service_installed() {
    // pam_wrapper (tests) reads its services from a folder of its own.
    const char* wrapped = std::getenv("PAM_WRAPPER");
    const char* dir = std::getenv("PAM_WRAPPER_SERVICE_DIR");
    // With the wrapper on, its folder decides alone; a service file missing there is not looked
    // for in the system folders.
    if (wrapped && std::strcmp(wrapped, "1") == 0 && dir)
        return g_file_test((std::string(dir) + "/" + kPamService).c_str(), G_FILE_TEST_EXISTS);
    for (const char* folder : {"/etc/pam.d/", "/usr/lib/pam.d/"})
        if (g_file_test((std::string(folder) + kPamService).c_str(), G_FILE_TEST_EXISTS)) return true;
    return false;
}

// ---- the glyph ----

GtkWidget* glyph_view = nullptr;  // main thread only

// Main thread: until when the glyphs show that a finger did not match.
gint64 miss_until = 0;

gboolean draw_glyph(GtkWidget* widget, cairo_t* cr, gpointer) {
    double w = gtk_widget_get_allocated_width(widget), h = gtk_widget_get_allocated_height(widget);
    double size = std::min(w, h), cx = w / 2, cy = h / 2;
    if (g_get_monotonic_time() < miss_until) cairo_set_source_rgb(cr, 0.55, 0.55, 0.58);
    else cairo_set_source_rgb(cr, 1.0, 0.23, 0.37);
    cairo_set_line_width(cr, std::max(1.5, size / 24));
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    // Ridges: arcs around the centre, each open at a different side.
    for (int i = 1; i <= 5; ++i) {
        // In a 64 pixel glyph the radii grow by 5.44 up to 27.2. With the centre lowered by 2.56
        // the outer ring reaches down to about 61.8, so its line still fits.
        double r = size * 0.085 * i;
        double gap = 0.5 + 0.15 * (i % 3);
        // The opening is centred on 1.1 pi for odd rings and 0.9 pi for even ones, and is twice
        // `gap` wide: ring 1 has a gap of 0.65 and leaves 1.3 radians open.
        double start = M_PI * (0.9 + 0.2 * (i % 2)) + gap;
        cairo_new_sub_path(cr);
        cairo_arc(cr, cx, cy + size * 0.04, r, start, start + 2 * M_PI - 2 * gap);
        cairo_stroke(cr);
    }
    return FALSE;
}

// Main thread only. Glyphs are found by widget name, which reaches the one in an owner dialog too;
// glyph_view does not point to that one.
void redraw_glyphs() {
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        // GTK takes a plain function pointer, so the recursive closure travels as user data. Its
        // address stays valid because gtk_container_forall returns only after the last child.
        std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
            if (g_strcmp0(gtk_widget_get_name(w), "velotide-touch-glyph") == 0) gtk_widget_queue_draw(w);
            if (GTK_IS_CONTAINER(w))
                gtk_container_forall(
                    GTK_CONTAINER(w),
                    [](GtkWidget* c, gpointer f) { (*static_cast<std::function<void(GtkWidget*)>*>(f))(c); }, &walk);
        };
        walk(GTK_WIDGET(l->data));
    }
    g_list_free(tops);
}

// A finger that did not match greys the glyph for a moment.
void show_miss() {
    // Called on the prompt's thread. g_idle_add uses the default main context, not the prompt's
    // private one, so this runs on the main thread, where miss_until and the widgets belong.
    g_idle_add(
        [](gpointer) -> gboolean {
            miss_until = g_get_monotonic_time() + 700 * G_TIME_SPAN_MILLISECOND;
            redraw_glyphs();
            // The redraw comes 50 ms after the grey ends, so it paints red again. After misses at
            // 0 and 400 ms, miss_until is 1100: the redraw at 750 still paints grey, and the one
            // at 1150 paints red.
            g_timeout_add(
                750,
                [](gpointer) -> gboolean {
                    redraw_glyphs();
                    return G_SOURCE_REMOVE;
                },
                nullptr);
            return G_SOURCE_REMOVE;
        },
        nullptr);
}

GtkWidget* new_glyph() {
    GtkWidget* area = gtk_drawing_area_new();
    // redraw_glyphs looks for this exact name.
    gtk_widget_set_name(area, "velotide-touch-glyph");
    gtk_widget_set_size_request(area, kGlyphSize, kGlyphSize);
    g_signal_connect(area, "draw", G_CALLBACK(draw_glyph), nullptr);
    return area;
}

// Centres the view on `rect` by margins from the top left. A 64 pixel view on a rect with x 100
// and width 200 gets a start margin of 200 - 32 = 168; a centre at 20 would give -12 and is held
// at 0.
void place(GtkWidget* view, const Rect& rect) {
    // Measured without the margins of the last placing, which count in.
    gtk_widget_set_margin_start(view, 0);
    gtk_widget_set_margin_top(view, 0);
    GtkRequisition natural{};
    gtk_widget_get_preferred_size(view, nullptr, &natural);
    double w = natural.width, h = natural.height;
    if (w < 1 || h < 1) w = rect.width, h = rect.height;
    // The overlay's origin is at the top left, like the page's.
    double cx = rect.x + rect.width / 2, cy = rect.y + rect.height / 2;
    // The margins act as coordinates only with start alignment; a filled or centred widget would
    // be laid out within the space they leave.
    gtk_widget_set_halign(view, GTK_ALIGN_START);
    gtk_widget_set_valign(view, GTK_ALIGN_START);
    gtk_widget_set_margin_start(view, static_cast<int>(std::lround(std::max(0.0, cx - w / 2))));
    gtk_widget_set_margin_top(view, static_cast<int>(std::lround(std::max(0.0, cy - h / 2))));
    gtk_widget_set_size_request(view, static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

// The window at `address`, only when it is one of ours: a number from a
// request is never used as a pointer before that.
GtkOverlay* overlay_of(uint64_t address) {
    GtkOverlay* found = nullptr;
    GList* tops = gtk_window_list_toplevels();
    for (GList* l = tops; l; l = l->next) {
        if (reinterpret_cast<uintptr_t>(l->data) != address) continue;
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        // With no match, or a child of another kind, the answer stays null and the prompt goes on
        // without a glyph.
        if (child && GTK_IS_OVERLAY(child)) found = GTK_OVERLAY(child);
    }
    g_list_free(tops);
    return found;
}

GtkWidget* show_glyph(uint64_t window, const Rect& rect) {
    GtkOverlay* overlay = overlay_of(window);
    if (!overlay) return nullptr;
    GtkWidget* view = new_glyph();
    gtk_overlay_add_overlay(overlay, view);
    // Clicks on the glyph go through to the page below it.
    gtk_overlay_set_overlay_pass_through(overlay, view, TRUE);
    // Shown first: a hidden widget has no size to centre.
    gtk_widget_show(view);
    place(view, rect);
    glyph_view = view;
    return view;
}

void remove_glyph(GtkWidget* view) {
    if (!view) return;
    if (GtkWidget* parent = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(parent), view);
    // A newer prompt may have put its own glyph here, which move_glyph must still find.
    if (view == glyph_view) glyph_view = nullptr;
}

// ---- one prompt ----

struct Session : std::enable_shared_from_this<Session> {
    Policy policy;
    GMainContext* ctx = nullptr;

    std::mutex mu;
    bool done = false;
    std::optional<Failure> failure;

    // fprintd, touched on the prompt's thread only
    GDBusConnection* bus = nullptr;
    std::string device;
    // The unique name that owned fprintd's name when the prompt began: the
    // only sender whose answers count.
    std::string owner;
    bool claimed = false, verifying = false, vanished = false;
    guint status_sub = 0, owner_sub = 0;

    // the owner dialog, touched on the main thread only
    GtkWidget* dialog = nullptr;
    GtkWidget* entry = nullptr;
    int tries = 0;  // the prompt's thread

    // May be called from any thread; no failure means the owner was verified. Only the first call
    // counts, so a timeout after a match changes nothing. The wakeup is needed because
    // authenticate blocks in its context, and one sent just before it blocks is not lost.
    void finish(std::optional<Failure> f) {
        {
            std::lock_guard lock(mu);
            if (done) return;
            done = true;
            failure = std::move(f);
        }
        g_main_context_wakeup(ctx);
    }
    bool finished() {
        std::lock_guard lock(mu);
        return done;
    }
};

// A call whose answer does not matter.
void device_call(Session& s, const char* method) {
    if (GVariant* r = call(s.bus, s.owner.c_str(), s.device.c_str(), kDeviceIface, method, nullptr, nullptr, nullptr))
        g_variant_unref(r);
}

// Undoes just the steps that the flags and ids record, so it fits a start that failed halfway. A
// second call finds no bus and returns; authenticate relies on that when the reader was already
// stopped during the dialog.
void stop_fingerprint(Session& s) {
    if (!s.bus) return;
    // Both subscriptions hold a plain pointer to the Session, so they must end before it does.
    if (s.status_sub) g_dbus_connection_signal_unsubscribe(s.bus, s.status_sub);
    if (s.owner_sub) g_dbus_connection_signal_unsubscribe(s.bus, s.owner_sub);
    s.status_sub = s.owner_sub = 0;
    if (!s.vanished) {
        // VerifyStop comes first, since it needs the claim that Release gives up.
        if (s.verifying) device_call(s, "VerifyStop");
        if (s.claimed) device_call(s, "Release");
    }
    s.verifying = s.claimed = false;
    g_dbus_connection_close_sync(s.bus, nullptr, nullptr);
    g_object_unref(s.bus);
    s.bus = nullptr;
}

// A finger that no longer counts: the glyph's prompt ends with it, the
// owner dialog goes on with the password.
void fingerprint_failed(Session& s, const Failure& f) {
    if (s.policy == Policy::Biometrics) {
        s.finish(f);
        return;
    }
    // This leaves s.bus null, so callers return right after and make no more device calls.
    stop_fingerprint(s);
}

bool verify_start(Session& s, GError** err) {
    GVariant* r = call(s.bus, s.owner.c_str(), s.device.c_str(), kDeviceIface, "VerifyStart",
                       g_variant_new("(s)", "any"), nullptr, err);
    if (!r) return false;
    g_variant_unref(r);
    // Set only after a good answer, so that stop_fingerprint does not stop a verification that
    // never began.
    s.verifying = true;
    return true;
}

void restart_verify(Session& s) {
    // fprintd wants a VerifyStop before the next VerifyStart, even when the last result said it
    // was done.
    device_call(s, "VerifyStop");
    s.verifying = false;
    GError* err = nullptr;
    if (!verify_start(s, &err)) {
        std::string text = err ? err->message : "VerifyStart failed";
        g_clear_error(&err);
        fingerprint_failed(s, Failure{"failed", "The fingerprint reader did not start again: " + text});
    }
}

// Runs on the prompt's thread, from the loop in authenticate.
void on_verify_status(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    auto& s = *static_cast<Session*>(data);
    // Any client of the bus may send this signal; only fprintd's count. The
    // subscription names the sender too, but some GLib versions do not hold
    // a subscriber to that.
    if (g_strcmp0(sender, s.owner.c_str()) != 0) return;
    // The type is checked before unpacking, because g_variant_get needs a format that matches the
    // value. Signals still queued after the prompt has ended are dropped.
    if (s.finished() || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sb)"))) return;
    const char* result = nullptr;
    gboolean done = FALSE;
    g_variant_get(params, "(&sb)", &result, &done);
    if (done) s.verifying = false;
    if (std::strcmp(result, "verify-match") == 0) {
        {
            std::lock_guard lock(lockout_mu);
            // Only misses in a row count: four misses and then a match start again from zero.
            no_match_streak = 0;
        }
        s.finish(std::nullopt);
        return;
    }
    if (std::strcmp(result, "verify-no-match") == 0) {
        bool lock_now = false;
        {
            std::lock_guard lock(lockout_mu);
            // The fifth miss in a row locks, as the count goes from 4 to 5 before it is compared.
            if (++no_match_streak >= kMaxNoMatch) locked_out = lock_now = true;
        }
        // Acted on after the mutex is released: stopping the reader makes bus calls that may take
        // seconds, and is_locked_out would wait for them.
        if (lock_now) {
            fingerprint_failed(s, kLockout);
            return;
        }
        show_miss();
        if (done) restart_verify(s);
        return;
    }
    if (std::strcmp(result, "verify-disconnected") == 0 || std::strcmp(result, "verify-unknown-error") == 0) {
        fingerprint_failed(s, Failure{"failed", std::string("The fingerprint reader failed: ") + result});
        return;
    }
    // Retry results (a short swipe, a finger off centre): keep listening.
    if (done) restart_verify(s);
}

void on_owner_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar*, GVariant* params,
                      gpointer data) {
    auto& s = *static_cast<Session*>(data);
    if (g_strcmp0(sender, "org.freedesktop.DBus") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sss)")))
        return;
    const char *name = nullptr, *old_owner = nullptr, *new_owner = nullptr;
    g_variant_get(params, "(&s&s&s)", &name, &old_owner, &new_owner);
    // The watch starts before the owner is asked for, so a queued signal may report the owner
    // already stored: if fprintd became ":1.42" in between, both say ":1.42" and nothing has
    // changed. An empty new owner means that the name is free, and differs from the stored one.
    if (std::strcmp(name, kFprint) != 0 || s.owner == new_owner) return;
    // Gone, or another process took the name: either way the reader we
    // claimed no longer answers this prompt.
    s.vanished = true;
    fingerprint_failed(s, Failure{"failed", "The fingerprint service stopped."});
}

// Claims the reader and starts listening. Answers the failure that ends a
// fingers-only prompt, or nothing.
std::optional<Failure> start_fingerprint(Session& s) {
    // A failure at any step returns with the earlier steps still in place and recorded in `s`; the
    // caller must then call stop_fingerprint, as authenticate does.
    s.bus = connect_bus(G_BUS_TYPE_SYSTEM, kConnectLimit);
    if (!s.bus) return Failure{"failed", "The fingerprint service cannot be reached."};
    // Owner changes are watched before the owner is asked for, so that none
    // falls between; every call of the prompt then goes to that owner.
    s.owner_sub = g_dbus_connection_signal_subscribe(s.bus, "org.freedesktop.DBus", "org.freedesktop.DBus",
                                                     "NameOwnerChanged", "/org/freedesktop/DBus", kFprint,
                                                     G_DBUS_SIGNAL_FLAGS_NONE, on_owner_changed, &s, nullptr);
    auto owner = name_owner(s.bus, kFprint);
    if (!owner) return Failure{"failed", "The fingerprint service cannot be reached."};
    s.owner = *owner;
    auto device = default_device(s.bus, s.owner.c_str());
    if (!device) return Failure{"failed", "No fingerprint reader."};
    s.device = *device;
    if (!has_fingers(s.bus, s.device, s.owner.c_str())) return Failure{"failed", "No fingers are enrolled."};
    // Listen before starting, so that no answer falls between.
    s.status_sub =
        g_dbus_connection_signal_subscribe(s.bus, s.owner.c_str(), kDeviceIface, "VerifyStatus", s.device.c_str(),
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_verify_status, &s, nullptr);
    GError* err = nullptr;
    GVariant* r =
        call(s.bus, s.owner.c_str(), s.device.c_str(), kDeviceIface, "Claim", g_variant_new("(s)", ""), nullptr, &err);
    if (!r) {
        std::string text = err ? err->message : "Claim failed";
        g_clear_error(&err);
        return Failure{"failed", "The fingerprint reader is busy: " + text};
    }
    g_variant_unref(r);
    // Release is sent only for a claim that was granted, not when another client holds the reader.
    s.claimed = true;
    if (!verify_start(s, &err)) {
        std::string text = err ? err->message : "VerifyStart failed";
        g_clear_error(&err);
        return Failure{"failed", "The fingerprint reader did not start: " + text};
    }
    return std::nullopt;
}

// ---- the password ----

int converse(int n, const struct pam_message** msgs, struct pam_response** out, void* data) {
    auto* password = static_cast<const std::string*>(data);
    // PAM frees the array and each reply with free(), hence calloc and strdup. The zeroed entries
    // leave a null reply for every message that is not a hidden prompt.
    auto* replies = static_cast<pam_response*>(calloc(static_cast<size_t>(n), sizeof(pam_response)));
    if (!replies) return PAM_BUF_ERR;
    for (int i = 0; i < n; ++i) {
        // Only the password is ever answered.
        if (msgs[i]->msg_style == PAM_PROMPT_ECHO_OFF) replies[i].resp = strdup(password->c_str());
    }
    *out = replies;
    return PAM_SUCCESS;
}

// Carries one password from the dialog to the prompt's thread. The destructor wipes it whether the
// attempt ran, was skipped or was dropped with its context.
struct Attempt {
    std::weak_ptr<Session> session;
    std::string password;
    ~Attempt() { sealing::wipe(password); }
};

// A wrong password: the field turns red and empties, in no language of
// its own (the dialog's words come from the page and from GTK).
void show_error(const std::weak_ptr<Session>& weak) {
    struct Job {
        std::weak_ptr<Session> session;
    };
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* job = static_cast<Job*>(data);
            // close_dialog clears `dialog` on this same thread, so a pointer that is not null
            // still names a living dialog.
            if (auto s = job->session.lock(); s && s->dialog) {
                gtk_style_context_add_class(gtk_widget_get_style_context(s->entry), GTK_STYLE_CLASS_ERROR);
                gtk_entry_set_icon_from_icon_name(GTK_ENTRY(s->entry), GTK_ENTRY_ICON_SECONDARY,
                                                  "dialog-error-symbolic");
                gtk_entry_set_text(GTK_ENTRY(s->entry), "");
                // Undoes the lock that on_response put on the dialog. It comes before the focus,
                // which an insensitive entry cannot take.
                gtk_widget_set_sensitive(s->dialog, TRUE);
                gtk_widget_grab_focus(s->entry);
            }
            return G_SOURCE_REMOVE;
        },
        new Job{weak}, [](gpointer data) { delete static_cast<Job*>(data); });
}

// On the prompt's thread: PAM may take seconds after a wrong password.
gboolean run_attempt(gpointer data) {
    auto* attempt = static_cast<Attempt*>(data);
    auto s = attempt->session.lock();
    // An attempt can still be queued when a finger has already matched or the prompt was
    // cancelled; its password is then not checked.
    if (!s || s->finished()) return G_SOURCE_REMOVE;
    // While PAM works, this thread's context stands still: reader signals and the timeout wait,
    // and come after the result of this attempt.
    if (check_password(user_name(), attempt->password)) {
        std::lock_guard lock(lockout_mu);
        no_match_streak = 0;
        locked_out = false;
        // finish takes the Session's mutex while lockout_mu is held. Nothing here takes them in
        // the other order, and that must stay so to avoid a deadlock.
        s->finish(std::nullopt);
    } else if (++s->tries >= kMaxPasswordTries) {
        s->finish(Failure{"failed", "Incorrect password."});
    } else {
        show_error(s);
    }
    return G_SOURCE_REMOVE;
}

void on_response(GtkDialog*, gint response, gpointer data) {
    // Owned by the signal connection, which deletes it when the dialog is destroyed.
    auto& weak = *static_cast<std::weak_ptr<Session>*>(data);
    auto s = weak.lock();
    if (!s) return;
    // Cancel, Escape and closing the window all end up here.
    if (response != GTK_RESPONSE_OK) {
        s->finish(kCancelled);
        return;
    }
    auto* attempt = new Attempt{weak, gtk_entry_get_text(GTK_ENTRY(s->entry))};
    // The entry's buffer wipes what it held.
    gtk_entry_set_text(GTK_ENTRY(s->entry), "");
    // No second attempt can be sent while this one is checked; show_error opens the dialog again.
    gtk_widget_set_sensitive(s->dialog, FALSE);
    // The prompt's thread owns this context, so the attempt is queued there and the main loop does
    // not wait for PAM.
    g_main_context_invoke_full(s->ctx, G_PRIORITY_DEFAULT, run_attempt, attempt,
                               [](gpointer d) { delete static_cast<Attempt*>(d); });
}

void open_dialog(const std::shared_ptr<Session>& s, const std::string& reason, bool finger) {
    const char* app = g_get_application_name();
    GtkWidget* dialog =
        gtk_dialog_new_with_buttons(app ? app : "", nullptr, GTK_DIALOG_MODAL, g_dgettext("gtk30", "_Cancel"),
                                    GTK_RESPONSE_CANCEL, g_dgettext("gtk30", "_OK"), GTK_RESPONSE_OK, nullptr);
    gtk_widget_set_name(dialog, "velotide-owner-dialog");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    GtkWidget* box = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
    gtk_container_set_border_width(GTK_CONTAINER(box), 16);
    gtk_box_set_spacing(GTK_BOX(box), 10);
    gtk_widget_set_size_request(box, 320, -1);
    if (finger) gtk_box_pack_start(GTK_BOX(box), new_glyph(), FALSE, FALSE, 0);
    // Who asks, then what for: the reason is a phrase ("unlock your codes").
    GtkWidget* title = gtk_label_new(nullptr);
    // Escaped, so that a "<" or "&" in the application's name is shown as text.
    gchar* markup = g_markup_printf_escaped("<b>%s</b>", app ? app : "");
    gtk_label_set_markup(GTK_LABEL(title), markup);
    g_free(markup);
    gtk_box_pack_start(GTK_BOX(box), title, FALSE, FALSE, 0);
    std::string sentence = reason;
    if (!sentence.empty()) {
        gunichar first = g_utf8_get_char_validated(sentence.c_str(), -1);
        // The two values stand for invalid and for incomplete UTF-8; such a reason is shown
        // unchanged. Otherwise "unlock your codes" becomes "Unlock your codes".
        if (first != static_cast<gunichar>(-1) && first != static_cast<gunichar>(-2)) {
            // g_unichar_to_utf8 writes at most six bytes and no terminator, so the zeroed buffer
            // supplies it.
            char upper[8] = {};
            g_unichar_to_utf8(g_unichar_totitle(first), upper);
            sentence = upper + std::string(g_utf8_next_char(sentence.c_str()));
        }
    }
    GtkWidget* label = gtk_label_new(sentence.c_str());
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 40);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    GtkWidget* entry = gtk_entry_new();
    gtk_widget_set_name(entry, "velotide-owner-password");
    gtk_entry_set_visibility(GTK_ENTRY(entry), FALSE);
    gtk_entry_set_input_purpose(GTK_ENTRY(entry), GTK_INPUT_PURPOSE_PASSWORD);
    // Enter then gives the default response, OK, and takes the same path as the button.
    gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);
    GtkWidget* prompt = gtk_label_new_with_mnemonic(g_dgettext("gtk30", "_Password"));
    gtk_label_set_mnemonic_widget(GTK_LABEL(prompt), entry);
    gtk_label_set_xalign(GTK_LABEL(prompt), 0);
    gtk_box_pack_start(GTK_BOX(box), prompt, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(box), entry, FALSE, FALSE, 0);
    auto* weak = new std::weak_ptr<Session>(s);
    g_signal_connect_data(
        dialog, "response", G_CALLBACK(on_response), weak,
        [](gpointer d, GClosure*) { delete static_cast<std::weak_ptr<Session>*>(d); }, GConnectFlags(0));
    s->dialog = dialog;
    s->entry = entry;
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_widget_grab_focus(entry);
}

void close_dialog(Session& s) {
    if (!s.dialog) return;
    gtk_entry_set_text(GTK_ENTRY(s.entry), "");
    gtk_widget_destroy(s.dialog);
    s.dialog = s.entry = nullptr;
}

}  // namespace

// Blocks for as long as PAM takes. A PAM session that cannot start counts as a wrong password.
bool check_password(const std::string& user, const std::string& password) {
    // The const_cast only fits the field's void pointer; converse reads the string as const.
    pam_conv conv{converse, const_cast<std::string*>(&password)};
    pam_handle_t* handle = nullptr;
    if (pam_start(kPamService, user.c_str(), &conv, &handle) != PAM_SUCCESS) return false;
    // An account with an empty password is refused rather than let in.
    int rc = pam_authenticate(handle, PAM_SILENT | PAM_DISALLOW_NULL_AUTHTOK);
    pam_end(handle, rc);
    return rc == PAM_SUCCESS;
}

Offer offer() { return Offer{fingers_enrolled(std::chrono::milliseconds(280)), pam_service_installed()}; }

// During a lockout the bus is not asked at all, as authenticate would refuse a fingers-only prompt
// anyway.
bool embedded_possible() { return !is_locked_out() && fingers_enrolled(kConnectLimit); }

void move_glyph(const Rect& rect) {
    // Callable from any thread: a copy of the rect goes to the main loop, and is dropped there if
    // the glyph has gone by then.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            if (glyph_view && gtk_widget_get_parent(glyph_view)) place(glyph_view, *static_cast<Rect*>(data));
            return G_SOURCE_REMOVE;
        },
        new Rect(rect), [](gpointer d) { delete static_cast<Rect*>(d); });
}

// Returns once the owner is verified and throws a Failure otherwise. It blocks its thread, which
// must not be the main one: that loop has to keep running for the dialog and the glyph.
void authenticate(Policy policy, const std::string& reason, std::optional<uint64_t> window, std::optional<Rect> rect) {
    if (policy == Policy::Biometrics && is_locked_out()) throw kLockout;
    auto s = std::make_shared<Session>();
    s->policy = policy;
    s->ctx = g_main_context_new();
    // Must come before the reader starts, since its signal subscriptions bind to the context that
    // is thread-default then.
    g_main_context_push_thread_default(s->ctx);
    struct Context {
        GMainContext* ctx;
        ~Context() {
            g_main_context_pop_thread_default(ctx);
            g_main_context_unref(ctx);
        }
    } context_guard{s->ctx};

    std::weak_ptr<Session> weak = s;
    // Set before the reader starts, so a cancel during that slow step is kept in `done` and the
    // loop below ends at once.
    const uint64_t pending_id = set_pending([weak] {
        if (auto live = weak.lock()) live->finish(kCancelled);
    });
    // Declared after the context's guard and so destroyed before it: once clear_pending returns,
    // no cancel can wake a context that is gone.
    struct Pending {
        uint64_t id;
        ~Pending() { clear_pending(id); }
    } pending_guard{pending_id};

    GtkWidget* glyph = nullptr;
    bool has_display = false;
    on_main([&] { has_display = gdk_display_get_default() != nullptr; });

    if (policy == Policy::Biometrics) {
        if (auto failure = start_fingerprint(*s)) {
            stop_fingerprint(*s);
            throw *failure;
        }
        // Without a window, a rect or a display the finger is still read, only with no glyph.
        if (window && rect && has_display) on_main([&] { glyph = show_glyph(*window, *rect); });
    } else {
        // start_fingerprint answers a failure, so "not" means that the reader listens. Its reason
        // is dropped here, because the password can still do.
        bool finger = !is_locked_out() && !start_fingerprint(*s);
        if (!finger) stop_fingerprint(*s);
        bool password = has_display && pam_service_installed();
        // One way is enough: without a display the prompt can still wait for a finger alone.
        if (!finger && !password) {
            throw Failure{"unavailable", has_display ? "The password check is not installed (/etc/pam.d/velotide)."
                                                     : "No display to ask for the password on."};
        }
        if (password) on_main([&] { open_dialog(s, reason, finger); });
    }

    GSource* timer = g_timeout_source_new(static_cast<guint>(prompt_limit().count()));
    g_source_set_callback(
        timer,
        [](gpointer data) -> gboolean {
            static_cast<Session*>(data)->finish(Failure{"cancelled", "The prompt timed out."});
            return G_SOURCE_REMOVE;
        },
        s.get(), nullptr);
    g_source_attach(timer, s->ctx);

    while (!s->finished()) g_main_context_iteration(s->ctx, TRUE);

    g_source_destroy(timer);
    g_source_unref(timer);
    stop_fingerprint(*s);
    on_main([&] {
        remove_glyph(glyph);
        close_dialog(*s);
    });
    // Answers of the dialog still queued here belong to a finished prompt.
    while (g_main_context_iteration(s->ctx, FALSE)) {
    }
    // A late cancel may still call finish from another thread, so the result is read under the
    // lock.
    std::lock_guard lock(s->mu);
    if (s->failure) throw *s->failure;
}

}  // namespace presence
}  // namespace devicekey
