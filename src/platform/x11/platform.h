// The desktop services of an X11 session.
#pragma once

#include "platform/desktop.h"

namespace velotide::x11 {

// Typing through XTEST. No settings page grants anything on X11: the
// permission calls read what the session has.
class Permissions : public desktop::Permissions {
public:
    // XTEST is there: synthetic key presses reach other applications.
    bool accessibility_trusted() override;
    // No prompt exists; answers the same check.
    bool request_accessibility() override;
    // An X11 display: any client may read the root window.
    bool screen_capture_allowed() override;
    // There is no page to open.
    void open_privacy_pane(const std::string&) override {}
};

desktop::Platform make_platform();

}  // namespace velotide::x11
