// One running copy per data folder: "instance.lock" and the session-bus
// signal by which a second launch hands over to the running copy.
#pragma once

#include <functional>
#include <string>
#include <system_error>
#include <variant>

namespace velotide {

struct HeldElsewhere {};
// The locked descriptor, "held elsewhere", or the I/O error.
using LockOutcome = std::variant<int, HeldElsewhere, std::error_code>;
LockOutcome hold_instance_lock(const std::string& folder);

// The signal's object path, interface and member for this application id.
std::string second_launch_path();
extern const char* const kSecondLaunchMember;

void ask_running_copy_to_show(const std::string& folder);

// Subscribes and waits until the bus has the match rule, so that a launch
// that signals after this returns is never missed. `on_show` runs as a
// main-loop task. Returns false without a session bus.
bool listen_for_second_launch(const std::string& folder, std::function<void()> on_show);

}  // namespace velotide
