#pragma once

#include <string>

namespace velotide {

// The data folder: the user's data folder joined with the application id.
std::string data_folder();

// Builds and runs the application; returns the exit status.
int run();

}  // namespace velotide
