// The clearing of a copied code at its release delay, without the test
// builds' override. It takes 45 s, so it runs as its own test beside the
// longer end-to-end run rather than inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "core/app.h"
#include "platform/x11/clipboard.h"

using namespace velotide;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// The clearing is posted to the main loop, so the loop runs between looks.
std::string clipboard_text() {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

TEST(Clipboard, ACopiedCodeLeavesAfterFortyFiveSeconds) {
    unsetenv("VELOTIDE_TEST_CLIPBOARD_CLEAR_MS");
    EXPECT_EQ(x11::clipboard_clear_delay(), 45s);

    const auto copied = Clock::now();
    x11::copy_to_clipboard("271828");
    ASSERT_EQ(clipboard_text(), "271828");

    // Looked at until it goes (45 s and a margin for a loaded machine).
    auto gone = Clock::time_point{};
    auto seen_late = false;
    while (Clock::now() < copied + 45s + 20s) {
        const auto before = Clock::now();
        const auto text = clipboard_text();
        if (text.empty()) {
            gone = Clock::now();
            break;
        }
        EXPECT_EQ(text, "271828");
        if (before >= copied + 5s) seen_late = true;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(seen_late) << "still there a few seconds after the copy";
    ASSERT_NE(gone, Clock::time_point{}) << "not cleared within 65 s";
    // The clearing cannot have come before its delay from the copy.
    EXPECT_GE(gone - copied, 45s);
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!gtk_init_check(&argc, &argv)) {
        fprintf(stderr, "clipboard tests need a display\n");
        return 1;
    }
    mark_main_thread();
    return RUN_ALL_TESTS();
}
