#pragma once

#include <string>
#include <vector>

namespace velotide::mac {

// A modal alert; answers the index of the chosen button. Closing it or
// Escape answers the last button (the cancel). It never fails for its
// caller: when it cannot be shown the answer is the first button.
int alert(const std::string& title, const std::string& message,
          const std::vector<std::string>& buttons = {"OK"});

}  // namespace velotide::mac
