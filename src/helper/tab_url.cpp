// Prints the address of the document shown in the front window of a
// browser, read over AT-SPI.
// usage: velotide-tab-url --pid <pid> --app-id <id> [--title <window title>]
// Exit status 0 with the address on standard output, 1 when none is found.
#include <atspi/atspi.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "address_bar.h"

namespace {

constexpr int kMaxNodes = 4000;
constexpr int kMaxDepth = 40;

std::optional<std::string> document_url(AtspiAccessible* acc) {
    AtspiDocument* doc = atspi_accessible_get_document_iface(acc);
    if (!doc) return std::nullopt;
    std::optional<std::string> url;
    for (const char* name : {"DocURL", "URI", "URL"}) {
        gchar* v = atspi_document_get_document_attribute_value(doc, const_cast<gchar*>(name), nullptr);
        if (v && *v) url = v;
        g_free(v);
        if (url) break;
    }
    g_object_unref(doc);
    return url;
}

bool has_state(AtspiAccessible* acc, AtspiStateType state) {
    AtspiStateSet* set = atspi_accessible_get_state_set(acc);
    bool yes = set && atspi_state_set_contains(set, state);
    if (set) g_object_unref(set);
    return yes;
}

std::optional<std::string> text_of(AtspiAccessible* acc) {
    AtspiText* text = atspi_accessible_get_text_iface(acc);
    if (!text) return std::nullopt;
    gchar* v = atspi_text_get_text(text, 0, 2048, nullptr);
    std::optional<std::string> out;
    if (v) out = v;
    g_free(v);
    g_object_unref(text);
    return out;
}

bool is_document(AtspiRole role) { return role == ATSPI_ROLE_DOCUMENT_WEB || role == ATSPI_ROLE_DOCUMENT_FRAME; }

struct Found {
    std::optional<std::string> url;
    bool busy = false;               // still loading (Firefox)
    std::optional<std::string> bar;  // the address bar's text (Chromium)
};

// The first showing web document, depth first, and on the way to it the
// first editable field outside documents: the address bar.
bool find(AtspiAccessible* acc, int depth, int& budget, Found& found) {
    if (!acc || depth > kMaxDepth || --budget < 0) return false;
    AtspiRole role = atspi_accessible_get_role(acc, nullptr);
    if (is_document(role) && has_state(acc, ATSPI_STATE_SHOWING)) {
        if (auto url = document_url(acc)) {
            found.url = url;
            found.busy = has_state(acc, ATSPI_STATE_BUSY);
            return true;
        }
    }
    if (!found.bar && (role == ATSPI_ROLE_ENTRY || role == ATSPI_ROLE_COMBO_BOX) &&
        has_state(acc, ATSPI_STATE_EDITABLE) && has_state(acc, ATSPI_STATE_SHOWING)) {
        found.bar = text_of(acc);
    }
    gint n = atspi_accessible_get_child_count(acc, nullptr);
    for (gint i = 0; i < n; ++i) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(acc, i, nullptr);
        // Fields inside pages are the pages' own.
        Found inner;
        Found& into = is_document(role) ? inner : found;
        bool done = find(child, depth + 1, budget, into);
        if (child) g_object_unref(child);
        if (done) {
            if (&into == &inner) {
                found.url = inner.url;
                found.busy = inner.busy;
            }
            return true;
        }
    }
    return false;
}

// The window's page: none when it has no page, else its address, or none
// when the page is not yet what the tab shows (still loading, or another
// one loading under it: the bar names its host), which would give the
// previous page's site.
std::optional<std::optional<std::string>> page_of(AtspiAccessible* win) {
    int budget = kMaxNodes;
    Found found;
    if (!find(win, 0, budget, found)) return std::nullopt;
    if (found.busy) return std::optional<std::string>{};
    if (found.bar && !velotide::helper::bar_agrees(*found.bar, *found.url)) return std::optional<std::string>{};
    return found.url;
}

bool named(AtspiAccessible* acc, const std::string& title) {
    gchar* name = atspi_accessible_get_name(acc, nullptr);
    bool same = name && title == name;
    g_free(name);
    return same;
}

// The window with the front window's title, else the active one, else the
// only one: a window's title may lag behind its page's (Firefox's reads
// "Mozilla Firefox" for a while after the page's title came), and while our
// palette is in front no window of the browser is active. When the title was
// given and none of these is found, nothing: with several windows of one
// browser another window's site would be a wrong answer.
std::optional<std::string> from_application(AtspiAccessible* app, const std::string& title) {
    gint n = atspi_accessible_get_child_count(app, nullptr);
    for (int pass = 0; pass < 3; ++pass) {
        if (pass == 0 && title.empty()) continue;
        if (pass == 2 && !title.empty()) break;
        for (gint i = 0; i < n; ++i) {
            AtspiAccessible* win = atspi_accessible_get_child_at_index(app, i, nullptr);
            if (!win) continue;
            std::optional<std::optional<std::string>> page;
            if (pass == 2 || (pass == 0 && named(win, title)) || (pass == 1 && has_state(win, ATSPI_STATE_ACTIVE)))
                page = page_of(win);
            g_object_unref(win);
            // A page not yet shown is no reason to look at other windows.
            if (page) return *page;
        }
    }
    if (!title.empty() && n == 1) {
        AtspiAccessible* win = atspi_accessible_get_child_at_index(app, 0, nullptr);
        if (!win) return std::nullopt;
        auto page = page_of(win);
        g_object_unref(win);
        if (page) return *page;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    long pid = 0;
    std::string title;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--pid") == 0) pid = std::strtol(argv[i + 1], nullptr, 10);
        if (std::strcmp(argv[i], "--title") == 0) title = argv[i + 1];
    }
    if (pid <= 0) return 2;
    if (atspi_init() < 0) return 1;
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (!desktop) return 1;
    std::optional<std::string> url;
    gint n = atspi_accessible_get_child_count(desktop, nullptr);
    for (gint i = 0; i < n && !url; ++i) {
        AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, nullptr);
        if (!app) continue;
        if (atspi_accessible_get_process_id(app, nullptr) == static_cast<guint>(pid))
            url = from_application(app, title);
        g_object_unref(app);
    }
    g_object_unref(desktop);
    if (!url) return 1;
    std::printf("%s\n", url->c_str());
    return 0;
}
