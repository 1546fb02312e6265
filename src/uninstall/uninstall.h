// Removing one installed copy of QOR: the product closed, its files, staging folders,
// shortcuts and (unless another copy owns them) registry entries deleted, and on request the
// user's settings and data. What cannot go while the setup runs is handed back for the
// cleanup after exit.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "payload/index.h"
#include "system/windows/running_product.h"

namespace qor {

// Full paths, in the order in which they were added.
struct UninstallOutcome {
  std::vector<std::filesystem::path> after_exit_files;    // deleted after exit with "del /f /q"
  std::vector<std::filesystem::path> after_exit_folders;  // "rmdir": only when empty by then
  std::vector<std::filesystem::path> after_exit_trees;    // "rmdir /s /q"
};

struct [[nodiscard]] UninstallResult {
  std::optional<UninstallOutcome> outcome;  // set when the uninstall went through
  std::string message;                      // the user's message when the product did not close

  bool ok() const { return outcome.has_value(); }
};

// The product's settings and data folders: roaming, then local application data, each under
// the product identifier and then the previous one. A base folder that cannot be resolved
// contributes nothing.
std::vector<std::filesystem::path> data_folders();

// What the uninstall asks of its own process and of the product's, as parameters so that tests
// can name another executable and play a product that runs as administrator.
struct UninstallSeams {
  // The running setup's own file; none when it is not known.
  std::optional<std::filesystem::path> own_exe;
  CloseOptions close;
};

// Uninstalls the copy in folder (the folder of the running uninstaller) whose files the index
// lists. Only a product that does not close stops it; every other failure is logged or
// deferred to the outcome.
UninstallResult uninstall_copy(const std::filesystem::path& folder, const Index& index, bool remove_data,
                               const ProgressReceiver& progress);
UninstallResult uninstall_copy(const std::filesystem::path& folder, const Index& index, bool remove_data,
                               const ProgressReceiver& progress, const UninstallSeams& seams);

}  // namespace qor
