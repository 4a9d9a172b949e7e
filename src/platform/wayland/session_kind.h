// Which kind of graphical session the app runs in, decided once from what the
// environment and GDK say: the desktop services differ between the two.
#pragma once

#include <string>

namespace velotide::wayland {

enum class SessionKind { X11, Wayland, Unknown };

// What the decision reads, apart from where it comes from (tests fill it in).
struct SessionHints {
    std::string session_type;     // XDG_SESSION_TYPE
    std::string wayland_display;  // WAYLAND_DISPLAY
    std::string wayland_socket;   // WAYLAND_SOCKET (a compositor's passed descriptor)
    std::string x_display;        // DISPLAY
    std::string gdk_display;      // "wayland", "x11" or "" (GDK's default display's kind, if one is open)
};

// The login session's own word (XDG_SESSION_TYPE) when it names one of the
// two kinds; otherwise a reachable compositor means Wayland, even beside an X
// display (XWayland: X input and capture reach only X11 windows there);
// otherwise an X display; otherwise the kind of GDK's display.
SessionKind session_kind(const SessionHints& hints);

// The hints of this process: its environment and GDK's default display.
SessionHints session_hints();

const char* session_kind_name(SessionKind kind);

}  // namespace velotide::wayland
