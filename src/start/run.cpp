#include "start/run.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <variant>

#include <glib.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/app.h"
#include "webview/bridge.h"
#include "build_settings.h"
#include "core/config.h"
#include "storage/data_file.h"
#include "core/instance.h"
#include "platform/desktop.h"
#include "platform/launch_umask.h"
#include "core/log.h"
#include "core/private_files.h"
#include "core/state.h"
#include "storage/store.h"
#include "tray/tray.h"
#include "webview/window.h"
#include "quick_insert/hotkey.h"
#include "update/check.h"
#include "update/restart.h"
#include "webview/gpu.h"

namespace velotide {

std::string data_folder() { return std::string(g_get_user_data_dir()) + "/" + settings::kAppId; }

namespace {

struct SetupError {
    std::string message;
};

struct ConfigThread {
    std::optional<Context> result;
    bool failed = false;
};

void* build_config(void* arg) {
    auto* out = static_cast<ConfigThread*>(arg);
    try {
        out->result = run_inner();
    } catch (...) {
        out->failed = true;
    }
    return nullptr;
}

// The configuration is built on its own thread with an 8 MiB stack.
Context build_config_on_thread() {
    ConfigThread out;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
    pthread_t thread;
    if (pthread_create(&thread, &attr, build_config, &out) != 0) {
        pthread_attr_destroy(&attr);
        panic("unable to create thread with 8MiB stack");
    }
    pthread_attr_destroy(&attr);
    pthread_join(thread, nullptr);
    if (out.failed || !out.result) {
        std::cerr << "the generated configuration failed during its creation" << std::endl;
        std::_Exit(101);
    }
    return std::move(*out.result);
}

void test_pause(const char* name) {
    if constexpr (settings::kTestBuild) {
        if (const char* ms = std::getenv(name)) g_usleep(static_cast<gulong>(std::atol(ms)) * 1000);
    }
}

// Test builds: each gap of the window's thread between ticks of a 10 ms
// timer longer than 30 ms goes to the file VELOTIDE_TEST_STALL_LOG, as
// "stall <ms> ending <wall-clock ms>", for the benchmarks to read.
void watch_main_stalls() {
    if constexpr (settings::kTestBuild) {
        const char* path = std::getenv("VELOTIDE_TEST_STALL_LOG");
        if (!path || !*path) return;
        FILE* out = std::fopen(path, "a");
        if (!out) return;
        struct Watch {
            FILE* out;
            gint64 last;
        };
        auto* w = new Watch{out, g_get_monotonic_time()};
        g_timeout_add_full(
            G_PRIORITY_HIGH, 10,
            [](gpointer data) -> gboolean {
                auto* w = static_cast<Watch*>(data);
                gint64 now = g_get_monotonic_time();
                gint64 gap = now - w->last;
                w->last = now;
                if (gap > 30'000) {
                    std::fprintf(w->out, "stall %.1f ending %lld\n", gap / 1000.0,
                                 static_cast<long long>(g_get_real_time() / 1000));
                    std::fflush(w->out);
                }
                return G_SOURCE_CONTINUE;
            },
            w, nullptr);
    }
}

// Runs once on the main thread when the loop is ready.
// Every screen lock and screen saver start locks the codes.
void lock_with_screen(App& app) {
    auto sources = desktop::platform().screen_lock->watch([&app] { app.emit("lock-now", nullptr); });
    if (!sources.logind && !sources.screensaver && !sources.x11)
        write_log("screen lock unwatched: no system bus, session bus or X screen saver");
}

[[noreturn]] void fail_build(const std::string& error) {
    write_startup_failure(error);
    desktop::platform().alerts->show("Velotide could not start", error, {"Quit"});
    std::_Exit(1);
}

// Folders made before this version (or by hand) may be open to others:
// closed here, before anything is read from them.
void keep_folders_private(const std::string& data) {
    if (auto refusal = data_folder_refusal(data)) fail_build(*refusal);
    if (!make_private_folder(data)) return;  // the instance lock reports why
    tighten_tree(data);
    tighten_tree(log_folder());
    make_private_folder(cache_folder());
    tighten_tree(cache_folder());
}

void setup(App& app, const Context& ctx) {
    std::string folder = data_folder();
    if (folder.empty()) throw SetupError{"no data folder"};
    keep_folders_private(folder);

    // Listen before taking the lock: a second launch signals only after
    // failing to get the lock, so it can never fall between the two.
    bool listening = listen_for_second_launch(folder, [&app] { open_main(app); });

    LockOutcome lock = hold_instance_lock(folder);
    if (std::holds_alternative<HeldElsewhere>(lock)) {
        ask_running_copy_to_show(folder);
        std::_Exit(0);
    }
    if (auto* ec = std::get_if<std::error_code>(&lock)) throw SetupError{folder + "/instance.lock: " + ec->message()};
    app.manage(std::make_shared<InstanceLock>(InstanceLock{std::get<int>(lock)}));
    if (!listening) write_log("second-launch signal unavailable: no session bus");
    test_pause("VELOTIDE_TEST_PAUSE_AFTER_LOCK_MS");

    adopt_old_data(folder);
    app.manage(open_store_or_ask(folder + "/storage-local.json"));

    app.manage(std::make_shared<Paths>(Paths{folder + "/device-key.json"}));

    if (ctx.config.windows.empty()) throw SetupError{"the configuration defines no window"};
    create_main_window(app, ctx, folder);
    // No non-activating style exists on X11: focus comes with activation, and
    // typing re-activates the remembered target first.
    handle_window_events(app);
    desktop::platform().front_app->watch();

    if (auto& make = desktop::platform().global_shortcut) {
        auto on_key = [&app](const Shortcut& s, bool pressed, uint32_t time) {
            handle_shortcut(app, s, pressed, time);
        };
        if (auto shortcuts = make(on_key)) app.manage<desktop::GlobalShortcut>(shortcuts);
    }
    register_startup_hotkey(app);

    try {
        build_tray(app);
        edit_menu(app);
    } catch (const std::runtime_error& e) {
        throw SetupError{e.what()};
    }
    lock_with_screen(app);

    update::check_for_updates_daily(app, ctx.config);

    if (!desktop::platform().login_item->launched_at_login()) open_main(app);
}

struct SetupData {
    App* app;
    Context ctx;
};

gboolean run_setup(gpointer data) {
    auto* sd = static_cast<SetupData*>(data);
    try {
        setup(*sd->app, sd->ctx);
    } catch (const SetupError& e) {
        panic("Failed to setup app: " + e.message);
    } catch (const std::exception& e) {
        panic(std::string("Failed to setup app: ") + e.what());
    }
    return G_SOURCE_REMOVE;
}

}  // namespace

int run() {
    // Whatever the app and the web view's processes write is the user's
    // alone; WebKit makes its files with the mode the umask leaves.
    desktop::launch_umask = ::umask(077);
    // Before any thread starts: it sets the environment.
    skip_gpu_buffer_probe("/dev/dri");
    install_panic_hook();
    desktop::platform().login_item->launched_at_login();  // read the mark before anything can start a child
    mark_main_thread();

    auto app = std::make_unique<App>();
    app->manage(std::make_shared<Palette>());
    app->manage(std::make_shared<Hotkey>());
    app->manage(std::make_shared<Tray>());
    app->manage(std::make_shared<Asked>());

    Context ctx = build_config_on_thread();

    g_set_prgname(settings::kAppId);
    g_set_application_name(ctx.config.product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr)) {
        const char* display = std::getenv("DISPLAY");
        fail_build(std::string("cannot open display: ") + (display ? display : "(none)"));
    }

    watch_main_stalls();
    auto* sd = new SetupData{app.get(), std::move(ctx)};
    g_idle_add_full(G_PRIORITY_HIGH, run_setup, sd, nullptr);
    // An update that could not start hands back to this copy, which goes on.
    do {
        gtk_main();
    } while (update::restart_if_requested(*app, data_folder()));
    int status = app->exit_status();
    app.release();  // workers and callbacks may still hold it; the process ends now
    return status;
}

}  // namespace velotide
