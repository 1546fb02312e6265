// A whole release folder checked as the hosts will serve it: every list (latest.json,
// latest.mirror-N.json) against the files it names (sizes, minisign signatures with the setup's
// own check, versions, kinds, one folder per list), the lean update's and the web setup's records
// against the full installer, each installer's Authenticode state, probe.bin, and the WinGet
// installer manifest's address and digest. Every fault is named; none stops the others' checks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "fetch/minisign.h"
#include "tools/pack/terminal/progress_line.h"

namespace qor::pack {

struct FolderCheck {
  std::vector<std::string> notes;     // what was found good, one line each
  std::vector<std::string> problems;  // "FILE: what is wrong", one line each
};

FolderCheck check_release_folder(const std::filesystem::path& folder, const UpdaterKey& key, ProgressLine& progress);

// What the hosts serve, fetched over HTTPS with the curl program: every list address that the
// folder's web setup reads must serve exactly the folder's list for that host, every file a
// served list names (and its .minisig) exactly the folder's file, and https://HOST/probe.bin
// of the first list's host 65536 bytes. Downloads go into `scratch`, an empty folder.
struct LiveSite {
  std::string curl = "curl";
  std::optional<std::string> ca_file;  // trust this CA (a test server's) instead of the system's
};
FolderCheck check_live_site(const std::filesystem::path& folder, const LiveSite& site,
                            const std::filesystem::path& scratch);

// The Authenticode state of one file, as pack verify prints it; an error when the signed digest
// is not the file's own.
Result<std::string> authenticode_state(const std::filesystem::path& file);

}  // namespace qor::pack
