#pragma once
// The error of the connection phase (dial, TLS, hello/welcome) and its display texts.

#include "tessary/mux/error.hpp"

#include <boost/system/error_code.hpp>

#include <string>
#include <variant>

namespace tessary::session {

class SessionError {
 public:
  struct Io {
    boost::system::error_code code;
  };
  struct Multiplex {
    std::string text;
  };
  struct Protocol {
    std::string text;
  };
  struct Auth {
    std::string text;
  };
  // A context text over its cause; only the context is shown.
  struct Other {
    std::string context;
    boost::system::error_code cause;
  };
  using Kind = std::variant<Io, Multiplex, Protocol, Auth, Other>;

  static SessionError io(boost::system::error_code code) { return SessionError(Io{code}); }
  static SessionError multiplex(const mux::MuxError& e) { return SessionError(Multiplex{e.text()}); }
  static SessionError protocol(std::string text) { return SessionError(Protocol{std::move(text)}); }
  static SessionError auth(std::string text) { return SessionError(Auth{std::move(text)}); }
  static SessionError other(std::string context, boost::system::error_code cause) {
    return SessionError(Other{std::move(context), cause});
  }

  const Kind& kind() const { return kind_; }
  // "I/O: {}", "multiplex: {}", "protocol: {}", "auth: {}" or the context text.
  std::string text() const;

 private:
  explicit SessionError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace tessary::session
