// A small application with one text field that records what it received:
// every change of the field's text is written to the file named on the
// command line. usage: type_sink <record file>
// Prints "ready" once shown, and "active" once the window has the keyboard
// (on Wayland only the compositor gives it, some time after).
#include <gtk/gtk.h>

#include <cstdio>
#include <string>

namespace {

std::string g_record;

void on_changed(GtkEditable* editable, gpointer) {
    gchar* text = gtk_editable_get_chars(editable, 0, -1);
    std::string tmp = g_record + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
        std::fputs(text, f);
        std::fclose(f);
        std::rename(tmp.c_str(), g_record.c_str());
    }
    g_free(text);
}

void on_activate(GtkApplication* app, gpointer) {
    GtkWidget* win = gtk_application_window_new(app);
    gtk_window_set_title(GTK_WINDOW(win), "Type Sink");
    gtk_window_set_default_size(GTK_WINDOW(win), 360, 80);
    GtkWidget* entry = gtk_entry_new();
    g_signal_connect(entry, "changed", G_CALLBACK(on_changed), nullptr);
    gtk_container_add(GTK_CONTAINER(win), entry);
    gtk_widget_show_all(win);
    gtk_widget_grab_focus(entry);
    g_signal_connect(win, "notify::is-active", G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer) {
                         static bool said = false;
                         if (!said && gtk_window_is_active(GTK_WINDOW(w))) {
                             said = true;
                             std::printf("active\n");
                             std::fflush(stdout);
                         }
                     }),
                     nullptr);
    std::printf("ready\n");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: type_sink <record file>\n");
        return 2;
    }
    g_record = argv[1];
    GtkApplication* app = gtk_application_new("app.velotide.test.sink", G_APPLICATION_NON_UNIQUE);
    g_signal_connect(app, "activate", G_CALLBACK(on_activate), nullptr);
    char* args[] = {argv[0], nullptr};
    int status = g_application_run(G_APPLICATION(app), 1, args);
    g_object_unref(app);
    return status;
}
