/*
 * Finds the target file through an environment variable, in test-hook builds only, and writes a
 * URL there by way of a renamed sibling.
 */
#include "ui/page_address.h"

#include <windows.h>

#include <string>

#include "common/file.h"

namespace qor {

std::optional<std::filesystem::path> test_page_address_file() {
#ifdef QOR_TEST_HOOKS
  std::wstring value(32768, L'\0');
  const DWORD n =
      GetEnvironmentVariableW(L"QOR_TEST_PAGE_ADDRESS_FILE", value.data(), static_cast<DWORD>(value.size()));
  // On success n leaves out the terminating null; for a value that does not fit it is the size
  // needed, so the buffer is unusable.
  if (n == 0 || n >= value.size()) return std::nullopt;
  value.resize(n);
  return std::filesystem::path(value);
#else
  return std::nullopt;
#endif
}

Status write_page_address(const std::filesystem::path& file, std::string_view url) {
  std::filesystem::path partial = file;
  partial += L".partial";
  {
    Result<File> out = File::create_write(partial);
    if (!out) return std::move(out).error();
    if (Status wrote = out->write_all(url.data(), url.size()); !wrote) return wrote;
  }
  return rename_replacing(partial, file);
}

}  // namespace qor
