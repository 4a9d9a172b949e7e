#include "platform/x11/screen.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include <thread>

#include <X11/Xlib.h>
#include <xcb/xcb.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>
#include <gdk-pixbuf/gdk-pixbuf.h>

namespace velotide::x11 {

int display_number_at(const std::vector<DisplayRect>& displays, int px, int py) {
    for (size_t i = 0; i < displays.size(); ++i) {
        const DisplayRect& d = displays[i];
        if (d.x <= px && px < d.x + d.width && d.y <= py && py < d.y + d.height) return static_cast<int>(i) + 1;
    }
    return 1;
}

std::pair<int, int> fit_within(int width, int height, int max) {
    const int longer = std::max(width, height);
    if (max <= 0 || longer <= max) return {width, height};
    const double f = static_cast<double>(max) / longer;
    return {std::max(1, static_cast<int>(std::lround(width * f))),
            std::max(1, static_cast<int>(std::lround(height * f)))};
}

namespace {

// A connection of our own: the capture runs on a worker thread, and GDK's
// connection belongs to the main thread.
struct Connection {
    Display* dpy = XOpenDisplay(nullptr);
    ~Connection() {
        if (dpy) XCloseDisplay(dpy);
    }
};

std::string display_name() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

std::vector<DisplayRect> monitors(Display* dpy) {
    const Window root = DefaultRootWindow(dpy);
    const int screen_w = DisplayWidth(dpy, DefaultScreen(dpy));
    const int screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    std::vector<DisplayRect> out;
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    if (XRRQueryExtension(dpy, &event_base, &error_base) && XRRQueryVersion(dpy, &major, &minor) &&
        (major > 1 || (major == 1 && minor >= 5))) {
        int n = 0;
        // The server lists the primary monitor first.
        if (XRRMonitorInfo* info = XRRGetMonitors(dpy, root, True, &n)) {
            for (int i = 0; i < n; ++i) {
                // Kept inside the screen: reading outside the root window is an X error.
                int x0 = std::clamp(info[i].x, 0, screen_w), y0 = std::clamp(info[i].y, 0, screen_h);
                int x1 = std::clamp(info[i].x + info[i].width, 0, screen_w);
                int y1 = std::clamp(info[i].y + info[i].height, 0, screen_h);
                if (x1 <= x0 || y1 <= y0) continue;
                out.push_back({x0, y0, x1 - x0, y1 - y0});
            }
            XRRFreeMonitors(info);
        }
    }
    if (out.empty()) out.push_back({0, 0, screen_w, screen_h});
    return out;
}

int channel(unsigned long pixel, unsigned long mask) {
    if (!mask) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const unsigned long max = mask >> shift;
    return static_cast<int>(((pixel & mask) >> shift) * 255 / max);
}

// Reading outside the root window is an X error, and Xlib's handler ends
// the process. The screen may have been resized since the monitors were
// listed: with the server grabbed, its current size is checked and nothing
// can change it before the picture is read. A display no longer inside
// the screen gives no picture.
XImage* read_root(Display* dpy, const DisplayRect& r) {
    if (r.x < 0 || r.y < 0 || r.width <= 0 || r.height <= 0) return nullptr;
    const Window root = DefaultRootWindow(dpy);
    XGrabServer(dpy);
    Window root_ret = 0;
    int x = 0, y = 0;
    unsigned w = 0, h = 0, border = 0, depth = 0;
    XImage* image = nullptr;
    if (XGetGeometry(dpy, root, &root_ret, &x, &y, &w, &h, &border, &depth) &&
        static_cast<long>(r.x) + r.width <= static_cast<long>(w) &&
        static_cast<long>(r.y) + r.height <= static_cast<long>(h))
        image = XGetImage(dpy, root, r.x, r.y, static_cast<unsigned>(r.width), static_cast<unsigned>(r.height),
                          AllPlanes, ZPixmap);
    XUngrabServer(dpy);
    XFlush(dpy);
    return image;
}

GdkPixbuf* grab(Display* dpy, const DisplayRect& r) {
    XImage* image = read_root(dpy, r);
    if (!image) return nullptr;
    GdkPixbuf* out = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, r.width, r.height);
    if (out) {
        guchar* pixels = gdk_pixbuf_get_pixels(out);
        const int stride = gdk_pixbuf_get_rowstride(out);
        for (int y = 0; y < r.height; ++y) {
            guchar* row = pixels + static_cast<size_t>(y) * static_cast<size_t>(stride);
            for (int x = 0; x < r.width; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                row[3 * x] = static_cast<guchar>(channel(p, image->red_mask));
                row[3 * x + 1] = static_cast<guchar>(channel(p, image->green_mask));
                row[3 * x + 2] = static_cast<guchar>(channel(p, image->blue_mask));
            }
        }
    }
    XDestroyImage(image);
    return out;
}

std::optional<std::string> save_png(GdkPixbuf* image, const std::string& path) {
    GError* err = nullptr;
    if (gdk_pixbuf_save(image, path.c_str(), "png", &err, nullptr)) return std::nullopt;
    std::string text = err ? err->message : "could not write " + path;
    g_clear_error(&err);
    return text;
}

std::string cannot_open() { return "cannot open display \"" + display_name() + "\""; }

}  // namespace

