// Test builds only: how a test learns the page's address. When the environment variable
// QOR_TEST_PAGE_ADDRESS_FILE names a file, the setup writes the page's URL (token included)
// into it, whole or not at all, and opens no viewer: the test's own client plays the page.
// A release build has neither the variable nor the file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "common/error.h"

namespace qor {

std::optional<std::filesystem::path> test_page_address_file();

// Writes url to a sibling file and renames it into place, so that a reader never sees half.
Status write_page_address(const std::filesystem::path& file, std::string_view url);

}  // namespace qor
