#include "tessary/broker/text.hpp"

#include <array>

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
  static constexpr std::array<std::string_view, 4> suffixes = {"token", "password", "challenge", "secret"};
  for (std::string_view s : suffixes)
    if (k.ends_with(s)) return true;
  return false;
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

std::string quoted_body(std::string_view body_text, std::size_t limit) {
  return std::string(body_excerpt(redact_secrets(body_text), limit));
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
