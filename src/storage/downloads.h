// Files the page hands over for the user to keep: decoded, named so that
// nothing is overwritten, and written owner-only into the Downloads folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velotide {

// The last path component of `name`, or "download" where there is none;
// control characters (line breaks) become "_".
std::string download_file_name(const std::string& name);

// "<stem><suffix><extension>" within 255 bytes: the stem is shortened on a
// character boundary when the whole does not fit.
std::string fitted_name(const std::string& stem, const std::string& suffix, const std::string& extension);

// Writes `bytes` under the first free name in `folder`; answers the path or
// throws std::runtime_error with the system's message.
std::string write_download(const std::string& folder, const std::string& name, const std::string& bytes);

// The user's Downloads folder: the XDG user directory, else ~/Downloads
// (created when missing).
std::string downloads_folder();

}  // namespace velotide
