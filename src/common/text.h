// Text conversions between UTF-8 (our std::string) and UTF-16 (Windows' wide strings).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view text);
// UTF-16 to UTF-8, or none when the text holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text);
// UTF-8 to UTF-16; invalid sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view text);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string valid_utf8(std::string_view text);

#ifdef _WIN32
inline std::u16string_view as_u16(std::wstring_view w) {
  return {reinterpret_cast<const char16_t*>(w.data()), w.size()};
}
inline std::wstring_view as_wide(std::u16string_view u) {
  return {reinterpret_cast<const wchar_t*>(u.data()), u.size()};
}
inline std::string from_wide(std::wstring_view w) { return utf16_to_utf8(as_u16(w)); }
inline std::wstring to_wide(std::string_view s) {
  std::u16string u = utf8_to_utf16(s);
  return std::wstring(as_wide(u));
}
#endif

// The text of a path: its characters as UTF-8, invalid sequences replaced.
std::string path_text(const std::filesystem::path& p);
// The path for a UTF-8 text.
std::filesystem::path path_from_text(std::string_view text);

std::string trim(std::string_view text);
// A decimal number of ASCII digits only (no sign, no blanks) that fits in 64 bits; none for
// anything else, the empty text included.
std::optional<uint64_t> parse_decimal_u64(std::string_view text);
// ASCII-only upper-casing: a to z become A to Z, nothing else changes.
std::string ascii_upper(std::string_view text);
// Lower-casing with the Unicode case mapping of the platform.
std::string unicode_lower(std::string_view text);

}  // namespace qor
