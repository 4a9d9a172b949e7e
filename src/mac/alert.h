#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velotide::mac {

// A modal alert through the native module; answers the chosen button's
// index. Closing the dialog answers `cancel` when given, else its last
// button; a failure of the module itself reads as 0.
int alert(const std::string& title, const std::string& message,
          const std::vector<std::string>& buttons = {"OK"}, std::optional<int> cancel = std::nullopt);

// The same alert for callers to whom a failure must not read as the first
// button: nothing when the module failed or answered no valid index.
std::optional<int> alert_answer(const std::string& title, const std::string& message,
                                const std::vector<std::string>& buttons);

}  // namespace velotide::mac
