/*
 * Applies Windows' naming rules without asking the system, so the answers are the same on every
 * host. Names are compared through keys, made by trimming final dots and blanks and upper-casing
 * each UTF-16 unit from a table. Other functions tell why a name cannot be stored, or whether a
 * short alias might open a given long name. The alias check rebuilds the stem Windows would start
 * from and compares the alias with it, leaning towards a match where the volume decides.
 */
#include "common/windows_names.h"

#include <algorithm>
#include <array>

#include "common/text.h"

namespace qor {
namespace {

#include "common/upcase_table.inc"

constexpr bool is_ascii_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
constexpr char ascii_upper_char(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Characters that a short name may hold besides letters and digits.
constexpr std::string_view kShortNamePunctuation = "!#$%&'()-@^_`{}~";

bool short_name_char(char c) {
  return is_ascii_letter(static_cast<unsigned char>(c)) || (c >= '0' && c <= '9') ||
         kShortNamePunctuation.find(c) != std::string_view::npos;
}

// A name that is itself a valid 8.3 name: Windows makes up no alias for it.
bool fits_short_name(std::string_view name) {
  // The split is at the first dot, so in "a.b.c" the extension is "b.c", and its dot fails the
  // character test below. More than one dot therefore never fits.
  const size_t dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  return std::all_of(base.begin(), base.end(), short_name_char) && std::all_of(ext.begin(), ext.end(), short_name_char);
}

// Base and extension of the alias Windows would derive a long name's alias from: blanks and all
// dots but the last dropped, letters upper-cased, the characters an 8.3 name cannot hold made
// "_". A character outside ASCII becomes '\0', which stands for any character: the code page of
// the volume decides what Windows writes for it.
struct ShortNameSource {
  std::string base;
  std::string ext;
};

ShortNameSource short_name_source(std::string_view long_name) {
  std::u32string text;
  // Goes through UTF-16 units, so a character beyond the BMP arrives as two surrogates and leaves
  // two wildcards in the result.
  for (char32_t c : utf8_to_utf16(long_name)) {
    if (c != u' ') text.push_back(c);
  }
  auto convert = [](std::u32string_view part) {
    std::string out;
    for (char32_t c : part) {
      if (c == U'.') continue;
      if (c >= 0x80) {
        out.push_back('\0');
      } else if (short_name_char(static_cast<char>(c))) {
        out.push_back(ascii_upper_char(static_cast<char>(c)));
      } else {
        out.push_back('_');
      }
    }
    return out;
  };
  // Searched after the blanks are gone and from the end: "my docu.ment.txt" gives the base
  // MYDOCUMENT and the extension TXT.
  const size_t dot = text.rfind(U'.');
  ShortNameSource out;
  if (dot == std::u32string::npos) {
    out.base = convert(text);
  } else {
    out.base = convert(std::u32string_view(text).substr(0, dot));
    out.ext = convert(std::u32string_view(text).substr(dot + 1));
  }
  if (out.base.empty()) std::swap(out.base, out.ext);  // ".gitignore" gives GITIGN~1
  return out;
}

// True when alias matches the start of source, which may be longer. The '\0' wildcard counts only
// in source.
bool same_chars(std::string_view alias, std::string_view source) {
  if (alias.size() > source.size()) return false;
  for (size_t i = 0; i < alias.size(); ++i) {
    if (source[i] != '\0' && source[i] != alias[i]) return false;
  }
  return true;
}

// Upper case only, which is enough because the alias is upper-cased before this is asked.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

constexpr std::string_view kRefusedCharacters = "<>:\"/\\|?*";

}  // namespace

char16_t upcase_unit(char16_t unit) {
  const auto* end = kUpcasePairs + std::size(kUpcasePairs);
  // The binary search needs kUpcasePairs sorted by the first unit of each pair. A unit that is not
  // listed has no upper case and is returned as it is.
  const auto* at =
      std::lower_bound(kUpcasePairs, end, unit, [](const char16_t(&pair)[2], char16_t u) { return pair[0] < u; });
  return at != end && (*at)[0] == unit ? (*at)[1] : unit;
}

std::u16string_view win32_trimmed(std::u16string_view name) {
  if (name == u"." || name == u"..") return name;
  while (!name.empty() && (name.back() == u'.' || name.back() == u' ')) name.remove_suffix(1);
  return name;
}

std::u16string name_key(std::u16string_view name) {
  std::u16string key(win32_trimmed(name));
  for (char16_t& unit : key) unit = upcase_unit(unit);
  return key;
}

std::string name_key(std::string_view name) {
  // The temporary UTF-16 string lives until the end of the full expression, so the view into it
  // stays valid while the key is built.
  return utf16_to_utf8(name_key(std::u16string_view(utf8_to_utf16(name))));
}

bool is_device_name(std::u16string_view name) {
  // Only the part before the first dot counts, and its final blanks are dropped after the cut:
  // "nul .txt" gives "nul " and then "nul".
  std::u16string_view base = name.substr(0, name.find(u'.'));
  while (!base.empty() && base.back() == u' ') base.remove_suffix(1);
  std::string upper;
  for (char16_t c : base) {
    if (c == u'\u00B9' || c == u'\u00B2' || c == u'\u00B3') {
      upper.push_back('1');  // superscript digits count as digits here
    } else if (c < 0x80) {
      upper.push_back(ascii_upper_char(static_cast<char>(c)));
    } else {
      // No device name holds any other character outside ASCII, so one such unit settles it.
      return false;
    }
  }
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"}) {
    if (upper == device) return true;
  }
  return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '0' &&
         upper[3] <= '9';
}

std::string name_problem(std::string_view name) {
  // Must come first, since name.back() below needs at least one character.
  if (name.empty()) return "the name is empty";
  // Has to precede the conversion to UTF-16, which would replace the bad bytes and hide them.
  if (valid_utf8(name) != name) return "its name is not valid UTF-8";
  // Bytes can be tested one by one, because every byte of a multi-byte UTF-8 character is 0x80 or
  // above and cannot pass for an ASCII one.
  for (unsigned char c : name) {
    if (c < 0x20) return "its name holds a control character";
    if (kRefusedCharacters.find(static_cast<char>(c)) != std::string_view::npos) {
      return "its name holds a character Windows refuses";
    }
  }
  if (name.back() == '.' || name.back() == ' ') return "Windows drops a final dot or blank";
  const std::u16string wide = utf8_to_utf16(name);
  if (is_device_name(wide)) return "the name is a Windows device name";
  // Counts UTF-16 units, not bytes or characters: a Cyrillic letter is one unit, a character
  // beyond the BMP two.
  if (wide.size() > 255) return "the name is longer than the 255 characters Windows allows";
  return "";
}

bool shaped_like_short_name(std::string_view name) {
  if (!fits_short_name(name)) return false;
  const std::string_view base = name.substr(0, name.find('.'));
  const size_t tilde = base.rfind('~');
  if (tilde == std::string_view::npos || tilde == 0 || tilde + 1 == base.size()) return false;
  // The number has no leading zero, so "A~0" is an ordinary name.
  if (base[tilde + 1] < '1' || base[tilde + 1] > '9') return false;
  return std::all_of(base.begin() + static_cast<std::ptrdiff_t>(tilde) + 1, base.end(),
                     [](char c) { return c >= '0' && c <= '9'; });
}

bool could_be_short_name_of(std::string_view alias, std::string_view long_name) {
  // A name that already fits 8.3 gets no alias, so "README~1.TXT" cannot stand for "readme.txt".
  if (!shaped_like_short_name(alias) || fits_short_name(long_name)) return false;
  std::string upper(alias);
  for (char& c : upper) c = ascii_upper_char(c);
  const size_t dot = upper.find('.');
  const std::string_view base = std::string_view(upper).substr(0, dot);
  const std::string_view ext = dot == std::string::npos ? std::string_view() : std::string_view(upper).substr(dot + 1);
  const std::string_view prefix = base.substr(0, base.rfind('~'));
  const ShortNameSource source = short_name_source(long_name);
  // The alias keeps at most three characters of the extension, and exactly as many as there are if
  // fewer: TXTS must appear as TXT, and an alias without an extension cannot stand for a name that
  // has one.
  if (ext.size() != std::min<size_t>(3, source.ext.size()) || !same_chars(ext, source.ext)) return false;
  // LONGFI is the start of LONGFILENAME. A shorter prefix passes too, which keeps the answer on
  // the cautious side.
  if (same_chars(prefix, source.base)) return true;
  // Past its fourth alias of one stem Windows writes two characters and four hex digits of a hash.
  return prefix.size() > 2 && prefix.size() <= 6 && same_chars(prefix.substr(0, 2), source.base) &&
         std::all_of(prefix.begin() + 2, prefix.end(), is_hex_digit);
}

}  // namespace qor
