// Desktop services: the host's requests to the native module and the
// permission checks of an X11 session.
#pragma once

#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWindow GtkWindow;

namespace velotide::mac {

// Opens an address in the user's default application; an error text on failure.
std::optional<std::string> open_url(const std::string& url);

// The login item: `change` absent only reads. Answers whether it is enabled
// after the change, or the failure's message.
struct LoginOutcome {
    bool ok = false;
    bool enabled = false;
    std::string error;
};
LoginOutcome login_item(std::optional<bool> change = std::nullopt);

// Shows the files in the file manager; a failure is only logged by the module.
void reveal(const std::vector<std::string>& paths);

// Whether this launch came from the login item.
bool launched_at_login();

// No settings pane grants these on X11, so there is nothing to open.
void open_privacy_pane(const std::string& kind);

// Typing into other apps: XTEST on an X11 session. No prompt exists, so the
// request answers the same check.
bool accessibility_trusted();
bool request_accessibility();
// Screen capture is always allowed on an X11 session.
bool screen_capture_allowed();

// Hides or shows the close, minimise and maximise buttons; nothing without a window.
void set_window_buttons(GtkWindow* window, bool visible);

// Whether the executable runs from a stable place rather than a transient
// one (a temporary folder such as `tmpdir`, an AppImage mount, removable
// media); a build tree counts as stable.
bool in_applications_path(const std::string& exe, const std::string& tmpdir = "");
// The same for the running executable, with $TMPDIR and $APPIMAGE.
bool in_applications();

// The running executable's path, from /proc/self/exe.
std::string executable_path();
// Makes executable_path() answer `path` instead ("" restores /proc/self/exe),
// so that tests do not depend on where their own binary lies. Answers the
// previous value.
std::string set_executable_path(std::string path);

}  // namespace velotide::mac
