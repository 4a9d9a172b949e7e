/*
 * Appends single lines to app.log for ordinary messages, failed starts and the ways the process
 * can die. Most routes format with format_log_line and write with append_line; the fatal signal
 * handler builds its line by hand, because allocating there could deadlock or crash. Uncaught
 * exceptions and fatal signals are recorded only after install_panic_hook has run. g_panic_logged
 * is shared by those two handlers, so the abort that ends a terminate adds no second line.
 */
#include "core/log.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <iostream>

#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include "build_settings.h"

namespace velotide {

namespace fs = std::filesystem;

std::string format_log_line(long long seconds, std::string_view message) {
    std::string line = std::to_string(seconds < 0 ? 0 : seconds);
    line += ' ';
    const bool cut = message.size() > kMaxLogMessageBytes;
    // When cutting, message[keep] is the first byte left out. If it is a UTF-8 continuation byte,
    // keep moves back to the start of that character, which is then dropped whole.
    size_t keep = cut ? kMaxLogMessageBytes : message.size();
    // Cut on a character boundary: never in the middle of a UTF-8 sequence.
    while (cut && keep > 0 && (static_cast<unsigned char>(message[keep]) & 0xC0) == 0x80) --keep;
    line.reserve(line.size() + keep + 48);
    // Line breaks become spaces, so one message stays one line in the file.
    for (char c : message.substr(0, keep)) line += (c == '\n' || c == '\r') ? ' ' : c;
    if (cut) line += " [cut: " + std::to_string(message.size()) + " bytes]";
    line += '\n';
    return line;
}

namespace {

long long now_seconds() {
    std::time_t t = std::time(nullptr);
    return t < 0 ? 0 : static_cast<long long>(t);
}

// Appends with one write on an O_APPEND descriptor, opened per line.
void append_line(const std::string& folder, const std::string& line) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    std::string path = folder + "/app.log";
    // Owner-only: the page's failures can name accounts and sites.
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The whole line goes out in one call to keep lines from other threads or processes from
    // mixing into it. A failure is ignored, since there is nowhere left to report it.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

// Fixed at hook installation so the signal path allocates nothing.
char g_panic_log_path[4096];
// This type is one a signal handler may read and write.
volatile sig_atomic_t g_panic_logged = 0;
std::terminate_handler g_previous_terminate = nullptr;
struct sigaction g_previous_actions[NSIG];
const int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

void write_panic_line(std::string_view description) {
    auto folder = home_log_folder();
    if (!folder) return;
    append_line(*folder, format_log_line(now_seconds(), std::string("panic: ") + std::string(description)));
}

void on_terminate() {
    std::string description = "terminate called";
    // Null when terminate was called with no exception in flight; the default text then stays.
    if (auto ex = std::current_exception()) {
        try {
            std::rethrow_exception(ex);
        } catch (const std::exception& e) {
            description = std::string("uncaught exception: ") + e.what();
        } catch (...) {
            description = "uncaught exception of unknown type";
        }
    }
    write_panic_line(description);
    g_panic_logged = 1;  // the abort that follows is this same panic
    if (g_previous_terminate) g_previous_terminate();
    // Reached only if there was no previous handler or it returned.
    std::abort();
}

// Collects digits from the last to the first, then copies them backwards: 139 is stored as 9, 3,
// 1. Zero and negative numbers give "0". It moves p forward without a bounds check, so the caller
// must leave room for up to 19 digits.
void append_digits(char*& p, long long v) {
    char tmp[24];
    int n = 0;
    if (v <= 0) tmp[n++] = '0';
    while (v > 0) {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    }
    while (n) *p++ = tmp[--n];
}

// Uses only calls that POSIX allows in a signal handler. An empty path means no usable log
// location was found at installation, and the line is skipped.
void on_fatal_signal(int sig) {
    if (g_panic_log_path[0] && !g_panic_logged) {
        g_panic_logged = 1;
        char line[160];
        char* p = line;
        append_digits(p, static_cast<long long>(std::time(nullptr)));
        const char* text = " panic: fatal signal ";
        for (const char* t = text; *t; ++t) *p++ = *t;
        append_digits(p, sig);
        *p++ = '\n';
        int fd = ::open(g_panic_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ssize_t ignored = ::write(fd, line, static_cast<size_t>(p - line));
            (void)ignored;
            ::close(fd);
        }
    }
    // Hand the signal to whoever had it before (usually the default: die).
    sigaction(sig, &g_previous_actions[sig], nullptr);
    // The signal is blocked while its handler runs, so this one waits and reaches the restored
    // action once the handler returns.
    raise(sig);
}

}  // namespace

std::string log_folder() { return std::string(g_get_user_state_dir()) + "/" + settings::kAppId; }

void write_log_in(const std::string& folder, std::string_view message) {
    append_line(folder, format_log_line(now_seconds(), message));
}

void write_log(std::string_view message) { write_log_in(log_folder(), message); }

std::optional<std::string> home_log_folder() {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is ignored in favour of the default under HOME. HOME must be set
    // even when XDG_STATE_HOME is.
    std::string base = (state && state[0] == '/') ? std::string(state) : std::string(home) + "/.local/state";
    return base + "/" + settings::kAppId;
}

void write_startup_failure(std::string_view message) {
    auto folder = home_log_folder();
    if (!folder) return;
    // The same line as a timed one, without the seconds.
    std::string line = format_log_line(0, message);
    // Time 0 makes the line start with "0 ", and substr(2) drops those two characters while
    // keeping the cut mark and newline.
    append_line(*folder, "startup failed: " + line.substr(2));
}

void install_panic_hook() {
    if (auto folder = home_log_folder()) {
        std::error_code ec;
        fs::create_directories(*folder, ec);
        std::string path = *folder + "/app.log";
        // Copied before the handlers are installed, with its terminating zero. A path that does
        // not fit leaves the buffer empty.
        if (path.size() < sizeof g_panic_log_path) std::memcpy(g_panic_log_path, path.c_str(), path.size() + 1);
    }
    g_previous_terminate = std::set_terminate(on_terminate);
    for (int sig : kFatalSignals) {
        struct sigaction act {};
        act.sa_handler = on_fatal_signal;
        sigemptyset(&act.sa_mask);
        // The default action returns on entry, so the handler cannot be entered twice for the same
        // signal.
        act.sa_flags = SA_RESETHAND;
        sigaction(sig, &act, &g_previous_actions[sig]);
    }
}

void panic(std::string_view message, std::source_location where) {
    std::string place =
        std::string(where.file_name()) + ":" + std::to_string(where.line()) + ":" + std::to_string(where.column());
    std::string description = "panicked at " + place + ":\n" + std::string(message);
    write_panic_line(description);
    std::cerr << "velotide panicked at " << place << ":\n" << message << std::endl;
    // Ends at once with status 101: no destructors or exit handlers run, and no SIGABRT is raised
    // that would reach on_fatal_signal.
    std::_Exit(101);
}

}  // namespace velotide
