// What the app and its web view keep under the user's data, state and cache
// folders is the user's alone: folders 0700, files 0600. The process runs
// with umask 077 for the files WebKit writes; these set the rest.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velotide {

// The web view's cache: "<cache folder>/<app id>".
std::string cache_folder();

// Creates `path` and its missing parents with mode 0700; `path` itself is
// set to 0700 when it exists already. False when it cannot be made.
bool make_private_folder(const std::string& path);

// Sets `root` and every folder under it to 0700 and every file to 0600,
// without following links. Answers how many entries changed.
size_t tighten_tree(const std::string& root);

// Why the data may not be kept in `folder`: another user owns it, or others
// can write to it (and so plant files in it). Nothing when it is the user's
// own or does not exist yet.
std::optional<std::string> data_folder_refusal(const std::string& folder);

}  // namespace velotide
