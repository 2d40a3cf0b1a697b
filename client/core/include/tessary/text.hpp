#pragma once
// Text helpers shared by every layer: UTF-8 checks, Unicode white space, display limits.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tessary::text {

// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool valid_utf8(std::string_view bytes);

// Unicode scalar values in well-formed UTF-8 text ("characters"); nullopt when not UTF-8.
std::optional<std::size_t> count_scalars(std::string_view utf8);

// Unicode White_Space, not isspace: includes U+0085, U+00A0, U+2000..U+200A, U+3000 and others.
bool is_unicode_white_space(char32_t cp);

// Removes Unicode white space from both ends of well-formed UTF-8 text.
std::string_view trim(std::string_view utf8);

// True when the text is empty or only Unicode white space.
bool is_blank(std::string_view utf8);

// UTF-8 with every ill-formed sequence (maximal subpart) replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// Lower-cases only the ASCII letters A to Z.
std::string ascii_lower(std::string_view s);

// The first `limit` characters of well-formed UTF-8 text (all of it when shorter); a character
// is never split.
std::string_view first_chars(std::string_view utf8, std::size_t limit);

// The bytes as UTF-8 with every invalid sequence replaced by U+FFFD, as child-process output
// is read.
std::string lossy_utf8(std::string_view bytes);

// Peer texts shown or logged are cut to this many characters, with "…" appended.
inline constexpr std::size_t kDisplayLimit = 1024;
std::string cut_for_display(std::string_view utf8, std::size_t limit = kDisplayLimit);

// A peer's text (a file name, an id, a reason) as the UI and the logs show it: cut like
// cut_for_display, ill-formed UTF-8 and control characters (C0, DEL, C1) replaced by U+FFFD, and
// bidi controls (U+061C, U+200E, U+200F, U+202A..U+202E, U+2066..U+2069) removed, so a name
// cannot reorder itself to disguise its extension.
std::string display_peer_text(std::string_view text, std::size_t limit = kDisplayLimit);

}  // namespace tessary::text
