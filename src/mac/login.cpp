/*
 * Reads the launch mark from the environment once, keeps the answer and removes the variable so
 * child processes do not inherit it.
 */
#include "mac/login.h"

#include <cstdlib>
#include <cstring>

namespace velotide::mac {

bool launched_at_login() {
    static const bool at_login = [] {
        const char* v = std::getenv("VELOTIDE_LAUNCHED_AT_LOGIN");
        bool yes = v && std::strcmp(v, "1") == 0;
        unsetenv("VELOTIDE_LAUNCHED_AT_LOGIN");
        return yes;
    }();
    return at_login;
}

}  // namespace velotide::mac
