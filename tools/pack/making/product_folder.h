// The files of a product folder as the index will name them, refused when Windows or the
// payload format could not hold them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"

namespace qor::pack {

struct ProductFile {
  std::string path;                 // relative, parts joined with "/", as the index writes it
  std::filesystem::path full_path;  // where it is on this machine
  uint64_t size = 0;
};

// Every regular file under `folder`, sorted by path bytes so that the output is the same on
// every run. Refuses symbolic links and special files, paths that safe_relative_path or
// Windows would refuse or could confuse with another name (a name shaped like a short 8.3
// alias), the install's own names (reserved_in_install_folder), and paths that Windows would
// take for one entry (check_distinct_on_windows).
Result<std::vector<ProductFile>> list_product_files(const std::filesystem::path& folder);

// Why Windows cannot hold this path part as written (name_problem), or could open another file
// through it (shaped_like_short_name); empty when it can.
std::string windows_name_problem(const std::string& part);

}  // namespace qor::pack
