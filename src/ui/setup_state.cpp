#include "ui/setup_state.h"

#include "system/windows/installed_product.h"
#include "system/windows/registry_entries.h"
#include "system/windows/shortcuts.h"

namespace qor {

void choose_folders(Setup& setup) {
  if (setup.mode == Mode::Uninstall) {
    setup.dir = setup.payload->file.parent_path();
    return;
  }
  const std::optional<InstalledCopy> recorded = read_installed();
  std::error_code ec;
  if (recorded && std::filesystem::is_regular_file(std::filesystem::status(product_exe(recorded->location), ec))) {
    setup.dir = recorded->location;
    setup.installed = recorded->location;
    setup.installed_version = recorded->version;
    return;
  }
  if (setup.args.dir) {
    setup.dir = *setup.args.dir;
  } else if (recorded) {
    setup.dir = recorded->location;
  } else {
    setup.dir = default_install_folder().value_or(std::filesystem::path(L"C:\\QOR"));
  }
}

}  // namespace qor
