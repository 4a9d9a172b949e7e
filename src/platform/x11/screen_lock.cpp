/*
 * Turns lock and screen saver signals from three places into one callback. watch_screen_lock
 * stores the callback in a process-wide Watch, then sets up listeners on the system bus, the
 * session bus and the X display; their handlers run later from the main loop and end in report().
 * A D-Bus signal passes only when its sender is the recorded owner of the service's name, so
 * nothing from either bus counts until follow_owner has learned that owner.
 */
#include "platform/x11/screen_lock.h"

#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include <gdk/gdkx.h>
#include <gio/gio.h>
#include <X11/extensions/scrnsaver.h>

namespace velotide::x11 {

namespace {

struct Watch {
    std::function<void()> on_lock;
    // The session object of this process once known; until then a Lock of
    // any session counts, which errs on the side of locking.
    std::string session_path;
    // First event number of the X screen saver extension; -1 until watch_x11 finds the extension,
    // which keeps on_x_event from matching anything.
    int ss_event_base = -1;
    // Well-known name -> the unique name that owns it now. Any client of a
    // bus may send a signal that looks like a service's; only the owner's
    // count.
    std::map<std::string, std::string> owners;
};

// Created by the first watch_screen_lock call and kept from then on, because the bus and X
// handlers read it whenever an event arrives.
Watch* watch = nullptr;

constexpr const char* kLogind = "org.freedesktop.login1";

// Kept up to date for the life of the process.
void follow_owner(GDBusConnection* bus, const char* name) {
    // GLib also calls the first handler for an owner that is already there, so a service started
    // before us is recorded too. A restarted service gets a new unique name, which replaces the
    // old one.
    g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar* n, const gchar* owner, gpointer) {
            if (watch) watch->owners[n] = owner;
        },
        [](GDBusConnection*, const gchar* n, gpointer) {
            if (watch) watch->owners.erase(n);
        },
        nullptr, nullptr);
}

// Checked here rather than left to the subscription, which some GLib
// versions do not hold to a well-known sender.
bool sent_by_owner(const char* name, const gchar* sender) {
    if (!watch || !sender) return false;
    // The sender of a signal is a unique name: with owners[name] at ":1.5", a signal from ":1.9"
    // is refused, and so is one for a name without an owner.
    auto it = watch->owners.find(name);
    return it != watch->owners.end() && it->second == sender;
}

void report() {
    if (watch && watch->on_lock) watch->on_lock();
}

// Serves both logind subscriptions. A Lock signal reports at once; a PropertiesChanged signal
// reports only when it carries LockedHint as true, so unlocking passes silently.
void on_logind_signal(GDBusConnection*, const gchar* sender, const gchar* path, const gchar* iface, const gchar* member,
                      GVariant* params, gpointer) {
    if (!watch || !sent_by_owner(kLogind, sender)) return;
    // The subscriptions name no object path, so signals of other sessions arrive here too and are
    // dropped once our own path is known.
    if (!watch->session_path.empty() && watch->session_path != path) return;
    if (g_strcmp0(iface, "org.freedesktop.login1.Session") == 0 && g_strcmp0(member, "Lock") == 0) {
        report();
        return;
    }
    // The type is checked first because g_variant_get below requires a value that matches its
    // format string.
    if (g_strcmp0(member, "PropertiesChanged") != 0 || !g_variant_is_of_type(params, G_VARIANT_TYPE("(sa{sv}as)")))
        return;
    const gchar* changed_iface = nullptr;
    GVariant* changed = nullptr;
    // The "&s" text is borrowed from params and must not be freed; "@a{sv}" hands over a
    // reference, which is released at the end. The list of invalidated properties is skipped.
    g_variant_get(params, "(&s@a{sv}@as)", &changed_iface, &changed, nullptr);
    if (g_strcmp0(changed_iface, "org.freedesktop.login1.Session") == 0) {
        gboolean locked = FALSE;
        if (g_variant_lookup(changed, "LockedHint", "b", &locked) && locked) report();
    }
    g_variant_unref(changed);
}

void on_session_found(GObject* source, GAsyncResult* res, gpointer) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &error);
    // On an error or a timeout session_path stays empty, and the Lock of any session goes on
    // counting.
    if (!reply) {
        g_clear_error(&error);
        return;
    }
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    // The path points into the reply, so it is copied into the string before the reply is
    // released.
    if (watch && path) watch->session_path = path;
    g_variant_unref(reply);
}

