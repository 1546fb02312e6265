// Where the installed WebView2 runtime keeps its browser library, as Windows records it.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace qor {

struct WebView2Runtime {
  std::string version;            // of the folder the record names
  std::filesystem::path folder;   // {version folder}\EBWebView\x64
  std::filesystem::path library;  // folder\EmbeddedBrowserWebView.dll, known to exist
};

// The installed runtime as Microsoft's loader finds it: the "EBWebView" folder of the EdgeUpdate
// ClientState key (HKLM's 32-bit view, then HKCU), then "pv" and "location" of the Clients keys
// that `webview2_installed` reads (HKLM's 32-bit view, HKLM, HKCU). The first record naming a
// version not older than 86.0.616.0 whose x64 browser folder holds the library wins; NotFound
// with a text saying what each record lacks otherwise.
Result<WebView2Runtime> find_webview2_runtime();

}  // namespace qor
