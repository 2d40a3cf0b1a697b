#include "tessary/broker/http.hpp"

#include <curl/curl.h>
#include <openssl/x509.h>

#include <boost/url/parse.hpp>

#include "tessary/log.hpp"
#include "tessary/memory/wiping_alloc.hpp"
#include "tessary/runtime/loopback.hpp"
#include "tessary/runtime/stop_token.hpp"
#include "tessary/secret.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string_view>

namespace tessary::broker {

namespace {

std::once_flag g_curl_init;
CURLcode g_curl_init_result = CURLE_OK;

using CurlUrl = std::unique_ptr<CURLU, decltype(&curl_url_cleanup)>;

// A part of libcurl's reading of a URL, or nothing.
std::optional<std::string> url_part(CURLU* u, CURLUPart part) {
  char* value = nullptr;
  if (curl_url_get(u, part, &value, 0) != CURLUE_OK || value == nullptr) return std::nullopt;
  std::string out(value);
  curl_free(value);
  return out;
}

// The URL as libcurl reads it, once judged: https, or http to a loopback host. The request is
// sent from this very reading, so the host judged is the host dialled.
std::variant<CurlUrl, HttpError> transport_url(const std::string& url) {
  auto parsed = boost::urls::parse_uri(url);
  if (!parsed) return HttpError{{"error building request", "invalid URL: " + parsed.error().message()}};
  CurlUrl u(curl_url(), &curl_url_cleanup);
  if (!u) return HttpError{{"error building request", "out of memory"}};
  if (const CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return HttpError{{"error building request", std::string("invalid URL: ") + curl_url_strerror(rc)}};
  const std::string scheme = url_part(u.get(), CURLUPART_SCHEME).value_or("");
  if (scheme == "https") return u;
  if (scheme == "http") {
    if (rt::is_loopback_host(url_part(u.get(), CURLUPART_HOST).value_or(""))) return u;
    return HttpError{{"refused URL", "plain http:// is allowed only to a loopback host (127.0.0.0/8, ::1, localhost); use https://"}};
  }
  return HttpError{{"refused URL", "only https:// URLs are allowed"}};
}

// The trust anchors OpenSSL's default verify paths would load, which honour SSL_CERT_FILE and
// SSL_CERT_DIR; libcurl does not read those variables itself.
struct TrustPaths {
  std::optional<std::string> file;
  std::optional<std::string> dir;
};

std::optional<std::string> env_or(const char* name, const char* fallback) {
  const char* v = std::getenv(name);
  if (v != nullptr && *v != '\0') return std::string(v);
  if (fallback != nullptr && *fallback != '\0') return std::string(fallback);
  return std::nullopt;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

TrustPaths trust_paths() {
  TrustPaths out;
  out.file = env_or(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  out.dir = env_or(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  // As OpenSSL does, a file that is not there is skipped (libcurl would fail on it); with no
  // anchors left every handshake fails.
  if (out.file && !exists(*out.file)) out.file.reset();
  return out;
}

// A reply may carry a bearer, a capability or a reset token: what is not handed on is wiped.
struct Transfer {
  std::size_t cap = 0;
  std::string body;
  bool too_large = false;
  long status = 0;
  bool head_complete = false;
  ~Transfer() { text::wipe(body); }
};

// Grown by hand: a buffer that append outgrows would be freed with the reply's first bytes in it.
void append_wiping(std::string& body, const char* data, std::size_t n) {
  if (body.size() + n > body.capacity()) {
    std::string grown;
    grown.reserve(std::max(body.size() + n, 2 * body.capacity()));
    grown.append(body);
    text::wipe(body);
    body = std::move(grown);
  }
  body.append(data, n);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::size_t room = t->cap - t->body.size();
  if (n > room) {
    append_wiping(t->body, data, room);
    t->too_large = true;
    return 0;  // aborts the transfer
  }
  append_wiping(t->body, data, n);
  return n;
}

// Tracks the final reply head: a status line starts a head, an empty line ends it; 1xx heads
// are followed by another.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  const std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->head_complete = false;
    t->status = 0;
    const auto sp = line.find(' ');
    if (sp != std::string_view::npos && sp + 4 <= line.size()) {
      long code = 0;
      bool digits = true;
      for (std::size_t i = sp + 1; i < sp + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') digits = false;
        code = code * 10 + (line[i] - '0');
      }
      if (digits) t->status = code;
    }
  } else if (line == "\r\n" || line == "\n") {
    if (t->status >= 200) t->head_complete = true;
  }
  return n;
}

// Overwrites a header line that held a secret before libcurl frees it.
void wipe_and_free(curl_slist* list) {
  for (curl_slist* p = list; p != nullptr; p = p->next)
    if (std::strncmp(p->data, "Authorization:", 14) == 0) std::memset(p->data, 0, std::strlen(p->data));
  curl_slist_free_all(list);
}

HttpError curl_error(std::string outer, CURLcode rc, const char* detail) {
  HttpError e{{std::move(outer), curl_easy_strerror(rc)}};
  if (detail != nullptr && *detail != '\0') {
    std::string d(detail);
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    if (!d.empty() && d != e.chain.back()) e.chain.push_back(std::move(d));
  }
  return e;
}

// Header values may not carry line breaks or NUL: they would end the header early.
bool header_safe(std::string_view v) {
  return std::none_of(v.begin(), v.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

std::optional<HttpError> check_transport(const std::string& url) {
  auto judged = transport_url(url);
  if (auto* e = std::get_if<HttpError>(&judged)) return std::move(*e);
  return std::nullopt;
}

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  // A request runs in a multi handle of its own, which keeps its connections between requests
  // and can be woken from another thread when the request is abandoned.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
  };
  std::mutex idle_mutex;
  std::vector<Handle> idle;

  ~Shared() {
    for (const Handle& h : idle) release(h);
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void release(const Handle& h) {
    if (h.multi != nullptr) curl_multi_cleanup(h.multi);
    if (h.easy != nullptr) curl_easy_cleanup(h.easy);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[static_cast<std::size_t>(data)].unlock();
  }

  std::optional<Handle> take() {
    {
      std::lock_guard lock(idle_mutex);
      if (!idle.empty()) {
        const Handle h = idle.back();
        idle.pop_back();
        curl_easy_reset(h.easy);
        return h;
      }
    }
    const Handle h{curl_easy_init(), curl_multi_init()};
    if (h.easy == nullptr || h.multi == nullptr) {
      release(h);
      return std::nullopt;
    }
    return h;
  }
  void give_back(const Handle& h) {
    std::lock_guard lock(idle_mutex);
    if (idle.size() < 4) {
      idle.push_back(h);
      return;
    }
    release(h);
  }
};

namespace {

// Runs the transfer to its end, or until the runtime that waits for it stops.
CURLcode perform_abandonable(CURL* easy, CURLM* multi) {
  if (curl_multi_add_handle(multi, easy) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  const std::stop_token stop = rt::current_stop_token();
  std::atomic<bool> abandoned{false};
  std::optional<std::stop_callback<std::function<void()>>> on_stop;
  if (stop.stop_possible())
    on_stop.emplace(stop, [multi, &abandoned] {
      abandoned.store(true);
      curl_multi_wakeup(multi);
    });
  CURLcode rc = CURLE_OK;
  for (bool done = false; !done;) {
    int running = 0;
    if (curl_multi_perform(multi, &running) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
    int left = 0;
    while (const CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        rc = msg->data.result;
        done = true;
      }
    }
    if (done) break;
    if (abandoned.load()) {
      rc = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    if (curl_multi_poll(multi, nullptr, 0, 1000, nullptr) != CURLM_OK) {
      rc = CURLE_OUT_OF_MEMORY;
      break;
    }
  }
  on_stop.reset();
  curl_multi_remove_handle(multi, easy);
  return rc;
}

}  // namespace

HttpClient::HttpClient(HttpSettings settings, std::unique_ptr<Shared> shared)
    : settings_(std::move(settings)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

std::variant<std::shared_ptr<HttpClient>, HttpError> HttpClient::create(HttpSettings settings) {
  std::call_once(g_curl_init, [] {
    if (!memory::wiping_allocators_installed())
      log::warn("tessary::broker", "libcurl and OpenSSL free their buffers without clearing them", {});
    g_curl_init_result = curl_global_init(CURL_GLOBAL_DEFAULT);
  });
  if (g_curl_init_result != CURLE_OK)
    return curl_error("cannot initialise the HTTP client", g_curl_init_result, nullptr);
  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return HttpError{{"cannot initialise the HTTP client", "out of memory"}};
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(settings), std::move(shared)));
}

HttpOutcome HttpClient::perform(const HttpRequest& request) const {
  auto judged = transport_url(request.url);
  if (auto* refused = std::get_if<HttpError>(&judged)) return std::move(*refused);
  const CurlUrl url = std::get<CurlUrl>(std::move(judged));
  if (request.bearer && !header_safe(*request.bearer))
    return HttpError{{"error building request", "the bearer token holds a line break or NUL"}};

  const auto handle = shared_->take();
  if (!handle) return HttpError{{"error building request", "out of memory"}};
  CURL* h = handle->easy;

  const bool plain_loopback = url_part(url.get(), CURLUPART_SCHEME) == "http";
  Transfer t;
  t.cap = settings_.body_cap;
  char errbuf[CURL_ERROR_SIZE] = {};
  curl_slist* headers = nullptr;
  // No "Expect: 100-continue" round trip, and no form content type on a POST without body.
  headers = curl_slist_append(headers, "Expect:");
  if (request.json_body)
    headers = curl_slist_append(headers, "Content-Type: application/json");
  else if (request.method == "POST")
    headers = curl_slist_append(headers, "Content-Type:");
  if (request.bearer) {
    std::string line;
    line.reserve(32 + request.bearer->size());
    line.append("Authorization: Bearer ").append(*request.bearer);
    headers = curl_slist_append(headers, line.c_str());
    text::wipe(line);
  }

  const TrustPaths trust = trust_paths();
  curl_easy_setopt(h, CURLOPT_SHARE, shared_->share);
  curl_easy_setopt(h, CURLOPT_CURLU, url.get());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.timeout.count()));
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, plain_loopback ? "http" : "https");
  // Plain text stays on this computer: a proxy from the environment would carry the password
  // elsewhere. An encrypted request goes through one as curl is told.
  if (plain_loopback) curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, trust.file ? trust.file->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, trust.dir ? trust.dir->c_str() : nullptr);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  if (request.method == "POST") {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    // Not copied by the option; what libcurl copies into its own buffers is cleared when it is
    // freed (tessary/memory/wiping_alloc.hpp).
    const char* body = request.json_body ? request.json_body->data() : "";
    const std::size_t size = request.json_body ? request.json_body->size() : 0;
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(size));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }

  const CURLcode rc = perform_abandonable(h, handle->multi);
  // The handle goes back to the pool without our buffers or header list.
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, nullptr);
  curl_easy_setopt(h, CURLOPT_CURLU, nullptr);
  wipe_and_free(headers);
  shared_->give_back(*handle);

  if (rc == CURLE_OK) return HttpReply{t.status, std::move(t.body), std::nullopt, false};
  if (!t.head_complete) return curl_error("error sending request", rc, errbuf);
  HttpReply reply{t.status, std::move(t.body), std::nullopt, t.too_large};
  reply.body_error = t.too_large ? HttpError{{std::string(kBodyTooLarge)}}
                                 : curl_error("error reading response body", rc, errbuf);
  return reply;
}

}  // namespace tessary::broker
