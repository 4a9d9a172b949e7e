/* The yardstick of the idle benchmark: a GTK window holding a WebKitGTK view
   with default settings that shows one line of text. Closing the window hides
   it, as the app's does.
     bare_page [width height]   show the page
     bare_page --tick           show the page, its line changing once a second
     bare_page --no-gpu ...     the same without hardware acceleration, as the
                                app runs where no GPU is found
     bare_page --page FILE ...  show the HTML file instead
     bare_page --close WINDOW   ask the X window WINDOW to close, as a window
                                manager's close button would */
#include <X11/Xlib.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static int ask_to_close(const char* id) {
    Display* dpy = XOpenDisplay(NULL);
    if (!dpy) return 1;
    Window win = (Window)strtoul(id, NULL, 0);
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, win, False, NoEventMask, &ev);
    XCloseDisplay(dpy);
    return 0;
}

static gboolean on_delete(GtkWidget* w, GdkEvent* e, gpointer d) {
    (void)e;
    (void)d;
    gtk_widget_hide(w);
    return TRUE;
}

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--close") == 0) return ask_to_close(argv[2]);
    gtk_init(&argc, &argv);
    int tick = 0, no_gpu = 0;
    const char* page = NULL;
    for (;;) {
        if (argc > 1 && strcmp(argv[1], "--tick") == 0) tick = 1, argc--, argv++;
        else if (argc > 1 && strcmp(argv[1], "--no-gpu") == 0) no_gpu = 1, argc--, argv++;
        else if (argc > 2 && strcmp(argv[1], "--page") == 0) page = argv[2], argc -= 2, argv += 2;
        else break;
    }
    int width = argc > 2 ? atoi(argv[1]) : 400;
    int height = argc > 2 ? atoi(argv[2]) : 640;
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), "Bare page");
    gtk_window_set_default_size(GTK_WINDOW(win), width, height);
    g_signal_connect(win, "delete-event", G_CALLBACK(on_delete), NULL);
    GtkWidget* view = webkit_web_view_new();
    if (no_gpu)
        webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)),
                                                         WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    gtk_container_add(GTK_CONTAINER(win), view);
    gchar* html = NULL;
    if (page && !g_file_get_contents(page, &html, NULL, NULL)) return 1;
    if (html) webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html, "about:blank");
    else
        webkit_web_view_load_html(
            WEBKIT_WEB_VIEW(view),
            tick ? "<!doctype html><p id=l>One line of text</p><script>"
                   "const l = document.getElementById('l');"
                   "const t = () => { l.textContent = 'One line of text ' + new Date().getSeconds();"
                   " setTimeout(t, 1015 - Date.now() % 1000); }; t();</script>"
                 : "<!doctype html><p>One line of text</p>",
            "about:blank");
    gtk_widget_show_all(win);
    gtk_main();
    return 0;
}
