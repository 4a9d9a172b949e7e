// Open at login as an XDG autostart entry
// (`$XDG_CONFIG_HOME/autostart/<app id>.desktop`), whose Exec line marks the
// launch with an environment variable.
#pragma once

#include <string>

#include "platform/desktop.h"

namespace velotide::desktop {

class AutostartEntry : public LoginItem {
public:
    // Failures carry the reason; the state after is read from the entry.
    Outcome set(std::optional<bool> change) override;
    // Read once and removed from the environment, so that nothing started
    // later inherits the mark.
    bool launched_at_login() override;
};

// One argument of a desktop entry's Exec line, quoted when it needs it.
std::string exec_argument(const std::string& arg);

}  // namespace velotide::desktop