std::optional<std::string> capture_rect(const DisplayRect& rect, const std::string& path) {
    Connection c;
    if (!c.dpy) return "capture: " + cannot_open();
    GdkPixbuf* image = grab(c.dpy, rect);
    if (!image) return "capture: the screen no longer holds that display";
    std::optional<std::string> failure = save_png(image, path);
    g_object_unref(image);
    return failure;
}

Shots capture_screens(const std::string& folder) {
    Connection c;
    if (!c.dpy) return {{}, "displays: " + cannot_open()};
    std::vector<DisplayRect> displays = monitors(c.dpy);
    std::vector<std::string> written;
    std::optional<std::string> first_failure;
    for (size_t i = 0; i < displays.size(); ++i) {
        GdkPixbuf* image = grab(c.dpy, displays[i]);
        std::optional<std::string> failure;
        std::string path = folder + "/screen-" + std::to_string(i) + ".png";
        if (!image) failure = "no picture of display " + std::to_string(i + 1);
        else failure = save_png(image, path);
        if (image) g_object_unref(image);
        if (!failure) written.push_back(path);
        else if (!first_failure) first_failure = failure;
    }
    // Nothing captured at all is a failure, not a screen without codes.
    if (written.empty()) return {{}, "capture: " + first_failure.value_or("no display")};
    return {written, std::nullopt};
}

Shot capture_display_under_pointer(const std::string& folder, int max) {
    const std::string path = folder + "/screen.png";
    Connection c;
    if (!c.dpy) return {{}, "capture: " + cannot_open()};
    std::vector<DisplayRect> displays = monitors(c.dpy);
    Window root_ret = 0, child = 0;
    int px = 0, py = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    int number = 1;
    if (XQueryPointer(c.dpy, DefaultRootWindow(c.dpy), &root_ret, &child, &px, &py, &wx, &wy, &mask))
        number = display_number_at(displays, px, py);
    GdkPixbuf* image = grab(c.dpy, displays[static_cast<size_t>(number - 1)]);
    if (!image) return {{}, "capture: no picture of display " + std::to_string(number)};
    auto [w, h] = fit_within(gdk_pixbuf_get_width(image), gdk_pixbuf_get_height(image), max);
    if (w != gdk_pixbuf_get_width(image) || h != gdk_pixbuf_get_height(image)) {
        // A failed scaling keeps the full-size picture.
        if (GdkPixbuf* smaller = gdk_pixbuf_scale_simple(image, w, h, GDK_INTERP_BILINEAR)) {
            g_object_unref(image);
            image = smaller;
        }
    }
    std::optional<std::string> failure = save_png(image, path);
    g_object_unref(image);
    if (failure) return {{}, *failure};
    return {path, std::nullopt};
}

namespace {

// Over XCB: a window that vanishes between two questions (a frame the
// window manager drops) answers an error reply, not Xlib's fatal handler.
bool viewable(xcb_connection_t* c, xcb_window_t w) {
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr);
    bool up = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return up;
}

// The window's ancestor just below the root: its frame, or itself.
xcb_window_t top_of(xcb_connection_t* c, xcb_window_t w) {
    for (int depth = 0; depth < 32; ++depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
        if (!tree) return w;
        const xcb_window_t parent = tree->parent, root = tree->root;
        std::free(tree);
        if (parent == XCB_NONE || parent == root) return w;
        w = parent;
    }
    return w;
}

}  // namespace

bool wait_window_shown(unsigned long xid, bool shown, std::chrono::milliseconds limit) {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool done = false;
    while (!xcb_connection_has_error(c)) {
        const auto w = static_cast<xcb_window_t>(xid);
        // Shown: the window itself is viewable (so is every ancestor). Not
        // shown: nothing below the root that holds it is mapped, so no frame
        // or stale picture of it is left on the screen either.
        done = shown ? viewable(c, w) : !viewable(c, top_of(c, w));
        if (done || std::chrono::steady_clock::now() >= end) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    xcb_disconnect(c);
    return done;
}

}  // namespace velotide::x11
