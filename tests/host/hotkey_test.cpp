/*
 * Drives the hotkey functions against a fake shortcut facility that records requests in calls,
 * keeps what is registered in held and refuses what is listed in taken. World puts the needed
 * state into an App and runs the startup registration, so its tests begin with the default
 * shortcut registered. Changing the shortcut lets the old one go, asks for the new one, and on
 * refusal asks for the old one back. The registered flag has to follow the outcome of those
 * requests, but a pause leaves it alone. The rest covers labels, the tray text and shortcut
 * parsing.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "quick_insert/hotkey.h"
#include "core/log.h"
#include "platform/fake/fake_platform.h"
#include "core/state.h"
#include "test_util.h"

using namespace velotide;
using velotide::testing::read_file;
using velotide::testing::ScopedEnv;
using velotide::testing::TempDir;

namespace {

using FakeShortcuts = velotide::fake::GlobalShortcut;

// The state has to be managed before register_startup_hotkey, which works on it through the App.
struct World {
    App app;
    std::shared_ptr<FakeShortcuts> fake = std::make_shared<FakeShortcuts>();
    World() {
        app.manage(std::make_shared<Hotkey>());
        app.manage(std::make_shared<Tray>());
        // The type is named so that the fake is filed under the interface, while the fake member
        // still gives tests its calls, taken and held.
        app.manage<desktop::GlobalShortcut>(fake);
        register_startup_hotkey(app);
        // Drops the startup request from the record, so expected lists begin with what the test
        // itself does.
        fake->calls.clear();
    }
    Hotkey& hotkey() { return app.state<Hotkey>(); }
};

// Modifier bits, a colon and the key name: the form in which the fake records requests and in
// which taken lists what to refuse.
const std::string kDefault = std::to_string(kCmd | kShift) + ":Digit2";

// One call of set_hotkey and the state it must leave. Empty calls mean the facility was not asked
// at all, which is how the rule refusals differ from a refusal by the facility.
struct SetCase {
    std::string raw;
    bool ok;
    std::string text;                // label or failure
    std::vector<std::string> calls;  // what the facility was asked
    std::string current;             // the shortcut text afterwards
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside SetCase.
// Failures then show the shortcut text instead of raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << '"' << c.raw << '"'; }

class SetHotkeyTable : public ::testing::TestWithParam<SetCase> {};

TEST_P(SetHotkeyTable, RefusesOrRegistersAsTheRulesSay) {
    const SetCase& c = GetParam();
    World w;
    HotkeyAnswer answer = set_hotkey(w.app, c.raw);
    EXPECT_EQ(answer.ok, c.ok);
    EXPECT_EQ(answer.text, c.text);
    EXPECT_EQ(w.fake->calls, c.calls);
    EXPECT_EQ(w.hotkey().shortcut_text.get(), c.current);
    EXPECT_TRUE(w.hotkey().registered.get());
    // Parsing the expected text again shows that the stored text and the stored Shortcut still
    // mean the same keys.
    auto parsed = parse_shortcut(c.current);
    ASSERT_TRUE(std::holds_alternative<Shortcut>(parsed));
    EXPECT_EQ(w.hotkey().current.get(), std::get<Shortcut>(parsed));
    EXPECT_TRUE(w.fake->is_registered(w.hotkey().current.get())) << "exactly the current one stays registered";
    // is_registered would also hold if the old shortcut had been left behind; the count of one
    // rules that out.
    EXPECT_EQ(w.fake->held.size(), 1u);
}

// Copies kDefault and so has to stay below it, since globals in one file are initialized in the
// order they are written.
const std::string D = kDefault;
// For example, reg(0, "F5") gives "register 0:F5".
std::string reg(unsigned mods, const char* key) { return "register " + std::to_string(mods) + ":" + key; }

// Function keys may stand alone, and Cmd alone is enough for them but not for KeyA or Tab. Labels
// put modifiers in the order Ctrl, Alt, Shift, Super however they were typed, so "Cmd+Ctrl+KeyF"
// reads "Ctrl+Super+F". Refused rows keep the default text and make no calls. The last row also
// makes none, since the shortcut is the same, yet the new spelling is stored.
INSTANTIATE_TEST_SUITE_P(
    Table, SetHotkeyTable,
    ::testing::Values(
        SetCase{"KeyA", false, "desktop.ui.hotkey.needModifier", {}, kDefaultHotkey},
        SetCase{"F5", true, "F5", {"unregister " + D, reg(0, "F5")}, "F5"},
        SetCase{"F12", true, "F12", {"unregister " + D, reg(0, "F12")}, "F12"},
        SetCase{"Cmd+F5", true, "Super+F5", {"unregister " + D, reg(kCmd, "F5")}, "Cmd+F5"},
        SetCase{"Cmd+KeyA", false, "desktop.ui.hotkey.cmdOnly", {}, kDefaultHotkey},
        SetCase{"Cmd+Tab", false, "desktop.ui.hotkey.cmdOnly", {}, kDefaultHotkey},
        SetCase{"Shift+KeyA", true, "Shift+A", {"unregister " + D, reg(kShift, "KeyA")}, "Shift+KeyA"},
        // What the X server and the window managers keep for themselves.
        SetCase{"Alt+Tab", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Alt+F4", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Alt+F2", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Ctrl+Alt+Delete", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Ctrl+Alt+ArrowLeft", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Ctrl+Alt+F2", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Ctrl+Alt+KeyL", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        SetCase{"Cmd+Shift+ArrowRight", false, "desktop.ui.hotkey.system", {}, kDefaultHotkey},
        // The other system's screenshot and quit keys are free here.
        SetCase{"Cmd+Shift+Digit3",
                true,
                "Shift+Super+3",
                {"unregister " + D, reg(kCmd | kShift, "Digit3")},
                "Cmd+Shift+Digit3"},
        SetCase{
            "Cmd+Shift+KeyQ", true, "Shift+Super+Q", {"unregister " + D, reg(kCmd | kShift, "KeyQ")}, "Cmd+Shift+KeyQ"},
        SetCase{"Cmd+Ctrl+KeyF", true, "Ctrl+Super+F", {"unregister " + D, reg(kCmd | kCtrl, "KeyF")}, "Cmd+Ctrl+KeyF"},
        // One more modifier than a system combination is not refused.
        SetCase{"Cmd+Alt+Shift+Escape",
                true,
                "Alt+Shift+Super+Escape",
                {"unregister " + D, reg(kCmd | kAlt | kShift, "Escape")},
                "Cmd+Alt+Shift+Escape"},
        SetCase{"Ctrl+Shift+Space",
                true,
                "Ctrl+Shift+Space",
                {"unregister " + D, reg(kCtrl | kShift, "Space")},
                "Ctrl+Shift+Space"},
        SetCase{"Alt+KeyK", true, "Alt+K", {"unregister " + D, reg(kAlt, "KeyK")}, "Alt+KeyK"},
        SetCase{"Cmd+Shift+Nope", false, "Not a shortcut: unknown key \"Nope\"", {}, kDefaultHotkey},
        SetCase{"Cmd+Shift+", false, "Not a shortcut: empty part in \"Cmd+Shift+\"", {}, kDefaultHotkey},
        SetCase{"", false, "Not a shortcut: empty shortcut", {}, kDefaultHotkey},
        SetCase{"Cmd+Shift", false, "Not a shortcut: no key in \"Cmd+Shift\"", {}, kDefaultHotkey},
        SetCase{"KeyA+KeyB", false, "Not a shortcut: more than one key in \"KeyA+KeyB\"", {}, kDefaultHotkey},
        // The current value again: answered without unregistering anything.
        SetCase{"Cmd+Shift+Digit2", true, "Shift+Super+2", {}, kDefaultHotkey},
        // The same value written otherwise is the same shortcut.
        SetCase{"Shift+Cmd+Digit2", true, "Shift+Super+2", {}, "Shift+Cmd+Digit2"}));

TEST(SetHotkey, TakenKeepsTheOldShortcutAndLogs) {
    TempDir dir;
    // The log folder follows this variable, so app.log is written inside the temporary folder,
    // where the test reads it.
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    World w;
    // Ctrl+Alt+KeyT breaks none of the rules, so it gets as far as the facility and is refused
    // there.
    w.fake->taken.insert(std::to_string(kCtrl | kAlt) + ":KeyT");
    HotkeyAnswer answer = set_hotkey(w.app, "Ctrl+Alt+KeyT");
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "desktop.ui.hotkey.taken");
    // The old shortcut goes first, so the refusal of the new one has to be followed by a third
    // request that brings the old one back.
    EXPECT_EQ(w.fake->calls,
              (std::vector<std::string>{"unregister " + kDefault, reg(kCtrl | kAlt, "KeyT"), "register " + kDefault}));
    EXPECT_EQ(w.hotkey().shortcut_text.get(), kDefaultHotkey);
    EXPECT_TRUE(w.hotkey().registered.get());
    EXPECT_TRUE(w.fake->is_registered(default_shortcut()));
    std::string log = read_file(log_folder() + "/app.log");
    // The log line names the shortcut by its label, "Ctrl+Alt+T", and ends with the facility's own
    // reason.
    EXPECT_NE(log.find("hotkey Ctrl+Alt+T refused: grab refused\n"), std::string::npos) << log;
}

TEST(SetHotkey, FailedReRegistrationMarksTheShortcutUnregistered) {
    TempDir dir;
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    World w;
    // Both the new one and (after it was let go) the old one are refused.
    w.fake->taken = {std::to_string(kCtrl | kAlt) + ":KeyT", kDefault};
    // The answer still speaks of the new shortcut being taken; that the old one could not be
    // restored shows only in the registered flag.
    EXPECT_EQ(set_hotkey(w.app, "Ctrl+Alt+KeyT").text, "desktop.ui.hotkey.taken");
    EXPECT_FALSE(w.hotkey().registered.get());
    // A later success tells the truth again.
    EXPECT_TRUE(set_hotkey(w.app, "Alt+KeyK").ok);
    EXPECT_TRUE(w.hotkey().registered.get());
}

TEST(SetHotkey, CurrentButUnregisteredIsRegisteredAgainOrFailsWithTheFacilityText) {
    World w;
    // This goes straight to the fake, so the flag in Hotkey still says registered. Answering from
    // the flag would report success for a shortcut that nobody holds.
    w.fake->unregister_shortcut(default_shortcut());
    w.fake->taken.insert(kDefault);
    HotkeyAnswer answer = set_hotkey(w.app, kDefaultHotkey);
    EXPECT_FALSE(answer.ok);
    // Registering the current shortcut again passes on the facility's text, unlike a change to a
    // new one, which answers with "desktop.ui.hotkey.taken".
    EXPECT_EQ(answer.text, "grab refused");
    EXPECT_FALSE(w.hotkey().registered.get());
    w.fake->taken.clear();
    answer = set_hotkey(w.app, kDefaultHotkey);
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "Shift+Super+2");
    EXPECT_TRUE(w.hotkey().registered.get());
}

TEST(PauseHotkey, UnregistersAndRegistersAgain) {
    World w;
    pause_hotkey(w.app, true);
    EXPECT_FALSE(w.fake->is_registered(default_shortcut()));
    EXPECT_TRUE(w.hotkey().registered.get()) << "a pause is not a failure";
    pause_hotkey(w.app, false);
    EXPECT_TRUE(w.fake->is_registered(default_shortcut()));
    EXPECT_EQ(w.fake->calls, (std::vector<std::string>{"unregister " + kDefault, "register " + kDefault}));
    // Resuming while registered asks nothing.
    w.fake->calls.clear();
    pause_hotkey(w.app, false);
    EXPECT_TRUE(w.fake->calls.empty());
}

TEST(PauseHotkey, FailedResumeTellsTheTruth) {
    World w;
    pause_hotkey(w.app, true);
    // Stands for another program taking the combination during the pause.
    w.fake->taken.insert(kDefault);
    pause_hotkey(w.app, false);
    EXPECT_FALSE(w.hotkey().registered.get());
    w.fake->taken.clear();
    // The failed resume left nothing registered, so a second one asks again and can set the flag
    // back to true.
    pause_hotkey(w.app, false);
    EXPECT_TRUE(w.hotkey().registered.get());
}

TEST(StartupHotkey, UnavailableIsLoggedAndMarked) {
    TempDir dir;
    ScopedEnv state("XDG_STATE_HOME", dir.path().c_str());
    // World cannot serve here, because its constructor registers at once, and taken has to be
    // filled before that.
    App app;
    auto fake = std::make_shared<FakeShortcuts>();
    fake->taken.insert(kDefault);
    app.manage(std::make_shared<Hotkey>());
    app.manage<desktop::GlobalShortcut>(fake);
    register_startup_hotkey(app);
    EXPECT_FALSE(app.state<Hotkey>().registered.get());
    std::string log = read_file(log_folder() + "/app.log");
    EXPECT_NE(log.find("hotkey Shift+Super+2 unavailable: grab refused\n"), std::string::npos) << log;
}

struct LabelCase {
    std::string text, label;
};
void PrintTo(const LabelCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }
class LabelTable : public ::testing::TestWithParam<LabelCase> {};

TEST_P(LabelTable, Symbols) { EXPECT_EQ(hotkey_label(GetParam().text), GetParam().label); }

// hotkey_label is more lenient than parse_shortcut. With two keys the last one wins, so
// "KeyA+KeyB" gives "B", though set_hotkey refuses that text. Repeated prefixes all go,
// "KeyKeyDigit7" to "7", and aliases fold together, so Super and Cmd in one text give a single
// "Super".
INSTANTIATE_TEST_SUITE_P(
    Table, LabelTable,
    ::testing::Values(LabelCase{"Cmd+Shift+Digit2", "Shift+Super+2"}, LabelCase{"Alt+KeyK", "Alt+K"},
                      LabelCase{"Ctrl+Backquote", "Ctrl+`"}, LabelCase{"Shift+Space", "Shift+Space"},
                      LabelCase{"Cmd+Ctrl+Alt+Shift+BracketLeft", "Ctrl+Alt+Shift+Super+["},
                      LabelCase{"shift+COMMAND+option+control+Comma", "Ctrl+Alt+Shift+Super+,"},
                      LabelCase{"Super+Shift+Cmd+Slash", "Shift+Super+/"}, LabelCase{"F5", "F5"},
                      LabelCase{"Cmd+ArrowUp", "Super+ArrowUp"}, LabelCase{"Ctrl+Escape", "Ctrl+Escape"},
                      LabelCase{"Alt+Backslash", "Alt+\\"}, LabelCase{"Alt+Quote", "Alt+'"},
                      LabelCase{"Alt+Minus", "Alt+-"}, LabelCase{"Alt+Equal", "Alt+="},
                      LabelCase{"Alt+Period", "Alt+."}, LabelCase{"Alt+Semicolon", "Alt+;"},
                      LabelCase{"Alt+BracketRight", "Alt+]"}, LabelCase{"Ctrl+KeyKeyDigit7", "Ctrl+7"},
                      LabelCase{"Ctrl+KeyA+KeyB", "Ctrl+B"}));

TEST(TrayText, DefaultOrThePagesInsertLabel) {
    App app;
    app.manage(std::make_shared<Tray>());
    // Two spaces part the label from the shortcut. A label set by the page replaces only the words
    // before them.
    EXPECT_EQ(hotkey_text_in(app, kDefaultHotkey), "Insert a Code…  Shift+Super+2");
    app.state<Tray>().insert_label.set("Code einfügen…");
    EXPECT_EQ(hotkey_text_in(app, "Alt+KeyK"), "Code einfügen…  Alt+K");
}

TEST(ParseShortcut, ModifiersAnyCaseAndOrderKeysByPlace) {
    auto a = parse_shortcut("shift+cmd+digit2");
    ASSERT_TRUE(std::holds_alternative<Shortcut>(a));
    EXPECT_EQ(std::get<Shortcut>(a), default_shortcut());
    // These names stand for places on the keyboard, not letters: AE02 is the second key of the
    // digit row, AD01 the first of the upper letter row and AB07 the seventh of the lower one. The
    // shortcut thus stays on the same key in any layout.
    EXPECT_STREQ(xkb_key_name("Digit2"), "AE02");
    EXPECT_STREQ(xkb_key_name("KeyQ"), "AD01");
    EXPECT_STREQ(xkb_key_name("KeyM"), "AB07");
    EXPECT_STREQ(xkb_key_name("F11"), "FK11");
    EXPECT_STREQ(xkb_key_name("ArrowRight"), "RGHT");
    // An unknown key gives a null pointer, not an empty string, so callers have to check before
    // using the name.
    EXPECT_EQ(xkb_key_name("Nope"), nullptr);
}

}  // namespace
