// Desktop services behind the settings commands.
#pragma once

#include <string>

namespace velotide::mac {

struct LoginItem {
    bool enabled = false;
    bool approval = false;  // the system waits for the user's approval (never on X11)
};

// The XDG autostart entry of this app.
std::string autostart_path();
// Reads the login item; fails with a message when it cannot be read.
LoginItem login_item();

// Whether the executable runs from an installed location rather than a
// build tree: under /usr/, /opt/ or the user's ~/.local/.
bool in_applications_path(const std::string& exe, const std::string& home);
bool in_applications();

// Opens a web or mail address in the user's default application.
// Returns an error text, or empty on success.
std::string open_url(const std::string& url);

}  // namespace velotide::mac
