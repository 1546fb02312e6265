// The hand-off to a newer small installer: a web setup that finds a newer one in latest.json
// downloads and verifies it, runs it in its own place and passes its exit code on.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/file.h"
#include "fetch/endpoints.h"
#include "fetch/transfer.h"
#include "payload/index.h"

namespace qor {

inline constexpr uint32_t kNewerListTimeoutMs = 8000;

// A verified newer setup: the file, and its read handle, which lets others only read it and
// stays open until the newer setup has exited.
struct NewerSetup {
  std::filesystem::path path;
  File file;
};

// How the check reaches the network; tests give their own.
struct NewerSetupNetwork {
  Fetcher list_fetcher;       // latest.json, 8000 ms per endpoint
  Fetcher installer_fetcher;  // the installer, 60000 ms
  ProbeFn probe;
};

// None, or the verified newer setup downloaded into folder ("qor-setup-newer-{pid}"). Never
// an error: every failure leaves the running setup in charge.
std::optional<NewerSetup> check_newer_setup(const Web& web, const std::string& own_version,
                                            const std::filesystem::path& folder);
std::optional<NewerSetup> check_newer_setup(const Web& web, const std::string& own_version,
                                            const std::filesystem::path& folder, const NewerSetupNetwork& network);

// The setup's own arguments, after the program name, unchanged (Windows: its command line).
std::vector<std::u16string> own_arguments();

// Runs the newer setup with "/UPDATED" and `arguments`, waits for it, closes its file and
// removes its folder. Its exit code (2 for codes of 256 and more), or none when it did not run.
std::optional<int> run_newer_setup(NewerSetup newer, const std::vector<std::u16string>& arguments);
std::optional<int> run_newer_setup(NewerSetup newer);

}  // namespace qor
