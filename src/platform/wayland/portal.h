// Clients of the desktop portals a Wayland session offers the app in place
// of X: global shortcuts, the remote-desktop keyboard and screenshots. All
// of them answer through the thread-default main context of their creation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gio/gio.h>

namespace velotide::wayland {

inline constexpr char kPortalBusName[] = "org.freedesktop.portal.Desktop";
inline constexpr char kPortalPath[] = "/org/freedesktop/portal/desktop";

// The version of a portal interface, or nothing where the desktop offers no
// such portal (no portal service, or one without the interface).
void portal_version(GDBusConnection* bus, const std::string& bus_name, const char* interface,
                    std::function<void(std::optional<uint32_t>)> done);

// How one request ended: error is empty when the portal answered, and the
// answer is response (0 granted, 1 cancelled by the user, 2 otherwise) with
// its results (a{sv}).
struct PortalAnswer {
    std::string error;
    uint32_t response = 2;
    GVariant* results = nullptr;  // owned
    PortalAnswer() = default;
    PortalAnswer(PortalAnswer&& o) noexcept;
    PortalAnswer& operator=(PortalAnswer&&) = delete;
    ~PortalAnswer();
    // The reason the request came to nothing, or empty once granted.
    std::string failure() const;
};

// One request: calls interface.method with the arguments that make_args
// builds around the request's handle token (it must put "handle_token" into
// the options), and hands over the Response signal of its request object.
void portal_request(GDBusConnection* bus, const std::string& bus_name, const char* interface, const char* method,
                    const std::function<GVariant*(const std::string& token)>& make_args,
                    std::function<void(PortalAnswer)> done);

struct ShortcutSpec {
    std::string id;
    std::string description;
    std::string preferred_trigger;  // the shortcuts specification's form, e.g. "LOGO+SHIFT+2"; may be empty
};

struct BoundShortcut {
    std::string id;
    std::string description;
    std::string trigger_description;  // as the desktop shows it; may be empty
};

// Global shortcuts through org.freedesktop.portal.GlobalShortcuts: one
// session for the app's life, closed with the object.
class GlobalShortcuts {
public:
    explicit GlobalShortcuts(GDBusConnection* bus, std::string bus_name = kPortalBusName);
    ~GlobalShortcuts();
    GlobalShortcuts(const GlobalShortcuts&) = delete;
    GlobalShortcuts& operator=(const GlobalShortcuts&) = delete;

    // Creates the session when there is none yet, then binds the shortcuts
    // (the desktop may ask the user, and may bind other keys than those
    // preferred). done(error, what was bound).
    void bind(std::vector<ShortcutSpec> shortcuts,
              std::function<void(std::string error, std::vector<BoundShortcut>)> done);

    // Called with the shortcut's id and the press's timestamp (ms).
    void on_activated(std::function<void(const std::string& id, uint64_t timestamp)> handler);

    const std::string& session_handle() const { return session_; }

private:
    void create_session(std::function<void(std::string error)> done);
    static void on_signal(GDBusConnection*, const char*, const char*, const char*, const char*, GVariant*, gpointer);

    GDBusConnection* bus_;
    std::string bus_name_;
    std::string session_;
    guint activated_sub_ = 0;
    std::function<void(const std::string&, uint64_t)> activated_;
    std::shared_ptr<GlobalShortcuts*> alive_;
};

// The keyboard of org.freedesktop.portal.RemoteDesktop: the desktop asks the
// user once; the restore token it hands back lets a later start skip the
// question (each token serves once: keep the newest).
class RemoteDesktopKeyboard {
public:
    explicit RemoteDesktopKeyboard(GDBusConnection* bus, std::string bus_name = kPortalBusName);
    ~RemoteDesktopKeyboard();
    RemoteDesktopKeyboard(const RemoteDesktopKeyboard&) = delete;
    RemoteDesktopKeyboard& operator=(const RemoteDesktopKeyboard&) = delete;

    // Creates a session, selects the keyboard (remembered until revoked) and
    // starts it. done(error, the new restore token or empty).
    void start(const std::string& restore_token, std::function<void(std::string error, std::string token)> done);
    bool started() const { return started_; }

    // Presses and lets go the keysym of each character in order; done once
    // the portal has taken all of them (error empty) or refused one.
    void type_text(std::string_view utf8, std::function<void(std::string error)> done);

private:
    GDBusConnection* bus_;
    std::string bus_name_;
    std::string session_;
    bool started_ = false;
    std::shared_ptr<RemoteDesktopKeyboard*> alive_;
};

// A picture of the whole screen through org.freedesktop.portal.Screenshot,
// without the portal's own dialog (the desktop may still ask for permission
// once). done(error, path of the picture file, which the caller removes).
void take_screenshot(GDBusConnection* bus, const std::string& bus_name,
                     std::function<void(std::string error, std::string path)> done);

}  // namespace velotide::wayland
