#include "tessary/testing/broker_peer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessary::testing {

namespace {

std::string hex(std::string_view bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string unhex(std::string_view s) {
  std::string out;
  auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(v(s[i]) * 16 + v(s[i + 1]));
  return out;
}

// A JSON string of short ASCII-safe text (routes, header values); bodies travel as hex.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string reply_json(const BrokerReply& r) {
  std::string out = "{\"status\":" + std::to_string(r.status) + ",\"body_hex\":\"" + hex(r.body) + "\"";
  out += ",\"repeat\":" + std::to_string(r.repeat);
  if (r.delay_ms) out += ",\"delay_ms\":" + std::to_string(r.delay_ms);
  if (r.stall_after) out += ",\"stall_after\":" + std::to_string(*r.stall_after);
  if (r.close_after) out += ",\"close_after\":" + std::to_string(*r.close_after);
  if (r.no_length) out += ",\"no_length\":true";
  out += ",\"headers\":[";
  for (std::size_t i = 0; i < r.headers.size(); ++i)
    out += (i ? "," : "") + std::string("[") + json_string(r.headers[i].first) + "," +
           json_string(r.headers[i].second) + "]";
  return out + "]}";
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// The peer reads the script at each request, so it may be written once the peer listens.
std::vector<std::string> peer_args(const TempDir& dir, const BrokerPeerOptions& options) {
  std::vector<std::string> args{"--host", options.host, "--script", (dir.path() / "script.json").string()};
  if (options.tls) args.insert(args.end(), {"--cert", options.tls->cert.string(), "--key", options.tls->key.string()});
  if (options.tls_1_1_only) args.insert(args.end(), {"--tls-max", "1.1"});
  if (options.upgrade_to) args.insert(args.end(), {"--upgrade-to", std::to_string(*options.upgrade_to)});
  return args;
}

}  // namespace

const std::string* BrokerRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return &v;
  return nullptr;
}

BrokerPeer::BrokerPeer(BrokerPeerOptions options, BrokerRoutes routes)
    : host_(options.host), tls_(options.tls.has_value()), process_("broker.py", peer_args(dir_, options)) {
  set_routes(routes);
}

void BrokerPeer::set_routes(const BrokerRoutes& routes, std::optional<BrokerReply> fallback) {
  std::string json = "{\"routes\":{";
  bool first = true;
  for (const auto& [route, replies] : routes) {
    json += (first ? "" : ",") + json_string(route) + ":[";
    first = false;
    for (std::size_t i = 0; i < replies.size(); ++i) json += (i ? "," : "") + reply_json(replies[i]);
    json += "]";
  }
  json += "}";
  if (fallback) json += ",\"default\":" + reply_json(*fallback);
  json += "}";
  // Written beside and renamed over, so the peer never reads half a script.
  const auto tmp = dir_.path() / "script.json.tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << json;
  }
  std::filesystem::rename(tmp, dir_.path() / "script.json");
}

std::string BrokerPeer::url(std::string_view host) const {
  std::string h(host.empty() ? std::string_view(host_) : host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return std::string(tls_ ? "https://" : "http://") + h + ":" + std::to_string(port());
}

std::vector<BrokerRequest> BrokerPeer::requests() const {
  std::vector<BrokerRequest> out;
  for (PeerEvent& e : process_.events_named("request")) {
    BrokerRequest r{e["method"], unhex(e["path_hex"]), {}, unhex(e["body_hex"])};
    std::stringstream head(unhex(e["headers_hex"]));
    for (std::string h; std::getline(head, h);) {
      const auto colon = h.find(": ");
      if (colon != std::string::npos) r.headers.emplace_back(h.substr(0, colon), h.substr(colon + 2));
    }
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<BrokerRequest> BrokerPeer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    auto got = requests();
    if (got.size() >= n || std::chrono::steady_clock::now() >= deadline) return got;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace tessary::testing
