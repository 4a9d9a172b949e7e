/*
 * Finds out which window the user is working in, describes its application, and hands the focus
 * back to it. A filter on the root window follows _NET_ACTIVE_WINDOW and keeps the last window of
 * another process, so that frontmost() can still name it for a while when one of our own windows
 * is active. The functions on GDK's connection share that memory and belong to the main thread;
 * frontmost_pid, activate and pass_focus_by open a connection of their own. Windows can vanish at
 * any moment, so a process id is looked up again before a window is used.
 */
#include "platform/x11/target.h"

#include <unistd.h>
#include <chrono>
#include <cstdlib>

#include <cstring>
#include <vector>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XRes.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <gtk/gtk.h>

#include "build_settings.h"

namespace velotide::x11 {

namespace {

Display* gdk_xdisplay() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return gdk_x11_display_get_xdisplay(d);
}

// A connection of its own for calls off the main thread. GDK's error
// handler ignores errors of connections it did not open, so a window that
// vanished meanwhile costs nothing.
struct OwnDisplay {
    Display* dpy = XOpenDisplay(nullptr);
    ~OwnDisplay() {
        if (dpy) XCloseDisplay(dpy);
    }
};

// Reads a window property into out as raw bytes. False means that the property is missing or could
// not be read; the callers still check format and items, because a property of another type comes
// back with no items.
bool property(Display* dpy, Window w, const char* name, Atom type, std::vector<unsigned char>& out, int& format,
              unsigned long& items) {
    // The atom is only looked up, not created: a name the server has not seen cannot be set on any
    // window.
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return false;
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 * 4 = 262144 bytes are read and a longer
    // property is cut there.
    int rc = XGetWindowProperty(dpy, w, atom, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data);
    if (rc != Success || !data || actual == None) {
        if (data) XFree(data);
        return false;
    }
    // Xlib delivers 32-bit items as C longs, whatever their size: one window id takes 8 bytes
    // where long has 64 bits, while 12 items of format 8 take 12 bytes.
    size_t bytes = items * (format == 32 ? sizeof(long) : format / 8);
    out.assign(data, data + bytes);
    XFree(data);
    return true;
}

// The first item of a 32-bit property. The copy of a whole unsigned long fits the long-sized items
// that property() stores.
std::optional<unsigned long> cardinal(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (!property(dpy, w, name, type, data, format, items) || format != 32 || items < 1) return std::nullopt;
    unsigned long v;
    std::memcpy(&v, data.data(), sizeof v);
    return v;
}

std::string text(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (!property(dpy, w, name, type, data, format, items) || format != 8) return {};
    // Built from the full range, so zero bytes inside the text survive; wm_class_class needs them
    // as separators.
    return std::string(data.begin(), data.end());
}

std::optional<Window> active_window(Display* dpy) {
    auto active = cardinal(dpy, DefaultRootWindow(dpy), "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // A value of 0 means that no window is active.
    if (!active || *active == 0) return std::nullopt;
    return static_cast<Window>(*active);
}

// The X server's own knowledge of the client that made the window, for
// windows without _NET_WM_PID.
std::optional<pid_t> client_pid(Display* dpy, Window w) {
    int event = 0, error = 0;
    if (!XResQueryExtension(dpy, &event, &error)) return std::nullopt;
    XResClientIdSpec spec{w, XRES_CLIENT_ID_PID_MASK};
    long count = 0;
    XResClientIdValue* values = nullptr;
    if (XResQueryClientIds(dpy, 1, &spec, &count, &values) != Success) return std::nullopt;
    std::optional<pid_t> pid;
    for (long i = 0; i < count && !pid; ++i) {
        // The server may answer with several kinds of id for one client; the first usable process
        // id ends the loop.
        if (XResGetClientIdType(&values[i]) != XRES_CLIENT_ID_PID) continue;
        pid_t p = XResGetClientPid(&values[i]);
        if (p > 0) pid = p;
    }
    XResClientIdsDestroy(count, values);
    return pid;
}

// The window's own _NET_WM_PID comes first, and the server is asked only when that is absent. No
// value at all usually means that the window has gone or its client is not known by process.
std::optional<pid_t> window_pid(Display* dpy, Window w) {
    auto pid = cardinal(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    if (!pid) return client_pid(dpy, w);
    return static_cast<pid_t>(*pid);
}

// A window whose process is unknown does not count as ours.
bool is_ours(Display* dpy, Window w) {
    auto pid = window_pid(dpy, w);
    return pid && *pid == getpid();
}

// The last active window of another process, and since when one of ours has
// been active instead; main thread only.
Window g_last_foreign = 0;
std::optional<std::chrono::steady_clock::time_point> g_ours_since;

// A window left this long ago is no longer where the user means to type:
// a code would land in whatever it was (a chat, say). Past it, no target,
// so the code is copied.
std::chrono::milliseconds remembered_front_limit() {
    if constexpr (settings::kTestBuild) {
        if (const char* ms = std::getenv("VELOTIDE_TEST_FRONT_MEMORY_MS"))
            return std::chrono::milliseconds(std::atol(ms));
    }
    return std::chrono::seconds(30);
}

// Updates the remembered window. When nothing is active, both values stay as they are. The error
// trap covers a window that closes between the reads.
void note_active(Display* dpy) {
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    if (auto w = active_window(dpy)) {
        if (!is_ours(dpy, *w)) {
            g_last_foreign = *w;
            g_ours_since.reset();
        } else if (!g_ours_since) {
            // Set only on the first switch to one of our windows; moving between our own windows
            // does not restart the time.
            g_ours_since = std::chrono::steady_clock::now();
        }
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
}

GdkFilterReturn on_root_event(GdkXEvent* native, GdkEvent*, gpointer) {
    auto* xev = static_cast<XEvent*>(native);
    // The root window carries many other properties; only a change of the active window matters
    // here.
    if (xev->type != PropertyNotify) return GDK_FILTER_CONTINUE;
    Display* dpy = xev->xproperty.display;
    if (xev->xproperty.atom == XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False)) note_active(dpy);
    return GDK_FILTER_CONTINUE;
}

// For "foo\0Foo\0" the first zero is at 3, the rest from 4 is "Foo\0", and cutting at its zero
// leaves "Foo". Text without a zero byte gives an empty class.
std::string wm_class_class(const std::string& wm_class) {
    // WM_CLASS is "instance\0Class\0".
    auto nul = wm_class.find('\0');
    if (nul == std::string::npos) return {};
    std::string cls = wm_class.substr(nul + 1);
    if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    return cls;
}

std::string strip_desktop(std::string id) {
    // A name that is nothing but ".desktop" is left whole, so the result is not empty unless the
    // input was.
    if (id.size() > 8 && id.compare(id.size() - 8, 8, ".desktop") == 0) id.resize(id.size() - 8);
    return id;
}

// The desktop entry whose StartupWMClass names the window's class.
std::string desktop_id_for_class(const std::string& cls) {
    if (cls.empty()) return {};
    std::string found;
    GList* all = g_app_info_get_all();
    for (GList* l = all; l; l = l->next) {
        // The first match wins; the loop then only runs through the rest of the list.
        if (!found.empty() || !G_IS_DESKTOP_APP_INFO(l->data)) continue;
        const char* wm = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(l->data));
        const char* id = g_app_info_get_id(G_APP_INFO(l->data));
        if (wm && id && g_ascii_strcasecmp(wm, cls.c_str()) == 0) found = strip_desktop(id);
    }
    g_list_free_full(all, g_object_unref);
    return found;
}

std::string desktop_name(const std::string& app_id) {
    if (app_id.empty()) return {};
    GDesktopAppInfo* info = g_desktop_app_info_new((app_id + ".desktop").c_str());
    if (!info) return {};
    std::string name;
    if (const char* n = g_app_info_get_name(G_APP_INFO(info))) name = n;
    g_object_unref(info);
    return name;
}

// Gathers what is known of a window. Missing facts stay empty, and a missing process id becomes 0,
// so a description is returned in any case.
std::optional<Target> describe(Display* dpy, Window w) {
    auto pid = window_pid(dpy, w);
    Target t;
    t.pid = pid ? static_cast<int32_t>(*pid) : 0;
    t.window = w;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    t.title = text(dpy, w, "_NET_WM_NAME", utf8);
    // Older clients set only WM_NAME.
    if (t.title.empty()) t.title = text(dpy, w, "WM_NAME", XA_STRING);
    std::string cls = wm_class_class(text(dpy, w, "WM_CLASS", XA_STRING));
    std::string gtk_id = text(dpy, w, "_GTK_APPLICATION_ID", utf8);
    std::string desktop_id;
    // The ids the window states itself are tried first; searching every installed desktop entry by
    // class is the costly last step.
    if (gtk_id.empty()) {
        desktop_id = strip_desktop(text(dpy, w, "_KDE_NET_WM_DESKTOP_FILE", utf8));
        if (desktop_id.empty()) desktop_id = desktop_id_for_class(cls);
    }
    t.app_id = application_id(gtk_id, desktop_id, cls);
    t.name = desktop_name(t.app_id);
    // Without a desktop entry for the id, the class is shown as the name, in its original case.
    if (t.name.empty()) t.name = cls;
    return t;
}

}  // namespace

// The first id that is present wins: GTK's, then the desktop entry's, then the class in lower
// case, so two empty ids and "XTerm" give "xterm". Only ASCII letters are changed, which keeps the
// result independent of the locale.
std::string application_id(const std::string& gtk_id, const std::string& desktop_id, const std::string& wm_class) {
    if (!gtk_id.empty()) return gtk_id;
    if (!desktop_id.empty()) return desktop_id;
    std::string id = wm_class;
    for (auto& c : id) c = static_cast<char>(g_ascii_tolower(c));
    return id;
}

// Needed before frontmost() can look past our own windows, since without the filter no other
// window is remembered.
void watch_active_window() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return;
    GdkWindow* root = gdk_get_default_root_window();
    // Setting the events replaces the whole mask, so the present one is read and extended;
    // otherwise events already selected on the root would stop.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, on_root_event, nullptr);
    // The filter hears only of changes, so the window active right now is recorded here.
    note_active(dpy);
}

