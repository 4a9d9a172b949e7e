// GET over HTTPS only (redirects too), with time and size limits.
#pragma once

#include <cstddef>
#include <string>

#include "update/error.h"

namespace velotide::update {

struct HttpLimits {
    long connect_seconds = 15;
    long total_seconds = 60;
    std::size_t max_bytes = 1 << 20;
};

// The body of a successful (2xx) answer. `what` names the request in the
// error texts ("the update feed", "the download"). `ca_file`, when not
// empty, replaces the system's trusted authorities. Throws Error.
std::string https_get(const std::string& url, const std::string& what, const HttpLimits& limits,
                      const std::string& ca_file = {});

}  // namespace velotide::update
