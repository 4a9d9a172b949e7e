/*
 * Takes commands from the page, finds the code for each and sends back one reply. dispatch passes
 * names starting with "plugin:" to the framework and gives the rest to invoke_handler, which looks
 * them up in kCommands and runs them on the calling thread, the worker pool or the store queue.
 * JSON arguments left as text are parsed where the command runs. The handlers read their
 * arguments, call into other modules and turn the outcome into a Reply; guarded_reply turns
 * exceptions into failures, and the Resolver lets the first answer through.
 */
#include "commands/commands.h"

#include <array>
#include <chrono>
#include <filesystem>
#include <future>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

#include <gtk/gtk.h>

#include "device_key/device_key.h"
#include "storage/downloads.h"
#include "extension_import/chrome_import.h"
#include "quick_insert/hotkey.h"
#include "core/encoding.h"
#include "core/json_input.h"
#include "core/log.h"
#include "platform/browser_tab.h"
#include "platform/desktop.h"
#include "platform/gtk_ui.h"
#include "platform/install_place.h"
#include "quick_insert/palette.h"
#include "scan/scan.h"
#include "core/state.h"
#include "storage/store.h"
#include "tray/tray.h"
#include "webview/window.h"
#include "build_settings.h"
#include "core/wipe.h"

namespace velotide {

// The first call wins and later ones do nothing. The callback is moved out under the lock but
// called after it is released, so it may itself ask done() or resolve again without a deadlock.
void Resolver::resolve(const Reply& r) const {
    Fn fn;
    {
        std::lock_guard lock(state_->mu);
        if (state_->done) return;
        state_->done = true;
        fn = std::move(state_->fn);
    }
    if (fn) fn(r);
}

// Turns true when an answer has been claimed, which can be before its callback has returned.
bool Resolver::done() const {
    std::lock_guard lock(state_->mu);
    return state_->done;
}

// A key that is present with a null value is returned, not refused. The thrown ArgError becomes
// the failure text, for example "command open_url missing required key url".
json arg_value(const Invocation& inv, std::string_view key) {
    auto it = inv.args.find(std::string(key));
    if (it == inv.args.end()) throw ArgError{"command " + inv.name + " missing required key " + std::string(key)};
    return *it;
}

// Builds the error and leaves the throw to the caller. A list given as the items of storage_set
// reads "invalid args `items` for command `storage_set`: invalid type: array, expected a map".
ArgError invalid_arg(const Invocation& inv, std::string_view key, std::string_view why) {
    return ArgError{"invalid args `" + std::string(key) + "` for command `" + inv.name + "`: " + std::string(why)};
}

// Reads a storage area from an argument. An unknown area is turned into ArgError so that it is
// answered as a bad argument; as a plain exception it would also be logged as a failed command.
template <>
struct ArgReader<store::Area> {
    static store::Area read(const json& v) {
        try {
            return store::parse_area(v);
        } catch (const std::invalid_argument& e) {
            throw ArgError{e.what()};
        }
    }
};

namespace {

Reply cmd_quit_app(App& app, const Invocation&) {
    app.exit(0);
    return Reply::success();
}

Reply cmd_run_mode(App&, const Invocation&) { return Reply::success("normal"); }

Reply cmd_log_event(App&, const Invocation& inv) {
    write_log(required_arg<std::string>(inv, "message"));
    return Reply::success();
}

// The check answers a text when it refuses or fails, and nothing when the address was opened.
Reply cmd_open_url(App&, const Invocation& inv) {
    auto failure = open_url_checked(required_arg<std::string>(inv, "url"));
    return failure ? Reply::failure(*failure) : Reply::success();
}

// Text that is not base64 and a failed write both come back as failures with their own message. A
// success carries the path that was written.
Reply cmd_save_download(App&, const Invocation& inv) {
    const std::string name = required_arg<std::string>(inv, "name");
    std::string bytes;
    try {
        bytes = encoding::base64_decode(required_arg<std::string>(inv, "contents"));
    } catch (const std::invalid_argument& e) {
        return Reply::failure(e.what());
    }
    try {
        std::string path = write_download(downloads_folder(), name, bytes);
        // This command runs on a worker, so showing the file is handed to the main thread. The
        // path is captured by value because the handler has returned by the time it is used.
        post_main([path] { desktop::platform().files->reveal({path}); });
        return Reply::success(path);
    } catch (const std::runtime_error& e) {
        return Reply::failure(e.what());
    }
}

Reply cmd_hide_window(App& app, const Invocation& inv) {
    hide_window(app, required_arg<bool>(inv, "restore"));
    return Reply::success();
}

Reply cmd_window_ready(App& app, const Invocation&) {
    reveal(app);
    return Reply::success();
}

Reply cmd_page_drawn(App& app, const Invocation&) {
    page_drawn(app);
    return Reply::success();
}

// After the reply: the page that asks is the one that ends.
Reply cmd_discard_page(App& app, const Invocation& inv) {
    // A missing "ifShown" counts as false.
    bool if_shown = optional_arg<bool>(inv, "ifShown").value_or(false);
    post_main([&app, if_shown] { discard_page(app, if_shown); });
    return Reply::success();
}

Reply cmd_focus_window(App& app, const Invocation&) {
    post_main([&app] { present(app); });
    return Reply::success();
}

Reply cmd_resize_window(App& app, const Invocation& inv) {
    double width = required_arg<double>(inv, "width");
    double height = required_arg<double>(inv, "height");
    resize_window(app, width, height);
    return Reply::success();
}

Reply cmd_permissions(App&, const Invocation&) {
    json out = json::object();
    out["accessibility"] = desktop::platform().permissions->accessibility_trusted();
    out["screen"] = desktop::platform().permissions->screen_capture_allowed();
    return Reply::success(out);
}

// "screen" is only looked up, while another kind asks for accessibility. When the answer is no,
// the settings pane for that kind is opened, and the reply still says false: a grant made there is
// seen by a later call.
Reply cmd_request_permission(App&, const Invocation& inv) {
    std::string kind = required_arg<std::string>(inv, "kind");
    bool granted = kind == "screen" ? desktop::platform().permissions->screen_capture_allowed()
                                    : desktop::platform().permissions->request_accessibility();
    if (!granted) desktop::platform().permissions->open_privacy_pane(kind == "screen" ? "screen" : kind);
    return Reply::success(granted);
}

// The label and the raw text come from a single read of the shortcut, so the two cannot disagree
// when it is changed meanwhile.
Reply cmd_app_settings(App& app, const Invocation&) {
    auto& hotkey = app.state<Hotkey>();
    std::string raw = hotkey.shortcut_text.get();
    // The bridge is asked with no lock held.
    bool open_at_login = desktop::platform().login_item->set().enabled;
    json out = json::object();
    out["openAtLogin"] = open_at_login;
    out["hotkey"] = hotkey_label(raw);
    out["hotkeyRaw"] = raw;
    out["hotkeyDefault"] = kDefaultHotkey;
    out["hotkeyRegistered"] = hotkey.registered.get();
    out["edition"] = "direct";
    out["inApplications"] = desktop::runs_from_stable_place();
    return Reply::success(out);
}

// The menu's check mark follows the state the system reports back, not the one asked for. On a
// failure it is left as it was.
Reply cmd_set_open_at_login(App& app, const Invocation& inv) {
    bool enabled = required_arg<bool>(inv, "enabled");
    desktop::LoginItem::Outcome outcome = desktop::platform().login_item->set(enabled);
    if (!outcome.ok) return Reply::failure(outcome.error);
    set_login_checked(app, outcome.enabled);
    return Reply::success();
}

Reply cmd_window_buttons(App& app, const Invocation& inv) {
    bool visible = required_arg<bool>(inv, "visible");
    // The window is tested inside the posted work, since it may have gone between the command and
    // its turn on the main thread.
    post_main([&app, visible] {
        if (app.window) desktop::set_window_buttons(GTK_WINDOW(app.window), visible);
    });
    return Reply::success();
}

// The arguments are read for their checks alone: a missing one, or one of the wrong type, makes
// the command fail.
Reply cmd_selftest_finish(App&, const Invocation& inv) {
    required_arg<bool>(inv, "passed");
    required_arg<std::string>(inv, "report");
    return Reply::success();
}

Reply cmd_set_menu_labels(App& app, const Invocation& inv) {
    set_menu_labels(app, required_arg<std::map<std::string, std::string>>(inv, "labels"));
    return Reply::success();
}

Reply cmd_copy_text(App&, const Invocation& inv) {
    desktop::platform().clipboard->copy(required_arg<std::string>(inv, "text"));
    return Reply::success();
}

// The answer's text serves both ways: the result on success, the reason on failure.
Reply cmd_set_hotkey(App& app, const Invocation& inv) {
    HotkeyAnswer answer = set_hotkey(app, required_arg<std::string>(inv, "raw"));
    return answer.ok ? Reply::success(answer.text) : Reply::failure(answer.text);
}

Reply cmd_pause_hotkey(App& app, const Invocation& inv) {
    pause_hotkey(app, required_arg<bool>(inv, "paused"));
    return Reply::success();
}

// Answers null both when there is no palette yet and when the palette has no target.
Reply cmd_palette_target(App& app, const Invocation&) {
    auto* palette = app.try_state<Palette>();
    std::optional<desktop::Target> target = palette ? palette->target.get() : std::nullopt;
    return Reply::success(target ? desktop::target_json(*target) : json(nullptr));
}

// Turns on the session's accessibility, then asks the front browser again.
Reply cmd_enable_site_reading(App& app, const Invocation&) {
    // Nothing further is tried without the bus, as reading the browser's page depends on it.
    if (!desktop::enable_accessibility_bus()) return Reply::failure("the accessibility bus did not answer");
    auto* palette = app.try_state<Palette>();
    auto target = palette ? palette->target.get() : std::nullopt;
    // The browser behind the palette lost the focus to it before the switch:
    // a focus change makes it show its pages now rather than when next in front.
    std::function<void()> nudge;
    // The target is copied into the callback, which can outlive this function. With no target the
    // callback stays empty.
    if (target) nudge = [t = *target] { desktop::platform().front_app->pass_focus_by(t); };
    // The success below says that the bus answered; what is learnt about the site is not part of
    // this reply.
    learn_site(app, target, std::chrono::seconds(8), std::move(nudge));
    return Reply::success();
}

// Delivery's text is passed on for both outcomes, and its ok flag decides which kind of reply it
// becomes.
Reply cmd_insert_code(App& app, const Invocation& inv) {
    std::string code = required_arg<std::string>(inv, "code");
    bool copy = required_arg<bool>(inv, "copy");
    Delivery d = insert_code(app, code, copy);
    return d.ok ? Reply::success(d.text) : Reply::failure(d.text);
}

Reply cmd_selftest_phase(App&, const Invocation&) { return Reply::success(); }

Reply cmd_selftest_disk_contains(App&, const Invocation& inv) {
    required_arg<std::string>(inv, "needle");
    return Reply::success(false);
}

// Left-out keys are passed on as an empty optional, which the store can tell apart from an empty
// list.
Reply cmd_storage_get(App& app, const Invocation& inv) {
    auto area = required_arg<store::Area>(inv, "area");
    auto keys = optional_arg<std::vector<std::string>>(inv, "keys");
    return Reply::success(app.state<store::Store>().get(area, keys));
}

// The shape of items is checked before the store is touched. The changes are announced after the
// store has returned, so a failed write is answered without announcing anything.
Reply cmd_storage_set(App& app, const Invocation& inv) {
    auto area = required_arg<store::Area>(inv, "area");
    json items = required_arg<json>(inv, "items");
    if (!items.is_object())
        throw invalid_arg(inv, "items", std::string("invalid type: ") + items.type_name() + ", expected a map");
    json changes;
    try {
        changes = app.state<store::Store>().set(area, items);
    } catch (const store::IoError& e) {
        return Reply::failure(e.what());
    }
    store::announce(app, area, changes);
    return Reply::success();
}

// Follows the order of cmd_storage_set: change the store, announce what changed, then reply. An
// IoError skips the announcement.
Reply cmd_storage_remove(App& app, const Invocation& inv) {
    auto area = required_arg<store::Area>(inv, "area");
    auto keys = required_arg<std::vector<std::string>>(inv, "keys");
    json changes;
    try {
        changes = app.state<store::Store>().remove(area, keys);
    } catch (const store::IoError& e) {
        return Reply::failure(e.what());
    }
    store::announce(app, area, changes);
    return Reply::success();
}

// ---- the device key ----

Reply cmd_device_status(App& app, const Invocation&) {
    json out = device::status();
    std::error_code ec;
    // The link itself is looked at and not its target, so a dangling link still counts as a key.
    // Errors other than a missing file do not come back as not_found; the test of ec, made after
    // the call has set it, turns those into false.
    out["hasKey"] = std::filesystem::symlink_status(app.state<Paths>().device_key, ec).type() !=
                        std::filesystem::file_type::not_found &&
                    !ec;
    return Reply::success(out);
}

// The local copy of the secret is wiped on success and on a device failure alike. The failure goes
// back as JSON, so the page gets its code as well as its text.
Reply cmd_device_create(App& app, const Invocation& inv) {
    std::string secret = required_arg<std::string>(inv, "secret");
    try {
        device::create(app.state<Paths>().device_key, secret, true);
    } catch (const device::Failure& f) {
        wipe(secret);
        return Reply::failure(f.to_json());
    }
    wipe(secret);
    return Reply::success();
}

// The window that shows the glyph: the main web view's top-level window.
std::optional<uint64_t> glyph_window(App& app) {
    // Without a web view there is no window to draw in, and the main thread is not asked.
    if (!app.web_view) return std::nullopt;
    std::optional<uint64_t> found;
    // GTK has to be asked on the main thread, while this runs on a worker that waits for the
    // answer. The promise is shared because the posted work may run after the wait has given up
    // and this function has returned. Called on the main thread, this would wait for itself until
    // the limit.
    auto done = std::make_shared<std::promise<std::optional<uint64_t>>>();
    auto answer = done->get_future();
    post_main([&app, done] {
        GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(app.web_view));
        // For a widget that is not inside a window, GTK answers its topmost ancestor, so the
        // result is tested before it is used as one.
        if (top && gtk_widget_is_toplevel(top) && GTK_IS_WINDOW(top))
            done->set_value(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(top)));
        else done->set_value(std::nullopt);
    });
    // A busy main thread costs the glyph, never the prompt.
    if (answer.wait_for(std::chrono::seconds(2)) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

// The glyph needs both a rect from the page and a window. When either is missing the place stays
// empty and the key is opened without one.
Reply cmd_device_open(App& app, const Invocation& inv) {
    std::string reason = required_arg<std::string>(inv, "reason");
    std::optional<json> rect = optional_arg<json>(inv, "rect");
    std::optional<device::GlyphPlace> place;
    if (rect) {
        if (auto window = glyph_window(app)) place = device::GlyphPlace{*window, *rect};
    }
    try {
        return Reply::success(device::open_with(app.state<Paths>().device_key, reason, place));
    } catch (const device::Failure& f) {
        return Reply::failure(f.to_json());
    }
}

// A removal that fails is answered at once and nothing is pruned. After a success the reply does
// not wait for the pruning, whose outcome is not reported.
Reply cmd_device_delete(App& app, const Invocation&) {
    const std::string path = app.state<Paths>().device_key;
    try {
        device::remove(path);
    } catch (const device::Failure& f) {
        return Reply::failure(f.to_json());
    }
    // The keyring may take its time (or be started by the bus): its now
    // unused items go off the main thread.
    app.pool().spawn([path] { device::prune(path, std::nullopt); });
    return Reply::success();
}

// Runs on the main thread, so it gets through while cmd_device_open holds a worker with its
// prompt.
Reply cmd_device_cancel(App&, const Invocation&) {
    device::cancel();
    return Reply::success();
}

// The glyph is moved while cmd_device_open is still waiting on its worker, so this too runs on the
// main thread.
Reply cmd_device_glyph_move(App&, const Invocation& inv) {
    device::move_glyph(required_arg<json>(inv, "rect"));
    return Reply::success();
}

// Never fails: what cannot be read is left out or named in a profile's error.
Reply cmd_chrome_extension_data(App&, const Invocation&) {
    // getenv answers null for an unset variable, and a string may not be built from null.
    const char* home_env = std::getenv("HOME");
    std::string home = home_env ? home_env : "";
    // Starts as an array so that finding no profile answers an empty list and not null.
    json out = json::array();
    for (const auto& found : chrome_import::find(home, chrome_import::config_base(home), settings::kExtensionId))
        out.push_back(chrome_import::to_json(found));
    return Reply::success(out);
}

// Sorted by name length, as the dispatcher sees them. A command joins this
// table when it is built; until then its name is simply not found.
const std::array kCommands = {
    Command{"quit_app", Runs::Main, cmd_quit_app},
    Command{"open_url", Runs::Main, cmd_open_url},
    Command{"run_mode", Runs::Main, cmd_run_mode},
    Command{"copy_text", Runs::Main, cmd_copy_text},
    Command{"log_event", Runs::Main, cmd_log_event},
    Command{"set_hotkey", Runs::Main, cmd_set_hotkey},
    Command{"page_drawn", Runs::Main, cmd_page_drawn},
    Command{"insert_code", Runs::Async, cmd_insert_code},
    Command{"hide_window", Runs::Main, cmd_hide_window},
    Command{"storage_get", Runs::Store, cmd_storage_get},
    Command{"storage_set", Runs::Store, cmd_storage_set},
    Command{"device_open", Runs::Async, cmd_device_open},
    Command{"window_ready", Runs::Main, cmd_window_ready},
    Command{"discard_page", Runs::Main, cmd_discard_page},
    Command{"permissions", Runs::Main, cmd_permissions},
    Command{"scan_screen", Runs::Async, scan_screen},
    Command{"app_settings", Runs::Main, cmd_app_settings},
    Command{"focus_window", Runs::Main, cmd_focus_window},
    Command{"pause_hotkey", Runs::Main, cmd_pause_hotkey},
    Command{"device_status", Runs::Main, cmd_device_status},
    Command{"device_create", Runs::Async, cmd_device_create},
    Command{"device_delete", Runs::Main, cmd_device_delete},
    Command{"device_cancel", Runs::Main, cmd_device_cancel},
    // A backup of thousands of accounts is megabytes of base64: decoded and
    // written on a worker, not the window's thread.
    Command{"save_download", Runs::Async, cmd_save_download},
    Command{"resize_window", Runs::Main, cmd_resize_window},
    Command{"window_buttons", Runs::Main, cmd_window_buttons},
    Command{"palette_target", Runs::Main, cmd_palette_target},
    Command{"enable_site_reading", Runs::Async, cmd_enable_site_reading},
    Command{"selftest_phase", Runs::Main, cmd_selftest_phase},
    Command{"storage_remove", Runs::Store, cmd_storage_remove},
    Command{"set_menu_labels", Runs::Main, cmd_set_menu_labels},
    Command{"selftest_finish", Runs::Main, cmd_selftest_finish},
    Command{"detect_qr_image", Runs::Async, detect_qr_image},
    Command{"device_glyph_move", Runs::Main, cmd_device_glyph_move},
    Command{"set_open_at_login", Runs::Main, cmd_set_open_at_login},
    Command{"request_permission", Runs::Main, cmd_request_permission},
    Command{"capture_screen_png", Runs::Async, capture_screen_png},
    Command{"chrome_extension_data", Runs::Async, cmd_chrome_extension_data},
    Command{"selftest_disk_contains", Runs::Main, cmd_selftest_disk_contains},
};

// A command that throws answers with the failure instead of ending the
// process: on a worker or in a GTK callback the exception would terminate it.
Reply guarded_reply(const std::string& name, const std::function<Reply()>& body) {
    try {
        return body();
    } catch (const ArgError& e) {
        // A bad argument is the caller's mistake: it is answered with its text but not logged,
        // unlike the exceptions below.
        return Reply::failure(e.text);
    } catch (const std::exception& e) {
        write_log("command " + name + " failed: " + e.what());
        return Reply::failure(e.what());
    }
}

// Gives the guard the command's name for its log line. The body has finished when this returns, so
// capturing by reference is enough.
Reply run_body(App& app, const Command& cmd, const Invocation& inv) {
    return guarded_reply(inv.name, [&] { return cmd.body(app, inv); });
}

// Arguments the bridge left as text are parsed where the command runs, with
// the bridge's checks. Answers the refusal, or nothing.
std::optional<std::string> take_args_text(Invocation& inv) {
    // No text means there is nothing to parse, and inv.args stays as the bridge set it.
    if (inv.args_text.empty()) return std::nullopt;
    std::optional<std::string> refused;
    try {
        inv.args = parse_json(inv.args_text);
        // The text "null" is taken as no arguments, so commands that need none still run. Another
        // value that is not an object, such as a list, is refused by the next line.
        if (inv.args.is_null()) inv.args = json::object();
        if (!inv.args.is_object()) refused = "command arguments must be an object";
    } catch (const JsonRefused& e) {
        refused = std::string("command arguments refused: ") + e.what();
    } catch (const json::exception&) {
        refused = "command arguments must be an object";
    }
    // Reached after a good parse and after each refusal caught above, since the text may hold a
    // secret, such as the one given to device_create.
    wipe(inv.args_text);
    return refused;
}

}  // namespace

// Answers false when the name is not in the table, leaving the resolver to the caller. True means
// the command was answered here or has been queued and will answer from its worker.
bool invoke_handler(App& app, Invocation inv) {
    const size_t n = inv.name.size();
    // The shortest names in the table, such as quit_app, have 8 characters and the longest,
    // selftest_disk_contains, has 22. A command outside this range is not found until the limits
    // are widened.
    if (n < 8 || n > 22) return false;
    const Command* found = nullptr;
    for (const auto& cmd : kCommands) {
        // Lengths are compared first, so memcmp reads no further than the end of either name.
        if (cmd.name.size() == n && std::memcmp(cmd.name.data(), inv.name.data(), n) == 0) {
            found = &cmd;
            break;
        }
    }
    if (!found) {
        wipe(inv.args_text);
        return false;
    }
    // The stack below is wiped after each command: serialising its values
    // leaves pieces of them there.
    if (found->runs == Runs::Main) {
        // Refused arguments are answered without running the command. On this path the resolver
        // has been called before the function returns.
        if (auto refused = take_args_text(inv)) inv.resolver.resolve(Reply::failure(*refused));
        else inv.resolver.resolve(run_body(app, *found, inv));
        wipe_stack();
        return true;
    }
    // The storage commands go to the store's own queue, so slow work in the pool, such as a
    // presence prompt, does not hold them up.
    BlockingPool& runner = found->runs == Runs::Store ? app.store_queue() : app.pool();
    // The invocation moves into the task, which is mutable because parsing fills in its arguments.
    // The found pointer stays good because the table is static; app is held by reference and must
    // outlive the queued work.
    runner.spawn([&app, found, inv = std::move(inv)]() mutable {
        if (auto refused = take_args_text(inv)) inv.resolver.resolve(Reply::failure(*refused));
        else inv.resolver.resolve(run_body(app, *found, inv));
        wipe_stack();
    });
    return true;
}

// Entry point for a command from the page. Plugin names need a grant and run on the calling
// thread; other names go by the table's choice of thread.
void dispatch(App& app, Invocation inv, const FrameworkCommands& framework) {
    // Copied because inv is moved away below, while the name is still needed for the failure text.
    std::string name = inv.name;
    if (name.rfind("plugin:", 0) == 0) {
        // A missing grant list, a name that is not on it and a missing runner are refused alike,
        // before the arguments are parsed.
        if (!framework.granted || !framework.granted->count(name) || !framework.run) {
            wipe(inv.args_text);
            inv.resolver.resolve(Reply::failure("Command " + name + " not allowed"));
            return;
        }
        if (auto refused = take_args_text(inv)) {
            inv.resolver.resolve(Reply::failure(*refused));
            return;
        }
        // The framework's command gets the same guard as the app's own, so an exception in it
        // becomes a failure reply.
        inv.resolver.resolve(guarded_reply(name, [&] { return framework.run(app, inv); }));
        return;
    }
    // Kept aside because the invocation, with its resolver, is moved into invoke_handler, and an
    // unknown name still has to be answered afterwards.
    Resolver resolver = inv.resolver;
    if (!invoke_handler(app, std::move(inv))) resolver.resolve(Reply::failure("Command " + name + " not found"));
}

}  // namespace velotide
