#include "tessary/session/tls.hpp"

#include <arpa/inet.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>

namespace tessary::session {

namespace ssl = boost::asio::ssl;

TlsConfig build_tls_config(const TrustRoots& roots) {
  auto ctx = std::make_shared<ssl::context>(ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(ctx->native_handle(), TLS1_2_VERSION);
  ctx->set_verify_mode(ssl::verify_peer);
  // Loading errors are ignored on purpose: an empty store makes verification fail closed.
  boost::system::error_code ignored;
  if (roots.ca_file)
    ctx->load_verify_file(roots.ca_file->string(), ignored);
  else
    ctx->set_default_verify_paths(ignored);
  return ctx;
}

namespace {

bool is_label_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

// Host names as certificates name them: dot-separated labels of 1-63 letters, digits, '-' or
// '_', no label starting or ending with '-', at most 253 bytes. An all-digit last label would
// read as an IPv4 address, so it is not a DNS name.
bool valid_dns_name(std::string_view s) {
  if (s.empty() || s.size() > 253) return false;
  std::string_view last;
  while (true) {
    const auto dot = s.find('.');
    const std::string_view label = s.substr(0, dot);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-' ||
        !std::all_of(label.begin(), label.end(), is_label_char))
      return false;
    last = label;
    if (dot == std::string_view::npos) break;
    s.remove_prefix(dot + 1);
  }
  return !std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<boost::asio::ip::address> parse_ip(const std::string& s) {
  unsigned char buf[16];
  if (::inet_pton(AF_INET, s.c_str(), buf) == 1) {
    boost::asio::ip::address_v4::bytes_type b;
    std::copy_n(buf, 4, b.begin());
    return boost::asio::ip::address_v4(b);
  }
  if (::inet_pton(AF_INET6, s.c_str(), buf) == 1) {
    boost::asio::ip::address_v6::bytes_type b;
    std::copy_n(buf, 16, b.begin());
    return boost::asio::ip::address_v6(b);
  }
  return std::nullopt;
}

}  // namespace

std::variant<ServerName, SessionError> sni_server_name(std::string_view host) {
  if (valid_dns_name(host)) return ServerName{DnsName{std::string(host)}};
  if (auto ip = parse_ip(std::string(host))) return ServerName{*ip};
  return SessionError::protocol("invalid SNI host " + std::string(host) + ": invalid dns name");
}

bool set_server_name(TlsStream& stream, const ServerName& name) { return set_server_name(stream.native_handle(), name); }

bool set_server_name(SSL* ssl, const ServerName& name) {
  if (const auto* dns = std::get_if<DnsName>(&name)) {
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set_tlsext_host_name(ssl, dns->name.c_str()) == 1 && SSL_set1_host(ssl, dns->name.c_str()) == 1;
  }
  const std::string ip = std::get<boost::asio::ip::address>(name).to_string();
  return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ip.c_str()) == 1;
}

}  // namespace tessary::session
