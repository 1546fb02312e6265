// Which files have a float section and where it starts: rules "PATTERN=OFFSET" given by the
// maker, the first matching rule winning. "*" and "?" stay inside one path part, "**" crosses "/".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/error.h"

namespace qor::pack {

struct FloatRule {
  std::string pattern;
  uint64_t offset = 0;
};

Result<FloatRule> parse_float_rule(const std::string& text);
bool glob_matches(std::string_view pattern, std::string_view path);

// "floatsFrom" for a file, none when no rule matches; an offset past the file's end is an error.
Result<std::optional<uint64_t>> floats_from(const std::vector<FloatRule>& rules, const std::string& path,
                                            uint64_t size);

}  // namespace qor::pack
