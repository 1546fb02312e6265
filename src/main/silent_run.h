// The runs without a window ("/S"): the product's updater, the uninstall entry's quiet
// uninstall command and scripts. Everything happens on the main thread, one step after another.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "args/args.h"
#include "main/startup.h"
#include "payload/payload.h"

namespace qor {

// The whole silent run; returns the process's exit code.
int run_silent(const Payload& payload, Mode mode, const Args& args);

// "/D=" when given, else the recorded copy's folder, else the default folder; none when even
// the default cannot be found.
std::optional<std::filesystem::path> resolve_install_folder(const Args& args);

// After a failed or refused silent update, starts the installed product again with the
// updater's arguments, so that the user is not left without it. Does nothing without a
// restart list, without a regular folder\qor.exe, or when a copy of it already runs.
void restart_installed_copy(const std::filesystem::path& folder,
                            const std::optional<std::vector<std::u16string>>& restart_with);

}  // namespace qor
