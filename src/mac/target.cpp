/*
 * Reads the active window from the X server and sends the window manager a request to activate it
 * again. frontmost() asks the root window for the active window, then reads that window's
 * properties through cardinal() and text_property(), both built on window_property(). The Target
 * it returns carries the window's xid, which activate() needs later. Everything goes through GDK's
 * default display, so without an X11 display frontmost() answers none and activate() does nothing.
 */
#include "mac/target.h"

#include <unistd.h>

#include <cstring>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

namespace velotide::mac {

// The xid is left out, so a Target rebuilt from this JSON could not be activated.
json target_json(const Target& t) {
    json j = json::object();
    j["pid"] = t.pid;
    j["name"] = t.name;
    j["bundleId"] = t.bundle_id;
    j["title"] = t.title;
    j["url"] = t.url;
    return j;
}

namespace {

Display* x_display() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d || !GDK_IS_X11_DISPLAY(d)) return nullptr;
    return gdk_x11_display_get_xdisplay(d);
}

// Copies the raw property into `out` and frees Xlib's buffer on each path. A property of another
// type than `type` still counts as success but has zero items, so callers must check `format` and
// `items` themselves.
bool window_property(Display* dpy, Window w, const char* name, Atom type, std::vector<unsigned char>& out,
                     int& format, unsigned long& items) {
    // With only_if_exists set, a name that was never interned gives None, and then no window can
    // carry that property.
    Atom atom = XInternAtom(dpy, name, True);
    if (atom == None) return false;
    Atom actual = None;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The window may close at any moment between two requests; without the trap the resulting
    // BadWindow error would end the process.
    gdk_x11_display_error_trap_push(gdk_display_get_default());
    int rc = XGetWindowProperty(dpy, w, atom, 0, 1 << 16, False, type, &actual, &format, &items, &after, &data);
    gdk_x11_display_error_trap_pop_ignored(gdk_display_get_default());
    if (rc != Success || !data || actual == None) {
        if (data) XFree(data);
        return false;
    }
    // Xlib hands out format 32 items as C longs, so on a 64-bit system two items take 16 bytes,
    // not 8.
    size_t bytes = items * (format == 32 ? sizeof(long) : format / 8);
    out.assign(data, data + bytes);
    XFree(data);
    return true;
}

std::optional<unsigned long> cardinal(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (!window_property(dpy, w, name, type, data, format, items) || format != 32 || items < 1) return std::nullopt;
    // Only the first item is read; the length check above guarantees that it is there.
    unsigned long v;
    std::memcpy(&v, data.data(), sizeof v);
    return v;
}

std::string text_property(Display* dpy, Window w, const char* name, Atom type) {
    std::vector<unsigned char> data;
    int format = 0;
    unsigned long items = 0;
    if (!window_property(dpy, w, name, type, data, format, items) || format != 8) return {};
    return std::string(data.begin(), data.end());
}

}  // namespace

std::optional<Target> frontmost() {
    Display* dpy = x_display();
    if (!dpy) return std::nullopt;
    Window root = DefaultRootWindow(dpy);
    auto active = cardinal(dpy, root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    if (!active || *active == 0) return std::nullopt;
    Window w = static_cast<Window>(*active);
    auto pid = cardinal(dpy, w, "_NET_WM_PID", XA_CARDINAL);
    // A window without _NET_WM_PID cannot be recognised as ours; it is still reported, with pid 0.
    if (pid && static_cast<pid_t>(*pid) == getpid()) return std::nullopt;
    Target t;
    t.pid = pid ? static_cast<int32_t>(*pid) : 0;
    t.xid = w;
    Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    t.title = text_property(dpy, w, "_NET_WM_NAME", utf8);
    if (t.title.empty()) t.title = text_property(dpy, w, "WM_NAME", XA_STRING);
    std::string app_id = text_property(dpy, w, "_GTK_APPLICATION_ID", utf8);
    std::string wm_class = text_property(dpy, w, "WM_CLASS", XA_STRING);
    // WM_CLASS is "instance\0Class\0".
    std::string cls;
    // "gedit\0Gedit\0" has its first null at 5, so the rest is "Gedit\0", which is cut to "Gedit".
    // That becomes the name, and "gedit" the bundle_id if there is no application id.
    if (auto nul = wm_class.find('\0'); nul != std::string::npos) {
        cls = wm_class.substr(nul + 1);
        if (auto end = cls.find('\0'); end != std::string::npos) cls.resize(end);
    }
    if (!app_id.empty()) t.bundle_id = app_id;
    else {
        t.bundle_id = cls;
        for (auto& c : t.bundle_id) c = static_cast<char>(g_ascii_tolower(c));
    }
    t.name = cls.empty() ? t.bundle_id : cls;
    return t;
}

// The message goes to the root window with the substructure masks, which is how it reaches the
// window manager. Nothing waits for an answer, so a return does not mean the window is active.
void activate(const Target& target) {
    Display* dpy = x_display();
    if (!dpy || !target.xid) return;
    GdkDisplay* gd = gdk_display_get_default();
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = static_cast<Window>(target.xid);
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2;  // from a pager-like tool: honoured without focus-stealing checks
    ev.xclient.data.l[1] = CurrentTime;
    gdk_x11_display_error_trap_push(gd);
    XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
    gdk_x11_display_error_trap_pop_ignored(gd);
}

}  // namespace velotide::mac
