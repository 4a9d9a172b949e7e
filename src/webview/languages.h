// The user's languages, as the web view is given them.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace velotide {

// The user's languages for the web view ("de-DE", "en"), from LANGUAGE,
// LC_ALL, LC_MESSAGES and LANG; a bare C or POSIX locale means English.
std::vector<std::string> preferred_languages(const std::function<const char*(const char*)>& env);

}  // namespace velotide
