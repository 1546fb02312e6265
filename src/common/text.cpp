/*
 * Converts text between UTF-8 and UTF-16 and adds small helpers for trimming, number parsing and
 * letter case. Conversions go through single code points: the decoding side turns damaged input
 * into U+FFFD, or gives up in the strict variant, and the append functions encode what they are
 * handed. Pairing the UTF-8 decoder with the UTF-8 encoder repairs a string instead of converting
 * it. Paths and lower-casing differ by platform: Windows goes through wide strings, other systems
 * work on the bytes.
 */
#include "common/text.h"

#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#else
#include <locale.h>
#include <wctype.h>

#include <cwctype>
#endif

namespace qor {
namespace {

// Checks nothing, so the caller must pass a code point up to U+10FFFF that is no surrogate. U+20AC
// takes the three-byte form: 0xE0 | 0x02, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

void append_utf16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
  } else {
    // The offset leaves 20 bits, ten for each half of the pair: U+1F600 becomes 0xF600, which
    // splits into 0x3D and 0x200 and gives D83D DE00.
    cp -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  }
}

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at text[i]; returns the code point (U+FFFD for an invalid
// sequence) and advances i past it.
char32_t decode_utf8(std::string_view text, size_t& i) {
  const auto byte = [&](size_t k) { return static_cast<uint8_t>(text[k]); };
  uint8_t b0 = byte(i);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  size_t len;
  char32_t cp;
  // The smallest code point that needs len bytes; a result below it was written in an overlong
  // form.
  char32_t min;
  // C0 and C1 could only start overlong forms of ASCII, so they are refused below as single bytes,
  // like stray continuation bytes and F5 to FF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    ++i;
    return kReplacement;
  }
  size_t k = 1;
  for (; k < len; ++k) {
    // The size test must come first, since byte() reads without a bounds check. The byte that
    // breaks a sequence is not consumed: E2 82 41 gives U+FFFD and then "A".
    if (i + k >= text.size() || (byte(i + k) & 0xC0) != 0x80) break;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (k < len) {
    i += k;  // the maximal invalid prefix becomes one replacement character
    return kReplacement;
  }
  i += len;
  // A sequence of the right shape can still be no character: F4 90 80 80 decodes to 0x110000. By
  // now i is past all its bytes, so it costs one U+FFFD.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacement;
  return cp;
}

// When on_unpaired returns false the conversion stops at once, with the part done so far left in
// out.
template <class OnUnpaired>
bool convert_utf16(std::u16string_view text, std::string& out, OnUnpaired on_unpaired) {
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    // The test of i + 1 keeps a high surrogate at the very end from reading past the view; it then
    // counts as unpaired.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (!on_unpaired()) return false;
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, c);
    }
  }
  return true;
}

}  // namespace

std::string utf16_to_utf8(std::u16string_view text) {
  std::string out;
  convert_utf16(text, out, [] { return true; });
  return out;
}

std::optional<std::string> utf16_to_utf8_strict(std::u16string_view text) {
  std::string out;
  if (!convert_utf16(text, out, [] { return false; })) return std::nullopt;
  return out;
}

std::u16string utf8_to_utf16(std::string_view text) {
  std::u16string out;
  // No sequence yields more UTF-16 units than it has bytes, so one reservation is enough.
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_utf16(out, decode_utf8(text, i));
  return out;
}

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) append_utf8(out, decode_utf8(text, i));
  return out;
}

std::string path_text(const std::filesystem::path& p) {
#ifdef _WIN32
  return from_wide(p.native());
#else
  return valid_utf8(p.native());
#endif
}

std::filesystem::path path_from_text(std::string_view text) {
#ifdef _WIN32
  return std::filesystem::path(to_wide(text));
#else
  // The bytes go in unchanged, while the Windows branch replaces invalid sequences.
  return std::filesystem::path(std::string(text));
#endif
}

std::string trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  size_t b = 0, e = text.size();
  while (b < e && space(text[b])) ++b;
  while (e > b && space(text[e - 1])) --e;
  return std::string(text.substr(b, e - b));
}

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
  if (text.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, because unsigned overflow would wrap silently. With n at
    // 1844674407370955161 a digit 5 still fits, but for 6 the limit drops to 1844674407370955160
    // and the number is refused.
    if (n > (UINT64_MAX - digit) / 10) return std::nullopt;
    n = n * 10 + digit;
  }
  return n;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

std::string unicode_lower(std::string_view text) {
#ifdef _WIN32
  std::wstring wide = to_wide(text);
  if (wide.empty()) return {};
  // The first call only asks for the length in UTF-16 units. The source length is passed
  // explicitly, so no terminator is counted or written.
  int n = LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                        nullptr, nullptr, 0);
  // If the mapping fails, the text comes back repaired but not lowered.
  if (n <= 0) return valid_utf8(text);
  std::wstring lower(static_cast<size_t>(n), L'\0');
  LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_LOWERCASE, wide.data(), static_cast<int>(wide.size()), lower.data(), n,
                nullptr, nullptr, 0);
  return from_wide(lower);
#else
  // The C locale lowers ASCII only; Windows lowers every script ("Модели" is "модели").
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    wint_t cp = static_cast<wint_t>(decode_utf8(text, i));
    append_utf8(out, static_cast<char32_t>(utf8 ? towlower_l(cp, utf8) : std::towlower(cp)));
  }
  return out;
#endif
}

}  // namespace qor
