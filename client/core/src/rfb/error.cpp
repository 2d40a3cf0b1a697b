/*
 * Formats an error as one line of text prefixed by its kind; an unsupported encoding shows its
 * number instead of text.
 */
#include "tessary/rfb/error.hpp"

namespace tessary::rfb {

std::string RfbError::display() const {
  switch (kind) {
    case Kind::Io: return "I/O: " + text;
    case Kind::Protocol: return "protocol: " + text;
    case Kind::ServerReason: return "server reason: " + text;
    case Kind::UnsupportedEncoding: return "unsupported encoding: " + std::to_string(encoding);
  }
  return text;
}

}  // namespace tessary::rfb
