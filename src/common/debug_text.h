// Texts from outside (paths, arguments, versions) in log lines, in Rust's Debug form: quoted,
// with quotes, backslashes and control characters escaped, so that a hostile value cannot forge
// a log line; optional ones as None or Some("text").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qor {

std::string debug_quoted(std::string_view text);
std::string debug_option(const std::optional<std::string>& text);

}  // namespace qor
