// Asking for the user's presence: a finger on the reader through fprintd,
// or the login password in an owner dialog checked through PAM. One prompt
// is tracked at a time; "cancel" ends it.
#pragma once

#include <optional>
#include <string>

#include "request.h"

namespace devicekey::presence {

enum class Policy {
    Biometrics,  // a finger only, drawn as a glyph in the app's window
    Owner,       // the password, or a finger when one is enrolled
};

// What the machine offers, asked with short limits.
struct Offer {
    bool fingers = false;   // fprintd answers and the user has enrolled fingers
    bool password = false;  // the PAM service is installed
};
Offer offer();

// Throws Failure: "cancelled" (cancel, dismissed, timed out), "lockout"
// (five unmatched fingers in a row, until a password succeeds), "failed",
// "unavailable" (nothing to ask with).
void authenticate(Policy policy, const std::string& reason, std::optional<uint64_t> window, std::optional<Rect> rect);

// Whether a glyph can be shown (a finger is enrolled and not locked out).
bool embedded_possible();

// Moves the shown glyph; does nothing when none is shown.
void move_glyph(const Rect& rect);

// The PAM check alone; the password is wiped by the caller.
bool check_password(const std::string& user, const std::string& password);

}  // namespace devicekey::presence
