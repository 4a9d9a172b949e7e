// The one window "main".
#pragma once

#include <string>

#include "app.h"
#include "config.h"

namespace velotide {

// Creates the (hidden) window with its web view from the definition.
void create_main_window(App& app, const Context& ctx, const std::string& data_folder);

// Shows the window as the main window and emits "show-main".
void open_main(App& app);

}  // namespace velotide
