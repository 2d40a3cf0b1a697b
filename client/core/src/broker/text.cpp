#include "tessary/broker/text.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "tessary/secret.hpp"
#include "tessary/text.hpp"

namespace tessary::broker {

namespace {

constexpr std::size_t kChainLimit = 400;

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// --- redaction ------------------------------------------------------------------------------

bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_ws(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ws(s[i])) ++i;
  return i;
}

// `i` at an opening quote; the index after the closing one, or the end of a cut text.
std::size_t string_end(std::string_view s, std::size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

// `i` at '{' or '['; the index after the matching close, or the end of a cut text.
std::size_t container_end(std::string_view s, std::size_t i) {
  int depth = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '"') {
      i = string_end(s, i);
      continue;
    }
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) return i + 1;
    ++i;
  }
  return s.size();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The key as a reader would see it (escapes decoded), lower-cased, without '_' and '-': so
// "access_token", "accessToken" and "acc\u0065ss_token" are one name.
std::string normalized_key(std::string_view quoted) {
  std::string raw;
  const std::string_view body = quoted.substr(1, quoted.size() >= 2 && quoted.back() == '"' ? quoted.size() - 2 : quoted.size() - 1);
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] != '\\' || i + 1 >= body.size()) {
      raw += body[i];
      continue;
    }
    const char e = body[++i];
    if (e == 'u' && i + 4 < body.size()) {
      char32_t cp = 0;
      bool ok = true;
      for (std::size_t k = 1; k <= 4; ++k) {
        const int h = hex_value(body[i + k]);
        ok = ok && h >= 0;
        cp = cp * 16 + static_cast<char32_t>(h < 0 ? 0 : h);
      }
      if (ok) {
        i += 4;
        append_utf8(raw, cp >= 0xD800 && cp <= 0xDFFF ? 0xFFFD : cp);
        continue;
      }
    }
    raw += e;
  }
  std::string out;
  for (char c : raw) {
    if (c == '_' || c == '-') continue;
    out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return out;
}

// Bearer tokens, capabilities under every name a grant may use, passwords, challenges (the
// onboarding ones too), reset tokens and recovery codes.
bool is_secret_key(std::string_view quoted) {
  const std::string k = normalized_key(quoted);
  static constexpr std::array<std::string_view, 5> exact = {"capability", "cap", "bearer", "recoverycode", "secret"};
  for (std::string_view e : exact)
    if (k == e) return true;
  // A password-named member is not among them: a broker names the password it refuses that way
  // and says why ("too common"); what the client sent is redacted by its value instead.
  static constexpr std::array<std::string_view, 3> suffixes = {"token", "challenge", "secret"};
  for (std::string_view s : suffixes)
    if (k.ends_with(s)) return true;
  return false;
}

// --- texts the client sent ----------------------------------------------------------------

// A refusal may repeat what it was sent in any form a server writes text in: as is, percent-
// encoded (a form body, a query), JSON-escaped (\u00e9, \/, \", a surrogate pair), as an HTML
// entity, or as a \xHH escape. Matching runs over those forms one unit at a time, so no encoded
// copy of the secret is ever built.

// How far the secrets are looked for: a refusal is quoted from its first bytes only, and
// matching costs up to the secret's length at every byte.
constexpr std::size_t kSentScanLimit = 64 * 1024;

