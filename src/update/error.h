// The failure of an update step; its text goes to the log and the alert.
#pragma once

#include <stdexcept>

namespace velotide::update {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace velotide::update
