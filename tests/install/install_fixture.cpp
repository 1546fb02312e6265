/*
 * Locates the test installers through an environment variable, reads their payloads and takes
 * folder snapshots that compare with ==.
 */
#include "tests/install/install_fixture.h"

#include <windows.h>

#include <cstdlib>

#include "common/text.h"
#include "tests/windows/test_support.h"

namespace qor::test {

std::filesystem::path fixtures() {
  const wchar_t* unix_path = _wgetenv(L"QOR_INSTALL_FIXTURES");
  // Without the variable the path is empty.
  if (unix_path == nullptr) return {};
  std::wstring path = L"Z:";
  path += unix_path;
  // With /srv/f in the variable, the result is Z:\srv\f.
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  return path;
}

Payload fixture_payload(std::wstring_view name) {
  std::filesystem::path file = fixtures() / (std::wstring(name) + L".exe");
  Result<std::optional<Payload>> payload = read_payload(file);
  if (!payload || !payload->has_value()) {
    std::fprintf(stderr, "no installer at %s\n", path_text(file).c_str());
    std::abort();
  }
  return std::move(**payload);
}

Tree tree_of(const std::filesystem::path& root) {
  Tree tree;
  std::error_code ec;
  // The iterator's error_code forms do not throw, so a missing root gives an empty tree.
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec); !ec && it != decltype(it)();
       it.increment(ec)) {
    std::string rel = path_text(std::filesystem::relative(it->path(), root));
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    tree[rel] = it->is_directory() ? "/" : read_file(it->path());
  }
  return tree;
}

}  // namespace qor::test
