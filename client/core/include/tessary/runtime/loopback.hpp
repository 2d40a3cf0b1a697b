#pragma once
// Plain (unencrypted) traffic goes only to this machine. Judged on the host exactly as the
// transport will use it, so that no parser can read a name as an address another one dials.

#include <string_view>

namespace tessary::rt {

// Whether `host` is a loopback literal (dotted-quad 127.0.0.0/8, ::1, with or without the
// brackets of a URL) or `localhost` in any case. Names, other address spellings and IPv4-mapped
// addresses are not.
bool is_loopback_host(std::string_view host);

}  // namespace tessary::rt
