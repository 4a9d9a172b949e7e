/*
 * Carries a restart from request to outcome. request_restart parks the release in g_requested and
 * ends the event loop; once the loop is over, restart_if_requested takes it out, lets go of the
 * window, shortcut and lock, and calls hand_over. That starts the program and polls until the lock
 * shows up under the new process or the attempt fails, then discards or restores the previous
 * folder. On failure this process takes back what it released, in a fixed order that begins with
 * the lock.
 */
#include "update/restart.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <variant>

#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/app.h"
#include "quick_insert/hotkey.h"
#include "core/instance.h"
#include "core/log.h"
#include "platform/desktop.h"
#include "core/state.h"
#include "tray/tray.h"
#include "update/check.h"
#include "webview/window.h"

extern char** environ;

namespace velotide::update {

namespace {

std::mutex g_mu;
std::optional<Installed> g_requested;

// The parent of a process, or 0 when it is gone.
pid_t parent_of(pid_t pid) {
    // A process that is gone leaves the stream unopened and the text empty, so no parenthesis is
    // found and the answer is 0. For "4242 (a) b) S 17", the last ")" leaves " S 17", which gives
    // parent 17.
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid ...": the name may hold spaces and parentheses.
    auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    return ppid;
}

// Climbs from `pid` towards the root, counting a process as its own descendant. The climb stops at
// pid 1 or 0. Processes can come and go between the reads, so the step limit keeps the walk finite
// whatever the chain looks like.
bool descends_from(pid_t pid, pid_t ancestor) {
    for (int steps = 0; pid > 1 && steps < 64; ++steps) {
        if (pid == ancestor) return true;
        pid = parent_of(pid);
    }
    return false;
}

// Whether `child` or a process it started holds a whole-file lock on the
// file. Read from /proc/locks rather than tried with flock: a trial lock,
// however short, could make the starting copy take us for a running one.
bool lock_held_by(const std::string& lock_path, pid_t child) {
    // The inode number identifies the file in the table. A file that does not exist yet simply
    // means no lock so far, and the caller polls again.
    struct stat st {};
    if (::stat(lock_path.c_str(), &st) != 0) return false;
    std::ifstream locks("/proc/locks");
    // "1: FLOCK  ADVISORY  WRITE 4242 08:02:1181419 0 EOF"; waiters have "->" after the number.
    for (std::string line; std::getline(locks, line);) {
        std::istringstream in(line);
        std::string id, kind, advisory, mode, device;
        pid_t pid = 0;
        // A waiter's line has "->" where the kind is expected, which shifts the later fields, so
        // it is skipped like any line that does not parse. Only a lock already granted counts.
        if (!(in >> id >> kind >> advisory >> mode >> pid >> device) || kind != "FLOCK") continue;
        auto colon = device.rfind(':');
        if (colon == std::string::npos || device.substr(colon + 1) != std::to_string(st.st_ino)) continue;
        if (pid != ::getpid() && descends_from(pid, child)) return true;
    }
    return false;
}

// Expects a status from waitpid for a child that has ended: the calls here do not ask for stopped
// children, so whatever was not killed by a signal has exited.
std::string ended_text(int status) {
    if (WIFSIGNALED(status))
        return "the new version ended before it was running (signal " + std::to_string(WTERMSIG(status)) + ")";
    return "the new version ended before it was running (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

void report_to_user(App& app, const std::string& failure) {
    write_log("update failed: " + failure);
    std::string title =
        text(app, "updateNotStarted", "The new version could not start, so Velotide went back to the version you had.");
    std::string ok = text(app, "ok", "OK");
    // From a thread of its own, as the checks' alerts: it waits on the loop.
    try {
        // The thread is detached and may outlive this call, so it captures copies of the texts. If
        // it cannot be started, the failure is already in the log and only the alert is lost.
        std::thread([title, failure, ok] { desktop::platform().alerts->show(title, failure, {ok}); }).detach();
    } catch (const std::system_error& e) {
        write_log(std::string("update alert not shown: ") + e.what());
    }
}

}  // namespace

// The release is stored before the exit is asked for, so it is in place when the loop ends. The
// mutex is free again by the time app.exit runs.
void request_restart(App& app, const Installed& installed) {
    {
        std::lock_guard lock(g_mu);
        g_requested = installed;
    }
    app.exit(0);
}

std::optional<Installed> take_requested_restart() {
    std::lock_guard lock(g_mu);
    std::optional<Installed> out = std::move(g_requested);
    // Moving out of an optional leaves it engaged with a moved-from value; without the reset a
    // second call would answer with an empty release instead of nothing.
    g_requested.reset();
    return out;
}

std::optional<std::string> start_and_await_lock(const std::string& program, const std::string& lock_path,
                                                std::chrono::milliseconds limit) {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    // None of ours (the display, the bus, the store) reaches the new program.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t none, all;
    // Blocked and ignored signals are inherited across exec, so the mask is emptied and each
    // signal set back to its default for the new program.
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, hence strerror(err).
    int err = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (err != 0) return "the new version could not be started: " + std::string(std::strerror(err));

    auto deadline = std::chrono::steady_clock::now() + limit;
    // Each round looks for an exit first, then the lock, then the deadline. A lock taken just
    // before the limit therefore still counts, and even a limit of zero gets one full look.
    for (;;) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return ended_text(status);
        if (lock_held_by(lock_path, pid)) {
            // It may have ended since the lock was read.
            if (::waitpid(pid, &status, WNOHANG) == pid) return ended_text(status);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid, SIGKILL);
            // Waits until the killed program is really gone and reaped, so that it no longer runs
            // when the caller puts the folder back. A signal arriving here only repeats the wait.
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            // The cast drops fractions: 30'000 ms reads "30 s", 1'500 ms reads "1 s".
            auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
            return "the new version was not running within " + std::to_string(seconds) + " s and was stopped";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::optional<std::string> hand_over(const Installed& installed, const std::string& lock_path,
                                     std::chrono::milliseconds limit) {
    auto failure = start_and_await_lock(installed.program, lock_path, limit);
    if (!failure) {
        discard_previous(installed);
        return std::nullopt;
    }
    try {
        // Reached only when the program never started or has been reaped. If the roll-back fails
        // too, both reasons are joined, so the reader also learns where the previous version is
        // kept.
        roll_back(installed);
    } catch (const Error& e) {
        return *failure + "; " + e.what();
    }
    return failure;
}

bool restart_if_requested(App& app, const std::string& data_folder,
                          const std::function<void(const std::string& failure)>& report,
                          std::chrono::milliseconds limit) {
    auto installed = take_requested_restart();
    if (!installed) return false;

    // Let go of what the new copy takes at its start.
    bool shown = app.window && gtk_widget_get_visible(app.window);
    if (shown) gtk_widget_hide(app.window);
    if (app.try_state<Hotkey>()) pause_hotkey(app, true);
    auto* held = app.try_state<InstanceLock>();
    if (held && held->fd >= 0) {
        ::close(held->fd);
        // Closing gives up the lock the new copy needs; -1 marks it as not held, so the stale
        // number is not closed again.
        held->fd = -1;
    }
    // The event loop has ended and hand_over blocks, so without this flush the hide request could
    // stay in GDK's buffer and the old window remain on screen.
    if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);

    auto failure = hand_over(*installed, data_folder + "/instance.lock", limit);
    if (!failure) return false;

    // The previous version goes on.
    LockOutcome lock = hold_instance_lock(data_folder);
    // The lock was free during the attempt, so a copy started meanwhile may own it. That copy
    // stays, and false lets this process end.
    if (std::holds_alternative<HeldElsewhere>(lock)) {
        write_log("update failed: " + *failure);
        write_log("another copy of Velotide runs now; this one ends");
        ask_running_copy_to_show(data_folder);
        return false;
    }
    if (auto* fd = std::get_if<int>(&lock)) {
        // An existing InstanceLock is refilled in place, because `held` and other users of the
        // state refer to that object; a new one is registered only when there was none.
        if (held) held->fd = *fd;
        else app.manage(std::make_shared<InstanceLock>(InstanceLock{*fd}));
    } else {
        // With any other error this process carries on without the lock rather than leaving the
        // user with no running copy.
        write_log("instance lock not taken back: " + std::get<std::error_code>(lock).message());
    }
    if (app.try_state<Hotkey>()) pause_hotkey(app, false);
    if (shown) open_main(app);
    if (auto* updater = app.try_state<Updater>()) updater->handed_back();
    if (report) report(*failure);
    else report_to_user(app, *failure);
    return true;
}

}  // namespace velotide::update
