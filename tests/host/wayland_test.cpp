// The Wayland session's building blocks that need no compositor: the
// session's kind, and the portal clients against a stand-in portal
// (tests/tools/portal_mock.py, python3-dbusmock) on a session bus of their
// own (run under dbus-run-session).
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>
#include <xkbcommon/xkbcommon-keysyms.h>

#include "platform/wayland/portal.h"
#include "platform/wayland/session_kind.h"

using namespace velotide::wayland;
using json = nlohmann::json;

namespace {

// Runs the main context until the condition holds, for at most `seconds`.
template <typename F>
bool wait_until(F cond, double seconds = 20) {
    // The steady clock keeps the time limit right even if the system time is changed meanwhile.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // The loop below blocks in the main context until some event comes. This timer wakes it every
    // 20 ms, so the condition and the deadline are looked at even when nothing else happens.
    guint wake = g_timeout_add(
        20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    // Asked once before the loop, so a condition that already holds returns at once without
    // running the main context.
    bool ok = cond();
    while (!ok && std::chrono::steady_clock::now() < deadline) {
        g_main_context_iteration(nullptr, TRUE);
        ok = cond();
    }
    // The callback keeps its timer going for good, so it has to be removed here or each wait would
    // leave one more behind.
    g_source_remove(wake);
    return ok;
}

TEST(SessionKind, DecidesFromTheHints) {
    struct Case {
        const char* name;
        SessionHints hints;
        SessionKind kind;
    };
    // The hints stand in this order: session type, compositor display, compositor descriptor, X
    // display, GDK's display. A session type of wayland or x11 decides alone; otherwise a
    // compositor display or descriptor wins over an X display, and GDK's display settles it when
    // nothing else is set. "tty" and "unspecified" do not decide.
    const std::vector<Case> cases = {
        {"login session says wayland", {"wayland", "", "", ":0", "x11"}, SessionKind::Wayland},
        {"login session says x11, despite a compositor", {"x11", "wayland-0", "", ":0", ""}, SessionKind::X11},
        {"XWayland beside a compositor", {"", "wayland-0", "", ":0", "x11"}, SessionKind::Wayland},
        {"a terminal's tty session with a compositor", {"tty", "wayland-1", "", "", ""}, SessionKind::Wayland},
        {"a passed compositor descriptor", {"", "", "5", "", ""}, SessionKind::Wayland},
        {"an X display only (Xvfb)", {"", "", "", ":99", ""}, SessionKind::X11},
        {"unspecified session, X display", {"unspecified", "", "", ":1", "x11"}, SessionKind::X11},
        {"nothing but GDK's wayland display", {"", "", "", "", "wayland"}, SessionKind::Wayland},
        {"nothing but GDK's x11 display", {"", "", "", "", "x11"}, SessionKind::X11},
        {"nothing at all", {"", "", "", "", ""}, SessionKind::Unknown},
        {"a session type of another kind", {"mir", "", "", "", ""}, SessionKind::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(session_kind(c.hints), c.kind) << c.name;
}

TEST(SessionKind, ReadsTheEnvironment) {
    struct Saved {
        const char* name;
        std::optional<std::string> value;
    };
    std::vector<Saved> saved;
    for (const char* n : {"XDG_SESSION_TYPE", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "DISPLAY"}) {
        const char* v = getenv(n);
        // nullopt marks a variable that was not set, which is different from one set to the empty
        // text; the restore at the end needs to tell them apart.
        saved.push_back({n, v ? std::optional<std::string>(v) : std::nullopt});
        // The variables of the machine running the test must be gone, or its own session type
        // could decide the result.
        unsetenv(n);
    }
    setenv("WAYLAND_DISPLAY", "wayland-7", 1);
    setenv("DISPLAY", ":5", 1);
    SessionHints h = session_hints();
    EXPECT_EQ(h.wayland_display, "wayland-7");
    EXPECT_EQ(h.x_display, ":5");
    EXPECT_EQ(session_kind(h), SessionKind::Wayland);
    EXPECT_STREQ(session_kind_name(session_kind(h)), "wayland");
    // The checks above are EXPECTs, which do not leave the test when they fail, so the environment
    // is put back for the tests that follow.
    for (const Saved& s : saved) {
        if (s.value) setenv(s.name, s.value->c_str(), 1);
        else unsetenv(s.name);
    }
}

// The stand-in portal, owning the portal's bus name on this session bus.
class Portal {
public:
    explicit Portal(const json& parameters = json::object()) {
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        // params and tmpl are named variables because argv holds pointers into them, which must
        // stay valid until the spawn.
        std::string params = parameters.dump();
        std::string tmpl = std::string(SOURCE_DIR) + "/tests/tools/portal_mock.py";
        const char* python =
            g_file_test("/usr/bin/python3", G_FILE_TEST_IS_EXECUTABLE) ? "/usr/bin/python3" : "python3";
        const char* argv[] = {python,       "-m",           "dbusmock",     "--template",
                              tmpl.c_str(), "--parameters", params.c_str(), nullptr};
        GError* err = nullptr;
        // The child is not reaped by GLib, which lets the destructor wait for it by its process
        // id. If the spawn fails, pid_ stays 0 and the destructor has nothing to stop.
        ok_ = g_spawn_async(
            nullptr, const_cast<char**>(argv), nullptr,
            static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL),
            nullptr, nullptr, &pid_, &err);
        if (err) ADD_FAILURE() << err->message;
        g_clear_error(&err);
        // Owned by the stand-in before any call: the bus would otherwise
        // start the real portal.
        ok_ = ok_ && wait_until([&] { return owned(); });
    }
    ~Portal() {
        if (pid_) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
            g_spawn_close_pid(pid_);
        }
        // The next Portal uses the same bus name. If the old owner were still there, its owned()
        // would be true too early and calls could go to a process that is ending.
        wait_until([&] { return !owned(); }, 10);
        g_object_unref(bus_);
    }
    bool ok() const { return ok_; }
    // The connection stays owned by this object. Clients built on it are declared after the Portal
    // in the tests, so they are destroyed before it.
    GDBusConnection* bus() const { return bus_; }

    // Asks the bus itself, not the portal, so the question does not start a portal service. A call
    // that fails counts as not owned.
    bool owned() {
        GVariant* r =
            g_dbus_connection_call_sync(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                        "NameHasOwner", g_variant_new("(s)", kPortalBusName), G_VARIANT_TYPE("(b)"),
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        gboolean has = FALSE;
        if (r) g_variant_get(r, "(b)", &has), g_variant_unref(r);
        return has;
    }

    // The mock's own property (Dialogs, Typed).
    GVariant* mock_property(const char* name) {
        GVariant* r =
            g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
                                        g_variant_new("(ss)", "org.freedesktop.DBus.Mock", name), G_VARIANT_TYPE("(v)"),
                                        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!r) return nullptr;
        GVariant* v = nullptr;
        // "v" takes the value out of its variant with a reference of its own, so the reply can be
        // released. The caller must unref the result, which is null when the call failed.
        g_variant_get(r, "(v)", &v);
        g_variant_unref(r);
        return v;
    }
    uint32_t dialogs() {
        GVariant* v = mock_property("Dialogs");
        // 9999 stands for a failed read and differs from the counts the tests expect, so it cannot
        // pass for a real answer.
        uint32_t n = v ? g_variant_get_uint32(v) : 9999;
        if (v) g_variant_unref(v);
        return n;
    }
    std::vector<std::pair<int32_t, uint32_t>> typed() {
        std::vector<std::pair<int32_t, uint32_t>> out;
        GVariant* v = mock_property("Typed");
        if (!v) return out;
        GVariantIter it;
        g_variant_iter_init(&it, v);
        gint32 sym = 0;
        guint32 state = 0;
        while (g_variant_iter_next(&it, "(iu)", &sym, &state)) out.emplace_back(sym, state);
        g_variant_unref(v);
        return out;
    }

    // The arguments of each call of a method, in order.
    std::vector<GVariant*> calls(const std::string& method) {
        std::vector<GVariant*> out;
        GVariant* r = g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalPath, "org.freedesktop.DBus.Mock",
                                                  "GetCalls", nullptr, G_VARIANT_TYPE("(a(tsav))"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // A failed query looks the same as a method that was not called: an empty list.
        if (!r) return out;
        GVariantIter* it = nullptr;
        g_variant_get(r, "(a(tsav))", &it);
        guint64 stamp = 0;
        const char* name = nullptr;
        GVariant* args = nullptr;
        // "&s" lends the name from the reply, so it is not freed, while "@av" gives a new
        // reference to the arguments. Those of other methods are released here; the matching ones
        // go to the caller, who must unref each.
        while (g_variant_iter_next(it, "(t&s@av)", &stamp, &name, &args)) {
            if (method == name) out.push_back(args);
            else g_variant_unref(args);
        }
        g_variant_iter_free(it);
        g_variant_unref(r);
        return out;
    }

    void emit_activated(const std::string& session, const std::string& id, guint64 timestamp) {
        GVariantBuilder args;
        // The mock takes a signal's arguments as an array of variants. Their order and types must
        // match the signature "osta{sv}" below: session path, shortcut id, timestamp, and an empty
        // set of options.
        g_variant_builder_init(&args, G_VARIANT_TYPE("av"));
        g_variant_builder_add(&args, "v", g_variant_new_object_path(session.c_str()));
        g_variant_builder_add(&args, "v", g_variant_new_string(id.c_str()));
        g_variant_builder_add(&args, "v", g_variant_new_uint64(timestamp));
        g_variant_builder_add(&args, "v", g_variant_new("a{sv}", nullptr));
        GVariant* r =
            g_dbus_connection_call_sync(bus_, kPortalBusName, kPortalPath, "org.freedesktop.DBus.Mock", "EmitSignal",
                                        g_variant_new("(sss@av)", "org.freedesktop.portal.GlobalShortcuts", "Activated",
                                                      "osta{sv}", g_variant_builder_end(&args)),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        // Without a reply the signal was not sent, and a later wait for it would fail with a less
        // clear reason.
        EXPECT_TRUE(r);
        if (r) g_variant_unref(r);
    }

private:
    GDBusConnection* bus_ = nullptr;
    GPid pid_ = 0;
    bool ok_ = false;
};

// The n-th argument of a logged call, unwrapped.
GVariant* arg(GVariant* args, gsize n) {
    GVariant* boxed = g_variant_get_child_value(args, n);
    GVariant* v = g_variant_get_variant(boxed);
    g_variant_unref(boxed);
    return v;
}

// What a callback reported. value is the restore token for a keyboard start and the file path for
// a screenshot; the shortcut and typing tests leave it empty.
struct Result {
    bool done = false;
    std::string error;
    std::string value;
};

TEST(Portal, VersionOfOfferedAndMissingInterfaces) {
    Portal portal;
    ASSERT_TRUE(portal.ok());
    struct Case {
        std::string bus_name;
        const char* interface;
        std::optional<uint32_t> version;
    };
    // A portal without the interface and a bus name without an owner both give nullopt, not an
    // error of their own.
    const std::vector<Case> cases = {
        {kPortalBusName, "org.freedesktop.portal.GlobalShortcuts", 1u},
        {kPortalBusName, "org.freedesktop.portal.RemoteDesktop", 2u},
        {kPortalBusName, "org.freedesktop.portal.Screenshot", 2u},
        {kPortalBusName, "org.freedesktop.portal.InputCapture", std::nullopt},
        {"org.velotide.test.NoPortal", "org.freedesktop.portal.GlobalShortcuts", std::nullopt},
    };
    for (const Case& c : cases) {
        bool done = false;
        // Starts as a number no row expects, so nullopt has to come from the callback and cannot
        // be left over from the start.
        std::optional<uint32_t> got = 12345u;
        portal_version(portal.bus(), c.bus_name, c.interface, [&](std::optional<uint32_t> v) {
            got = v;
            done = true;
        });
        ASSERT_TRUE(wait_until([&] { return done; })) << c.interface;
        EXPECT_EQ(got, c.version) << c.bus_name << " " << c.interface;
    }
}

TEST(GlobalShortcutsPortal, BindsAndHearsOnlyItsOwnSession) {
    Portal portal(json{{"trigger", "Shift+Super+2"}});
    ASSERT_TRUE(portal.ok());
    GlobalShortcuts shortcuts(portal.bus());
    std::vector<std::pair<std::string, uint64_t>> heard;
    shortcuts.on_activated([&](const std::string& id, uint64_t ts) { heard.emplace_back(id, ts); });
    bool done = false;
    // Not empty at the start, so an empty error proves that the callback set it.
    std::string error = "unset";
    std::vector<BoundShortcut> bound;
    shortcuts.bind({{"quick-insert", "Open the quick-insert palette", "LOGO+SHIFT+2"}},
                   [&](std::string e, std::vector<BoundShortcut> b) {
                       error = e;
                       bound = std::move(b);
                       done = true;
                   });
    ASSERT_TRUE(wait_until([&] { return done; }));
    ASSERT_EQ(error, "");
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound[0].id, "quick-insert");
    EXPECT_EQ(bound[0].description, "Open the quick-insert palette");
    EXPECT_EQ(bound[0].trigger_description, "Shift+Super+2");
    ASSERT_FALSE(shortcuts.session_handle().empty());

    // What the portal was asked: our session, the id, the preferred keys.
    auto calls = portal.calls("BindShortcuts");
    ASSERT_EQ(calls.size(), 1u);
    GVariant* session = arg(calls[0], 0);
    EXPECT_EQ(std::string(g_variant_get_string(session, nullptr)), shortcuts.session_handle());
    GVariant* list = arg(calls[0], 1);
    const char* id = nullptr;
    GVariant* props = nullptr;
    // id is lent by the list and props holds its own reference, so the list is released after the
    // comparisons.
    g_variant_get_child(list, 0, "(&s@a{sv})", &id, &props);
    EXPECT_STREQ(id, "quick-insert");
    const char* preferred = nullptr;
    // preferred points into props, which is therefore kept until the text has been compared.
    EXPECT_TRUE(g_variant_lookup(props, "preferred_trigger", "&s", &preferred));
    EXPECT_STREQ(preferred, "LOGO+SHIFT+2");
    g_variant_unref(props);
    g_variant_unref(list);
    g_variant_unref(session);
    for (GVariant* c : calls) g_variant_unref(c);

    // Another application's session first, then ours: only ours is heard.
    portal.emit_activated("/org/freedesktop/portal/desktop/session/1_99/other", "quick-insert", 7);
    portal.emit_activated(shortcuts.session_handle(), "quick-insert", 42);
    // Signals from one sender arrive in the order sent. Once ours (timestamp 42) is heard, the
    // other session's (7) has already been handled, so a count of one shows it was dropped and is
    // not just late.
    ASSERT_TRUE(wait_until([&] { return !heard.empty(); }));
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].first, "quick-insert");
    EXPECT_EQ(heard[0].second, 42u);
}

TEST(GlobalShortcutsPortal, ADeclinedSessionIsAnError) {
    Portal portal(json{{"response", 1}});
    ASSERT_TRUE(portal.ok());
    GlobalShortcuts shortcuts(portal.bus());
    Result r;
    shortcuts.bind({{"quick-insert", "Open the quick-insert palette", ""}},
                   [&](std::string e, std::vector<BoundShortcut>) {
                       r.error = e;
                       r.done = true;
                   });
    ASSERT_TRUE(wait_until([&] { return r.done; }));
    EXPECT_EQ(r.error, "cancelled");
    // The refusal ends the bind early: no session is kept, and the portal is not asked to bind
    // anything.
    EXPECT_TRUE(shortcuts.session_handle().empty());
    EXPECT_TRUE(portal.calls("BindShortcuts").empty());
}

// Turns the asynchronous start into a plain call. The callback writes into the local result by
// reference, so the wait has to run before the function returns; a timeout is recorded as a
// failure.
Result start_keyboard(RemoteDesktopKeyboard& keyboard, const std::string& token) {
    Result r;
    keyboard.start(token, [&](std::string e, std::string t) {
        r.error = e;
        r.value = t;
        r.done = true;
    });
    EXPECT_TRUE(wait_until([&] { return r.done; }));
    return r;
}

// The same for typing. The callback brings just an error text, which is empty on success.
Result type(RemoteDesktopKeyboard& keyboard, const std::string& text) {
    Result r;
    keyboard.type_text(text, [&](std::string e) {
        r.error = e;
        r.done = true;
    });
    EXPECT_TRUE(wait_until([&] { return r.done; }));
    return r;
}

TEST(RemoteDesktopPortal, AsksOnceThenRestoresWithTheNewestToken) {
    Portal portal;
    ASSERT_TRUE(portal.ok());
    std::string stored;
    {
        // The block ends this keyboard's life before the next one starts, as the end of an app run
        // would, and leaves just the stored token.
        RemoteDesktopKeyboard keyboard(portal.bus());
        Result r = start_keyboard(keyboard, stored);
        ASSERT_EQ(r.error, "");
        EXPECT_TRUE(keyboard.started());
        EXPECT_EQ(portal.dialogs(), 1u);
        ASSERT_FALSE(r.value.empty());
        stored = r.value;
        // Keyboard only, kept until revoked, no token the first time.
        auto calls = portal.calls("SelectDevices");
        ASSERT_EQ(calls.size(), 1u);
        // The options are the second argument; the first is the session.
        GVariant* options = arg(calls[0], 1);
        guint32 types = 0, persist = 0;
        EXPECT_TRUE(g_variant_lookup(options, "types", "u", &types));
        EXPECT_TRUE(g_variant_lookup(options, "persist_mode", "u", &persist));
        EXPECT_EQ(types, 1u);
        EXPECT_EQ(persist, 2u);
        EXPECT_FALSE(g_variant_lookup(options, "restore_token", "&s", nullptr));
        g_variant_unref(options);
        for (GVariant* c : calls) g_variant_unref(c);
    }
    // The next start (a new app run) passes the stored token: no question,
    // and a new token replaces it.
    RemoteDesktopKeyboard again(portal.bus());
    Result r = start_keyboard(again, stored);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(portal.dialogs(), 1u);
    EXPECT_FALSE(r.value.empty());
    EXPECT_NE(r.value, stored);
    // A token already used serves no more: the desktop asks again.
    RemoteDesktopKeyboard stale(portal.bus());
    // stored still holds the first token, which the second start has used up; the newer one in
    // r.value is left aside on purpose.
    Result s = start_keyboard(stale, stored);
    ASSERT_EQ(s.error, "");
    EXPECT_EQ(portal.dialogs(), 2u);
}

TEST(RemoteDesktopPortal, TypesEachCharacterAsItsKeysymInOrder) {
    Portal portal;
    ASSERT_TRUE(portal.ok());
    RemoteDesktopKeyboard keyboard(portal.bus());
    ASSERT_EQ(start_keyboard(keyboard, "").error, "");
    struct Case {
        std::string text;
        std::vector<int32_t> keysyms;
    };
    const std::vector<Case> cases = {
        {"492817", {XKB_KEY_4, XKB_KEY_9, XKB_KEY_2, XKB_KEY_8, XKB_KEY_1, XKB_KEY_7}},
        {"BC9x", {XKB_KEY_B, XKB_KEY_C, XKB_KEY_9, XKB_KEY_x}},
        {"", {}},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        Result r = type(keyboard, c.text);
        ASSERT_EQ(r.error, "") << c.text;
        auto typed = portal.typed();
        // Asserted, because the loop below indexes typed up to this size.
        ASSERT_EQ(typed.size(), seen + c.keysyms.size() * 2) << c.text;
        for (size_t i = 0; i < c.keysyms.size(); ++i) {
            // Character i takes two places, the press at seen + 2i and the release right after it:
            // for the third character of "BC9x" these are 16 and 17.
            EXPECT_EQ(typed[seen + 2 * i], std::make_pair(c.keysyms[i], 1u)) << c.text << " " << i;
            EXPECT_EQ(typed[seen + 2 * i + 1], std::make_pair(c.keysyms[i], 0u)) << c.text << " " << i;
        }
        seen = typed.size();
    }
    // Text that is not UTF-8 sends nothing.
    EXPECT_EQ(type(keyboard, std::string("1\xff", 2)).error, "text is not UTF-8");
    // The "1" before the bad byte was not sent either, so the text is checked as a whole before
    // the first key goes out.
    EXPECT_EQ(portal.typed().size(), seen);
}

TEST(RemoteDesktopPortal, RefusalsLeaveItUnstartedAndTypingNothing) {
    struct Case {
        const char* name;
        json parameters;
        const char* error;
    };
    // The first two rows fail by the portal's response code. In the third the portal agrees but
    // grants a device that is not the keyboard, which must count as a failure too.
    const std::vector<Case> cases = {
        {"the user cancels", {{"response", 1}}, "cancelled"},
        {"the desktop refuses", {{"response", 2}}, "refused"},
        {"no keyboard granted", {{"devices", 2}}, "keyboard not granted"},
    };
    for (const Case& c : cases) {
        Portal portal(c.parameters);
        ASSERT_TRUE(portal.ok()) << c.name;
        RemoteDesktopKeyboard keyboard(portal.bus());
        Result r = start_keyboard(keyboard, "");
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.value, "") << c.name;
        EXPECT_FALSE(keyboard.started()) << c.name;
        // Typing after a failed start answers with an error through the same callback and sends no
        // key.
        EXPECT_EQ(type(keyboard, "123").error, "not started") << c.name;
        EXPECT_TRUE(portal.typed().empty()) << c.name;
    }
}

