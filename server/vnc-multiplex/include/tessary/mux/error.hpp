#pragma once
// Error values of the multiplex layer and their display texts.

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <string>
#include <variant>

namespace tessary::mux {

// I/O failures the frame layer itself detects: the two premature ends and a write that stalls.
enum class IoErrc { eof_in_header = 1, early_eof, write_zero };

const boost::system::error_category& io_category();
boost::system::error_code make_error_code(IoErrc e);

struct PayloadTooLarge {
  std::uint64_t length;
};
struct UnsupportedVersion {
  std::uint8_t version;
};

// A violation of the frame format itself.
class FrameError {
 public:
  using Kind = std::variant<PayloadTooLarge, UnsupportedVersion>;
  FrameError(PayloadTooLarge e) : kind_(e) {}
  FrameError(UnsupportedVersion e) : kind_(e) {}

  const Kind& kind() const { return kind_; }
  // "payload too large: {} > {}" or "unsupported protocol version: {}".
  std::string text() const;

 private:
  Kind kind_;
};

// A stream failure (Io) or a format violation (Frame).
class MuxError {
 public:
  struct Io {
    boost::system::error_code code;
  };
  using Kind = std::variant<Io, FrameError>;

  static MuxError io(boost::system::error_code code) { return MuxError(Io{code}); }
  static MuxError frame(FrameError error) { return MuxError(error); }

  const Kind& kind() const { return kind_; }
  const Io* as_io() const { return std::get_if<Io>(&kind_); }
  const FrameError* as_frame() const { return std::get_if<FrameError>(&kind_); }
  // "I/O: {}" or "frame: {}".
  std::string text() const;

 private:
  explicit MuxError(Kind kind) : kind_(std::move(kind)) {}
  Kind kind_;
};

}  // namespace tessary::mux

template <>
struct boost::system::is_error_code_enum<tessary::mux::IoErrc> : std::true_type {};
