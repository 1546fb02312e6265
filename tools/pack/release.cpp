/*
 * Makes a whole release from a bare setup, a product folder and the maker's key. make_release
 * reads the options and runs its checks first, then write_release fills a temporary sibling
 * folder, which is renamed to the target at the end. Inside write_release the order matters: the
 * full installer is written and signed first, because the lean update, the web setup, latest.json
 * and the WinGet manifests quote its address, size, signature or hash. The Release object carries
 * the shared signing state, and its sites list has the main host at index 0 and the mirrors after
 * it.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/latest.h"
#include "fetch/version.h"
#include "payload/payload.h"
#include "tools/pack/commands.h"
#include "tools/pack/common_options.h"
#include "tools/pack/lean_split.h"
#include "tools/pack/minisign_signer.h"
#include "tools/pack/password.h"
#include "tools/pack/patch_maker.h"
#include "tools/pack/setup_key.h"
#include "tools/pack/setup_verify.h"
#include "tools/pack/winget.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack release: a signed release in one folder, ready to publish.

  pack release --setup SETUP.exe --from FOLDER --version VERSION --key SECRET.key
               --site URL [--mirror-site URL]... [--previous OLD] --out RELEASE-FOLDER [options]

  --setup FILE         the bare (release-profile) setup.exe; the key must be its updater key
  --from FOLDER        the product folder of this version
  --version TEXT       this version; newer than the previous release's
  --key FILE           the maker's minisign secret key (with or without a password; the
                       password comes from PACK_KEY_PASSWORD or is asked on the terminal)
  --site URL           where the release's files will lie on the main host (https://)
  --mirror-site URL    the same on a mirror (repeatable, in the order they are tried)
  --previous OLD       the previous release: its release folder or its full installer;
                       adds the lean update against it
  --out FOLDER         the release folder to write; it must not exist or be empty
  --timestamp N        seconds since 1970 for the signatures' trusted comments
                       (default: SOURCE_DATE_EPOCH, else now)
  --winget-id ID       WinGet's package identifier (default Verrin.QOR)
  --license TEXT       the WinGet manifest's License (default Proprietary)
  --description TEXT   the WinGet manifest's ShortDescription (default QOR)
  --carry PAT          as for "pack lean"
  --no-patch           as for "pack lean": the update carries changed files whole
  and --product, --floats, --level, --window-log, --threads, --quiet as for "pack full".

The folder gets: QOR-VERSION-full.exe, QOR-VERSION-update.exe (with --previous),
QOR-VERSION-setup.exe (the web setup), a .minisig beside each, latest.json (for --site),
latest.mirror-N.json (for the N-th --mirror-site, to be published there as latest.json),
probe.bin (65536 bytes, for the main host's root) and winget/ (the WinGet manifests).
Every signature is checked with the setup's own verification before the folder appears.
)";

constexpr uint64_t kProbeBytes = 65536;
// A minisign key file is two short lines, so this bound stops a wrong file given as --key before
// it is read.
constexpr uint64_t kMaxKeyFile = 4096;

Error refused(std::string text) { return Error::own(ErrorKind::InvalidInput, std::move(text)); }

// A folder written under a temporary name and removed unless committed.
class TempFolder {
 public:
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder() {
    // This runs on each early return of make_release as well. The error_code form is used because
    // an exception leaving a destructor would end the program.
    if (!committed_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

Result<std::string> read_small_file(const std::filesystem::path& path, uint64_t limit) {
  Result<File> file = File::open_read(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  // The limit is tested before the string is allocated, so the size of a wrong file does not turn
  // into memory.
  if (*size > limit) return refused(path_text(path) + " is too large (" + std::to_string(*size) + " bytes)");
  std::string text(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(text.data(), text.size()); !s) return std::move(s).error();
  return text;
}

Status write_text(const std::filesystem::path& path, std::string_view text) {
  Result<File> file = File::create_write(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  if (Status s = file->write_all(text.data(), text.size()); !s) return s;
  // The result of the flush is the result of the write, so an error that shows up that late still
  // fails the release.
  return file->flush();
}

// A base URL without its trailing "/", checked as the setup will fetch from it.
Result<std::string> site_from(const std::string& option, std::string url) {
  while (url.ends_with("/")) url.pop_back();
  if (Status s = check_url(option, url); !s) return std::move(s).error();
  if (url.find_first_of("?#\"\\") != std::string::npos) return usage("--" + option + " must be a plain folder address");
  return url;
}

Result<uint64_t> timestamp_from(const Options& options) {
  // The option wins over the environment, and the environment over the clock. A fixed value keeps
  // the trusted comments the same from run to run.
  if (options.has("timestamp")) return options.number("timestamp", 0);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    std::optional<uint64_t> n = parse_u64(epoch);
    // A value that cannot be read is an error; falling through to the clock would quietly give up
    // the fixed time that was asked for.
    if (!n) return usage(std::string("SOURCE_DATE_EPOCH must be a whole number, not \"") + epoch + "\"");
    return *n;
  }
  return static_cast<uint64_t>(std::time(nullptr));
}

// The release folder must not exist, or be an empty folder.
Status check_release_folder(const std::filesystem::path& out) {
  std::error_code ec;
  // symlink_status looks at the link itself, so a link is refused as "not a folder" even when it
  // leads to an empty one; the later remove and rename would act on the link.
  auto status = std::filesystem::symlink_status(out, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return refused(path_text(out) + ": " + ec.message());
  if (!std::filesystem::exists(status)) return success();
  if (!std::filesystem::is_directory(status)) return refused(path_text(out) + " exists and is not a folder");
  // is_empty gives false when the folder cannot be read, so such a folder is refused here too.
  if (!std::filesystem::is_empty(out, ec) || ec) return refused(path_text(out) + " is not empty");
  return success();
}

// The maker's secret key, opened, and the same key as the one the setup carries.
Result<SecretKey> signing_key(const std::filesystem::path& key_file, const UpdaterKey& setup_key,
                              const std::string& setup_name) {
  auto text = read_small_file(key_file, kMaxKeyFile);
  if (!text) return std::move(text).error();
  auto parsed = parse_secret_key_file(*text);
  if (!parsed) return refused(path_text(key_file) + ": " + parsed.error().text);
  std::optional<std::string> password;
  // The password is asked for when the file says it is encrypted; otherwise open_secret_key gets
  // no password at all, which is not the same as an empty one.
  if (parsed->encrypted) {
    auto typed = key_password(path_text(key_file));
    if (!typed) return std::move(typed).error();
    password = *typed;
  }
  auto key = open_secret_key(*parsed, password);
  if (!key) return refused(path_text(key_file) + ": " + key.error().text);
  // The setup carries the public half alone, so the comparison uses the half that belongs to the
  // opened secret key. Signing would work with another key as well, and the mismatch would come
  // out after the files were written.
  UpdaterKey public_half = key->public_key();
  if (!(public_half == setup_key)) {
    return refused(path_text(key_file) + " (key id " + key_id_text(public_half.key_id) +
                   ") is not the updater key that " + setup_name + " carries (key id " + key_id_text(setup_key.key_id) +
                   "): every installed copy would refuse this release");
  }
  return key;
}

// The previous release's full installer and its version.
struct Previous {
  std::filesystem::path full_installer;
  // Taken from the installer's own index, not from latest.json, which is merely compared with it.
  std::string version;
};

Result<Payload> full_installer_at(const std::filesystem::path& file) {
  auto payload = read_payload(file);
  if (!payload) return refused(path_text(file) + ": " + payload.error().text);
  // There are two layers: an error means the file could not be read as wanted, an empty value
  // means it was read and has no payload. The double star below takes off both.
  if (!payload->has_value()) return refused(path_text(file) + " carries no payload");
  const Payload& p = **payload;
  // The lean update hashes the old files out of this installer and copies some from it, so one
  // that leaves files out or has no data cannot serve as the base.
  if (p.is_lean() || p.index.web || p.data_length == 0) return refused(path_text(file) + " is not a full installer");
  return p;
}

// A release folder names its full installer in latest.json ("full"); a file is taken as one.
Result<Previous> previous_release(const std::filesystem::path& given) {
  std::error_code ec;
  std::filesystem::path installer = given;
  std::optional<std::string> listed_version;
  // A path that does not exist is no folder either, so it goes on as a file and is refused by
  // full_installer_at.
  if (std::filesystem::is_directory(given, ec)) {
    auto text = read_small_file(given / "latest.json", kLatestLimit);
    if (!text) return refused("the previous release " + path_text(given) + ": " + text.error().text);
    auto latest = parse_latest(*text);
    if (!latest) return refused(path_text(given / "latest.json") + ": " + latest.error().text);
    if (!latest->full) return refused(path_text(given / "latest.json") + " names no full installer");
    std::string url = latest->full->url;
    std::string name = url.substr(url.rfind('/') + 1);
    // On Windows a backslash separates folders and a colon ends a drive name, so with either one
    // the text would be more than a file name in the given folder.
    if (name.empty() || name.find_first_of("\\:") != std::string::npos)
      return refused(path_text(given / "latest.json") + " names a full installer without a file name: " + url);
    installer = given / path_from_text(name);
    listed_version = latest->version;
  }
  auto payload = full_installer_at(installer);
  if (!payload) return std::move(payload).error();
  // This catches a folder whose installer was replaced or whose latest.json belongs to another
  // release; the update would otherwise be made against the wrong files.
  if (listed_version && *listed_version != payload->index.version) {
    return refused(path_text(installer) + " is version " + payload->index.version + ", its latest.json names " +
                   *listed_version);
  }
  return Previous{installer, payload->index.version};
}

Status check_newer(const std::string& version, const std::optional<Previous>& previous) {
  // Comparing the version with itself asks one thing: whether it can be parsed.
  if (compare_versions(version, version) == VersionOrder::Unparseable)
    return usage("--version " + version +
                 " is not a version the setup can compare (digits and dots, then an "
                 "optional -pre-release)");
  // The version names the release's files and goes into URLs and WinGet's manifests.
  for (char c : version) {
    // "1.2.3-rc.1" passes, while a space, a "/" or a "+" is refused. The ranges are spelled out so
    // that the locale has no say in what counts as a letter.
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!plain) return usage("--version " + version + " may hold only letters, digits, '.' and '-'");
  }
  if (!previous) return success();
  VersionOrder order = compare_versions(version, previous->version);
  // Anything but Greater is refused, which covers the same version again and a previous version
  // that cannot be compared.
  if (order != VersionOrder::Greater) {
    return refused("version " + version + " is not newer than the previous release's " + previous->version);
  }
  return success();
}

struct Published {
  std::string name;       // the file's name in the release folder and on every host
  std::string signature;  // the .minisig text
  std::string sha256;
  uint64_t size = 0;
};

// Everything that signing and publishing one file share.
class Release {
 public:
  // The two keys and the progress line are kept by reference, so they must outlive this object;
  // the folder, the version and the sites are its own copies.
  Release(const std::filesystem::path& folder, const SecretKey& key, const UpdaterKey& setup_key, std::string version,
          uint64_t timestamp, std::vector<std::string> sites, ProgressLine& progress)
      : folder_(folder),
        key_(key),
        setup_key_(setup_key),
        version_(std::move(version)),
        timestamp_(timestamp),
        sites_(std::move(sites)),
        progress_(progress) {}

  std::filesystem::path path(const std::string& name) const { return folder_ / path_from_text(name); }
  const std::vector<std::string>& sites() const { return sites_; }

  // Signs the file, writes NAME.minisig, and checks the signature with the setup's own code
  // over the stored file, as an installed copy will.
  Result<Published> sign(const std::string& name) {
    // The fields are separated by tabs, as in "timestamp:1700000000", "file:QOR-1.2-full.exe",
    // "hashed", "version:1.2". The signature covers this comment too, and the version in it is
    // what verify reads back. The file must be complete before this call, since the hash and the
    // size are taken from it as it lies on disk.
    std::string trusted =
        "timestamp:" + std::to_string(timestamp_) + "\tfile:" + name + "\thashed\tversion:" + version_;
    auto signed_file = sign_file(path(name), key_, "signature from pack, QOR " + version_, trusted, progress_);
    // The progress line is cleared before the result is looked at, so that an error message does
    // not land on top of it.
    progress_.clear();
    if (!signed_file) return std::move(signed_file).error();
    if (Status s = write_text(path(name + ".minisig"), signed_file->signature); !s) return std::move(s).error();
    if (Status s = verify(name, signed_file->signature); !s) return std::move(s).error();
    return Published{name, signed_file->signature, signed_file->sha256, signed_file->size};
  }

  // The file's URL on the site with index `host` (0: the main host).
  std::string url(size_t host, const std::string& name) const { return sites_[host] + "/" + name; }

 private:
  // What an installed copy will do with the download: the same check, and the signed version
  // must be this release's.
  Status verify(const std::string& name, const std::string& signature) {
    // The check uses the key found in the setup, not the one that signed, so it also shows that
    // the two belong together.
    auto signed_version = verify_as_setup(path(name), signature, setup_key_, progress_);
    if (!signed_version)
      return Error::own(ErrorKind::Other,
                        name + ": the setup would refuse its signature: " + signed_version.error().text);
    if (*signed_version != version_)
      return Error::own(ErrorKind::Other, name + ": the signature does not name version " + version_);
    return success();
  }

  std::filesystem::path folder_;
  const SecretKey& key_;
  const UpdaterKey& setup_key_;
  std::string version_;
  uint64_t timestamp_;
  std::vector<std::string> sites_;
  ProgressLine& progress_;
};

nlohmann::ordered_json platform_entry(const Release& release, size_t host, const Published& file) {
  nlohmann::ordered_json entry;
  entry["url"] = release.url(host, file.name);
  // The whole .minisig text, comments included, is packed into base64, because its line breaks
  // would not sit well in a single JSON value and the signed version is in one of those comments.
  entry["signature"] = base64_encode(file.signature);
  entry["size"] = file.size;
  return entry;
}

// latest.json for one host: its own addresses, so that a host reached when the others are cut
// off serves every file itself. The product's updater takes "windows-x86_64": the lean update
// when there is one, else the full installer.
Result<std::string> latest_json(const Release& release, size_t host, const std::string& version, const Published& full,
                                const std::optional<Published>& lean, const Published& web) {
  // The ordered type keeps the keys as they are inserted, so the same release gives the same
  // bytes.
  nlohmann::ordered_json document;
  document["version"] = version;
  document["platforms"]["windows-x86_64"] = platform_entry(release, host, lean ? *lean : full);
  document["setup"] = platform_entry(release, host, web);
  document["full"] = platform_entry(release, host, full);
  std::string text = document.dump(2) + "\n";
  // Read back by the setup's own reader: what it refuses is never published.
  auto offers = read_latest(text);
  // This runs for each host's text, so a single bad address stops the release before the folder
  // gets its name.
  if (!offers) return Error::own(ErrorKind::Other, "latest.json would be refused: " + offers.error().text);
  if (text.size() > kLatestLimit) return Error::own(ErrorKind::Other, "latest.json is over 64 KiB");
  return text;
}

// 65536 bytes that no transparent compression shrinks much, the same in every release.
std::string probe_bytes() {
  std::string out;
  uint64_t state = 0x514f5250524f4245;  // splitmix64 from a fixed seed
  // Each round adds 8 bytes, and 65536 is 8 * 8192, so the loop ends at exactly that size.
  while (out.size() < kProbeBytes) {
    uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    // The bytes are taken from the lowest up by shifting, which gives the same file whatever the
    // byte order of the machine.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(z >> (8 * i)));
  }
  return out;
}

// The previous release's copies of the files that may become patches, removed whatever happens.
struct PreviousCopies {
  std::filesystem::path path;
  ~PreviousCopies() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

struct ReleaseInputs {
  std::filesystem::path setup;
  std::filesystem::path from;
  std::filesystem::path out;
  Index index;  // version and product
  Compression compression;
  std::vector<FloatRule> rules;
  std::vector<std::string> carry;
  bool no_patch = false;
  std::optional<Previous> previous;
  // The identifier, license and description come from the options; the version, address and hash
  // stay empty until write_release has the full installer.
  WingetPackage winget;
};

Status write_release(const ReleaseInputs& in, const SecretKey& key, const UpdaterKey& setup_key, uint64_t timestamp,
                     const std::vector<std::string>& sites, const std::filesystem::path& folder, ProgressLine& progress,
                     std::string& summary) {
  const std::string& version = in.index.version;
  Release release(folder, key, setup_key, version, timestamp, sites, progress);
  auto files = list_product_files(in.from);
  if (!files) return std::move(files).error();
  // An empty product folder is treated as a wrong --from, before an installer with nothing in it
  // is made.
  if (files->empty()) return usage(path_text(in.from) + " holds no files");

  // The full installer: the one compression pass over every file.
  const std::string full_name = "QOR-" + version + "-full.exe";
  Index full_index = in.index;
  auto entries = entries_for(*files, in.rules);
  if (!entries) return std::move(entries).error();
  full_index.files = *entries;
  std::vector<std::filesystem::path> sources;
  // The sources are collected in the order of *files, the same list the entries come from, so the
  // two stay in step. Sorting or filtering one of them alone would break the pairing.
  for (const ProductFile& f : *files) sources.push_back(f.full_path);
  if (Status s = write_installer(in.setup, full_index, sources, in.compression, release.path(full_name), &progress); !s)
    return s;
  // Signing follows the finished write and brings back the hash and the size that the later parts
  // quote.
  auto full = release.sign(full_name);
  if (!full) return std::move(full).error();
  summary += "  " + full_name + ": full installer, " + std::to_string(files->size()) + " files, " +
             std::to_string(full->size) + " bytes\n";

  // The lean update compresses only what changed since the previous release.
  std::optional<Published> lean;
  if (in.previous) {
    // The previous files are hashed straight out of its installer's frame, never unpacked.
    auto previous = full_installer_at(in.previous->full_installer);
    if (!previous) return std::move(previous).error();
    auto old_hashes = hashes_in_installer(*previous, progress);
    progress.clear();
    if (!old_hashes)
      return Error{old_hashes.error().kind, old_hashes.error().os_code,
                   path_text(in.previous->full_installer) + ": " + old_hashes.error().text};
    // The split compares the new files with the old hashes: carried files travel in the update,
    // kept ones are expected in the installed copy. The carry patterns also have a say in it.
    auto split = split_against(*old_hashes, *files, in.carry, progress);
    progress.clear();
    if (!split) return std::move(split).error();
    std::vector<std::string> mirrors;
    // Index 0 is the main host and goes into Full separately, so the mirrors start at 1.
    for (size_t host = 1; host < sites.size(); ++host) mirrors.push_back(release.url(host, full_name));
    Index lean_index = in.index;
    auto lean_entries = entries_for(split->carried, in.rules);
    if (!lean_entries) return std::move(lean_entries).error();
    // The update names the files it leaves out and where the full installer lies, with its
    // signature and size. This is why the full one has to be signed before this point.
    lean_index.lean =
        Lean{split->kept, Full{release.url(0, full_name), mirrors, base64_encode(full->signature), full->size}};
    // Changed files that the previous release has at the same path become patches where that
    // pays: their old copies are written out of its installer next to the release folder.
    PatchFramesFile frames{folder.parent_path() / path_from_text(path_text(folder.filename()) + ".patches.partial")};
    // For a release "1.2" the folder here is "1.2.partial", so the copies go to
    // "1.2.partial.previous.partial" in the same parent. Outside the release folder they cannot be
    // renamed into the release with it. Both helpers are declared before the if, because the patch
    // frames are still read by write_installer further down.
    PreviousCopies copies{folder.parent_path() / path_from_text(path_text(folder.filename()) + ".previous.partial")};
    size_t patch_count = 0;
    if (!in.no_patch) {
      std::set<std::string> candidates;
      for (const ProductFile& f : split->carried) {
        auto before = old_hashes->find(f.path);
        // A file new in this version has no old copy to patch from. The two sizes are held to the
        // same limit as in patch_if_smaller, so that no old file is written out just to be turned
        // down there.
        if (before != old_hashes->end() && before->second.size <= kPatchFileLimit && f.size <= kPatchFileLimit)
          candidates.insert(f.path);
      }
      auto old_copies = write_files_from_installer(*previous, candidates, copies.path, progress);
      progress.clear();
      if (!old_copies) return std::move(old_copies).error();
      auto patched = choose_patches(*old_copies, split->carried, *lean_entries, in.compression, frames.path, progress);
      progress.clear();
      if (!patched) return std::move(patched).error();
      patch_count = patched->size();
      // With no patch chosen the field stays unset, and patch_frames below follows it: the index
      // and the writer either both know of patches or neither does.
      if (!patched->empty()) lean_index.lean->patched = std::move(*patched);
    }
    lean_index.files = *lean_entries;
    std::vector<std::filesystem::path> lean_sources;
    for (const ProductFile& f : split->carried) lean_sources.push_back(f.full_path);
    const std::string lean_name = "QOR-" + version + "-update.exe";
    std::optional<std::filesystem::path> patch_frames;
    if (lean_index.lean->patched) patch_frames = frames.path;
    if (Status s = write_installer(in.setup, lean_index, lean_sources, in.compression, release.path(lean_name),
                                   &progress, patch_frames);
        !s)
      return s;
    auto signed_lean = release.sign(lean_name);
    if (!signed_lean) return std::move(signed_lean).error();
    lean = *signed_lean;
    summary += "  " + lean_name + ": lean update from " + in.previous->version + ", " +
               std::to_string(split->carried.size()) + " files carried (" + std::to_string(patch_count) +
               " as patches), " + std::to_string(split->kept.size()) + " kept\n";
  }

  // The web setup carries no data: it reads latest.json from every host in turn.
  const std::string web_name = "QOR-" + version + "-setup.exe";
  Index web_index = in.index;
  std::vector<std::string> endpoint_mirrors;
  for (size_t host = 1; host < sites.size(); ++host) endpoint_mirrors.push_back(release.url(host, "latest.json"));
  web_index.web = Web{release.url(0, "latest.json"), endpoint_mirrors, full->size};
  // The web index lists the path and size of every file, although no sources go with it.
  for (const ProductFile& f : *files) web_index.files.push_back(Entry{f.path, f.size, std::nullopt});
  // There are no sources and no compression settings, since there is no data to compress.
  if (Status s = write_installer(in.setup, web_index, {}, std::nullopt, release.path(web_name), &progress); !s)
    return s;
  auto web = release.sign(web_name);
  if (!web) return std::move(web).error();
  summary += "  " + web_name + ": web setup\n";

  for (size_t host = 0; host < sites.size(); ++host) {
    // Each host gets its own text, whose addresses all lie on that host.
    auto text = latest_json(release, host, version, *full, lean, *web);
    if (!text) return std::move(text).error();
    // The mirrors' files need names of their own to lie in one folder. The file
    // latest.mirror-1.json goes to sites[1] and is called latest.json there, the name that the web
    // setup's endpoint list uses for each host.
    std::string name = host == 0 ? "latest.json" : "latest.mirror-" + std::to_string(host) + ".json";
    if (Status s = write_text(release.path(name), *text); !s) return s;
    summary += "  " + name + ": for " + sites[host] + "/latest.json\n";
  }
  if (Status s = write_text(release.path("probe.bin"), probe_bytes()); !s) return s;

  // The inputs are const, so the three missing values are filled into a copy.
  WingetPackage package = in.winget;
  package.version = version;
  package.installer_url = release.url(0, full_name);
  package.installer_sha256 = full->sha256;
  WingetManifests manifests = winget_manifests(package);
  if (Status s = create_folders(folder / "winget"); !s) return s;
  // The pairs hold pointers into manifests, so the texts are not copied; manifests has to stay
  // alive through the loop.
  for (auto [name, text] : {std::pair{&manifests.version_file, &manifests.version},
                            std::pair{&manifests.installer_file, &manifests.installer},
                            std::pair{&manifests.locale_file, &manifests.locale}}) {
    if (Status s = write_text(folder / "winget" / path_from_text(*name), *text); !s) return s;
  }
  summary +=
      "  winget/: " + manifests.version_file + ", " + manifests.installer_file + ", " + manifests.locale_file + "\n";
  return success();
}

}  // namespace

int make_release(const Args& args) {
  auto options = Options::parse(args,
                                {"setup", "from", "version", "out", "product", "level", "window-log", "threads", "key",
                                 "site", "previous", "timestamp", "winget-id", "license", "description"},
                                {"floats", "mirror-site", "carry"}, {"help", "quiet", "no-patch"});
  if (!options) return report_usage(options.error());
  // Help is answered before the required options are looked at, so --help works alone.
  if (options->has("help")) return help(kHelp);
  if (!options->positional().empty()) return report_usage(usage("unexpected " + options->positional().front()));
  auto setup = options->required("setup");
  auto from = options->required("from");
  auto out = options->required("out");
  auto key_file = options->required("key");
  auto site = options->required("site");
  auto index = index_from(*options);
  auto compression = compression_from(*options);
  auto rules = float_rules_from(*options);
  auto timestamp = timestamp_from(*options);
  // All the options are read before the first error among them is reported. Past this line each of
  // these results holds a value and can be dereferenced.
  if (const Error* e = first_error(setup, from, out, key_file, site, index, compression, rules, timestamp))
    return report_usage(*e);
  std::vector<std::string> sites;
  {
    auto main_site = site_from("site", *site);
    if (!main_site) return report_usage(main_site.error());
    // The main host must be the first one in: index 0 stands for it in write_release, and the
    // mirrors keep the order of the command line.
    sites.push_back(*main_site);
    for (const std::string& m : options->all("mirror-site")) {
      auto mirror = site_from("mirror-site", m);
      if (!mirror) return report_usage(mirror.error());
      sites.push_back(*mirror);
    }
  }
  ReleaseInputs in;
  in.setup = path_from_text(*setup);
  in.from = path_from_text(*from);
  in.out = path_from_text(*out);
  in.index = *index;
  in.compression = *compression;
  in.rules = *rules;
  in.carry = options->all("carry");
  in.no_patch = options->has("no-patch");
  in.winget = WingetPackage{
      options->get("winget-id").value_or("Verrin.QOR"), "", "", "", options->get("license").value_or("Proprietary"),
      options->get("description").value_or("QOR")};
  // A path given as "out/1.2/" has an empty last part, and the temporary name would be just
  // ".partial" inside the target. Its parent path is "out/1.2", which has the name needed below.
  if (in.out.filename().empty()) in.out = in.out.parent_path();

  // Every refusal comes before the first byte is written.
  if (Status s = check_release_folder(in.out); !s) return report(s.error());
  if (Status s = check_bare_setup(in.setup); !s) return report(s.error());
  // The updater key is read from the setup itself, so there is no separate public key file that
  // could disagree with it.
  auto setup_key = updater_key_in_setup(in.setup);
  if (!setup_key) return report(setup_key.error());
  if (auto p = options->get("previous")) {
    auto previous = previous_release(path_from_text(*p));
    if (!previous) return report(previous.error());
    in.previous = *previous;
  }
  // The version is checked before the key is opened, because opening may ask for a password, and
  // nobody should type one for a release that is refused anyway.
  if (Status s = check_newer(in.index.version, in.previous); !s) return report(s.error());
  auto key = signing_key(path_from_text(*key_file), *setup_key, path_text(in.setup));
  if (!key) return report(key.error());

  // Written beside the target and renamed at the end: a failure leaves nothing.
  std::filesystem::path parent = in.out.parent_path().empty() ? std::filesystem::path(".") : in.out.parent_path();
  std::string base = path_text(in.out.filename());
  // For "out/1.2" this is "out/1.2.partial". Being in the same parent, it can be renamed in one
  // step; a rename cannot move a folder to another volume.
  TempFolder folder(parent / path_from_text(base + ".partial"));
  {
    std::error_code ec;
    // What an interrupted run left under this name is cleared first, or its old files would end up
    // in the new release.
    std::filesystem::remove_all(folder.path(), ec);
  }
  if (Status s = create_folders(folder.path()); !s) return report(s.error());
  ProgressLine progress(terminal_sink(options->has("quiet")));
  std::string summary;
  Status written = write_release(in, *key, *setup_key, *timestamp, sites, folder.path(), progress, summary);
  progress.clear();
  if (!written) return report(written.error());
  std::error_code ec;
  // A folder cannot be renamed onto an existing one on Windows, so the empty target goes first.
  // remove deletes an empty folder and fails on a full one, so files put there since the check are
  // not lost. Its error is not looked at here: the rename sets ec anew and fails if the target is
  // still in the way.
  if (std::filesystem::exists(in.out, ec)) std::filesystem::remove(in.out, ec);  // an empty folder, checked above
  std::filesystem::rename(folder.path(), in.out, ec);
  // Returning here leaves the folder uncommitted, so the finished files are deleted with it.
  if (ec) {
    return report(Error::own(ErrorKind::Other, "cannot rename " + path_text(folder.path()) + " to " +
                                                   path_text(in.out) + ": " + ec.message()));
  }
  folder.commit();
  // The summary was gathered along the way and is printed here, after the rename, so it does not
  // announce files of a release that failed.
  std::printf("release %s: version %s, signed with key %s\n%s", path_text(in.out).c_str(), in.index.version.c_str(),
              key_id_text(setup_key->key_id).c_str(), summary.c_str());
  return 0;
}

}  // namespace qor::pack
