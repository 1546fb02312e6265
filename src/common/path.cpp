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
  ScopedHandle file(CreateFileW(p.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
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
