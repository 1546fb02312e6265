/*
 * Decides whether the running setup can install from its own payload and, if not, downloads a full
 * installer. fetch_full_installer picks the case: a lean index already names its download
 * addresses, while a web index first has to ask endpoints for the current offers. Both paths try
 * one address after another through prepare_download_folder and fetch_full_from, and the first
 * installer that passes ends the loop. Of the failed attempts, only the last message reaches the
 * user. The open handle of an accepted file travels with its payload up to the caller.
 */
#include "fetch/update_flow.h"

#include <string>
#include <system_error>
#include <vector>

#include "common/debug_text.h"
#include "common/file.h"
#include "common/log.h"
#include "common/product.h"
#include "common/user_message.h"
#include "fetch/download_verified.h"
#include "fetch/fetch_latest.h"
#include "fetch/updater_key.h"
#include "payload/unpack.h"
#include "uninstall/remove_files.h"

#ifdef _WIN32
#include "fetch/fetch_url.h"
#include "fetch/probe_link.h"
#endif

namespace qor {
namespace {

// Both paths save under this one name, in a folder emptied before each attempt, so a leftover of
// an earlier address cannot be taken for the new download.
constexpr char kInstallerName[] = "QOR-Setup.exe";

// Files and folders through the file layer rather than std::filesystem's operations, whose
// library part would bring libstdc++'s file streams into setup.exe.
void delete_download(const std::filesystem::path& file) { (void)delete_file(file); }

std::string product_text(const std::optional<std::string>& product) { return debug_option(product); }

// The first fault of a downloaded payload, or none when it is a full installer of the offer.
std::optional<std::string> payload_fault(const Result<std::optional<Payload>>& read, const Offer& offer) {
  // The order matters: a failed read has no value to look into, and an empty optional has no
  // index, so both are turned away before index is touched.
  if (!read) return read.error().text;
  if (!read.value() || read.value()->data_length == 0) return std::string("no payload in it");
  const Index& index = read.value()->index;
  // A lean update or a web setup would only fetch again: the full installer carries every file.
  if (index.lean) return std::string("a lean update, not a full installer");
  if (index.web) return std::string("a web setup, not a full installer");
  // Versions are compared as text here, not with compare_versions: an offer of "1.2" does not
  // match a payload that says "1.2.0".
  if (index.version != offer.version) return "it holds " + index.version;
  // A payload that names no product is refused just like one of another product.
  if (!index.product || *index.product != kProductId) {
    return "it is " + product_text(index.product) + ", not " + std::string(kProductId);
  }
  return std::nullopt;
}

// Widens the result of one attempt to the type of the whole flow. An empty optional means that the
// own payload suffices, so this never returns one: a success is always wrapped with its installer.
Outcome<std::optional<FetchedInstaller>> fetched(Outcome<FetchedInstaller> got) {
  if (!got) return UserMessage{got.message()};
  return std::optional<FetchedInstaller>(std::move(got).value());
}

Outcome<std::optional<FetchedInstaller>> fetch_for_lean(const Index& own, const Lean& lean,
                                                        const std::filesystem::path& download_folder,
                                                        const ProgressReceiver& progress, const Fetcher& fetcher) {
  write_log("the copy installed does not hold what this update keeps, fetching the full installer");
  // Every attempt needs the key, so a key that does not load ends the flow before the folder or
  // the network is touched.
  Result<UpdaterKey> key = load_updater_key();
  if (!key) return UserMessage{"Установщик повреждён (" + key.error().text + ")."};

  // The main address comes first, then the mirrors in the order the index lists them.
  std::vector<std::string> addresses{lean.full.url};
  addresses.insert(addresses.end(), lean.full.mirrors.begin(), lean.full.mirrors.end());
  std::optional<std::string> last_message;
  const std::filesystem::path file = download_folder / kInstallerName;
  for (const std::string& url : addresses) {
    // A lean update and its full installer carry the same version.
    Offer offer{lean.full.size, own.version, url, lean.full.signature};
    write_log("downloading the full " + own.version + " from " + url);
    // A folder that cannot be prepared ends the loop at once, as each address would use the same
    // folder. fetch_for_web differs: it notes the message and goes on to the next endpoint.
    if (std::optional<UserMessage> failed = prepare_download_folder(download_folder)) return *failed;
    Outcome<FetchedInstaller> got = fetch_full_from(offer, *key, file, lean.full.size, fetcher, progress);
    if (got) return fetched(std::move(got));
    // The result of the deletion is ignored. Before another attempt the whole folder is removed
    // anyway; after the last address this is the call that clears away a refused file.
    delete_download(file);
    write_log("the full " + own.version + " not from " + url + ": " + got.message());
    last_message = got.message();
  }
  return UserMessage{last_message.value_or("Полный установщик не скачался.")};
}

Outcome<std::optional<FetchedInstaller>> fetch_for_web(const Index& own, const Web& web,
                                                       const std::filesystem::path& download_folder,
                                                       const ProgressReceiver& progress, const FlowNetwork& network) {
  Result<UpdaterKey> key = load_updater_key();
  if (!key) return UserMessage{"Установщик повреждён (" + key.error().text + ")."};

  // The list is tried in the order that order_endpoints gives it with the help of the network's
  // probe.
  std::vector<std::string> endpoints = order_endpoints(endpoint_list(web), OrderMode::Probe, network.probe);
  // This text survives only if there is no endpoint to try, because each failed attempt below
  // overwrites it.
  std::string last_message = "Установщику неизвестно, где список версий QOR.";
  const std::filesystem::path file = download_folder / kInstallerName;
  for (const std::string& endpoint : endpoints) {
    Outcome<LatestOffers> offers = fetch_accepted_latest(endpoint, own.version, network.fetcher);
    if (!offers) {
      last_message = offers.message();
      continue;
    }
    // The offer of a full installer wins if the endpoint has one. Otherwise the platform offer is
    // tried, and payload_fault still turns it down if its payload is lean or a web setup.
    const Offer& offer = offers->full ? *offers->full : offers->platform;
    write_log("downloading " + offer.version + " from " + offer.url);
    std::optional<UserMessage> unprepared = prepare_download_folder(download_folder);
    if (!unprepared) {
      Outcome<FetchedInstaller> got =
          fetch_full_from(offer, *key, file, offer.size.value_or(web.size), network.fetcher, progress);
      if (got) return fetched(std::move(got));
      delete_download(file);
      last_message = got.message();
    } else {
      last_message = unprepared->text;
    }
    write_log(endpoint + ": its installer did not come, trying the next address");
  }
  return UserMessage{last_message};
}

}  // namespace

std::optional<UserMessage> prepare_download_folder(const std::filesystem::path& folder) {
  // Creation runs only after a successful removal, so made keeps the first error and the message
  // reports that one, even when it was the removal that failed.
  Status made = remove_tree_retrying(folder);
  if (made) made = create_folders(folder);
  if (!made) return UserMessage{describe_file_error("Не создалась папка", folder, made.error())};
  return std::nullopt;
}

Outcome<FetchedInstaller> fetch_full_from(const Offer& offer, const UpdaterKey& key, const std::filesystem::path& path,
                                          uint64_t expected_total, const Fetcher& fetcher,
                                          const ProgressReceiver& progress) {
  Outcome<File> file = download_verified(offer, key, path, expected_total, fetcher, download_step(progress));
  if (!file) return UserMessage{file.message()};
  // Read through the handle that proved the file: nobody can have changed it since.
  Result<std::optional<Payload>> read = read_payload(file.value(), path);
  // The exact fault goes to the log only; the user gets the same general refusal for each of them.
  if (std::optional<std::string> fault = payload_fault(read, offer)) {
    write_log("download of " + offer.url + " refused: " + *fault);
    return UserMessage{kDownloadRefused};  // the handle closes with `file`
  }
  // payload_fault returned none, so the read succeeded and the optional inside it is filled; both
  // can be unwrapped without another test.
  return FetchedInstaller{std::move(file).value(), std::move(*read.value())};
}

Outcome<std::optional<FetchedInstaller>> fetch_full_installer(
    const Index& own, const std::filesystem::path& install_folder, KeptAnswer kept,
    const std::filesystem::path& download_folder, const ProgressReceiver& progress, const FlowNetwork& network) {
  // The web case is tested first, so kept and the installed files play no part in it. An index
  // that is neither web nor lean carries its own files and needs no download.
  if (own.web) return fetch_for_web(own, *own.web, download_folder, progress, network);
  if (!own.lean) return std::optional<FetchedInstaller>();
  if (kept == KeptAnswer::Yes) return std::optional<FetchedInstaller>();
  // The disk is looked at only when the caller is undecided. Yes returns above, and No goes
  // straight to the download.
  if (kept == KeptAnswer::Undecided && holds_kept_files(install_folder, installed_needs(*own.lean))) {
    return std::optional<FetchedInstaller>();
  }
  return fetch_for_lean(own, *own.lean, download_folder, progress, network.fetcher);
}

#ifdef _WIN32
FlowNetwork system_network(std::stop_token stop) {
  // Only the fetcher receives the stop token; probe_link is handed over without one.
  return FlowNetwork{url_fetcher(kInstallerTimeoutMs, std::move(stop)), probe_link};
}
#endif

}  // namespace qor
