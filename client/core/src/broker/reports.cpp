/*
 * Sends diagnostics to the broker and asks it for a recommended version, turning a failed call
 * into a log line instead of an error for the caller. Versions are compared by their runs of
 * digits alone: parse_version_components feeds version_is_newer, by which newer_release drops a
 * recommendation that is not ahead of `current`.
 */
#include "tessary/broker/reports.hpp"

#include <limits>

#include "tessary/log.hpp"
#include "tessary/text.hpp"

namespace tessary::broker {

namespace asio = boost::asio;

// `client` is held by reference across the suspension and must outlive the awaitable.
asio::awaitable<void> send_client_diagnostic(const BrokerClient& client, std::string bearer, DiagnosticReport report) {
  // Copied first, because the report is moved into the call and the log line needs the event
  // afterwards.
  const std::string event = report.event;
  auto op = client.client_diagnostic(std::move(bearer), std::move(report));
  const BrokerResult<Done> sent = co_await std::move(op);
  if (!sent)
    log::warn("tessary", "client diagnostic report was not accepted by broker",
              {{"error", text::cut_for_display(sent.error().text())}, {"event", event}});
}

// Anything but a digit just separates: "v1.12.0-rc3" gives 1, 12, 0, 3. A text without digits, or
// a run too large for 64 bits, gives nothing.
std::optional<std::vector<std::uint64_t>> parse_version_components(std::string_view text) {
  std::vector<std::uint64_t> out;
  bool in_run = false;
  std::uint64_t value = 0;
  constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      const auto d = static_cast<std::uint64_t>(c - '0');
      // Checked before multiplying: at 1844674407370955161 a further 5 reaches the maximum exactly
      // and a 6 is refused.
      if (value > (max - d) / 10) return std::nullopt;
      value = value * 10 + d;
      in_run = true;
      continue;
    }
    if (in_run) out.push_back(value);
    in_run = false;
    value = 0;
  }
  // A run that reaches the end of the text has no separator to store it.
  if (in_run) out.push_back(value);
  if (out.empty()) return std::nullopt;
  return out;
}

bool version_is_newer(std::string_view recommended, std::string_view current) {
  const auto r = parse_version_components(recommended);
  const auto c = parse_version_components(current);
  // An unreadable version on either side means no update is offered.
  if (!r || !c) return false;
  for (std::size_t i = 0; i < std::max(r->size(), c->size()); ++i) {
    // Missing parts count as zero: 1.2 equals 1.2.0, and 1.10 is newer than 1.9.
    const std::uint64_t a = i < r->size() ? (*r)[i] : 0;
    const std::uint64_t b = i < c->size() ? (*c)[i] : 0;
    if (a != b) return a > b;
  }
  return false;
}

asio::awaitable<std::optional<protocol::RecommendedVersionResponseBody>> newer_release(const BrokerClient& client,
                                                                                      std::string current) {
  auto op = client.recommended_version();
  BrokerResult<protocol::RecommendedVersionResponseBody> reply = co_await std::move(op);
  if (!reply) {
    log::debug("tessary", "manual update hint unavailable", {{"error", text::cut_for_display(reply.error().text())}});
    co_return std::nullopt;
  }
  if (!version_is_newer(reply->recommended_version, current)) co_return std::nullopt;
  co_return std::move(reply).value();
}

}  // namespace tessary::broker
