// The page's folders as Windows reads them, decided on their text so that the rules hold the
// same in every build: which folder an install may go to, when two folders are the same path,
// and the folder that a choice in the picker gives.
#pragma once

#include <string>
#include <string_view>

namespace qor {

// The text without Unicode white space at either end.
std::string trim_white_space(std::string_view text);

// True for an absolute Windows path that has a parent folder: "C:\QOR", "\\server\share\QOR";
// false for "Games\QOR", "\QOR", "C:QOR", "C:\" and "\\server\share".
bool is_full_folder_path(std::string_view text);

// The same path compared part by part, letter case counting, without resolving anything:
// "C:\QOR\" and "C:/QOR" are the same as "C:\QOR"; "c:\qor" is not.
bool same_components(std::string_view a, std::string_view b);

// The install folder for a folder picked by the user: unchanged when its last part is "QOR"
// in any letter case (ASCII), else with "\QOR" appended.
std::string with_product_folder(std::string_view picked);

// "В папку «{folder}» не поставить: нужен полный путь вида C:\Игры\QOR."
std::string not_a_full_path_message(std::string_view folder);

}  // namespace qor
