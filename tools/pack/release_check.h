// A whole release folder checked as the hosts will serve it: every list (latest.json,
// latest.mirror-N.json) against the files it names (sizes, minisign signatures with the setup's
// own check, versions, kinds, one folder per list), the lean update's and the web setup's records
// against the full installer, each installer's Authenticode state, probe.bin, and the WinGet
// installer manifest's address and digest. Every fault is named; none stops the others' checks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "fetch/minisign.h"
#include "tools/pack/progress_line.h"

namespace qor::pack {

struct FolderCheck {
  std::vector<std::string> notes;     // what was found good, one line each
  std::vector<std::string> problems;  // "FILE: what is wrong", one line each
};

FolderCheck check_release_folder(const std::filesystem::path& folder, const UpdaterKey& key, ProgressLine& progress);

// The Authenticode state of one file, as pack verify prints it; an error when the signed digest
// is not the file's own.
Result<std::string> authenticode_state(const std::filesystem::path& file);

}  // namespace qor::pack
