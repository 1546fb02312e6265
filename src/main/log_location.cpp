#include <windows.h>

#include <knownfolders.h>

#include "known_folder.h"
#include "log.h"
#include "product.h"
#include "text.h"

namespace qor {

void open_log_file() {
  std::optional<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
  if (!local) return;
  open_log_at(*local / path_from_text(kProductId) / L"logs" / L"setup.log");
}

}  // namespace qor
