// The failure of an update step; its text goes to the log and the alert.
#pragma once

#include <stdexcept>

namespace velotide::update {

struct Error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// No answer came from the server at all (no connection, no name, a timeout):
// the person is told to check the connection, the log keeps the details.
struct Unreachable : Error {
    using Error::Error;
};

}  // namespace velotide::update