TEST(ScreenshotPortal, AsksWithoutItsDialogAndGivesTheFile) {
    struct Case {
        const char* name;
        json parameters;
        const char* error;
        const char* path;
    };
    // The path comes out with its escapes decoded, %20 as a space. The last row gives a usable
    // file along with a cancel, and the cancel wins: no path is passed on.
    const std::vector<Case> cases = {
        {"a local file", {{"screenshot_uri", "file:///tmp/velotide%20shot.png"}}, "", "/tmp/velotide shot.png"},
        {"not a local file", {{"screenshot_uri", "https://example.invalid/x.png"}}, "no picture file", ""},
        {"no uri", json::object(), "no picture file", ""},
        {"the user cancels", {{"response", 1}, {"screenshot_uri", "file:///tmp/x.png"}}, "cancelled", ""},
    };
    for (const Case& c : cases) {
        Portal portal(c.parameters);
        ASSERT_TRUE(portal.ok()) << c.name;
        Result r;
        take_screenshot(portal.bus(), kPortalBusName, [&](std::string e, std::string path) {
            r.error = e;
            r.value = path;
            r.done = true;
        });
        ASSERT_TRUE(wait_until([&] { return r.done; })) << c.name;
        EXPECT_EQ(r.error, c.error) << c.name;
        EXPECT_EQ(r.value, c.path) << c.name;
        // The request is checked in the failing rows too, since the portal is asked the same way
        // whatever it answers.
        auto calls = portal.calls("Screenshot");
        ASSERT_EQ(calls.size(), 1u) << c.name;
        GVariant* options = arg(calls[0], 1);
        // Starts as TRUE, so the FALSE checked below can only come from the options sent.
        gboolean interactive = TRUE;
        EXPECT_TRUE(g_variant_lookup(options, "interactive", "b", &interactive)) << c.name;
        EXPECT_FALSE(interactive) << c.name;
        g_variant_unref(options);
        for (GVariant* call : calls) g_variant_unref(call);
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (!getenv("DBUS_SESSION_BUS_ADDRESS")) {
        std::fprintf(stderr, "wayland_tests: run under dbus-run-session\n");
        return 2;
    }
    return RUN_ALL_TESTS();
}
