#pragma once
// Tables of reading failures: the input, the exact message, and where reading stood when the
// error was found, given as the consumed prefix of a one-line input (nullopt: no position).

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string_view>

#include "tessary/json/result.hpp"

namespace tessary::protocol::testing {

struct ErrorCase {
  std::string_view input;
  std::string_view message;
  std::optional<std::string_view> consumed;
};

inline void expect_error(const ErrorCase& c, const json::Error& e) {
  SCOPED_TRACE(c.input);
  EXPECT_EQ(e.message(), c.message);
  if (!c.consumed) {
    EXPECT_EQ(e.position(), std::nullopt);
    return;
  }
  ASSERT_EQ(c.input.substr(0, c.consumed->size()), *c.consumed) << "the consumed text is a prefix";
  EXPECT_EQ(e.position(), (json::Position{1, c.consumed->size()}));
}

// Runs every case through `decode`, which must fail.
template <class Decode>
void expect_errors(std::span<const ErrorCase> cases, Decode decode) {
  for (const ErrorCase& c : cases) {
    const auto r = decode(c.input);
    if (r) {
      ADD_FAILURE() << "read without error: " << c.input;
      continue;
    }
    expect_error(c, r.error());
  }
}

}  // namespace tessary::protocol::testing
