/*
 * Settles which windowing system the session uses by weighing plain strings in a fixed order.
 * session_hints() gathers them from the environment and GDK, session_kind() decides without
 * touching either, and session_kind_name() turns the answer into a word. Gather the hints after
 * GDK has opened its display, or the last one stays empty.
 */
#include "platform/wayland/session_kind.h"

#include <cstdlib>

#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

namespace velotide::wayland {

SessionKind session_kind(const SessionHints& h) {
    if (h.session_type == "wayland") return SessionKind::Wayland;
    if (h.session_type == "x11") return SessionKind::X11;
    // "tty", "unspecified" or nothing: a terminal, ssh, a test harness.
    if (!h.wayland_display.empty() || !h.wayland_socket.empty()) return SessionKind::Wayland;
    // A type of "tty" with only DISPLAY=":10" set ends here as X11.
    if (!h.x_display.empty()) return SessionKind::X11;
    if (h.gdk_display == "wayland") return SessionKind::Wayland;
    if (h.gdk_display == "x11") return SessionKind::X11;
    return SessionKind::Unknown;
}

SessionHints session_hints() {
    auto env = [](const char* name) {
        const char* v = std::getenv(name);
        // Building a std::string from null is undefined, so an unset variable becomes "", which
        // session_kind() treats like an empty one.
        return std::string(v ? v : "");
    };
    SessionHints h;
    h.session_type = env("XDG_SESSION_TYPE");
    h.wayland_display = env("WAYLAND_DISPLAY");
    h.wayland_socket = env("WAYLAND_SOCKET");
    h.x_display = env("DISPLAY");
    if (GdkDisplay* display = gdk_display_get_default()) {
#ifdef GDK_WINDOWING_WAYLAND
        if (GDK_IS_WAYLAND_DISPLAY(display)) h.gdk_display = "wayland";
#endif
#ifdef GDK_WINDOWING_X11
        if (GDK_IS_X11_DISPLAY(display)) h.gdk_display = "x11";
#endif
    }
    return h;
}

const char* session_kind_name(SessionKind kind) {
    switch (kind) {
        case SessionKind::X11:
            return "x11";
        case SessionKind::Wayland:
            return "wayland";
        case SessionKind::Unknown:
            break;
    }
    return "unknown";
}

}  // namespace velotide::wayland
