/*
 * Orders two version strings in two stages. read_version trims each text and cuts it at the first
 * '-' into a numeric core and an optional pre-release; compare_versions then compares the cores
 * number by number and looks at the pre-releases only if the cores are equal. The pre-release
 * parts are views into the caller's text, so a Version must not outlive that text.
 */
#include "fetch/version.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/text.h"

namespace qor {
namespace {

// The UTF-8 forms of the characters with Unicode's White_Space property.
constexpr std::string_view kWhiteSpace[] = {
    "\t",           "\n",           "\v",           "\f",           "\r",           " ",
    "\xC2\x85",     "\xC2\xA0",     "\xE1\x9A\x80", "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82",
    "\xE2\x80\x83", "\xE2\x80\x84", "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88",
    "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
    "\xE3\x80\x80",
};

// A pass tries each table entry once at both ends, so mixed white space can need several. For "
// \t1" the first pass tries the tab too early and removes only the space, the second removes the
// tab, and the third finds nothing and ends the loop.
std::string_view trim_white_space(std::string_view s) {
  for (bool trimmed = true; trimmed;) {
    trimmed = false;
    for (std::string_view w : kWhiteSpace) {
      if (s.starts_with(w)) s.remove_prefix(w.size()), trimmed = true;
      if (s.ends_with(w)) s.remove_suffix(w.size()), trimmed = true;
    }
  }
  return s;
}

// Keeps empty parts: "1..2" gives "1", "" and "2", and an empty text gives one empty part. This is
// how a doubled or trailing dot in a core reaches read_number and is refused.
std::vector<std::string_view> split(std::string_view s, char at) {
  std::vector<std::string_view> parts;
  for (;;) {
    size_t end = s.find(at);
    parts.push_back(s.substr(0, end));
    if (end == std::string_view::npos) return parts;
    s.remove_prefix(end + 1);
  }
}

// An unsigned 64-bit decimal number with an optional single leading '+'.
std::optional<uint64_t> read_number(std::string_view s) {
  // Only one sign is dropped, so "++1" still begins with '+' and does not read as a number.
  if (s.starts_with('+')) s.remove_prefix(1);
  return parse_decimal_u64(s);
}

struct Version {
  std::vector<uint64_t> core;
  // Empty when the text has no '-'. "1.0.0-" differs from that: it has a pre-release made of one
  // empty identifier.
  std::optional<std::vector<std::string_view>> pre_release;
};

std::optional<Version> read_version(std::string_view text) {
  text = trim_white_space(text);
  Version v;
  // Later dashes belong to the pre-release: "1.0-a-b" has the core "1.0" and the identifier "a-b".
  // With "-1" the core is empty, so the whole text is refused.
  size_t dash = text.find('-');
  for (std::string_view part : split(text.substr(0, dash), '.')) {
    std::optional<uint64_t> n = read_number(part);
    if (!n) return std::nullopt;
    v.core.push_back(*n);
  }
  if (dash != std::string_view::npos) v.pre_release = split(text.substr(dash + 1), '.');
  return v;
}

template <class T>
VersionOrder order_of(const T& a, const T& b) {
  return a < b ? VersionOrder::Less : (b < a ? VersionOrder::Greater : VersionOrder::Equal);
}

VersionOrder compare_identifiers(std::string_view a, std::string_view b) {
  std::optional<uint64_t> na = read_number(a);
  std::optional<uint64_t> nb = read_number(b);
  // Numbers are compared by value, so 2 is below 10, and a number is below any text. One too large
  // for 64 bits counts as text: 18446744073709551616 is therefore above 18446744073709551615
  // through the rule for text.
  if (na && nb) return order_of(*na, *nb);
  if (na) return VersionOrder::Less;
  if (nb) return VersionOrder::Greater;
  return order_of(a, b);  // bytewise, a proper prefix first
}

}  // namespace

VersionOrder compare_versions(std::string_view a, std::string_view b) {
  std::optional<Version> va = read_version(a);
  std::optional<Version> vb = read_version(b);
  if (!va || !vb) return VersionOrder::Unparseable;
  size_t parts = std::max(va->core.size(), vb->core.size());
  for (size_t i = 0; i < parts; ++i) {
    uint64_t x = i < va->core.size() ? va->core[i] : 0;
    uint64_t y = i < vb->core.size() ? vb->core[i] : 0;
    if (x != y) return order_of(x, y);
  }
  if (!va->pre_release || !vb->pre_release) {
    // Compares whether the pre-release is absent, with false below true. "1.0.0-rc.1" against
    // "1.0.0" is false against true, so Less; if both lack one, the result is Equal.
    return order_of(!va->pre_release.has_value(), !vb->pre_release.has_value());
  }
  const auto& pa = *va->pre_release;
  const auto& pb = *vb->pre_release;
  for (size_t i = 0; i < std::min(pa.size(), pb.size()); ++i) {
    if (VersionOrder o = compare_identifiers(pa[i], pb[i]); o != VersionOrder::Equal) return o;
  }
  // All shared identifiers are equal, so the shorter list is lower: "alpha" comes before
  // "alpha.1".
  return order_of(pa.size(), pb.size());
}

const char* version_order_name(VersionOrder order) {
  switch (order) {
    case VersionOrder::Less:
      return "Less";
    case VersionOrder::Equal:
      return "Equal";
    case VersionOrder::Greater:
      return "Greater";
    case VersionOrder::Unparseable:
      return "Unparseable";
  }
  // Reached only by a value outside the four enumerators.
  return "?";
}

}  // namespace qor
