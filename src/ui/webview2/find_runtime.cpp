#include "ui/webview2/find_runtime.h"

#include <windows.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "common/text.h"
#include "system/webview2_version.h"
#include "system/windows/registry_entries.h"
#include "system/windows/webview2.h"

namespace qor {
namespace {

// Where the runtime's updater records the folder of the installed version for loaders ("EBWebView",
// e.g. C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91). Microsoft's
// loader reads it first, from the machine's 32-bit view and then the user's.
constexpr std::wstring_view kClientStateKey =
    L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct RuntimeRecord {
  HKEY hive;
  std::wstring path;
  bool client_state;  // "EBWebView" of the ClientState key, else "pv" and "location" of Clients
  const char* name;   // for the error text
};

std::vector<RuntimeRecord> runtime_records() {
  const std::wstring state_wow = L"SOFTWARE\\WOW6432Node\\" + std::wstring(kClientStateKey);
  const std::wstring state = L"SOFTWARE\\" + std::wstring(kClientStateKey);
  const std::wstring native = L"SOFTWARE\\" + std::wstring(kWebView2ClientKey);
  return {{HKEY_LOCAL_MACHINE, state_wow, true, "per-machine EBWebView"},
          {HKEY_CURRENT_USER, state, true, "per-user EBWebView"},
          {HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\" + std::wstring(kWebView2ClientKey), false, "per-machine"},
          {HKEY_LOCAL_MACHINE, native, false, "per-machine (64-bit view)"},
          {HKEY_CURRENT_USER, native, false, "per-user"}};
}

// "pv" becomes a folder name: only a dotted version may, never a path of its own.
bool plain_version(const std::string& pv) {
  return !pv.empty() && std::all_of(pv.begin(), pv.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
         pv.find("..") == std::string::npos;
}

bool attributes_say(const std::filesystem::path& p, bool folder) {
  const DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folder;
}

// The runtime in a version's folder: its x64 browser folder and library must be there, and the
// version must be one the setup can use.
Result<WebView2Runtime> runtime_in(const std::filesystem::path& version_folder, const std::string& version) {
  if (!webview2_version_usable(version)) {
    return Error::own(ErrorKind::NotFound,
                      "version " + version + " is older than " + std::string(kMinimumWebView2Version));
  }
  WebView2Runtime runtime;
  runtime.version = version;
  runtime.folder = version_folder / L"EBWebView" / L"x64";
  runtime.library = runtime.folder / L"EmbeddedBrowserWebView.dll";
  if (!attributes_say(runtime.folder, true)) {
    return Error::own(ErrorKind::NotFound, "no x64 browser folder: " + path_text(runtime.folder));
  }
  if (!attributes_say(runtime.library, false)) {
    return Error::own(ErrorKind::NotFound, "browser library missing: " + path_text(runtime.library));
  }
  return runtime;
}

// The runtime that a ClientState key's "EBWebView" names: its last component is the version.
Result<WebView2Runtime> runtime_of_client_state(const RuntimeRecord& key, bool& named) {
  named = false;
  std::optional<std::string> folder = read_string_value(key.hive, key.path, L"EBWebView");
  if (!folder) return Error::own(ErrorKind::NotFound, "");
  named = true;
  std::string text = *folder;
  while (!text.empty() && (text.back() == '\\' || text.back() == '/')) text.pop_back();
  const std::filesystem::path base = path_from_text(text);
  if (!base.is_absolute()) {
    return Error::own(ErrorKind::InvalidData, "EBWebView \"" + *folder + "\" is not an absolute path");
  }
  const std::string version = path_text(base.filename());
  if (!plain_version(version)) {
    return Error::own(ErrorKind::InvalidData, "EBWebView \"" + *folder + "\" does not end in a version");
  }
  return runtime_in(base, version);
}

// The runtime that a Clients key's "pv" and "location" name (nothing when it holds no version).
Result<WebView2Runtime> runtime_of_client(const RuntimeRecord& key, bool& named) {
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
  return runtime_in(base / path_from_text(*pv), *pv);
}

}  // namespace

Result<WebView2Runtime> find_webview2_runtime() {
  std::string reasons;
  for (const RuntimeRecord& key : runtime_records()) {
    bool named = false;
    Result<WebView2Runtime> runtime =
        key.client_state ? runtime_of_client_state(key, named) : runtime_of_client(key, named);
    if (runtime) return runtime;
    if (!named) continue;
    if (!reasons.empty()) reasons += "; ";
    reasons += std::string(key.name) + ": " + runtime.error().text;
  }
  if (reasons.empty()) reasons = "no EdgeUpdate client key names a version";
  return Error::own(ErrorKind::NotFound, "WebView2 runtime not found (" + reasons + ")");
}

}  // namespace qor
