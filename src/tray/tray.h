// The tray icon (a StatusNotifierItem with a dbusmenu menu) and the
// application menu.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/app.h"
#include "core/state.h"

namespace velotide {

// Builds the items, the menu and the icon; throws std::runtime_error.
void build_tray(App& app);
// The application menu: Quit, and Edit for the page's editing commands.
void edit_menu(App& app);

// Handles a chosen tray item by its id; other ids are ignored.
void handle_menu_event(App& app, const std::string& id);
// The icon's primary activation: shows or hides the main window.
void handle_tray_click(App& app);

void set_menu_labels(App& app, const std::map<std::string, std::string>& labels);
// The label for `key` from the last set_menu_labels, else `fallback`.
std::string text(App& app, const std::string& key, const std::string& fallback);

// Sets the "login" check mark when the item exists.
void set_login_checked(App& app, bool checked);

// The insert item's text: its label, two spaces and the shortcut's label,
// then, when the shortcut is not active, a word saying so.
std::string hotkey_text_in(Tray& tray, std::string_view raw, bool active = true);
// Relabels the tray's insert item for the shortcut text `raw`.
void refresh_palette_item(App& app, const std::string& raw);

// The default label of an item id; any other id maps to itself.
std::string default_label(const std::string& id);

}  // namespace velotide
