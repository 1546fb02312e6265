#include "ui/setup_state.h"

#include "common/file.h"
#include "system/windows/installed_product.h"
#include "system/windows/registry_entries.h"
#include "system/windows/shortcuts.h"

namespace qor {
namespace {

// A file, or a link to one, is there. Asked through the file layer: std::filesystem::status
// would bring libstdc++'s file streams into setup.exe.
bool file_present(const std::filesystem::path& path) {
  const Result<Metadata> entry = metadata_of(path);
  return entry && !entry->is_folder;
}

}  // namespace

void choose_folders(Setup& setup) {
  if (setup.mode == Mode::Uninstall) {
    setup.dir = setup.payload->file.parent_path();
    return;
  }
  const std::optional<InstalledCopy> recorded = read_installed();
  if (recorded && file_present(product_exe(recorded->location))) {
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
