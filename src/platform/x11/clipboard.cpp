/*
 * Puts a text on the X clipboard, answers requests for it while we own the selection, and takes it
 * back after a delay. Each copy gets a heap entry with a new generation number, which GTK hands to
 * get_entry() and finally to clear_entry(), where it is wiped and freed. The delayed clearing
 * compares generations, so an older timer leaves a newer copy alone. Entries and counters are
 * touched on the main thread, to which other threads post their work.
 */
#include "platform/x11/clipboard.h"

#include <cstdlib>
#include <future>
#include <thread>

#include <gtk/gtk.h>

#include "core/app.h"
#include "build_settings.h"

namespace velotide::x11 {

namespace {

// The entry we own; its generation changes with every copy. Main thread only.
struct Entry {
    std::string text;
    uint64_t generation = 0;
};
uint64_t g_generation = 0;
uint64_t g_owned = 0;  // generation of the entry we still own, 0 when none

void wipe(std::string& s) {
    // volatile keeps the compiler from dropping writes to memory that is about to be freed. The
    // loop must precede clear(), which sets the size to 0.
    volatile char* p = s.data();
    for (size_t i = 0; i < s.size(); ++i) p[i] = 0;
    s.clear();
}

void get_entry(GtkClipboard*, GtkSelectionData* sel, guint info, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    // The info numbers are those given in write_entry(): 0 for the text targets, 1 for the hint.
    if (info == 1) {
        static const char secret[] = "secret";
        gtk_selection_data_set(sel, gtk_selection_data_get_target(sel), 8, reinterpret_cast<const guchar*>(secret),
                               sizeof secret - 1);
        return;
    }
    gtk_selection_data_set_text(sel, entry->text.c_str(), static_cast<gint>(entry->text.size()));
}

// Ownership lost (another copy, ours or not) or cleared.
void clear_entry(GtkClipboard*, gpointer data) {
    auto* entry = static_cast<Entry*>(data);
    if (g_owned == entry->generation) g_owned = 0;
    wipe(entry->text);
    delete entry;
}

void write_entry(const std::string& text) {
    GtkClipboard* clip = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    GtkTargetList* list = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_text_targets(list, 0);
    gtk_target_list_add(list, gdk_atom_intern_static_string(kPasswordHintTarget), 0, 1);
    int n = 0;
    GtkTargetEntry* targets = gtk_target_table_new_from_list(list, &n);
    auto* entry = new Entry{text, ++g_generation};
    // Replacing our own earlier entry runs its clear_entry() inside this call, which sets g_owned
    // to 0 before the new generation is stored. On failure GTK ignores the callbacks, so the entry
    // is freed here.
    if (gtk_clipboard_set_with_data(clip, targets, static_cast<guint>(n), get_entry, clear_entry, entry)) {
        g_owned = entry->generation;
    } else {
        wipe(entry->text);
        delete entry;
    }
    gtk_target_table_free(targets, n);
    gtk_target_list_unref(list);
    const uint64_t generation = g_generation;
    std::thread([generation] {
        std::this_thread::sleep_for(clipboard_clear_delay());
        // After copies 1 and 2, the timer of 1 finds g_owned at 2 and does nothing.
        post_main([generation] {
            // Only our own entry of this copy, untouched since.
            if (g_owned == generation) gtk_clipboard_clear(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
        });
    }).detach();
}

}  // namespace

std::chrono::milliseconds clipboard_clear_delay() {
    if constexpr (settings::kTestBuild) {
        if (const char* ms = std::getenv("VELOTIDE_TEST_CLIPBOARD_CLEAR_MS"))
            return std::chrono::milliseconds(std::atol(ms));
    }
    return std::chrono::seconds(45);
}

void copy_to_clipboard(const std::string& text) {
    // Waiting here for a task posted to this same thread would never end.
    if (on_main_thread()) {
        write_entry(text);
        return;
    }
    auto done = std::make_shared<std::promise<void>>();
    auto f = done->get_future();
    post_main([text, done] {
        write_entry(text);
        done->set_value();
    });
    f.wait();
}

}  // namespace velotide::x11
