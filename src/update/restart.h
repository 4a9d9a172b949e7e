// Restarting into a newly installed version: the event loop ends first,
// then this process lets go of what the new copy takes at its start, starts
// it and waits until it holds the instance lock. Only then does the
// previous folder go and this process end; otherwise the previous version
// is put back and this process goes on.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/install.h"

namespace velotide {
class App;
}

namespace velotide::update {

// How long the new program has to take the instance lock.
inline constexpr std::chrono::milliseconds kStartLimit{30'000};

// Remembers the installed release and ends the event loop.
void request_restart(App& app, const Installed& installed);
// The release asked for, once; nothing when none was asked since.
std::optional<Installed> take_requested_restart();

// Starts `program` without any of our descriptors above standard error,
// with default signal handling, and waits up to `limit` until it (or a
// process it started) holds the lock on `lock_path` while still running.
// Nothing when it does; else why not: it could not be started, it ended,
// or the limit passed (it is then killed).
std::optional<std::string> start_and_await_lock(const std::string& program, const std::string& lock_path,
                                                std::chrono::milliseconds limit = kStartLimit);

// Starts the installed program as above; when it runs, the previous folder
// goes. When it does not, the previous version is put back. Answers the
// failure's text, or nothing.
std::optional<std::string> hand_over(const Installed& installed, const std::string& lock_path,
                                     std::chrono::milliseconds limit = kStartLimit);

// Called each time the event loop has ended. With no restart asked, answers
// false: the process ends. Otherwise releases the instance lock (held in
// `data_folder`), the global shortcut and the window, and hands over: false
// when the new version runs. When it does not, takes them back, passes the
// failure to `report` (by default the log and an alert) and answers true:
// the event loop runs again.
bool restart_if_requested(App& app, const std::string& data_folder,
                          const std::function<void(const std::string& failure)>& report = {},
                          std::chrono::milliseconds limit = kStartLimit);

}  // namespace velotide::update
