// Puts one copy of QOR into an install folder from a payload: the same operation for a first
// install, an upgrade, a reinstall and a lean update, from a silent run or the page.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file.h"
#include "common/progress.h"
#include "payload/payload.h"
#include "system/windows/running_product.h"
#include "system/windows/shortcuts.h"

namespace qor {

enum class AutostartChoice {
  On,     // set the autostart entry
  Off,    // remove it
  Leave,  // leave it as it is
};

struct InstallOptions {
  std::filesystem::path folder;
  // When present, the product is started at the end with these arguments, exactly as given.
  std::optional<std::vector<std::u16string>> restart_with;
  ShortcutChoice programs_shortcut = ShortcutChoice::Make;
  ShortcutChoice desktop_shortcut = ShortcutChoice::Make;
  AutostartChoice autostart = AutostartChoice::Leave;
};

struct InstallOutcome {
  std::string version;    // the index's "version"
  bool launched = false;  // the product was started at the end
};

struct [[nodiscard]] InstallResult {
  std::optional<InstallOutcome> outcome;  // set when the install succeeded
  std::string message;                    // the user's message when it stopped

  bool ok() const { return outcome.has_value(); }
};

// What the install asks of the machine, as parameters so that tests need no full disk.
struct InstallSeams {
  std::function<Result<uint64_t>(const std::filesystem::path&)> free_space = qor::free_space;
  CloseOptions close;
};

// Every failure that stops the install leaves the previous copy in place and returns one
// Russian message; failures after the swap are only logged.
// Finishes or undoes an install that an earlier run cut short in `folder`, so that a lean update
// looks at the installed copy as its install will find it: a swap cut before its commit has moved
// a patch's base aside. Nothing happens in a folder that is missing, holds no staging folder or
// belongs to another program; a failure is logged and left to the install's own settle. True
// when there was something to settle.
bool settle_earlier_install(const std::filesystem::path& folder);

InstallResult install_copy(const Payload& payload, const InstallOptions& options, const ProgressReceiver& progress);
InstallResult install_copy(const Payload& payload, const InstallOptions& options, const ProgressReceiver& progress,
                           const InstallSeams& seams);

}  // namespace qor
