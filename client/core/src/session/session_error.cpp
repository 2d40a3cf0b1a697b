/*
 * Turns a session error into display text, prefixed by its kind except for the last one, whose
 * context stands alone.
 */
#include "tessary/session/session_error.hpp"

namespace tessary::session {

std::string SessionError::text() const {
  struct Visitor {
    std::string operator()(const Io& e) const { return "I/O: " + e.code.message(); }
    std::string operator()(const Multiplex& e) const { return "multiplex: " + e.text; }
    std::string operator()(const Protocol& e) const { return "protocol: " + e.text; }
    std::string operator()(const Auth& e) const { return "auth: " + e.text; }
    std::string operator()(const Other& e) const { return e.context; }
  };
  // With no catch-all overload, a new kind without its own text fails to compile.
  return std::visit(Visitor{}, kind_);
}

}  // namespace tessary::session