std::optional<Target> frontmost() {
    Display* dpy = gdk_xdisplay();
    if (!dpy) return std::nullopt;
    GdkDisplay* gd = gdk_display_get_default();
    gdk_x11_display_error_trap_push(gd);
    std::optional<Target> out;
    if (auto w = active_window(dpy)) {
        Window pick = *w;
        if (is_ours(dpy, pick)) {
            // With the usual limit, a window left 5 seconds ago is still the target; after 31
            // seconds pick becomes 0 and there is no target.
            bool fresh = g_ours_since && std::chrono::steady_clock::now() - *g_ours_since <= remembered_front_limit();
            pick = fresh ? g_last_foreign : 0;
        }
        // A remembered window that has gone has no pid any more.
        if (pick && !is_ours(dpy, pick) && window_pid(dpy, pick)) out = describe(dpy, pick);
    }
    gdk_x11_display_error_trap_pop_ignored(gd);
    return out;
}

// The active window's process as it is now: no remembered window stands in, so our own process id
// is returned while one of our windows is active.
std::optional<int32_t> frontmost_pid() {
    OwnDisplay own;
    if (!own.dpy) return std::nullopt;
    auto w = active_window(own.dpy);
    if (!w) return std::nullopt;
    auto pid = window_pid(own.dpy, *w);
    if (!pid) return std::nullopt;
    return static_cast<int32_t>(*pid);
}

