// The Russian wording of user messages that several parts of the setup share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qor {

// The address of the full installer on the product's site.
std::string download_link();

// "Установщик повреждён ({error}). Скачайте его заново: {download link}"
std::string damaged_installer_message(std::string_view error_text);

// The user's message for a failed file operation; "what" names the operation in Russian.
std::string describe_file_error(std::string_view what, const std::filesystem::path& path, const Error& error);

}  // namespace qor
