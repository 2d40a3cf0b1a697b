/*
 * Turns the multiplex layer's error values into display text. An IoErrc becomes a boost error_code
 * tied to the category defined here, so its message arrives through the same call as a system
 * error's. MuxError::text() adds the prefix and leaves the rest to that code or to
 * FrameError::text().
 */
#include "tessary/mux/error.hpp"

#include "tessary/mux/frame.hpp"

namespace tessary::mux {
namespace {

class IoCategory final : public boost::system::error_category {
 public:
  const char* name() const noexcept override { return "tessary.mux.io"; }
  std::string message(int ev) const override {
    switch (static_cast<IoErrc>(ev)) {
      case IoErrc::eof_in_header: return "EOF in header";
      case IoErrc::early_eof: return "early eof";
      case IoErrc::write_zero: return "failed to write whole frame";
    }
    return "unknown I/O error";
  }
};

// Merges several lambdas into one callable for std::visit. An alternative added to a Kind without
// a matching lambda stops the build.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

}  // namespace

const boost::system::error_category& io_category() {
  // Boost tells such categories apart by address, so every code must refer to this one object.
  static const IoCategory category;
  return category;
}

boost::system::error_code make_error_code(IoErrc e) {
  return {static_cast<int>(e), io_category()};
}

std::string FrameError::text() const {
  return std::visit(
      Overload{
          [](const PayloadTooLarge& e) {
            return "payload too large: " + std::to_string(e.length) + " > " +
                   std::to_string(max_payload);
          },
          [](const UnsupportedVersion& e) {
            return "unsupported protocol version: " + std::to_string(unsigned{e.version});
          },
      },
      kind_);
}

std::string MuxError::text() const {
  return std::visit(Overload{
                        [](const Io& e) { return "I/O: " + e.code.message(); },
                        [](const FrameError& e) { return "frame: " + e.text(); },
                    },
                    kind_);
}

}  // namespace tessary::mux
