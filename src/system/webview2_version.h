// Which WebView2 runtime versions the setup's window can use. Microsoft's loader refuses
// runtimes older than 86.0.616.0 (the first generally available one); the setup treats them as
// missing, so that the silent run and the window install the current runtime over them.
#pragma once

#include <string_view>

namespace qor {

inline constexpr std::string_view kMinimumWebView2Version = "86.0.616.0";

// True for a version of one to four dotted decimal parts (missing parts count as 0) that is
// not older than kMinimumWebView2Version. "0.0.0.0" (a removed runtime) and text that is not
// such a version are false.
bool webview2_version_usable(std::string_view version);

}  // namespace qor
