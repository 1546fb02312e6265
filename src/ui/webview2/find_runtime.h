// Where the installed WebView2 runtime keeps its browser library, as Windows records it.
#pragma once

#include <filesystem>
#include <string>

#include "common/error.h"

namespace qor {

struct WebView2Runtime {
  std::string version;            // "pv" of the EdgeUpdate client key
  std::filesystem::path folder;   // {location}\{pv}\EBWebView\x64
  std::filesystem::path library;  // folder\EmbeddedBrowserWebView.dll, known to exist
};

// The runtime named by the EdgeUpdate client key (HKLM's 32-bit view, HKLM, then HKCU: the
// keys `webview2_installed` reads), taking the first key whose "pv" and "location" name a
// browser library that exists. NotFound with a text saying what is missing otherwise.
Result<WebView2Runtime> find_webview2_runtime();

}  // namespace qor