// The UTF-8 sequence at `k` of `s` as a code point and its length; {0, 0} for a broken one.
std::pair<char32_t, std::size_t> code_point_at(std::string_view s, std::size_t k) {
  const auto b = static_cast<unsigned char>(s[k]);
  std::size_t n = 0;
  char32_t cp = 0;
  if (b < 0x80) return {b, 1};
  if ((b & 0xE0) == 0xC0) {
    n = 2;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4;
    cp = b & 0x07;
  } else {
    return {0, 0};
  }
  if (k + n > s.size()) return {0, 0};
  for (std::size_t j = 1; j < n; ++j) {
    const auto c = static_cast<unsigned char>(s[k + j]);
    if (!is_continuation(c)) return {0, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

// `n` hex digits at `i`, or nothing.
std::optional<char32_t> hex_at(std::string_view s, std::size_t i, std::size_t n) {
  if (i + n > s.size()) return std::nullopt;
  char32_t v = 0;
  for (std::size_t j = 0; j < n; ++j) {
    const int h = hex_value(s[i + j]);
    if (h < 0) return std::nullopt;
    v = v * 16 + static_cast<char32_t>(h);
  }
  return v;
}

// One encoded unit of the body at `i`: the code point or byte it stands for and where it ends.
struct Unit {
  char32_t value = 0;
  std::size_t end = 0;
  bool byte = false;  // a single byte of the text (%XX, \xHH), not a whole code point
};

// \uXXXX, with a surrogate pair read as one code point.
std::optional<Unit> json_u_escape(std::string_view s, std::size_t i) {
  auto hi = hex_at(s, i + 2, 4);
  if (!hi) return std::nullopt;
  if (*hi >= 0xD800 && *hi <= 0xDBFF && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
    auto lo = hex_at(s, i + 8, 4);
    if (lo && *lo >= 0xDC00 && *lo <= 0xDFFF) return Unit{0x10000 + ((*hi - 0xD800) << 10) + (*lo - 0xDC00), i + 12};
  }
  return Unit{*hi, i + 6};
}

// &amp; &lt; &gt; &quot; &apos; &#NN; &#xHH;
std::optional<Unit> html_entity(std::string_view s, std::size_t i) {
  static constexpr std::array<std::pair<std::string_view, char32_t>, 5> named = {
      {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}}};
  const std::string_view rest = s.substr(i);
  for (const auto& [name, cp] : named)
    if (rest.starts_with(name)) return Unit{cp, i + name.size()};
  if (!rest.starts_with("&#")) return std::nullopt;
  const bool hex = rest.size() > 2 && (rest[2] == 'x' || rest[2] == 'X');
  std::size_t j = i + (hex ? 3 : 2);
  char32_t v = 0;
  const std::size_t digits = j;
  for (; j < s.size() && j - digits < 8; ++j) {
    const int d = hex ? hex_value(s[j]) : (s[j] >= '0' && s[j] <= '9' ? s[j] - '0' : -1);
    if (d < 0) break;
    v = v * (hex ? 16 : 10) + static_cast<char32_t>(d);
  }
  if (j == digits || j >= s.size() || s[j] != ';') return std::nullopt;
  return Unit{v, j + 1};
}

// The encoded units that may start at `i` (a raw byte always among them).
void units_at(std::string_view s, std::size_t i, std::vector<Unit>& out) {
  out.clear();
  const char c = s[i];
  out.push_back({static_cast<unsigned char>(c), i + 1, true});
  if (c == '%') {
    if (auto v = hex_at(s, i + 1, 2)) out.push_back({*v, i + 3, true});
  } else if (c == '+') {
    out.push_back({' ', i + 1, true});
  } else if (c == '&') {
    if (auto u = html_entity(s, i)) out.push_back(*u);
  } else if (c == '\\' && i + 1 < s.size()) {
    static constexpr std::string_view from = "\"\\/bfnrt'";
    static constexpr std::string_view to = "\"\\/\b\f\n\r\t'";
    const char e = s[i + 1];
    if (const std::size_t at = from.find(e); at != std::string_view::npos) {
      out.push_back({static_cast<unsigned char>(to[at]), i + 2, true});
    } else if (e == 'u') {
      if (auto u = json_u_escape(s, i)) out.push_back(*u);
    } else if (e == 'x') {
      if (auto v = hex_at(s, i + 2, 2)) out.push_back({*v, i + 4, true});
    }
  }
}

// Where one copy of `secret` in any of its forms that starts at `i` ends; the longest such copy.
// A copy that the end of a cut text breaks off counts when `cut` says the text goes on.
// `reached` and `units` are scratch space, kept from one call to the next.
std::optional<std::size_t> sent_copy_end(std::string_view s, std::size_t i, std::string_view secret, bool cut,
                                         std::vector<std::vector<std::size_t>>& reached, std::vector<Unit>& units) {
  // Body positions reached after each prefix of the secret; a unit may stand for several bytes.
  if (reached.size() < secret.size() + 1) reached.resize(secret.size() + 1);
  for (std::size_t k = 0; k <= secret.size(); ++k) reached[k].clear();
  reached[0].push_back(i);
  std::optional<std::size_t> broken_off;
  for (std::size_t k = 0; k < secret.size(); ++k) {
    auto& here = reached[k];
    if (here.empty()) continue;
    std::sort(here.begin(), here.end());
    here.erase(std::unique(here.begin(), here.end()), here.end());
    const auto [cp, cp_len] = code_point_at(secret, k);
    const auto byte = static_cast<unsigned char>(secret[k]);
    for (const std::size_t at : here) {
      if (at >= s.size()) {
        if (cut && k > 0) broken_off = s.size();
        continue;
      }
      units_at(s, at, units);
      for (const Unit& u : units) {
        if (u.byte && u.value == byte) {
          reached[k + 1].push_back(u.end);
        } else if (!u.byte && cp_len != 0 && u.value == cp) {
          reached[k + cp_len].push_back(u.end);
        }
      }
      // An escape or an entity cut off by the end of the text may be the start of a copy too.
      if (cut && k > 0 && units.size() == 1 && s.size() - at < 12 && (s[at] == '%' || s[at] == '\\' || s[at] == '&'))
        broken_off = s.size();
    }
  }
  if (!reached[secret.size()].empty())
    return *std::max_element(reached[secret.size()].begin(), reached[secret.size()].end());
  return broken_off;
}

// A secret this short (a one-letter password) is a copy only where it stands alone: inside a
// word it says nothing of the secret, and redacting it there would garble the broker's reason.
constexpr std::size_t kWordSecret = 4;

bool is_word_byte(std::string_view s, std::size_t i) {
  if (i >= s.size()) return false;
  const auto c = static_cast<unsigned char>(s[i]);
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80;
}

// The text with every copy of each sent secret replaced by [redacted]. `cut`: the text is the
// start of a longer one, so a copy at its very end may be broken off.
std::string without_sent(std::string_view s, std::span<const std::string_view> sent, bool cut) {
  static constexpr std::string_view kRedacted = "[redacted]";
  std::string out;
  out.reserve(s.size());
  std::vector<Unit> units;
  std::vector<std::vector<std::size_t>> reached;
  std::size_t i = 0;
  while (i < s.size()) {
    std::optional<std::size_t> end;
    // A copy starts and ends on a character's boundary: the quote stays UTF-8.
    const bool boundary = !is_continuation(static_cast<unsigned char>(s[i]));
    for (std::string_view secret : sent) {
      if (secret.empty() || !boundary) continue;
      const char c = s[i];
      if (c != secret[0] && c != '%' && c != '+' && c != '\\' && c != '&') continue;
      auto e = sent_copy_end(s, i, secret, cut, reached, units);
      if (e && *e < s.size() && is_continuation(static_cast<unsigned char>(s[*e]))) continue;
      if (e && secret.size() < kWordSecret && ((i > 0 && is_word_byte(s, i - 1)) || is_word_byte(s, *e))) continue;
      if (e && (!end || *e > *end)) end = e;
    }
    if (end) {
      out.append(kRedacted);
      i = *end;
    } else {
      out += s[i++];
    }
  }
  return out;
}

}  // namespace

std::string error_chain_text(const HttpError& error) {
  std::string joined;
  for (std::size_t i = 0; i < error.chain.size(); ++i) {
    if (i != 0) joined += " \u2014 ";
    joined += error.chain[i];
  }
  if (joined.size() <= kChainLimit) return joined;
  std::string out(body_excerpt(joined, kChainLimit));
  out += "\u2026";
  return out;
}

std::string_view body_excerpt(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && is_continuation(static_cast<unsigned char>(text[end]))) --end;
  return text.substr(0, end);
}

