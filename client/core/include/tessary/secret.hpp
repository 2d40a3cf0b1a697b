#pragma once
// Secrets in strings: wiped in place, so that a password or a token does not linger in memory
// that is later reused.

#include <string>
#include <string_view>

namespace tessary::text {

// Overwrites every byte of the string's buffer (its whole capacity) and empties it.
void wipe(std::string& secret);

// A copy of a secret that lives outside the string object (never in its short-string buffer),
// so that moving it on leaves nothing behind in the moved-from string.
std::string copy_secret(std::string_view secret);

// Moves a secret out of `from` and wipes `from`: a moved-from short string keeps its bytes.
std::string take_secret(std::string& from);

}  // namespace tessary::text
