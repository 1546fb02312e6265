#include "common/path.h"

#include <optional>

#include "common/text.h"

#ifdef _WIN32
#include <windows.h>

#include "common/handle.h"
#else
#include <climits>
#include <cstdlib>
#endif

namespace qor {

std::string path_key(const std::filesystem::path& p) {
  std::string key = unicode_lower(path_text(p));
  for (char& c : key) {
    if (c == '/') c = '\\';
  }
  return key;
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

std::u16string extended_length_path(std::u16string_view path) {
  constexpr size_t kShortLimit = 248;
  auto separator = [](char16_t c) { return c == u'\\' || c == u'/'; };
  if (path.size() < kShortLimit) return std::u16string(path);
  std::u16string root;
  std::u16string_view rest;
  if (path.size() >= 3 && path[1] == u':' && separator(path[2])) {
    root = u"\\\\?\\" + std::u16string(path.substr(0, 2));
    rest = path.substr(3);
  } else if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    if (path.size() >= 4 && (path[2] == u'?' || path[2] == u'.') && separator(path[3])) return std::u16string(path);
    root = u"\\\\?\\UNC";
    rest = path.substr(2);
  } else {
    return std::u16string(path);  // relative, or rooted on the current drive
  }
  std::vector<std::u16string_view> parts;
  for (size_t start = 0; start <= rest.size();) {
    size_t end = start;
    while (end < rest.size() && !separator(rest[end])) ++end;
    std::u16string_view part = rest.substr(start, end - start);
    if (part == u"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    start = end + 1;
  }
  std::u16string out = root;
  for (std::u16string_view part : parts) {
    out += u'\\';
    out += part;
  }
  return out;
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
