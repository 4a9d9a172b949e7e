/*
 * Reads the release feed and the version texts in it. parse_feed checks the JSON and returns the
 * one release for the asked platform; parse_version and compare_versions decide how it ranks
 * against another version, following semantic versioning. trusted_version takes the version out of
 * a signature's comment, for comparison with the feed's. The functions keep no state; a malformed
 * feed throws Error, while a malformed version comes back as an empty optional.
 */
#include "update/feed.h"

#include <charconv>
#include <utility>

#include <nlohmann/json.hpp>
#include <sys/utsname.h>

#include "update/signature.h"

namespace velotide::update {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Refuses leading zeros, so "0" passes and "01" does not, and numbers too large for unsigned long,
// which from_chars reports through ec.
bool parse_number(std::string_view s, unsigned long& out) {
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc() && end == s.data() + s.size();
}

// Keeps empty pieces, so "1..2" gives "1", "" and "2" and the callers can refuse it. The views
// point into the caller's text.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto pos = s.find(sep);
        out.push_back(s.substr(0, pos));
        if (pos == std::string_view::npos) return out;
        s.remove_prefix(pos + 1);
    }
}

bool identifier_ok(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    return true;
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
    // Build metadata is cut off before the search for "-", because it may hold one itself:
    // "1.0.0+a-b" has no pre-release part.
    if (auto plus = text.find('+'); plus != std::string_view::npos) {
        for (auto id : split(text.substr(plus + 1), '.'))
            if (!identifier_ok(id)) return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view pre;
    if (auto dash = text.find('-'); dash != std::string_view::npos) {
        pre = text.substr(dash + 1);
        text = text.substr(0, dash);
        if (pre.empty()) return std::nullopt;
    }
    auto core = split(text, '.');
    Version v;
    if (core.size() != 3 || !parse_number(core[0], v.major) || !parse_number(core[1], v.minor) ||
        !parse_number(core[2], v.patch))
        return std::nullopt;
    if (!pre.empty()) {
        for (auto id : split(pre, '.')) {
            // A numeric identifier with leading zeros is refused; compare_versions relies on that
            // when it goes by length.
            if (!identifier_ok(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
            v.pre.emplace_back(id);
        }
    }
    return v;
}

int compare_versions(const Version& a, const Version& b) {
    const std::pair<unsigned long, unsigned long> core[] = {{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}};
    for (auto [x, y] : core)
        if (x != y) return x < y ? -1 : 1;
    // A pre-release ranks below its release.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (size_t i = 0; i < a.pre.size() && i < b.pre.size(); ++i) {
        const std::string &x = a.pre[i], &y = b.pre[i];
        bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Without leading zeros the longer number is the larger, so no conversion is needed
            // that could overflow: beta.2 ranks below beta.11, since one digit is fewer than two.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers rank lower
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    // The identifiers both sides have were equal, so the longer list ranks higher: 1.0.0-beta is
    // below 1.0.0-beta.1.
    if (a.pre.size() == b.pre.size()) return 0;
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

std::string platform_key(std::string_view machine) { return "linux-" + std::string(machine); }

std::string running_platform() {
    utsname u{};
    // An empty key makes parse_feed find no release rather than fail.
    if (::uname(&u) != 0) return {};
    return platform_key(u.machine);
}

std::optional<Release> parse_feed(std::string_view body, std::string_view platform) {
    // The false turns exceptions off, so bad JSON comes back as a discarded value and is reported
    // as Error.
    nlohmann::json feed = nlohmann::json::parse(body, nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) throw Error("the update feed is not valid JSON");
    auto version = feed.find("version");
    if (version == feed.end() || !version->is_string() || !parse_version(version->get<std::string>()))
        throw Error("the update feed holds no valid version");
    auto platforms = feed.find("platforms");
    if (platforms == feed.end() || !platforms->is_object()) throw Error("the update feed holds no platforms");
    // A feed without a build for this machine offers it nothing.
    auto entry = platforms->find(std::string(platform));
    if (platform.empty() || entry == platforms->end()) return std::nullopt;
    if (!entry->is_object())
        throw Error("the update feed's release for " + std::string(platform) + " is not an object");
    auto url = entry->find("url");
    auto signature = entry->find("signature");
    if (url == entry->end() || !url->is_string() || url->get<std::string>().empty())
        throw Error("the update feed's release has no download address");
    if (signature == entry->end() || !signature->is_string() || signature->get<std::string>().empty())
        throw Error("the update feed's release has no signature");
    Release r;
    r.version = version->get<std::string>();
    r.url = url->get<std::string>();
    try {
        r.signature = base64_decode(signature->get<std::string>());
    } catch (const Error&) {
        throw Error("the update feed's signature is not base64");
    }
    return r;
}

// Goes through the fields separated by blanks and returns the first with the prefix: "timestamp:1
// version:1.4.0" gives "1.4.0". A bare "version:" gives an empty text, not an empty optional.
std::optional<std::string> trusted_version(std::string_view comment) {
    constexpr std::string_view kField = "version:";
    size_t i = 0;
    while (i < comment.size()) {
        while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
        size_t end = i;
        while (end < comment.size() && comment[end] != ' ' && comment[end] != '\t') ++end;
        std::string_view field = comment.substr(i, end - i);
        if (field.starts_with(kField)) return std::string(field.substr(kField.size()));
        i = end;
    }
    return std::nullopt;
}

}  // namespace velotide::update
