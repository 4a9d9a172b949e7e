#pragma once

namespace velotide::mac {

// The autostart entry starts us with VELOTIDE_LAUNCHED_AT_LOGIN=1; the mark
// is read once and removed so that nothing we start inherits it.
bool launched_at_login();

}  // namespace velotide::mac
