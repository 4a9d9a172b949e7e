// What a browser's address bar says about the page under it.
#pragma once

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace velotide::helper {

// The host an address names, lower case, without "www.", user and port; none
// for text that is no address (empty, or words typed as a search).
inline std::optional<std::string> address_host(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    if (text.empty() || text.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
    // Bars leave the scheme out.
    if (auto scheme = text.find("://"); scheme != std::string_view::npos) text.remove_prefix(scheme + 3);
    std::string_view authority = text.substr(0, text.find_first_of("/?#"));
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    std::string_view host = authority;
    if (!host.empty() && host.front() == '[') {
        host = host.substr(0, host.find(']') == std::string_view::npos ? host.size() : host.find(']') + 1);
    } else {
        host = host.substr(0, host.find(':'));
    }
    std::string out(host);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c < 128 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    // Bars leave "www." out too.
    if (out.rfind("www.", 0) == 0) out.erase(0, 4);
    if (out.empty()) return std::nullopt;
    return out;
}

// Whether the bar's text lets the document's address stand: a bar naming
// another host shows where the tab is going (a page still loading under the
// previous one) or what is being typed.
inline bool bar_agrees(std::string_view bar, std::string_view document_url) {
    auto shown = address_host(bar);
    if (!shown) return true;
    auto host = address_host(document_url);
    return host && *host == *shown;
}

}  // namespace velotide::helper
