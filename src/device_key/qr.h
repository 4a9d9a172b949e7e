// QR codes in image files, found by the native module.
#pragma once

#include <string>
#include <vector>

#include "device_key/device.h"

namespace velotide::device {

// The distinct texts of the QR codes in the files, in the order found.
// Throws Failure.
std::vector<std::string> detect_qr(const std::vector<std::string>& paths);

}  // namespace velotide::device
