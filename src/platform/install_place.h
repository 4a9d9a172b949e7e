// Whether the app runs from a place it can stay in: a login item or an
// update needs the executable to be there at the next start.
#pragma once

#include <string>

namespace velotide::desktop {

// Whether the executable lies in a stable place rather than a transient one
// (a temporary folder such as `tmpdir`, an AppImage mount, removable
// media); a build tree counts as stable.
bool stable_place_path(const std::string& exe, const std::string& tmpdir = "");
// The same for the running executable, with $TMPDIR and $APPIMAGE.
bool runs_from_stable_place();

// The running executable's path, from /proc/self/exe.
std::string executable_path();
// Makes executable_path() answer `path` instead ("" restores /proc/self/exe),
// so that tests do not depend on where their own binary lies. Answers the
// previous value.
std::string set_executable_path(std::string path);

}  // namespace velotide::desktop
