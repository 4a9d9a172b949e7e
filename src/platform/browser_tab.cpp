/*
 * Gets a browser tab's address by running a helper program and reading its standard output, and
 * reads or sets the session's accessibility switch over D-Bus. browser_url() checks the id and
 * pid, builds the helper's arguments and passes them to run_url_helper(), which spawns, polls and
 * reaps the child within a time limit. Failures come back as an empty optional or false, without a
 * reason. These calls block their thread while they wait.
 */
#include "platform/browser_tab.h"

#include "browser_ids.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <thread>

#include <gio/gio.h>

extern char** environ;

namespace velotide::desktop {

namespace {

constexpr size_t kMaxOutput = 64 * 1024;

std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    auto start = s.find_first_not_of(ws);
    if (start == std::string::npos) return {};
    auto end = s.find_last_not_of(ws);
    return s.substr(start, end - start + 1);
}

// Reads until the pipe is empty or closed, which needs a non-blocking descriptor; otherwise it
// would hang on a silent child. Past kMaxOutput it keeps reading but discards the bytes, so the
// child can still finish. With 65000 bytes stored, a read of 4096 adds only 536.
void drain(int fd, std::string& out) {
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n <= 0) return;
        if (out.size() < kMaxOutput)
            out.append(buf, static_cast<size_t>(std::min<ssize_t>(n, kMaxOutput - out.size())));
    }
}

}  // namespace

bool is_known_browser(const std::string& id) {
    std::string l = id;
    std::transform(l.begin(), l.end(), l.begin(),
                   [](unsigned char c) { return c < 128 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    // An id covers its editions too: "firefox-esr", "google-chrome-beta".
    return std::any_of(kBrowserIds.begin(), kBrowserIds.end(), [&](std::string_view b) {
        // The character after the match must be a separator: if "firefox" is listed, "firefox-esr"
        // matches and "firefoxes" does not. Only the id is lowercased, so the listed ids must be
        // lowercase already.
        return l.size() >= b.size() && l.compare(0, b.size(), b) == 0 &&
               (l.size() == b.size() || l[b.size()] == '-' || l[b.size()] == '.');
    });
}

std::optional<std::string> run_url_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    if (argv.empty()) return std::nullopt;
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the child, while the copy that dup2 makes as its
    // stdout stays open.
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    int devnull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    if (devnull >= 0) posix_spawn_file_actions_adddup2(&actions, devnull, STDERR_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t child = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    int rc = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (devnull >= 0) close(devnull);
    if (rc != 0) {
        close(fds[0]);
        return std::nullopt;
    }
    // Lets drain() return while the child is silent, so that the loop gets to check the limit.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    std::string out;
    const auto start = std::chrono::steady_clock::now();
    int status = 0;
    for (;;) {
        drain(fds[0], out);  // a full pipe would stall the child
        pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        // The child's status can't be had, for instance because it was reaped elsewhere, so its
        // output is dropped.
        if (done < 0) {
            close(fds[0]);
            return std::nullopt;
        }
        if (std::chrono::steady_clock::now() - start > limit) {
            kill(child, SIGKILL);
            // SIGKILL cannot be caught, so this wait is short; it keeps the killed child from
            // staying behind as a zombie.
            waitpid(child, &status, 0);
            close(fds[0]);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
    // The child may have written its answer between the last drain and its exit.
    drain(fds[0], out);
    close(fds[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::string url = trim(out);
    // Only the start is compared, with case, so "about:blank" or an error message printed to
    // stdout gives none.
    if ((url.rfind("http://", 0) == 0 && url.size() >= 7) || (url.rfind("https://", 0) == 0 && url.size() >= 8))
        return url;
    return std::nullopt;
}

// Empty when the link cannot be read; browser_url() then answers none without starting anything.
std::string url_helper_path() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    return (exe.parent_path() / "velotide-tab-url").string();
}

std::optional<std::string> browser_url(const std::string& id, int32_t pid, std::chrono::milliseconds limit,
                                       const std::string& helper, const std::string& title) {
    if (id.empty() || !is_known_browser(id)) return std::nullopt;
    // is_known_browser() accepts anything after the separator, so "firefox-a b" could get past it;
    // the space stops it here.
    bool plain = std::all_of(id.begin(), id.end(),
                             [](unsigned char c) { return (c < 128 && std::isalnum(c)) || c == '-' || c == '.'; });
    if (!plain || pid <= 0 || helper.empty()) return std::nullopt;
    std::vector<std::string> argv{helper, "--pid", std::to_string(pid), "--app-id", id};
    if (!title.empty()) argv.insert(argv.end(), {"--title", title});
    return run_url_helper(argv, limit);
}

namespace {

constexpr int kBusTimeoutMs = 1000;

// The caller owns a reference to the shared connection and must unref it; null when there is no
// session bus.
GDBusConnection* session_bus() { return g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr); }

}  // namespace

std::optional<bool> accessibility_bus_enabled() {
    GDBusConnection* bus = session_bus();
    if (!bus) return std::nullopt;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return std::nullopt;
    // Unpacking "(v)" gives a new reference to the inner value, which is released separately from
    // the reply. A value that is not a boolean leaves the answer empty, as distinct from false.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    std::optional<bool> on;
    if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN)) on = g_variant_get_boolean(value);
    if (value) g_variant_unref(value);
    g_variant_unref(reply);
    return on;
}

// True means the Set call was answered without an error; the switch is not read back.
bool enable_accessibility_bus() {
    GDBusConnection* bus = session_bus();
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
                                    g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) return false;
    g_variant_unref(reply);
    return true;
}

}  // namespace velotide::desktop
