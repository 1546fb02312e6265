/*
 * Decides whether a WebView2 version is new enough by comparing numbers, not text: 100.0 ranks
 * above 99.0, though as text it would sort below. A version that does not parse counts as
 * unusable.
 */
#include "system/webview2_version.h"

#include <array>
#include <cstdint>
#include <optional>

namespace qor {
namespace {

using Parts = std::array<uint32_t, 4>;

std::optional<Parts> parse(std::string_view text) {
  Parts parts{};
  size_t index = 0;
  while (true) {
    const size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    // At most 9 digits: a part always fits, and no part may be empty.
    if (index == parts.size() || part.empty() || part.size() > 9) return std::nullopt;
    uint32_t value = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    parts[index++] = value;
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

}  // namespace

bool webview2_version_usable(std::string_view version) {
  const std::optional<Parts> have = parse(version);
  const std::optional<Parts> least = parse(kMinimumWebView2Version);
  return have && least && *have >= *least;
}

}  // namespace qor
