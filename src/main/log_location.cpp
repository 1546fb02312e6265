/*
 * Builds the log's path below the user's local application data and opens it, or returns quietly
 * when that folder is not found.
 */
#include <windows.h>

#include <knownfolders.h>

#include "main/log_location.h"

#include "common/log.h"
#include "common/product.h"
#include "common/text.h"
#include "system/windows/known_folder.h"

namespace qor {

void open_log_file() {
  std::optional<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
  if (!local) return;
  open_log_at(*local / path_from_text(kProductId) / L"logs" / L"setup.log");
}

}  // namespace qor
