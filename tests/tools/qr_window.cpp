// A borderless window showing one QR code at a given place; prints "ready"
// once it is drawn. usage: qr_window <text> <x> <y> [module pixels]
#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qr_images.h"

int main(int argc, char** argv) {
    // "managed": an ordinary window that a window manager stacks among the
    // others, instead of a pop-up above them all.
    const bool managed = argc == 6 && std::strcmp(argv[5], "managed") == 0;
    if (argc != 4 && argc != 5 && !managed) {
        std::fprintf(stderr, "usage: qr_window <text> <x> <y> [module pixels [managed]]\n");
        return 2;
    }
    gtk_init(&argc, &argv);
    GdkPixbuf* picture = velotide::testing::symbol(argv[1], argc >= 5 ? std::atoi(argv[4]) : 4);
    GtkWidget* win = gtk_window_new(managed ? GTK_WINDOW_TOPLEVEL : GTK_WINDOW_POPUP);
    if (managed) gtk_window_set_decorated(GTK_WINDOW(win), FALSE);
    gtk_container_add(GTK_CONTAINER(win), gtk_image_new_from_pixbuf(picture));
    g_object_unref(picture);
    gtk_window_move(GTK_WINDOW(win), std::atoi(argv[2]), std::atoi(argv[3]));
    g_signal_connect_after(win, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer) -> gboolean {
                               static bool said = false;
                               if (!said) {
                                   said = true;
                                   gdk_display_sync(gdk_display_get_default());
                                   std::printf("ready\n");
                                   std::fflush(stdout);
                               }
                               return FALSE;
                           }),
                           nullptr);
    gtk_widget_show_all(win);
    gtk_main();
}
