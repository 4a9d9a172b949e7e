// The address of the front browser tab, read by a helper process.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velotide::desktop {

// Whether the application id (any letter case) is a known browser.
bool is_known_browser(const std::string& id);

// Runs argv (no shell), reads its output while polling every 15 ms, kills it
// past the limit. The trimmed output when it exits 0 and it is an http(s)
// address; none otherwise.
std::optional<std::string> run_url_helper(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

// The helper program beside this executable.
std::string url_helper_path();

// The front tab's address of the browser `id` running as `pid`; none for an
// unknown id (no process is started), an id with other characters, or no answer.
// `title`, the front window's title, picks that window among the browser's.
std::optional<std::string> browser_url(const std::string& id, int32_t pid, std::chrono::milliseconds limit,
                                       const std::string& helper = url_helper_path(), const std::string& title = {});

// The session's accessibility switch (org.a11y.Status.IsEnabled on the
// accessibility bus): browsers show their pages over AT-SPI only while it is
// on. None when the bus does not answer.
std::optional<bool> accessibility_bus_enabled();

// Turns the switch on; false when the bus refused or is missing.
bool enable_accessibility_bus();

}  // namespace velotide::desktop
