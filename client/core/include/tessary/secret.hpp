#pragma once
// Secrets in strings: wiped in place, so that a password or a token does not linger in memory
// that is later reused.

#include <string>

namespace tessary::text {

// Overwrites every byte of the string's buffer (its whole capacity) and empties it.
void wipe(std::string& secret);

// Moves a secret out of `from` and wipes `from`: a moved-from short string keeps its bytes.
std::string take_secret(std::string& from);

}  // namespace tessary::text
