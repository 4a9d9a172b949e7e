// The release feed: "/desktop/latest.json" on the update origin, read as
// {version, notes, pub_date, platforms: {<platform>: {url, signature}}}.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "update/error.h"

namespace velotide::update {

inline constexpr const char* kFeedPath = "/desktop/latest.json";

struct Version {
    unsigned long major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers; build metadata is dropped
};
// A semantic version ("1.2.3", "1.2.3-beta.1+build"); a leading "v" is allowed.
std::optional<Version> parse_version(std::string_view text);
// Precedence: negative, zero or positive as a is lower, equal or higher.
int compare_versions(const Version& a, const Version& b);

struct Release {
    std::string version;    // as the feed writes it
    std::string url;        // the archive's address
    std::string signature;  // minisign's text form, decoded from the feed's base64
};

// The feed's key for a machine as `uname -m` names it: "linux-x86_64",
// "linux-aarch64", ...
std::string platform_key(std::string_view machine);
// The key of the machine this copy runs on.
std::string running_platform();

// The release for `platform`, or nothing when the feed has none for it.
// Throws Error with the reason a feed is unusable.
std::optional<Release> parse_feed(std::string_view body, std::string_view platform);

// The version named in a trusted comment's "version:<v>" field, if any.
std::optional<std::string> trusted_version(std::string_view trusted_comment);

}  // namespace velotide::update
