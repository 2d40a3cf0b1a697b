#pragma once
// The error of the core printing code: the job table, the printer enumeration of the announce.

#include <string>
#include <utility>

namespace tessary::printer {

struct PrintError {
  enum class Kind {
    SpoolerUnavailable,  // "spooler not available: {}"
    Spooler,             // "spooler error: {}"
    Unsupported,         // "printing unsupported on this platform: {}"
    Decode,              // "decode: {}"
    TooLarge,            // "print job too large: {}"
    Io,                  // "io: {}", the system error's text
    Refused,             // "print job refused: {}", a job the table will not start
  };

  Kind kind;
  std::string text;

  static PrintError spooler_unavailable(std::string t) { return {Kind::SpoolerUnavailable, std::move(t)}; }
  static PrintError spooler(std::string t) { return {Kind::Spooler, std::move(t)}; }
  static PrintError unsupported(std::string t) { return {Kind::Unsupported, std::move(t)}; }
  static PrintError decode(std::string t) { return {Kind::Decode, std::move(t)}; }
  static PrintError too_large(std::string t) { return {Kind::TooLarge, std::move(t)}; }
  static PrintError io(std::string t) { return {Kind::Io, std::move(t)}; }
  static PrintError refused(std::string t) { return {Kind::Refused, std::move(t)}; }

  std::string display() const;

  friend bool operator==(const PrintError&, const PrintError&) = default;
};

}  // namespace tessary::printer
