// QOR.lnk in the Start-menu programs and desktop folders, and the default install folder.
// Every shell call runs in a single-threaded apartment that the call itself sets up.
#pragma once

#include <filesystem>
#include <optional>

#include "common/error.h"

namespace qor {

enum class ShortcutChoice {
  Make,    // create it, or re-point a shortcut of the product at this copy
  Remove,  // delete it when it points at this copy
  Leave,   // do not touch it
};

inline constexpr std::wstring_view kShortcutName = L"QOR.lnk";

// {LocalAppData}\QOR; none when the folder cannot be resolved.
std::optional<std::filesystem::path> default_install_folder();
// The Programs shortcut first, then the Desktop one; failures are logged, never returned.
void apply_shortcuts(ShortcutChoice programs, ShortcutChoice desktop, const std::filesystem::path& exe);
// One choice for one link (the step that apply_shortcuts takes per folder).
void apply_shortcut(ShortcutChoice choice, const std::filesystem::path& link, const std::filesystem::path& exe);
// Writes link (over an existing file) pointing at exe, with the product's AppUserModel ID.
Status make_shortcut(const std::filesystem::path& link, const std::filesystem::path& exe);
// The raw target path of an existing shortcut file; none for anything unreadable.
std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& link);

}  // namespace qor
