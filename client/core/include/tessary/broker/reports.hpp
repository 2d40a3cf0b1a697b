#pragma once
// Client diagnostic reports and the release check: two broker calls that never fail their caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "tessary/broker/client.hpp"
#include "tessary/protocol/broker_replies.hpp"

namespace tessary::broker {

// Sends one report and waits for it. A report the broker does not accept is logged (WARN
// "client diagnostic report was not accepted by broker") and otherwise ignored. Its message
// must hold no secret.
boost::asio::awaitable<void> send_client_diagnostic(const BrokerClient& client, std::string bearer,
                                                    DiagnosticReport report);

// The runs of ASCII digits in the text as numbers: "1.0.2-rc1" gives 1, 0, 2, 1. Nothing when
// the text holds no digit or a run does not fit in 64 bits.
std::optional<std::vector<std::uint64_t>> parse_version_components(std::string_view text);

// Compared position by position, a missing position counting as 0; false when either text has
// no components.
bool version_is_newer(std::string_view recommended, std::string_view current);

// Asks the broker for its recommended release and gives it when it is newer than `current`.
// A broker or decoding error is a DEBUG event ("manual update hint unavailable"), an unusable
// version text nothing at all; neither gives a release.
boost::asio::awaitable<std::optional<protocol::RecommendedVersionResponseBody>> newer_release(
    const BrokerClient& client, std::string current);

}  // namespace tessary::broker
