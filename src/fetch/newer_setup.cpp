/*
 * Lets a running web setup hand over to a newer one. check_newer_setup picks an accepted
 * latest.json, downloads the setup it offers into a folder and inspects its payload;
 * run_newer_setup then starts that file, waits and passes on its exit code. The open file handle
 * travels between the two inside NewerSetup. An empty result from either means the current setup
 * carries on.
 */
#include "fetch/newer_setup.h"

#include <windows.h>

#include "args/args.h"
#include "common/log.h"
#include "common/product.h"
#include "common/text.h"
#include "fetch/download_verified.h"
#include "fetch/fetch_latest.h"
#include "fetch/fetch_url.h"
#include "fetch/probe_link.h"
#include "fetch/update_flow.h"
#include "fetch/updater_key.h"
#include "fetch/version.h"
#include "payload/payload.h"
#include "system/windows/spawn_process.h"
#include "uninstall/remove_files.h"

namespace qor {
namespace {

// The first endpoint whose document is read and accepted, in the order "always" gives.
std::optional<LatestOffers> newest_offers(const Web& web, const std::string& own_version,
                                          const NewerSetupNetwork& network) {
  // The first accepted document wins, even if a later endpoint would offer a higher version.
  for (const std::string& endpoint : order_endpoints(endpoint_list(web), OrderMode::Always, network.probe)) {
    Outcome<LatestOffers> offers = fetch_accepted_latest(endpoint, own_version, network.list_fetcher);
    if (offers) return std::move(offers).value();
  }
  return std::nullopt;
}

// The payload read through the verified handle must be a small installer of the offered version.
std::optional<std::string> refusal_of(File& file, const std::filesystem::path& path, const Offer& offer) {
  Result<std::optional<Payload>> read = read_payload(file, path);
  if (!read) return read.error().text;
  const std::optional<Payload>& payload = *read;
  // Small means a payload with a web section in its index and no data of its own.
  const bool small = payload && payload->index.web && payload->data_length == 0;
  if (!small || payload->index.version != offer.version || !payload->index.product ||
      *payload->index.product != kProductId) {
    return std::string("not a small installer of that version");
  }
  return std::nullopt;
}

}  // namespace

std::optional<NewerSetup> check_newer_setup(const Web& web, const std::string& own_version,
                                            const std::filesystem::path& folder) {
  return check_newer_setup(web, own_version, folder,
                           NewerSetupNetwork{url_fetcher(kNewerListTimeoutMs), url_fetcher(kInstallerTimeoutMs),
                                             [](std::string_view first) { return probe_link(first); }});
}

std::optional<NewerSetup> check_newer_setup(const Web& web, const std::string& own_version,
                                            const std::filesystem::path& folder, const NewerSetupNetwork& network) {
  std::optional<LatestOffers> offers = newest_offers(web, own_version, network);
  if (!offers || !offers->setup) return std::nullopt;
  const Offer& setup = *offers->setup;
  // Equal versions pass accept_version but stop here; otherwise a setup could fetch and start its
  // own version again.
  if (compare_versions(setup.version, own_version) != VersionOrder::Greater) return std::nullopt;
  write_log("installer " + own_version + " is older than " + setup.version + ", fetching it from " + setup.url);
  if (prepare_download_folder(folder)) return std::nullopt;
  Result<UpdaterKey> key = load_updater_key();
  if (!key) return std::nullopt;
  const std::filesystem::path path = folder / L"QOR-Setup.exe";
  // An offer without a size passes 0 here.
  Outcome<File> file = download_verified(setup, *key, path, setup.size.value_or(0), network.installer_fetcher, {});
  if (!file) {
    static_cast<void>(remove_tree_retrying(folder));
    return std::nullopt;
  }
  if (std::optional<std::string> reason = refusal_of(file.value(), path, setup)) {
    write_log("download of " + setup.url + " refused: " + *reason);
    // The handle must be closed before the folder is removed, since it lets others only read the
    // file and would block its deletion.
    file->close();
    static_cast<void>(remove_tree_retrying(folder));
    return std::nullopt;
  }
  return NewerSetup{path, std::move(file).value()};
}

std::vector<std::u16string> own_arguments() {
  std::vector<std::u16string> all = split_command_line(as_u16(GetCommandLineW()));
  // Drops the program name; the check is needed because erasing from an empty vector is undefined.
  if (!all.empty()) all.erase(all.begin());
  return all;
}

std::optional<int> run_newer_setup(NewerSetup newer) { return run_newer_setup(std::move(newer), own_arguments()); }

std::optional<int> run_newer_setup(NewerSetup newer, const std::vector<std::u16string>& arguments) {
  // Copied out first because the folder is still needed after the file is closed. A bare file name
  // has no parent path, and then nothing is started or removed.
  const std::filesystem::path folder = newer.path.parent_path();
  if (folder.empty()) return std::nullopt;  // the handle closes with `newer`
  std::vector<std::u16string> args{u"/UPDATED"};
  args.insert(args.end(), arguments.begin(), arguments.end());
  // The lambda gathers every outcome in one value, so closing the file and removing the folder
  // happen on failure as well. Its process handle is released on return, before that cleanup.
  Result<DWORD> code = [&]() -> Result<DWORD> {
    Result<ScopedHandle> process = spawn_process(newer.path, args, std::nullopt);
    if (!process) return std::move(process).error();
    // Waits without a time limit while newer.file stays open. Only after the process has ended
    // does GetExitCodeProcess give its final code.
    if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) return Error::last_os();
    DWORD exit_code = 0;
    if (!GetExitCodeProcess(process->get(), &exit_code)) return Error::last_os();
    return exit_code;
  }();
  newer.file.close();
  static_cast<void>(remove_tree_retrying(folder));
  if (!code) {
    write_log("the newer installer did not start, carrying on: " + code.error().text);
    return std::nullopt;
  }
  write_log("the newer installer exited with " + std::to_string(*code));
  // Codes 0 to 255 pass unchanged. Larger ones, such as the 3221225477 Windows reports for an
  // access violation, become 2, which also keeps the cast to int in range.
  return *code >= 256 ? 2 : static_cast<int>(*code);
}

}  // namespace qor
