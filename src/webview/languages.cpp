/*
 * Turns the locale variables into an ordered list of language tags without duplicates. The first
 * non-empty one of LC_ALL, LC_MESSAGES and LANG is the locale; LANGUAGE entries come before it
 * unless that locale is C or unset. The result holds at least one tag.
 */
#include "webview/languages.h"

#include <algorithm>

namespace velotide {

namespace {

std::string language_tag(std::string v) {
    // de_DE.UTF-8@euro is cut at the dot and becomes de-DE; C.UTF-8 is cut to C and becomes en.
    auto cut = v.find_first_of(".@");
    if (cut != std::string::npos) v.resize(cut);
    if (v.empty() || v == "C" || v == "POSIX") return "en";
    for (auto& c : v)
        if (c == '_') c = '-';
    return v;
}

}  // namespace

std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env) {
    auto get = [&](const char* name) -> std::string {
        const char* v = env(name);
        return v ? v : "";
    };
    std::string locale = get("LC_ALL");
    if (locale.empty()) locale = get("LC_MESSAGES");
    if (locale.empty()) locale = get("LANG");
    std::vector<std::string> out;
    std::string tag = language_tag(locale);
    bool c_locale =
        locale.empty() || (language_tag(locale) == "en" && (locale.rfind("C", 0) == 0 || locale == "POSIX"));
    // LANGUAGE is a list of preferences, ignored under the C locale (as gettext does).
    std::string list = get("LANGUAGE");
    if (!c_locale && !list.empty()) {
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos) end = list.size();
            std::string item = list.substr(start, end - start);
            if (!item.empty()) {
                std::string t = language_tag(item);
                if (std::find(out.begin(), out.end(), t) == out.end()) out.push_back(t);
            }
            start = end + 1;
        }
    }
    // The locale's own tag closes the list as the fallback: LANGUAGE=de:en with LANG=de_DE.UTF-8
    // gives de, en, de-DE.
    if (std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(tag);
    return out;
}

}  // namespace velotide