bool watch_logind() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // The owner is followed before the signals are subscribed to, since on_logind_signal drops
    // what it cannot match to an owner.
    follow_owner(bus, kLogind);
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.login1.Session", "Lock", nullptr,
                                       nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_logind_signal, nullptr, nullptr);
    // The last name is a match on the first argument: only property changes of the session
    // interface are delivered, not those of logind's other interfaces.
    g_dbus_connection_signal_subscribe(bus, "org.freedesktop.login1", "org.freedesktop.DBus.Properties",
                                       "PropertiesChanged", nullptr, "org.freedesktop.login1.Session",
                                       G_DBUS_SIGNAL_FLAGS_NONE, on_logind_signal, nullptr, nullptr);
    // Our own session, looked up without waiting; a short limit keeps a
    // hung logind from leaving the call open.
    const char* id = std::getenv("XDG_SESSION_ID");
    // The session id from the environment is preferred; without one, logind is asked which session
    // this process belongs to. Both answers are an object path and go to on_session_found.
    if (id && *id)
        g_dbus_connection_call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "GetSession", g_variant_new("(s)", id),
                               G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_session_found,
                               nullptr);
    else
        g_dbus_connection_call(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "GetSessionByPID",
                               g_variant_new("(u)", static_cast<guint32>(getpid())), G_VARIANT_TYPE("(o)"),
                               G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, on_session_found, nullptr);
    return true;  // the connection is kept for the life of the process
}

void on_active_changed(GDBusConnection*, const gchar* sender, const gchar*, const gchar* iface, const gchar*,
                       GVariant* params, gpointer) {
    // Each service's interface is named as its bus name.
    if (!sent_by_owner(iface, sender) || !g_variant_is_of_type(params, G_VARIANT_TYPE("(b)"))) return;
    gboolean active = FALSE;
    g_variant_get(params, "(b)", &active);
    // ActiveChanged also comes with false when the saver ends; that is no lock.
    if (active) report();
}

bool watch_screensaver() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    // Either service may be missing or start later: the name watch and the subscription work
    // without a running owner.
    for (const char* iface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
        follow_owner(bus, iface);
        g_dbus_connection_signal_subscribe(bus, iface, iface, "ActiveChanged", nullptr, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed, nullptr, nullptr);
    }
    return true;
}

GdkFilterReturn on_x_event(GdkXEvent* xevent, GdkEvent*, gpointer) {
    auto* ev = static_cast<XEvent*>(xevent);
    // Extension events are numbered from a base the server picks, so the type is compared with the
    // base plus the event's offset.
    if (watch && watch->ss_event_base >= 0 && ev->type == watch->ss_event_base + ScreenSaverNotify) {
        auto* ss = reinterpret_cast<XScreenSaverNotifyEvent*>(ev);
        if (ss->state == ScreenSaverOn) report();
    }
    // The event is only observed here; GDK and other filters still get it.
    return GDK_FILTER_CONTINUE;
}

bool watch_x11() {
    GdkDisplay* display = gdk_display_get_default();
    if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
    Display* dpy = gdk_x11_display_get_xdisplay(display);
    int event_base = 0, error_base = 0;
    if (!XScreenSaverQueryExtension(dpy, &event_base, &error_base)) return false;
    watch->ss_event_base = event_base;
    XScreenSaverSelectInput(dpy, DefaultRootWindow(dpy), ScreenSaverNotifyMask);
    // A null window makes the filter see the events of all windows.
    gdk_window_add_filter(nullptr, on_x_event, nullptr);
    return true;
}

}  // namespace

// The callback is in place before any source is started. A true source means that its bus or
// extension was reached, not that a service is running there: watch_logind and watch_screensaver
// succeed with no owner on the bus.
ScreenLockSources watch_screen_lock(std::function<void()> on_lock) {
    if (!watch) watch = new Watch();
    watch->on_lock = std::move(on_lock);
    ScreenLockSources sources;
    sources.logind = watch_logind();
    sources.screensaver = watch_screensaver();
    sources.x11 = watch_x11();
    return sources;
}

}  // namespace velotide::x11
