#include "ui/folder_rules.h"

#include <cstdint>
#include <vector>

namespace qor {
namespace {

bool is_separator(char c) { return c == '\\' || c == '/'; }

// Unicode White_Space, as the page's text may carry it (a pasted no-break space, say).
bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000;
}

// The code point that starts at i and its length; a broken sequence counts as one byte that is
// not white space.
std::pair<char32_t, size_t> code_point_at(std::string_view s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return {0xFFFD, 1};
  char32_t cp = n == 1 ? b : static_cast<char32_t>(b & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) {
    const auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return {0xFFFD, 1};
    cp = (cp << 6) | (c & 0x3F);
  }
  return {cp, n};
}

// A Windows path split into its prefix ("C:", "\\server\share", verbatim forms), whether a
// root separator follows the prefix, and its parts.
struct WindowsPath {
  std::string prefix;
  bool rooted = false;
  std::vector<std::string_view> parts;  // without empty parts and "."
};

std::vector<std::string_view> split_parts(std::string_view rest) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= rest.size()) {
    size_t j = i;
    while (j < rest.size() && !is_separator(rest[j])) ++j;
    std::string_view part = rest.substr(i, j - i);
    if (!part.empty() && part != ".") parts.push_back(part);
    i = j + 1;
  }
  return parts;
}

bool is_drive(std::string_view s) {
  return s.size() >= 2 && s[1] == ':' && ((s[0] | 0x20) >= 'a' && (s[0] | 0x20) <= 'z');
}

WindowsPath parse_windows_path(std::string_view text) {
  WindowsPath out;
  std::string_view rest = text;
  const bool two_separators = rest.size() >= 2 && is_separator(rest[0]) && is_separator(rest[1]);
  const bool marked = two_separators && rest.size() >= 4 && (rest[2] == '?' || rest[2] == '.') && is_separator(rest[3]);
  if (marked && rest.size() >= 8 && (rest.substr(4, 3) == "UNC" || rest.substr(4, 3) == "unc") &&
      is_separator(rest[7])) {
    rest.remove_prefix(8);  // \\?\UNC\server\share\...
  } else if (marked) {
    // \\?\C:\..., \\.\device\...: the name after the marker belongs to the prefix.
    rest.remove_prefix(4);
    const size_t separator = rest.find_first_of("\\/");
    const std::string_view device = rest.substr(0, separator);
    if (device.empty()) return out;
    out.prefix = std::string(text.substr(0, 4)) + std::string(device);
    if (separator == std::string_view::npos) return out;
    out.rooted = true;
    out.parts = split_parts(rest.substr(separator));
    return out;
  } else if (two_separators) {
    rest.remove_prefix(2);
  } else {
    if (is_drive(rest)) {
      out.prefix = {static_cast<char>(rest[0] & ~0x20), ':'};  // the drive letter is not case-sensitive
      rest.remove_prefix(2);
    }
    out.rooted = !rest.empty() && is_separator(rest[0]);
    out.parts = split_parts(rest);
    return out;
  }
  // UNC: a server and a share make the prefix; the path is rooted below them.
  const std::vector<std::string_view> parts = split_parts(rest);
  if (parts.size() < 2) return out;  // no share: no usable prefix
  out.prefix = "\\\\" + std::string(parts[0]) + "\\" + std::string(parts[1]);
  out.rooted = true;
  out.parts.assign(parts.begin() + 2, parts.end());
  return out;
}

}  // namespace

std::string trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, n] = code_point_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += n;
  }
  size_t end = begin;
  for (size_t i = begin; i < text.size();) {
    auto [cp, n] = code_point_at(text, i);
    i += n;
    if (!is_white_space(cp)) end = i;
  }
  return std::string(text.substr(begin, end - begin));
}

bool is_full_folder_path(std::string_view text) {
  const WindowsPath path = parse_windows_path(text);
  return !path.prefix.empty() && path.rooted && !path.parts.empty();
}

bool same_components(std::string_view a, std::string_view b) {
  const WindowsPath pa = parse_windows_path(a);
  const WindowsPath pb = parse_windows_path(b);
  return pa.prefix == pb.prefix && pa.rooted == pb.rooted && pa.parts == pb.parts;
}

std::string with_product_folder(std::string_view picked) {
  const std::vector<std::string_view> parts = split_parts(picked);
  if (!parts.empty()) {
    const std::string_view last = parts.back();
    if (last.size() == 3 && (last[0] | 0x20) == 'q' && (last[1] | 0x20) == 'o' && (last[2] | 0x20) == 'r') {
      return std::string(picked);
    }
  }
  std::string out(picked);
  if (out.empty() || !is_separator(out.back())) out += '\\';
  return out + "QOR";
}

std::string not_a_full_path_message(std::string_view folder) {
  return "В папку «" + std::string(folder) + "» не поставить: нужен полный путь вида C:\\Игры\\QOR.";
}

}  // namespace qor
