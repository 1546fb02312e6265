// The setup page's files, embedded into the program at build time (page/, built by esbuild).
#pragma once

#include <span>
#include <string_view>

namespace qor {

struct PageAsset {
  std::string_view path;          // relative to the page's folder: "setup.html", "fonts/onest.woff2"
  std::string_view content_type;  // as served: "text/html; charset=utf-8", "font/woff2"
  std::span<const unsigned char> bytes;
};

// Every file of the page, in a fixed order; the first is the document itself.
std::span<const PageAsset> page_assets();

}  // namespace qor
