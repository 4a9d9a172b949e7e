// Installing a release: a self-contained folder replaced as a whole.
//
// Layout: the app lives in one folder of its own that the user can write,
// for example ~/.local/lib/velotide/velotide/, holding the program
// "velotide", its helpers and the file "velotide.install" that marks the
// folder as the app's own (an update replaces the whole folder, so a
// program copied into a folder of other files must never update it). The
// running copy finds that folder as the folder of its own executable. A
// release archive (a tar archive, any compression) holds one top-level
// folder with the same contents; it is swapped in whole.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/error.h"

namespace velotide::update {

inline constexpr const char* kProgramName = "velotide";
inline constexpr const char* kInstallMark = "velotide.install";

// The running executable's path (from /proc/self/exe); empty when unreadable.
std::string running_executable();
// The install folder of an executable: the folder that holds it.
std::string install_folder_of(const std::string& executable);

// Why this folder does not update itself (a system package, a build
// folder, a folder without the install mark, a folder the user cannot
// change), or nothing.
std::optional<std::string> not_updatable(const std::string& folder);

// Archives with more entries than this are refused.
inline constexpr size_t kMaxArchiveEntries = 10'000;

// Unpacks the archive's top-level folder into `dest`, an empty folder.
// Refuses absolute paths, "..", links leading outside, writes through
// links, hard links to anything but a file, special files, more than one
// top-level entry, more than kMaxArchiveEntries entries, and a release
// without the program or the install mark. Throws Error.
void unpack_release(std::string_view archive, const std::string& dest);

// How the install folder is swapped; tests make a step fail.
struct SwapOps {
    std::function<int(const char* from, const char* to)> rename;
};
SwapOps system_swap_ops();

// A release swapped in, with the previous folder kept beside it until the
// new program has shown that it runs.
struct Installed {
    std::string folder;    // the install folder, now holding the release
    std::string program;   // the new program in it
    std::string previous;  // the previous folder, set aside
};

// Unpacks next to `folder`, then swaps the new folder in; on any failure
// the installed folder is left (or put back) as it was. Throws Error.
Installed install_release(std::string_view archive, const std::string& folder, const SwapOps& ops = system_swap_ops());

// The new version runs: the previous folder goes.
void discard_previous(const Installed& installed);

// The new version did not run: the previous folder is put back in place
// and the release removed. Throws Error (naming where the previous
// version is kept) when it cannot be put back.
void roll_back(const Installed& installed, const SwapOps& ops = system_swap_ops());

}  // namespace velotide::update
