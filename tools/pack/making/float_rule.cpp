/*
 * Parses the float rules and matches them against paths with a small recursive glob matcher, which
 * also serves the --carry patterns.
 */
#include "tools/pack/making/float_rule.h"

#include "tools/pack/cli.h"

namespace qor::pack {

Result<FloatRule> parse_float_rule(const std::string& text) {
  // Splits at the last '=', so a pattern may contain one: "a=b=16" gives "a=b" and 16.
  size_t eq = text.rfind('=');
  if (eq == std::string::npos || eq == 0) return usage("--floats takes PATTERN=OFFSET, not \"" + text + "\"");
  auto offset = parse_u64(text.substr(eq + 1));
  if (!offset) return usage("--floats takes PATTERN=OFFSET, not \"" + text + "\"");
  return FloatRule{text.substr(0, eq), *offset};
}

bool glob_matches(std::string_view pattern, std::string_view path) {
  if (pattern.empty()) return path.empty();
  if (pattern.starts_with("**")) {
    std::string_view rest = pattern.substr(2);
    for (size_t i = 0; i <= path.size(); ++i) {
      if (glob_matches(rest, path.substr(i))) return true;
    }
    return false;
  }
  if (pattern[0] == '*') {
    for (size_t i = 0; i <= path.size(); ++i) {
      if (glob_matches(pattern.substr(1), path.substr(i))) return true;
      if (i < path.size() && path[i] == '/') break;
    }
    return false;
  }
  if (path.empty()) return false;
  if (pattern[0] == '?' ? path[0] == '/' : pattern[0] != path[0]) return false;
  return glob_matches(pattern.substr(1), path.substr(1));
}

Result<std::optional<uint64_t>> floats_from(const std::vector<FloatRule>& rules, const std::string& path,
                                            uint64_t size) {
  for (const FloatRule& rule : rules) {
    if (!glob_matches(rule.pattern, path)) continue;
    // An offset equal to the size passes and gives an empty float section.
    if (rule.offset > size) {
      return usage("--floats " + rule.pattern + "=" + std::to_string(rule.offset) + " starts past the end of " + path +
                   " (" + std::to_string(size) + " bytes)");
    }
    return std::optional<uint64_t>(rule.offset);
  }
  return std::optional<uint64_t>();
}

}  // namespace qor::pack
