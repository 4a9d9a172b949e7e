// Private keys kept as binary secrets in the Secret Service's default
// collection, under our own item schema: "handle" (random, hex) names the
// key, "record" the device-key file that uses it.
#pragma once

#include <optional>
#include <string>

namespace devicekey::keyring {

// Whether a Secret Service owns its bus name or can be started, asked with
// a short limit.
bool available(int timeout_ms);

// A new random handle (hex).
std::string new_handle();

// The key blob the host stores, and back. read_blob answers nothing for a
// blob that is not ours.
std::string blob(const std::string& handle);
std::optional<std::string> read_blob(const std::string& blob);

// Throws Failure "failed" (or "unavailable" without a Secret Service).
void store(const std::string& handle, const std::string& record, const std::string& private_der);
// Throws Failure "invalid_key" only when the service answered and holds no
// such item; a locked keyring, a dismissed prompt or an unreachable service
// fail with "failed".
std::string load(const std::string& handle);
// Deletes our items of `record` except `keep`; answers how many went.
// Throws Failure "failed" when the service cannot be asked.
int prune(const std::string& record, const std::optional<std::string>& keep);

}  // namespace devicekey::keyring
