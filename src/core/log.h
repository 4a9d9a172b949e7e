// The append-only "app.log".
#pragma once

#include <cstddef>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace velotide {

// The longest message written whole; a longer one is cut (on a character
// boundary) and marked with its length.
constexpr size_t kMaxLogMessageBytes = 8192;

// "<seconds> <message>\n" with line feeds and carriage returns in the
// message written as spaces, so that one message is one line.
std::string format_log_line(long long seconds, std::string_view message);

// The log folder the application layer resolves: the user's state folder
// joined with the application id.
std::string log_folder();

// Appends a timed line; failures are silent.
void write_log(std::string_view message);
// Appends a timed line to the given folder's "app.log".
void write_log_in(const std::string& folder, std::string_view message);

// The log path used by the panic hook and the start-up failure line: built
// from HOME alone (XDG_STATE_HOME when set), nothing when HOME is unset.
std::optional<std::string> home_log_folder();

// "startup failed: <message>" without the seconds.
void write_startup_failure(std::string_view message);

// Installs the hook that logs "panic: ..." for uncaught exceptions, fatal
// signals and `panic`, then lets the previous handler run.
void install_panic_hook();

// Ends the process as a panic does: logged, described on standard error,
// exit status 101.
[[noreturn]] void panic(std::string_view message, std::source_location where = std::source_location::current());

}  // namespace velotide
