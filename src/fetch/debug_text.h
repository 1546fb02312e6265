// Optional texts in log lines, written as None or Some("text") with quotes, backslashes and
// control characters escaped, so that a hostile value cannot forge a log line.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor {

std::string debug_quoted(std::string_view text);
std::string debug_option(const std::optional<std::string>& text);

}  // namespace qor
