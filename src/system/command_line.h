// The command line that CreateProcessW gets, written so that the child reads back exactly the
// program and arguments it was given (CommandLineToArgvW and the C runtime's rules).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qor {

// One argument in the form that CommandLineToArgvW splits back into the same text.
std::u16string quote_argument(std::u16string_view arg);

// The quoted program followed by each quoted argument. Refuses a NUL in the program, an
// argument or the folder (Windows would cut the text there) and a quote in the program
// (it would end the program's quotes early).
Result<std::u16string> spawn_command_line(std::u16string_view program, const std::vector<std::u16string>& args,
                                          std::optional<std::u16string_view> folder);

}  // namespace qor
