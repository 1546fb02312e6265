#include "ui/webview2/find_runtime.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.h"
#include "system/windows/registry_entries.h"
#include "system/windows/webview2.h"

namespace qor {
namespace {

struct ClientKey {
  HKEY hive;
  std::wstring path;
  const char* name;  // for the error text
};

std::vector<ClientKey> client_keys() {
  const std::wstring native = L"SOFTWARE\\" + std::wstring(kWebView2ClientKey);
  return {{HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + std::wstring(kWebView2ClientKey), "per-machine"},
          {HKEY_LOCAL_MACHINE, native, "per-machine (64-bit view)"},
          {HKEY_CURRENT_USER, native, "per-user"}};
}

// "pv" becomes a folder name: only a dotted version may, never a path of its own.
bool plain_version(const std::string& pv) {
  return !pv.empty() && std::all_of(pv.begin(), pv.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         pv.find("..") == std::string::npos;
}

bool regular_file(const std::filesystem::path& p) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The runtime that one key names, or why it names none (nothing when the key holds no version).
Result<WebView2Runtime> runtime_of(const ClientKey& key, bool& named) {
  named = false;
  std::optional<std::string> pv = read_string_value(key.hive, key.path, L"pv");
  if (!pv) return Error::own(ErrorKind::NotFound, "");
  named = true;
  if (*pv == "0.0.0.0") return Error::own(ErrorKind::NotFound, "removed (pv 0.0.0.0)");
  if (!plain_version(*pv)) return Error::own(ErrorKind::InvalidData, "pv \"" + *pv + "\" is not a version");
  std::optional<std::string> location = read_string_value(key.hive, key.path, L"location");
  if (!location) return Error::own(ErrorKind::NotFound, "version " + *pv + " without a \"location\"");
  const std::filesystem::path base = path_from_text(*location);
  if (!base.is_absolute()) {
    return Error::own(ErrorKind::InvalidData, "location \"" + *location + "\" is not an absolute path");
  }
  WebView2Runtime runtime;
  runtime.version = *pv;
  runtime.folder = base / path_from_text(*pv) / L"EBWebView" / L"x64";
  runtime.library = runtime.folder / L"EmbeddedBrowserWebView.dll";
  if (!regular_file(runtime.library)) {
    return Error::own(ErrorKind::NotFound, "browser library missing: " + path_text(runtime.library));
  }
  return runtime;
}

}  // namespace

Result<WebView2Runtime> find_webview2_runtime() {
  std::string reasons;
  for (const ClientKey& key : client_keys()) {
    bool named = false;
    Result<WebView2Runtime> runtime = runtime_of(key, named);
    if (runtime) return runtime;
    if (!named) continue;
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(key.name) + ": " + runtime.error().text;
  }
  if (reasons.empty()) reasons = "no EdgeUpdate client key names a version";
  return Error::own(ErrorKind::NotFound, "WebView2 runtime not found (" + reasons + ")");
}

}  // namespace qor