std::string percent_encode_segment(std::string_view text) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out += ch;
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string redact_secrets(std::string_view text, std::span<const std::string_view> sent) {
  const bool any_sent = std::any_of(sent.begin(), sent.end(), [](std::string_view t) { return !t.empty(); });
  if (!any_sent) return redact_secrets(text);
  const bool cut = text.size() > kSentScanLimit;
  std::string first = without_sent(body_excerpt(text, kSentScanLimit), sent, cut);
  std::string out = redact_secrets(first);
  // It may still hold what the broker issued.
  text::wipe(first);
  return out;
}

std::string redact_secrets(std::string_view s) {
  static constexpr std::string_view kRedacted = "\"[redacted]\"";
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '"') {
      out += s[i++];
      continue;
    }
    const std::size_t end = string_end(s, i);
    const std::string_view token = s.substr(i, end - i);
    out.append(token);
    i = end;
    const std::size_t colon = skip_ws(s, i);
    if (colon >= s.size() || s[colon] != ':' || !is_secret_key(token)) continue;
    const std::size_t value = skip_ws(s, colon + 1);
    out.append(s.substr(i, value - i));
    i = value;
    if (i >= s.size()) break;
    std::size_t value_end = i;
    if (s[i] == '"') {
      value_end = string_end(s, i);
    } else if (s[i] == '{' || s[i] == '[') {
      value_end = container_end(s, i);
    } else {
      while (value_end < s.size() && s[value_end] != ',' && s[value_end] != '}' && s[value_end] != ']' &&
             !is_ws(s[value_end]))
        ++value_end;
    }
    if (value_end > i) out.append(kRedacted);
    i = value_end;
  }
  return out;
}

