/*
 * Builds the relay's WebSocket URL from a base address and ids, splits such a URL into its
 * connection parts, and decides whether it may be used. relay_url_refusal calls parse_relay_url
 * itself, so no refusal means that parsing the same text succeeds; the connection loop depends on
 * this when it dereferences its endpoint.
 */
#include "tessary/keln/relay_url.hpp"
#include "tessary/runtime/loopback.hpp"

#include "tessary/text.hpp"

#include <boost/asio/ip/address.hpp>

namespace tessary::keln {

// With space_as_plus, "a b/c" becomes "a+b%2Fc", otherwise "a%20b%2Fc". Bytes outside ASCII are
// encoded one by one.
std::string percent_encode_component(std::string_view text, bool space_as_plus) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  // The unsigned type keeps c >> 4 within 0 to 15 for bytes of 128 and above.
  for (const unsigned char c : text) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else if (c == ' ' && space_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string build_relay_url(std::string_view base_url, std::string_view join_id, std::string_view endpoint_id,
                            std::string_view session_id, std::string_view capability) {
  std::string_view rest = text::trim(base_url);
  std::string_view scheme = "wss";
  if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    scheme = "ws";
    rest.remove_prefix(7);
  }
  const std::string_view host = rest.substr(0, rest.find('/'));
  std::string url;
  url.append(scheme).append("://").append(host);
  url.append("/keln/relay/operator-joins/").append(percent_encode_component(join_id, false));
  url.append("/endpoints/").append(percent_encode_component(endpoint_id, false));
  url.append("/sessions/").append(percent_encode_component(session_id, false));
  url.append("?token=").append(percent_encode_component(capability, true));
  return url;
}

std::optional<RelayEndpoint> parse_relay_url(std::string_view url) {
  RelayEndpoint out;
  if (url.starts_with("wss://")) {
    url.remove_prefix(6);
  } else if (url.starts_with("ws://")) {
    out.tls = false;
    url.remove_prefix(5);
  } else {
    return std::nullopt;
  }
  const auto slash = url.find_first_of("/?");
  out.host_header = std::string(url.substr(0, slash));
  out.target = slash == std::string_view::npos ? "/" : std::string(url.substr(slash));
  if (out.target.front() == '?') out.target.insert(out.target.begin(), '/');
  std::string_view authority = out.host_header;
  // User info before an '@' is refused, not stripped.
  if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
  std::string_view port;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    out.host = std::string(authority.substr(1, close - 1));
    const std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.rfind(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::nullopt;
  // A missing port and a bare trailing colon both take the scheme's default.
  if (port.empty()) {
    out.port = out.tls ? "443" : "80";
  } else {
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    out.port = std::string(port);
  }
  return out;
}

std::optional<std::string> relay_url_refusal(std::string_view relay_url) {
  const auto endpoint = parse_relay_url(relay_url);
  if (!endpoint) return std::string("the relay URL is not a ws:// or wss:// URL with a host");
  if (endpoint->tls) return std::nullopt;
  // Without TLS the capability in the query would cross the network in clear text, so only
  // loopback hosts may use ws.
  if (rt::is_loopback_host(endpoint->host)) return std::nullopt;
  return "plain ws:// is allowed only to a loopback host, not " + endpoint->host;
}

}  // namespace tessary::keln
