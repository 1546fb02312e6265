#include "common/path.h"

#include <optional>

#include "common/text.h"
#include "common/windows_names.h"

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#else
#include <climits>
#include <cstdlib>
#endif

namespace qor {

std::string path_key(const std::filesystem::path& p) {
  const std::u16string text = utf8_to_utf16(path_text(p));
  std::u16string key;
  key.reserve(text.size());
  for (size_t start = 0;;) {
    const size_t end = text.find_first_of(u"/\\", start);
    key += name_key(std::u16string_view(text).substr(start, end == std::u16string::npos ? end : end - start));
    if (end == std::u16string::npos) break;
    key += u'\\';
    start = end + 1;
  }
  return utf16_to_utf8(key);
}

std::optional<std::filesystem::path> canonical_path(const std::filesystem::path& p) {
#ifdef _WIN32
  // FILE_FLAG_BACKUP_SEMANTICS lets the same call open folders.
  ScopedHandle file(CreateFileW(win32_path(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!file) return std::nullopt;
  std::wstring buffer(1024, L'\0');
  for (;;) {
    DWORD n =
        GetFinalPathNameByHandleW(file.get(), buffer.data(), static_cast<DWORD>(buffer.size()), FILE_NAME_NORMALIZED);
    if (n == 0) return std::nullopt;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(n + 1);
  }
#else
  char resolved[PATH_MAX];
  if (realpath(p.c_str(), resolved) == nullptr) return std::nullopt;
  return std::filesystem::path(resolved);
#endif
}

namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

// A full path split into its root ("C:", or "\\server" of a share) and the rest; none for a
// relative path, one rooted on the current drive, or one already in a "\\?\" or "\\.\" form.
std::optional<std::pair<std::u16string, std::u16string_view>> split_full_path(std::u16string_view path) {
  if (path.size() >= 3 && path[1] == u':' && is_separator(path[2])) {
    return std::make_pair(std::u16string(path.substr(0, 2)), path.substr(3));
  }
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    if (path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && is_separator(path[3])) return std::nullopt;
    return std::make_pair(std::u16string(u"\\\\"), path.substr(2));
  }
  return std::nullopt;
}

// The parts after the root as the Win32 rules leave them: empty and "." parts dropped, ".."
// taking the part before it away, one final dot dropped from every part on the way, and every
// final dot and blank from the last part.
std::vector<std::u16string_view> resolved_parts(std::u16string_view rest) {
  std::vector<std::u16string_view> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = start;
    while (end < rest.size() && !is_separator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      if (end < rest.size() && part.back() == u'.') part.remove_suffix(1);
      parts.push_back(part);
    }
    start = end + 1;
  }
  if (!parts.empty() && !rest.empty() && !is_separator(rest.back())) {
    parts.back() = win32_trimmed(parts.back());
    if (parts.back().empty()) parts.pop_back();
  }
  return parts;
}

std::u16string joined(std::u16string root, const std::vector<std::u16string_view>& parts, bool unc) {
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!(unc && i == 0)) root += u'\\';
    root += parts[i];
  }
  return root;
}

}  // namespace

std::u16string win32_full_path(std::u16string_view path) {
  std::optional<std::pair<std::u16string, std::u16string_view>> split = split_full_path(path);
  if (!split) return std::u16string(path);
  const bool unc = split->first == u"\\\\";
  const std::vector<std::u16string_view> parts = resolved_parts(split->second);
  std::u16string out = joined(split->first, parts, unc);
  // The drive's root, and a final separator as given: GetFullPathNameW keeps it.
  if ((!unc && parts.empty()) || (!parts.empty() && is_separator(path.back()))) out += u'\\';
  return out;
}

std::filesystem::path win32_full_path_of(const std::filesystem::path& path) {
  const std::u16string text = utf8_to_utf16(path_text(path));
  return path_from_text(utf16_to_utf8(win32_full_path(std::u16string_view(text))));
}

std::u16string extended_length_path(std::u16string_view path) {
  constexpr size_t kShortLimit = 248;
  if (path.size() < kShortLimit) return std::u16string(path);
  std::optional<std::pair<std::u16string, std::u16string_view>> split = split_full_path(path);
  if (!split) return std::u16string(path);
  const bool unc = split->first == u"\\\\";
  // The form is taken as it is, so the path is first resolved as the Win32 rules would have.
  return joined(unc ? u"\\\\?\\UNC\\" : u"\\\\?\\" + split->first, resolved_parts(split->second), unc);
}

#ifdef _WIN32
std::wstring win32_path(const std::filesystem::path& p) {
  return std::wstring(as_wide(extended_length_path(as_u16(p.native()))));
}
#endif

bool strictly_inside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (auto o = outer.begin(); o != outer.end(); ++o, ++i) {
    if (o->empty()) continue;  // a trailing separator adds an empty last part
    if (i == inner.end() || *i != *o) return false;
  }
  for (; i != inner.end(); ++i) {
    if (!i->empty()) return true;
  }
  return false;
}

bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
  if (path_key(a) == path_key(b)) return true;
  std::optional<std::filesystem::path> ca = canonical_path(a);
  if (!ca) return false;
  std::optional<std::filesystem::path> cb = canonical_path(b);
  if (!cb) return false;
  return path_key(*ca) == path_key(*cb);
}

}  // namespace qor