void activate(const Target& target, unsigned long time) {
    if (!target.window) return;
    OwnDisplay own;
    if (!own.dpy) return;
    Display* dpy = own.dpy;
    Window w = static_cast<Window>(target.window);
    // A window that has gone (its application quit) is left alone.
    auto pid = window_pid(dpy, w);
    // The server may give a freed window id to another client, so the process must still be the
    // one described earlier.
    if (!pid || *pid != target.pid) return;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager-like tool: honoured without focus-stealing checks
    ev.xclient.data.l[1] = static_cast<long>(time);
    // Sent to the root window with the substructure masks because the window manager listens
    // there; the focus changes when it acts on the request, which may be after this returns.
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XSync(dpy, False);
}

// Tells the target window that it gained and then lost the focus, without moving the real input
// focus. The same check of the process as in activate() applies.
void pass_focus_by(const Target& target) {
    if (!target.window) return;
    OwnDisplay own;
    if (!own.dpy) return;
    Window w = static_cast<Window>(target.window);
    auto pid = window_pid(own.dpy, w);
    if (!pid || *pid != target.pid) return;
    // The order matters: FocusOut comes last, so the window ends up regarding itself as unfocused.
    for (int type : {FocusIn, FocusOut}) {
        XEvent ev{};
        ev.xfocus.type = type;
        ev.xfocus.window = w;
        ev.xfocus.mode = NotifyNormal;
        ev.xfocus.detail = NotifyNonlinear;
        XSendEvent(own.dpy, w, False, FocusChangeMask, &ev);
    }
    XSync(own.dpy, False);
}

}  // namespace velotide::x11
