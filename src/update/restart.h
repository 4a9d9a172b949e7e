// Restarting into a newly installed version: the event loop ends first,
// then the new program replaces this process.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace velotide {
class App;
}

namespace velotide::update {

// Remembers the program and ends the event loop.
void request_restart(App& app, const std::string& program);
// The program asked for, or empty.
std::string requested_restart();

// Marks every descriptor above standard error close-on-exec, so that none
// of ours (the instance lock, the display, the bus) reaches the new program.
void close_descriptors_on_exec();

// Called once the loop has ended: runs the program asked for in place of
// this process. Returns only when none was asked or it could not start;
// that failure goes to `log` (the app's log when none is given).
void restart_if_requested(const std::function<void(std::string_view)>& log = {});

}  // namespace velotide::update
