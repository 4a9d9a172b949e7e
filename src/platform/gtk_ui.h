// Desktop pieces GTK gives on any session: message dialogs and the window
// manager's buttons on a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/desktop.h"

typedef struct _GtkWindow GtkWindow;

namespace velotide::desktop {

// A GtkMessageDialog. Closed, dismissed with Escape or impossible to show:
// `cancel` when it names a button, else the last one (the cancelling one),
// never the first (often the consequential one). Any thread.
class GtkAlerts : public Alerts {
public:
    int show(const std::string& title, const std::string& message, const std::vector<std::string>& buttons,
             std::optional<int> cancel) override;
};

// Hides or shows the close, minimise and maximise buttons; nothing without a window.
void set_window_buttons(GtkWindow* window, bool visible);

}  // namespace velotide::desktop
