#pragma once
// TLS client set-up for the session connection: the client configuration and the server name
// taken from the multiplex host.

#include "tessary/session/session_error.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessary::session {

// Where the client looks for trust anchors.
struct TrustRoots {
  // Unset: the system store through OpenSSL's default verify paths, which honour SSL_CERT_FILE
  // and SSL_CERT_DIR. Set: only the CA certificates of this PEM file (tests with their own CA).
  std::optional<std::filesystem::path> ca_file{};
};

using TlsConfig = std::shared_ptr<boost::asio::ssl::context>;

// A fresh client configuration: TLS 1.2 or 1.3, peer verification on, no client certificate.
// Trust anchors that cannot be loaded leave the store empty, so every handshake fails.
TlsConfig build_tls_config(const TrustRoots& roots = {});

struct DnsName {
  std::string name;
};
using ServerName = std::variant<DnsName, boost::asio::ip::address>;

// The host as a DNS name, else as an IPv4 or (unbracketed) IPv6 address; otherwise the
// protocol error "invalid SNI host {host}: invalid dns name".
std::variant<ServerName, SessionError> sni_server_name(std::string_view host);

using TlsStream = boost::asio::ssl::stream<boost::asio::ip::tcp::socket>;

// Sends a DNS name through SNI and requires the certificate to match it; an IP address is not
// sent and must be named by the certificate. Call before the handshake. False when OpenSSL
// refused the name; the handshake must not go ahead then, as nothing would check the name.
bool set_server_name(TlsStream& stream, const ServerName& name);
// The same on any OpenSSL connection (a WebSocket's TLS layer).
bool set_server_name(SSL* ssl, const ServerName& name);

}  // namespace tessary::session
