// The tray's menu items and labels, built without a session bus.
#include <gtest/gtest.h>

#include <cstring>

#include <libdbusmenu-glib/menuitem.h>

#include "device_key/device.h"
#include "quick_insert/hotkey.h"
#include "platform/desktop.h"
#include "platform/install_place.h"
#include "platform/fake/fake_platform.h"
#include "core/state.h"
#include "test_util.h"
#include "tray/tray.h"

namespace {

using namespace velotide;

// Builds the menu while the bus variables are unset and the config folder is an empty temporary
// one. These hold for build_tray alone: at the return cfg is restored first, then the folder goes,
// then the bus variables come back, so the test body runs in the outer environment again.
std::unique_ptr<App> tray_app() {
    auto app = std::make_unique<App>();
    app->manage(std::make_shared<Hotkey>());
    app->manage(std::make_shared<Tray>());
    velotide::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    velotide::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    velotide::testing::TempDir config;
    velotide::testing::ScopedEnv cfg("XDG_CONFIG_HOME", config.path().c_str());
    build_tray(*app);
    return app;
}

std::string label_of(App& app, const std::string& id) {
    auto& tray = app.state<Tray>();
    if (id == "login") return dbusmenu_menuitem_property_get(tray.login_check_item.get(), DBUSMENU_MENUITEM_PROP_LABEL);
    if (id == "palette")
        return dbusmenu_menuitem_property_get(app.state<Hotkey>().palette_item.get(), DBUSMENU_MENUITEM_PROP_LABEL);
    for (auto& [i, item] : tray.items.get())
        if (i == id) return dbusmenu_menuitem_property_get(item, DBUSMENU_MENUITEM_PROP_LABEL);
    return "<none>";
}

TEST(Tray, ItemsStartWithTheEnglishDefaults) {
    auto app = tray_app();
    std::vector<std::string> ids;
    for (auto& [id, item] : app->state<Tray>().items.get()) ids.push_back(id);
    // Compared in order, so a moved or added item fails here. The palette and login items are not
    // part of this list; their labels are checked through label_of below.
    EXPECT_EQ(ids, (std::vector<std::string>{"open", "scan", "lock", "move", "shortcut", "typing", "updates", "quit"}));
    struct Case {
        std::string id, label;
    };
    for (const auto& c : std::vector<Case>{{"open", "Open Velotide"},
                                           {"palette", "Insert a Code…  Shift+Super+2"},
                                           {"scan", "Scan QR Code on Screen"},
                                           {"lock", "Lock"},
                                           {"move", "Move from the Chrome Extension…"},
                                           {"shortcut", "Change Shortcut…"},
                                           {"typing", "Typing Codes Needs an X11 Session with XTEST"},
                                           {"login", "Open at Login"},
                                           {"updates", "Check for Updates…"},
                                           {"quit", "Quit Velotide"}})
        EXPECT_EQ(label_of(*app, c.id), c.label) << c.id;
    EXPECT_EQ(default_label("shortcut"), "shortcut") << "the shortcut item takes its text directly";
    // An id without a default text comes back as it is.
    EXPECT_EQ(default_label("anything"), "anything");
    // No labels have been set yet, so the fallback is returned.
    EXPECT_EQ(text(*app, "updateTitle", "Update available"), "Update available");
}

TEST(Tray, LabelsReplaceOnlyWhatTheyName) {
    auto app = tray_app();
    // Two things are followed from here: the text on the menu items and the stored labels that
    // text() reads. A call changes just the items it names, but it replaces the stored labels as a
    // whole, so after the second call "quit" still reads "Beenden" in the menu while text() gives
    // the fallback.
    set_menu_labels(*app, {{"quit", "Beenden"}, {"nothing", "x"}});
    EXPECT_EQ(label_of(*app, "quit"), "Beenden");
    EXPECT_EQ(label_of(*app, "open"), "Open Velotide");
    EXPECT_EQ(text(*app, "nothing", "d"), "x") << "a key naming no item is still kept";

    set_menu_labels(*app, {{"open", "Öffnen"}, {"updateTitle", ""}});
    EXPECT_EQ(label_of(*app, "quit"), "Beenden") << "left out: the item keeps its text";
    EXPECT_EQ(text(*app, "quit", "dropped"), "dropped") << "left out: the label is dropped";
    EXPECT_EQ(text(*app, "nothing", "d"), "d");
    EXPECT_EQ(text(*app, "updateTitle", "Update available"), "") << "an empty label still counts";
    EXPECT_EQ(label_of(*app, "open"), "Öffnen");
}

TEST(Tray, InsertAndLoginLabels) {
    auto app = tray_app();
    // Set before the labels, because the insert item's text is put together from both: the label,
    // two spaces, then the shortcut in its display form, where KeyK is shown as K.
    app->state<Hotkey>().shortcut_text.set("Ctrl+Alt+KeyK");
    set_menu_labels(*app, {{"insert", "Code einfügen…"}, {"login", "Beim Anmelden öffnen"}});
    EXPECT_EQ(label_of(*app, "palette"), "Code einfügen…  Ctrl+Alt+K");
    EXPECT_EQ(label_of(*app, "login"), "Beim Anmelden öffnen");
    // The shortcut passed in is used here, not the stored Ctrl+Alt+KeyK. Cmd is shown as Super and
    // placed after Shift, and Digit2 becomes 2.
    EXPECT_EQ(hotkey_text_in(app->state<Tray>(), "Cmd+Shift+Digit2"), "Code einfügen…  Shift+Super+2");
}

// Grabs that another program may hold.
TEST(Tray, TheInsertItemSaysWhenItsShortcutIsNotActive) {
    // The test keeps its own pointer to the fake, so it can switch the refusal on and off after
    // the app has been given it.
    auto grabs = std::make_shared<velotide::fake::GlobalShortcut>();
    grabs->refuse_all = true;
    grabs->refusal = "taken by another X client (BadAccess)";
    auto app = std::make_unique<App>();
    app->manage(std::make_shared<Hotkey>());
    app->manage(std::make_shared<Tray>());
    // The template argument files the fake under the interface type, which is how code that knows
    // nothing of the fake can find it.
    app->manage<desktop::GlobalShortcut>(grabs);
    velotide::testing::TempDir state;
    velotide::testing::ScopedEnv logs("XDG_STATE_HOME", state.path().c_str());
    velotide::testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
    velotide::testing::ScopedEnv no_runtime("XDG_RUNTIME_DIR", nullptr);
    velotide::testing::TempDir config;
    velotide::testing::ScopedEnv cfg("XDG_CONFIG_HOME", config.path().c_str());
    // Comes before build_tray, so the refusal is already known when the insert item gets its first
    // text.
    register_startup_hotkey(*app);
    build_tray(*app);
    // The words of the refusal itself, "taken by another X client (BadAccess)", do not appear in
    // the menu; the label carries a general note.
    EXPECT_EQ(label_of(*app, "palette"), "Insert a Code…  Shift+Super+2 (not active: used by another app)");
    EXPECT_EQ(hotkey_text_in(*app, kDefaultHotkey), "Insert a Code…  Shift+Super+2 (not active: used by another app)");

    // Both labels go into one item, with the shortcut between them: "insert" in front and
    // "insertOff" behind while the shortcut is not active.
    set_menu_labels(*app, {{"insert", "Code einfügen…"}, {"insertOff", "(nicht aktiv: von einer anderen App belegt)"}});
    EXPECT_EQ(label_of(*app, "palette"), "Code einfügen…  Shift+Super+2 (nicht aktiv: von einer anderen App belegt)");

    // The other program lets go and the shortcut is asked for again.
    grabs->refuse_all = false;
    // Success alone has to refresh the item: the note goes and the German label stays, with no new
    // call to set_menu_labels.
    ASSERT_TRUE(set_hotkey(*app, kDefaultHotkey).ok);
    EXPECT_EQ(label_of(*app, "palette"), "Code einfügen…  Shift+Super+2");

    // Taken again while the shortcut screen recorded: the resume fails.
    pause_hotkey(*app, true);
    // Set between the pause and the resume, so that it is the resume that asks for the shortcut
    // and is refused.
    grabs->refuse_all = true;
    pause_hotkey(*app, false);
    EXPECT_EQ(label_of(*app, "palette"), "Code einfügen…  Shift+Super+2 (nicht aktiv: von einer anderen App belegt)");
}

TEST(Tray, TypingShowsOnlyWhereTheSessionCannotType) {
    auto app = tray_app();
    // Gives nullopt when the item is absent, so a missing item cannot pass for one whose property
    // is false.
    auto prop = [&](const char* name) -> std::optional<bool> {
        for (auto& [id, item] : app->state<Tray>().items.get())
            if (id == "typing") return dbusmenu_menuitem_property_get_bool(item, name);
        return std::nullopt;
    };
    // Nothing to allow: shown, greyed, only to say what the session lacks.
    const bool missing = !desktop::platform().permissions->accessibility_trusted();
    // The expected value comes from the platform the test runs on, so the test holds both where
    // typing works and where it does not.
    EXPECT_EQ(prop(DBUSMENU_MENUITEM_PROP_VISIBLE), std::optional<bool>(missing));
    EXPECT_EQ(prop(DBUSMENU_MENUITEM_PROP_ENABLED), std::optional<bool>(false));
    // Even if the event arrives for the greyed item, neither property may change.
    handle_menu_event(*app, "typing");
    EXPECT_EQ(prop(DBUSMENU_MENUITEM_PROP_VISIBLE), std::optional<bool>(missing));
    EXPECT_EQ(prop(DBUSMENU_MENUITEM_PROP_ENABLED), std::optional<bool>(false));
}

TEST(Tray, LoginCheckMarkFollowsItsSetter) {
    auto app = tray_app();
    // Reads the property afresh at each call, so the checks see the menu item itself and not a
    // remembered value.
    auto state = [&] {
        return dbusmenu_menuitem_property_get_int(app->state<Tray>().login_check_item.get(),
                                                  DBUSMENU_MENUITEM_PROP_TOGGLE_STATE);
    };
    EXPECT_EQ(state(), DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
    set_login_checked(*app, true);
    EXPECT_EQ(state(), DBUSMENU_MENUITEM_TOGGLE_STATE_CHECKED);
    set_login_checked(*app, false);
    EXPECT_EQ(state(), DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

TEST(Tray, LoginFromATransientPlaceWhileOffShowsTheMoveAlert) {
    // A running AppImage is mounted for this run only.
    velotide::testing::ScopedEnv image("APPIMAGE", "/home/u/Velotide.AppImage");
    auto app = tray_app();
    set_login_checked(*app, true);  // as a click on the menu would have flipped it
    // Put in place after the tray is built, so the recorded calls below come from the menu events
    // alone.
    velotide::fake::ScopedPlatform platform;
    handle_menu_event(*app, "login");
    set_menu_labels(*app, {{"moveToApplications", "Erst in den Programmordner bewegen"}});
    handle_menu_event(*app, "login");
    // One read for each of the two events and no "enable": the place is refused before the login
    // item is touched.
    EXPECT_EQ(platform.fake.login_item->calls, (std::vector<std::string>{"read", "read"}));
    using Shown = velotide::fake::Alerts::Shown;
    EXPECT_EQ(
        platform.fake.alerts->shown,
        (std::vector<Shown>{{"Velotide is running from a temporary place (an AppImage, a removable disk or a temporary "
                             "folder), so it cannot open at login. Move it to a permanent folder first.",
                             "",
                             {"OK"},
                             std::nullopt},
                            {"Erst in den Programmordner bewegen", "", {"OK"}, std::nullopt}}));
    // The mark was switched on by hand above, so finding it off shows that the handler put it back
    // after refusing.
    EXPECT_EQ(dbusmenu_menuitem_property_get_int(app->state<Tray>().login_check_item.get(),
                                                 DBUSMENU_MENUITEM_PROP_TOGGLE_STATE),
              DBUSMENU_MENUITEM_TOGGLE_STATE_UNCHECKED);
}

// A build tree, like any stable folder, counts as installed: the login item
// is turned on with no alert.
// The executable is named, not taken from this test's own place: a clone
// under /tmp is transient by the very rule the test relies on.
TEST(Tray, LoginFromABuildTreeTurnsTheLoginItemOn) {
    // Both variables are cleared so that the outcome rests on the executable path of each case and
    // not on the environment the tests are started from.
    velotide::testing::ScopedEnv image("APPIMAGE", nullptr);
    velotide::testing::ScopedEnv tmpdir("TMPDIR", nullptr);
    struct Case {
        std::string exe;
        std::vector<std::string> login_calls;
        std::vector<std::string> alerts;
    };
    const std::string refusal =
        "Velotide is running from a temporary place (an AppImage, a removable disk or a temporary folder), so it "
        "cannot open at login. Move it to a permanent folder first.";
    // The first and third paths both end in build-test/velotide, yet only the one under /tmp is
    // refused: the place decides, not the folder's name.
    for (const Case& c : std::vector<Case>{{"/home/u/src/velotide/build-test/velotide", {"read", "enable"}, {}},
                                           {"/opt/velotide/velotide", {"read", "enable"}, {}},
                                           {"/tmp/x/build-test/velotide", {"read"}, {refusal}}}) {
        auto app = tray_app();
        std::string before = desktop::set_executable_path(c.exe);
        velotide::fake::ScopedPlatform platform;
        handle_menu_event(*app, "login");
        // Restored before the expectations, so the next case and later tests do not inherit the
        // made-up path.
        desktop::set_executable_path(before);
        EXPECT_EQ(platform.fake.login_item->calls, c.login_calls) << c.exe;
        std::vector<std::string> titles;
        for (const auto& a : platform.fake.alerts->shown) titles.push_back(a.title);
        EXPECT_EQ(titles, c.alerts) << c.exe;
    }
}

}  // namespace
