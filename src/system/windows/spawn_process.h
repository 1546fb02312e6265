// Starting a program with CreateProcessW, its arguments quoted so that the child reads back
// exactly the texts it was given.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/handle.h"

namespace qor {

// program runs as given (never searched for); args are UTF-8 texts; folder is the child's
// current folder. The caller owns the returned process handle.
Result<ScopedHandle> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& folder);
// The same with arguments as exact UTF-16, so that texts taken from a command line (an unpaired
// surrogate included) reach the child unchanged.
Result<ScopedHandle> spawn_process(const std::filesystem::path& program, const std::vector<std::u16string>& args,
                                   const std::optional<std::filesystem::path>& folder);

}  // namespace qor
