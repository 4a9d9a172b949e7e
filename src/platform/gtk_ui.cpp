/*
 * Shows modal GTK alerts and switches a window's title bar buttons. GtkAlerts::show settles the
 * fallback answer first, then runs the dialog through on_main and blocks its caller until the
 * dialog is answered. set_window_buttons makes no such hop, so it has to be called on the GTK
 * thread.
 */
#include "platform/gtk_ui.h"

#include <cstdlib>
#include <fstream>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "build_settings.h"
#include "platform/main_loop.h"

namespace velotide::desktop {

int GtkAlerts::show(const std::string& title, const std::string& message, const std::vector<std::string>& given,
                    std::optional<int> cancel) {
    std::vector<std::string> buttons = given.empty() ? std::vector<std::string>{"OK"} : given;
    // The fallback is the last button: for {"Quit", "Cancel"} it is 1. A `cancel` outside the
    // list, say 5, leaves it at that.
    int index = static_cast<int>(buttons.size()) - 1;
    if constexpr (settings::kTestBuild) {
        // Tests read what each alert says; they answer it on the screen.
        if (const char* record = std::getenv("VELOTIDE_TEST_ALERT_LOG"))
            std::ofstream(record, std::ios::app)
                << nlohmann::json{{"title", title}, {"message", message}, {"buttons", buttons}}.dump() << '\n';
    }
    if (cancel && *cancel >= 0 && *cancel < static_cast<int>(buttons.size())) index = *cancel;
    on_main([&] {
        // Without a display no dialog can be made, and the fallback stands.
        if (!gdk_display_get_default()) return;
        // The text goes through "%s" so that a percent sign in it is not read as a format.
        GtkWidget* dialog =
            gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER, GTK_BUTTONS_NONE, "%s", title.c_str());
        if (!message.empty())
            gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
        gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name() ? g_get_application_name() : "");
        gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
        for (size_t i = 0; i < buttons.size(); ++i)
            gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
        gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
        gtk_window_present(GTK_WINDOW(dialog));
        // Runs a nested main loop, so other sources are still dispatched while the alert is open.
        gint response = gtk_dialog_run(GTK_DIALOG(dialog));
        gtk_widget_destroy(dialog);
        // Response ids are button positions. Closing the dialog gives a negative GTK response,
        // which leaves the fallback in `index`.
        if (response >= 0 && response < static_cast<gint>(buttons.size())) index = response;
    });
    return index;
}

void set_window_buttons(GtkWindow* window, bool visible) {
    if (!window) return;
    gtk_window_set_deletable(window, visible);
    // There is no GdkWindow until the widget is realized; before that just the deletable flag is
    // set.
    if (GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window))) {
        gdk_window_set_functions(gdk,
                                 visible ? GDK_FUNC_ALL : static_cast<GdkWMFunction>(GDK_FUNC_RESIZE | GDK_FUNC_MOVE));
    }
}

}  // namespace velotide::desktop
