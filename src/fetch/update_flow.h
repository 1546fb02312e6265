// The update flow: fetching the full installer that a lean update or a web setup needs before
// it can install, verified twice and with its payload checked.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string_view>

#include "common/file.h"
#include "common/progress.h"
#include "fetch/endpoints.h"
#include "fetch/latest.h"
#include "fetch/minisign.h"
#include "fetch/outcome.h"
#include "fetch/transfer.h"
#include "payload/index.h"
#include "payload/payload.h"

namespace qor {

inline constexpr uint32_t kInstallerTimeoutMs = 60000;

// What the caller knows about the installed copy: does it hold every file the update keeps?
enum class KeptAnswer { Yes, No, Undecided };

// A downloaded full installer: its read handle, which lets others only read the file and must
// stay open until the install has finished with it, and the payload found through it.
struct FetchedInstaller {
  File file;
  Payload payload;
};

// The network as the flow sees it: installers and latest.json through fetcher (60000 ms), the
// probe verdict through probe.
struct FlowNetwork {
  Fetcher fetcher;
  ProbeFn probe;
};

// None when the own payload suffices, the verified installer, or the user's message. The
// callers remove download_folder after the setup has exited, whatever the result.
Outcome<std::optional<FetchedInstaller>> fetch_full_installer(
    const Index& own, const std::filesystem::path& install_folder, KeptAnswer kept,
    const std::filesystem::path& download_folder, const ProgressReceiver& progress, const FlowNetwork& network);

// Downloads offer into path (download_verified) and checks the payload read through the
// verified file's handle: it must carry file data, offer.version and the product identifier.
Outcome<FetchedInstaller> fetch_full_from(const Offer& offer, const UpdaterKey& key, const std::filesystem::path& path,
                                          uint64_t expected_total, const Fetcher& fetcher,
                                          const ProgressReceiver& progress);

// Removes the folder with everything in it if it is there, then creates it (one level). The
// failure is the user's message.
std::optional<UserMessage> prepare_download_folder(const std::filesystem::path& folder);

#ifdef _WIN32
// The flow over fetch_url (60000 ms) and the process-wide probe; a stop request ends its
// transfers.
FlowNetwork system_network(std::stop_token stop = {});
#endif

}  // namespace qor