std::string quoted_body(std::string_view body_text, std::size_t limit, std::span<const std::string_view> sent) {
  std::string redacted = redact_secrets(body_text, sent);
  std::string out(body_excerpt(redacted, limit));
  text::wipe(redacted);
  return out;
}

namespace {

// What the screens put before a decode text ("load recovery questions: broker error: " is the
// longest), so that the whole line passes the screens' own cut with its place still on it.
constexpr std::size_t kScreenPrefixRoom = 64;

// "decode {step}: {message}{place}{tail}", the message cut so that the whole fits.
std::string decode_text(std::string_view step, const json::Error& error, std::string_view message,
                        std::string_view tail = {}) {
  const std::string whole = error.display();
  const std::string place = whole.substr(error.message().size());
  const std::string head = "decode " + std::string(step) + ": ";
  const std::size_t used = kScreenPrefixRoom + head.size() + place.size() + tail.size();
  const std::size_t room = text::kDisplayLimit > used + 1 ? text::kDisplayLimit - used - 1 : 1;
  return head + text::cut_for_display(message, room) + place + std::string(tail);
}

// The grant's body as the error texts give it.
constexpr std::size_t kPunctuationLimit = 240;

}  // namespace

std::string decode_error_text(std::string_view step, const json::Error& error) {
  return decode_text(step, error, error.message());
}

std::string without_reply_values(std::string_view s) {
  // The forms of tessary/json/texts.hpp that hold a value. A string's quotes and backslashes are
  // escaped there; a number or a boolean has no backquote; a variant's name is not escaped, so it
  // runs to the last "`, expected " or "`, there are no variants" of the text.
  static constexpr std::string_view kString = "string \"";
  static constexpr std::array<std::string_view, 3> kTicked = {"integer `", "floating point `", "boolean `"};
  static constexpr std::string_view kVariant = "unknown variant `";
  static constexpr std::string_view kRedacted = "[redacted]";
  std::string out;
  std::size_t i = 0;
  while (i < s.size()) {
    const std::string_view rest = s.substr(i);
    if (rest.starts_with(kString)) {
      out.append(kString).append(kRedacted).append("\"");
      i = string_end(s, i + kString.size() - 1);
      continue;
    }
    bool ticked = false;
    for (std::string_view t : kTicked) {
      if (!rest.starts_with(t)) continue;
      out.append(t).append(kRedacted).append("`");
      const std::size_t close = s.find('`', i + t.size());
      i = close == std::string_view::npos ? s.size() : close + 1;
      ticked = true;
      break;
    }
    if (ticked) continue;
    if (rest.starts_with(kVariant)) {
      out.append(kVariant).append(kRedacted).append("`");
      const std::size_t expected = s.rfind("`, expected ");
      const std::size_t none = s.rfind("`, there are no variants");
      std::size_t close = std::string_view::npos;
      for (std::size_t at : {expected, none})
        if (at != std::string_view::npos && at >= i + kVariant.size() && (close == std::string_view::npos || at > close))
          close = at;
      i = close == std::string_view::npos ? s.size() : close + 1;
      continue;
    }
    out += s[i++];
  }
  return out;
}

std::string reply_punctuation(std::string_view body, std::size_t limit) {
  std::string out;
  std::size_t i = 0;
  while (i < body.size() && out.size() <= limit) {
    const char c = body[i++];
    if (c == '"') {
      bool closed = false;
      for (; i < body.size() && !closed; ++i) {
        if (body[i] == '\\') ++i;
        else closed = body[i] == '"';
      }
      out += closed ? "\"\"" : "\"";
    } else if (c == '{' || c == '}' || c == '[' || c == ']' || c == ':' || c == ',') {
      out += c;
    }
  }
  if (out.size() > limit) {
    out.resize(limit);
    out += "\u2026";
  }
  return out;
}

std::string secret_reply_error(std::string_view step, const json::Error& error, std::optional<std::string_view> body) {
  std::string tail;
  if (body) {
    tail = "; body: " + std::to_string(body->size()) + " bytes";
    const std::string punctuation = reply_punctuation(*body, kPunctuationLimit);
    if (!punctuation.empty()) tail += " " + punctuation;
  }
  return decode_text(step, error, without_reply_values(error.message()), tail);
}

}  // namespace tessary::broker
