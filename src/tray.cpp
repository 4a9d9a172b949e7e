/*
 * Sets the login item's check mark to the given state without touching the login setting itself,
 * and does nothing while the app has no Tray state or that holds no item.
 */
#include "tray.h"

#include <libdbusmenu-glib/menuitem.h>

#include "hotkey.h"

namespace velotide {

void set_login_checked(App& app, bool checked) {
    auto* tray = app.try_state<Tray>();
    if (!tray) return;
    tray->login_check_item.with([&](DbusmenuMenuitem* item) {
        if (item)
            dbusmenu_menuitem_property_set_int(item, DBUSMENU_MENUITEM_PROP_TOGGLE_STATE,
                                               checked ? DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED
                                                       : DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
        return 0;
    });
}

}  // namespace velotide
