/*
 * Lists the per-user folders that can hold the product's data: under roaming and then local
 * application data, one named by the current product id and one by the previous id.
 */
#include <windows.h>

#include <shlobj.h>

#include "common/product.h"
#include "common/text.h"
#include "system/windows/known_folder.h"
#include "uninstall/uninstall.h"

namespace qor {

std::vector<std::filesystem::path> data_folders() {
  std::vector<std::filesystem::path> folders;
  for (const GUID* base_id : {&FOLDERID_RoamingAppData, &FOLDERID_LocalAppData}) {
    std::optional<std::filesystem::path> base = known_folder(*base_id);
    // A base folder that cannot be found is skipped, so the list may be shorter or empty.
    if (!base) continue;
    // Nothing here checks that the folders exist.
    folders.push_back(*base / path_from_text(kProductId));
    folders.push_back(*base / path_from_text(previous_product_id()));
  }
  return folders;
}

}  // namespace qor
