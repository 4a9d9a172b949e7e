/*
 * Shows a modal GTK warning dialog, waits for the user and returns the index of the pressed
 * button.
 */
#include "mac/alert.h"

#include <gtk/gtk.h>

namespace velotide::mac {

int alert(const std::string& title, const std::string& message,
          const std::vector<std::string>& buttons_in) {
    std::vector<std::string> buttons = buttons_in.empty() ? std::vector<std::string>{"OK"} : buttons_in;
    // Without a display no dialog can be shown, and the answer is the first button.
    if (!gdk_display_get_default()) return 0;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                               GTK_BUTTONS_NONE, "%s", title.c_str());
    if (!message.empty())
        gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Velotide");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    for (size_t i = 0; i < buttons.size(); ++i)
        gtk_dialog_add_button(GTK_DIALOG(dialog), buttons[i].c_str(), static_cast<int>(i));
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), 0);
    gint response = gtk_dialog_run(GTK_DIALOG(dialog));
    // Running the pending events lets the dialog leave the screen before the caller goes on.
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
    // GTK's own responses, such as closing the window, are negative and count as the last button.
    if (response < 0 || response >= static_cast<gint>(buttons.size()))
        return static_cast<int>(buttons.size()) - 1;
    return response;
}

}  // namespace velotide::mac
