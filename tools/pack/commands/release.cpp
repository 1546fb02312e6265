/*
 * Builds a complete signed release in a temporary folder and renames it to its final name once
 * everything in it has been written and checked. make_release gathers the options, runs the checks
 * that need no writing and then calls write_release. That makes the full installer first, because
 * the lean update, the web setup, the latest.json lists and the WinGet manifests take its URL,
 * signature, size or digest. Release holds what these steps share, and its finish turns each
 * written installer into a Published record from which the later steps read.
 */
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>
#include <set>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/endpoints.h"
#include "fetch/latest.h"
#include "fetch/version.h"
#include "payload/payload.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"
#include "tools/pack/making/lean_split.h"
#include "tools/pack/making/patch_maker.h"
#include "tools/pack/making/winget.h"
#include "tools/pack/signing/authenticode.h"
#include "tools/pack/signing/minisign_signer.h"
#include "tools/pack/signing/password.h"
#include "tools/pack/signing/setup_key.h"
#include "tools/pack/signing/setup_verify.h"
#include "tools/pack/signing/signer.h"

namespace qor::pack {

namespace {
// Printed directly before kAuthenticodeHelp; the empty last line keeps the two texts apart.
constexpr char kHelp[] = R"(pack release: a signed release in one folder, ready to publish.

  pack release --setup SETUP.exe --from FOLDER --version VERSION --key SECRET.key
               --site URL [--mirror-site URL]... [--previous OLD] --out RELEASE-FOLDER [options]

  --setup FILE         the bare (release-profile) setup.exe; the key must be its updater key
  --from FOLDER        the product folder of this version
  --version TEXT       this version; newer than the previous release's
  --key FILE           the maker's minisign secret key (with or without a password; the
                       password comes from PACK_KEY_PASSWORD or is asked on the terminal)
  --site URL           where this version's files will lie on the main host (https://), e.g.
                       https://HOST/releases/VERSION
  --mirror-site URL    the same on a mirror (repeatable, in the order they are tried)
  --latest URL         a stable latest.json address that every release updates, read by the
                       web setup (repeatable, in the order it tries them); each names the files
                       of the --site or --mirror-site on its own host. Default: the updater
                       endpoints of the product configuration that --setup carries, which the
                       product's own updater reads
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
QOR-VERSION-setup.exe (the web setup), a .minisig beside each, latest.json (naming the files
at --site), latest.mirror-N.json (naming those at the N-th --mirror-site), probe.bin (65536
bytes, for the main host's root) and winget/ (the WinGet manifests). The summary says at
which --latest address each list is to be published. Every signature is checked with the
setup's own verification before the folder appears.

)";

// Must stay a multiple of 8, since probe_bytes appends 8 bytes a round: 65536 / 8 = 8192 rounds
// end exactly on it. The help text states the same number.
constexpr uint64_t kProbeBytes = 65536;
// A key file of 4096 bytes is still read; one of 4097 is refused before a buffer is allocated for
// it.
constexpr uint64_t kMaxKeyFile = 4096;

// For input that was named correctly but cannot be used, such as a wrong key. Mistakes in the
// options themselves are built with usage() instead.
Error refused(std::string text) { return Error::own(ErrorKind::InvalidInput, std::move(text)); }

// A folder written under a temporary name and removed unless committed.
class TempFolder {
 public:
  // Takes the path and creates nothing: make_release creates the folder afterwards.
  explicit TempFolder(std::filesystem::path path) : path_(std::move(path)) {}
  ~TempFolder() {
    // The error_code form keeps a file system error from being thrown out of the destructor, which
    // would end the program. If the folder was not created yet, there is simply nothing to remove.
    if (!committed_) {
      std::error_code ec;
      std::filesystem::remove_all(path_, ec);
    }
  }
  const std::filesystem::path& path() const { return path_; }
  // Called once the rename has succeeded. Until then each early return in make_release deletes the
  // folder.
  void commit() { committed_ = true; }

 private:
  std::filesystem::path path_;
  bool committed_ = false;
};

// Reads a whole file into a string. The size is compared with the limit before the string is
// allocated, so a path that points at a huge file by mistake costs no memory.
Result<std::string> read_small_file(const std::filesystem::path& path, uint64_t limit) {
  Result<File> file = File::open_read(path);
  // The kind and the system code are passed on unchanged; just the text gains the path, so that
  // the message says which file failed.
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  if (*size > limit) return refused(path_text(path) + " is too large (" + std::to_string(*size) + " bytes)");
  std::string text(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(text.data(), text.size()); !s) return std::move(s).error();
  return text;
}

// The status of the flush is the function's own result, so data that fails to go out at that point
// fails the release as well.
Status write_text(const std::filesystem::path& path, std::string_view text) {
  Result<File> file = File::create_write(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  if (Status s = file->write_all(text.data(), text.size()); !s) return s;
  return file->flush();
}

// A base URL without its trailing "/", checked as the setup will fetch from it.
Result<std::string> site_from(const std::string& option, std::string url) {
  while (url.ends_with("/")) url.pop_back();
  // Checked after the trailing slashes are gone. Release::url joins with one "/", so HOST/r,
  // HOST/r/ and HOST/r// all lead to HOST/r/NAME.
  if (Status s = check_url(option, url); !s) return std::move(s).error();
  // A query or fragment would swallow the file name appended later: HOST/r?x=1 would become
  // HOST/r?x=1/NAME, which no longer names a file in that folder.
  if (url.find_first_of("?#\"\\") != std::string::npos) return usage("--" + option + " must be a plain folder address");
  return url;
}

// The option wins over SOURCE_DATE_EPOCH, and that over the clock. A value in the environment that
// does not parse is an error and not a reason to use the clock, since a build meant to be
// repeatable would then get a different timestamp on each run.
Result<uint64_t> timestamp_from(const Options& options) {
  if (options.has("timestamp")) return options.number("timestamp", 0);
  if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH")) {
    std::optional<uint64_t> n = parse_u64(epoch);
    if (!n) return usage(std::string("SOURCE_DATE_EPOCH must be a whole number, not \"") + epoch + "\"");
    return *n;
  }
  return static_cast<uint64_t>(std::time(nullptr));
}

// The release folder must not exist, or be an empty folder.
Status check_release_folder(const std::filesystem::path& out) {
  std::error_code ec;
  // symlink_status does not follow links, so a link to a folder counts as existing but not as a
  // folder, and is refused below.
  auto status = std::filesystem::symlink_status(out, ec);
  // A missing path is the normal case and may be reported through ec. Another code means that the
  // state of the target is unknown, so the release stops.
  if (ec && ec != std::errc::no_such_file_or_directory) return refused(path_text(out) + ": " + ec.message());
  if (!std::filesystem::exists(status)) return success();
  if (!std::filesystem::is_directory(status)) return refused(path_text(out) + " exists and is not a folder");
  // is_empty returns false on an error, so a folder that cannot be listed is refused together with
  // one that holds files.
  if (!std::filesystem::is_empty(out, ec) || ec) return refused(path_text(out) + " is not empty");
  return success();
}

// The maker's secret key, opened, and the same key as the one the setup carries.
Result<SecretKey> signing_key(const std::filesystem::path& key_file, const UpdaterKey& setup_key,
                              const std::string& setup_name) {
  // The file is parsed before a password is asked for, because the parsed form tells whether the
  // key is encrypted at all.
  auto text = read_small_file(key_file, kMaxKeyFile);
  if (!text) return std::move(text).error();
  auto parsed = parse_secret_key_file(*text);
  if (!parsed) return refused(path_text(key_file) + ": " + parsed.error().text);
  // Stays empty for a key without a password; open_secret_key gets the optional either way.
  std::optional<std::string> password;
  if (parsed->encrypted) {
    auto typed = key_password(path_text(key_file));
    if (!typed) return std::move(typed).error();
    password = *typed;
  }
  auto key = open_secret_key(*parsed, password);
  if (!key) return refused(path_text(key_file) + ": " + key.error().text);
  // The public half comes from the opened secret key and is compared with the key found in the
  // setup; the key ids serve the message. Without this check a wrong key would come to light in
  // Release::verify, after the full installer had already been compressed.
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
  // The installer file itself, even when --previous named a folder. write_lean opens it again from
  // here.
  std::filesystem::path full_installer;
  // Taken from the installer's own index, not from its file name or from latest.json.
  std::string version;
};

// Tells two failures apart: a file that cannot be read as an installer, and one that reads well
// but has no payload. Both callers can then rely on a payload that holds file data.
Result<Payload> full_installer_at(const std::filesystem::path& file) {
  auto payload = read_payload(file);
  if (!payload) return refused(path_text(file) + ": " + payload.error().text);
  if (!payload->has_value()) return refused(path_text(file) + " carries no payload");
  const Payload& p = **payload;
  // Lean updates and web setups have a payload too, but not the complete data of a version. With a
  // data length of 0 there would be nothing to hash or to take old copies from.
  if (p.is_lean() || p.index.web || p.data_length == 0) return refused(path_text(file) + " is not a full installer");
  return p;
}

// A release folder names its full installer in latest.json ("full"); a file is taken as one.
Result<Previous> previous_release(const std::filesystem::path& given) {
  std::error_code ec;
  std::filesystem::path installer = given;
  std::optional<std::string> listed_version;
  // is_directory gives false on an error too, so a path that does not exist goes on as an
  // installer file and is judged by full_installer_at.
  if (std::filesystem::is_directory(given, ec)) {
    auto text = read_small_file(given / "latest.json", kLatestLimit);
    if (!text) return refused("the previous release " + path_text(given) + ": " + text.error().text);
    auto latest = parse_latest(*text);
    if (!latest) return refused(path_text(given / "latest.json") + ": " + latest.error().text);
    if (!latest->full) return refused(path_text(given / "latest.json") + " names no full installer");
    std::string url = latest->full->url;
    // Takes the last part of the URL: HOST/releases/1.2/NAME-full.exe gives NAME-full.exe. Without
    // any "/" rfind returns npos, and npos + 1 wraps to 0, so the whole text is taken.
    std::string name = url.substr(url.rfind('/') + 1);
    // A URL that ends in "/" gives an empty name. A backslash or a colon has a meaning of its own
    // in Windows paths, as a separator or after a drive letter, so such a text is no plain file
    // name.
    if (name.empty() || name.find_first_of("\\:") != std::string::npos)
      return refused(path_text(given / "latest.json") + " names a full installer without a file name: " + url);
    installer = given / path_from_text(name);
    listed_version = latest->version;
  }
  auto payload = full_installer_at(installer);
  if (!payload) return std::move(payload).error();
  // Applies when a folder was given. The versions are compared as text, not by order, so a list
  // that says 1.2 does not match an installer that says 1.2.0. This catches a folder whose list
  // and installer come from different releases.
  if (listed_version && *listed_version != payload->index.version) {
    return refused(path_text(installer) + " is version " + payload->index.version + ", its latest.json names " +
                   *listed_version);
  }
  return Previous{installer, payload->index.version};
}

// Tests the new version by itself first and then against the previous one, so that a first
// release, which has nothing to be compared with, still has its version checked.
Status check_newer(const std::string& version, const std::optional<Previous>& previous) {
  // Comparing a version with itself shows just whether it parses; the order of the two plays no
  // part.
  if (compare_versions(version, version) == VersionOrder::Unparseable)
    return usage("--version " + version +
                 " is not a version the setup can compare (digits and dots, then an "
                 "optional -pre-release)");
  // The version names the release's files and goes into URLs and WinGet's manifests.
  for (char c : version) {
    // The ranges are spelled out, so the result does not depend on the locale, and a char with a
    // negative value simply fails. "1.2.0-rc.1" passes this loop; a "+", a space or a slash stops
    // it.
    bool plain = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
    if (!plain) return usage("--version " + version + " may hold only letters, digits, '.' and '-'");
  }
  if (!previous) return success();
  VersionOrder order = compare_versions(version, previous->version);
  // Equal and Unparseable are refused along with Less: 1.4.0 after 1.4.0 stops here, 1.4.1 goes
  // on.
  if (order != VersionOrder::Greater) {
    return refused("version " + version + " is not newer than the previous release's " + previous->version);
  }
  return success();
}

// The record of one finished file. latest.json takes its name, signature and size, the WinGet
// manifest its name and digest, and the lean update's index the name, signature and size of the
// full installer, so no later step has to open the file again for them.
struct Published {
  std::string name;       // the file's name in the release folder and on every host
  std::string signature;  // the .minisig text
  std::string sha256;
  // As sign_file reports it, hence measured after a possible Authenticode step.
  uint64_t size = 0;
  std::string authenticode;  // "signed by ..." when Authenticode signed it
};

// Filled in two stages: inputs_from sets what the options give, then make_release adds previous,
// list_sites and, when --latest is absent, lists. By the time write_release runs, lists must hold
// at least one address, because write_web takes its front, and list_sites must be as long as
// lists.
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
  // The version, URL and digest stay blank here; write_winget sets them in a copy once the full
  // installer is finished.
  WingetPackage winget;
  uint64_t timestamp = 0;
  // The position is the host number used by Release::url and list_file_name, so the order must not
  // change after inputs_from.
  std::vector<std::string> sites;  // where the files lie: the main host's first, then each mirror's
  std::vector<std::string> lists;  // the stable latest.json addresses the web setup reads, in order
  // With two lists, {1, 0} means that the first names files on the first mirror and the second
  // names those on the main host.
  std::vector<size_t> list_sites;  // for each of `lists`, the site whose files it names
  // Empty when no Authenticode signature was asked for. written_path and finish both depend on it,
  // so it must not change between writing an installer and finishing it.
  std::optional<AuthenticodeSigner> signer;
};

// Everything that signing and publishing one file share.
class Release {
 public:
  // The inputs, both keys and the progress line are kept as references and must outlive this
  // object; the folder path is copied.
  Release(const ReleaseInputs& in, const std::filesystem::path& folder, const SecretKey& key,
          const UpdaterKey& setup_key, ProgressLine& progress)
      : in_(in), folder_(folder), key_(key), setup_key_(setup_key), progress_(progress) {}

  const ReleaseInputs& in() const { return in_; }
  const std::string& version() const { return in_.index.version; }
  const std::filesystem::path& folder() const { return folder_; }
  ProgressLine& progress() { return progress_; }
  std::filesystem::path path(const std::string& name) const { return folder_ / path_from_text(name); }
  // The file's URL on the site with index `host` (0: the main host).
  std::string url(size_t host, const std::string& name) const { return in_.sites[host] + "/" + name; }

  // Where an installer is written: under its own name, or beside it when Authenticode signs it
  // into its name afterwards.
  std::filesystem::path written_path(const std::string& name) const {
    // With a signer, NAME-full.exe is first written as NAME-full.exe.unsigned. A step that writes
    // an installer must use this path and not path(), or finish would look for the wrong file.
    return in_.signer ? path(name + ".unsigned") : path(name);
  }

  // Authenticode first (when asked for), then minisign: the signature, latest.json and the
  // WinGet digest all describe the bytes that will be published.
  Result<Published> finish(const std::string& name) {
    std::string authenticode;
    if (in_.signer) {
      auto signed_by = authenticode_sign_installer(name);
      if (!signed_by) return std::move(signed_by).error();
      authenticode = *signed_by;
    }
    auto published = sign(name);
    if (!published) return published;
    // sign leaves this field empty, as it knows nothing of the step before it.
    published->authenticode = authenticode;
    return published;
  }

 private:
  // Signs the written installer into its name and checks that the signed file carries the very
  // payload that was written, as the setup's reader finds it past the certificate table.
  Result<std::string> authenticode_sign_installer(const std::string& name) {
    // Still on disk while the signed file is checked, so that the two payloads can be compared.
    const std::filesystem::path unsigned_file = written_path(name);
    auto written = read_payload(unsigned_file);
    if (!written || !written->has_value())
      return Error::own(ErrorKind::Other, name + ": the written installer is unreadable");
    if (Status s = authenticode_sign(*in_.signer, unsigned_file, path(name)); !s)
      return Error{s.error().kind, s.error().os_code, name + ": " + s.error().text};
    auto signed_payload = read_payload(path(name));
    if (!signed_payload)
      return Error::own(ErrorKind::Other,
                        name + ": the setup cannot read the signed installer: " + signed_payload.error().text);
    const Payload& before = **written;
    // The index bytes and the three numbers that locate index and data must be equal. Signing may
    // add bytes to the file, but the payload has to lie exactly where it lay before.
    if (!signed_payload->has_value() || (*signed_payload)->index_bytes != before.index_bytes ||
        (*signed_payload)->index_offset != before.index_offset ||
        (*signed_payload)->data_offset != before.data_offset || (*signed_payload)->data_length != before.data_length)
      return Error::own(ErrorKind::Other, name + ": the signed installer does not carry the payload pack wrote");
    // Success reported by the signer does not settle that a signature was added, so it is read
    // back from the file. Its text then goes into the summary.
    auto signature = read_file_signature(path(name));
    if (!signature)
      return Error{signature.error().kind, signature.error().os_code, name + ": " + signature.error().text};
    if (!signature->has_value())
      return Error::own(ErrorKind::Other, name + ": the Authenticode signer left the installer unsigned");
    // Removed once the signed file has passed, as it would otherwise lie in the release folder.
    // After an earlier return it goes away with the whole temporary folder.
    std::error_code ec;
    std::filesystem::remove(unsigned_file, ec);
    return authenticode_text(*signature);
  }

  // Signs the file, writes NAME.minisig, and checks the signature with the setup's own code
  // over the stored file, as an installed copy will.
  Result<Published> sign(const std::string& name) {
    // The minisign format covers the trusted comment with a signature too, so its fields cannot be
    // altered unnoticed. They are separated by tabs; for version 1.2 the last one reads
    // version:1.2. The untrusted comment passed to sign_file has no such cover.
    std::string trusted =
        "timestamp:" + std::to_string(in_.timestamp) + "\tfile:" + name + "\thashed\tversion:" + version();
    auto signed_file = sign_file(path(name), key_, "signature from pack, QOR " + version(), trusted, progress_);
    // Cleared before the result is looked at, so that neither an error message nor later output
    // starts on a half-written progress line. The same order is kept after the other long steps.
    progress_.clear();
    if (!signed_file) return std::move(signed_file).error();
    if (Status s = write_text(path(name + ".minisig"), signed_file->signature); !s) return std::move(s).error();
    // The installer is read from disk again for this, while the signature is the text just written
    // to the .minisig file.
    if (Status s = verify(name, signed_file->signature); !s) return std::move(s).error();
    return Published{name, signed_file->signature, signed_file->sha256, signed_file->size, ""};
  }

  // What an installed copy will do with the download: the same check, and the signed version
  // must be this release's.
  Status verify(const std::string& name, const std::string& signature) {
    // setup_key_ was read out of the setup and not derived from key_, so this tests the pair that
    // matters to an installed copy: this signature against that built-in key.
    auto signed_version = verify_as_setup(path(name), signature, setup_key_, progress_);
    if (!signed_version)
      return Error::own(ErrorKind::Other,
                        name + ": the setup would refuse its signature: " + signed_version.error().text);
    // A valid signature is not enough. One that names another version would pass the check above
    // and still be wrong for this release.
    if (*signed_version != version())
      return Error::own(ErrorKind::Other, name + ": the signature does not name version " + version());
    return success();
  }

  const ReleaseInputs& in_;
  // The temporary folder for the whole build, not the final one, so paths made from it do not
  // belong in the summary.
  std::filesystem::path folder_;
  const SecretKey& key_;
  const UpdaterKey& setup_key_;
  ProgressLine& progress_;
};

// Gives an empty text without Authenticode, so callers can append the result without asking.
std::string signed_note(const Published& file) {
  return file.authenticode.empty() ? std::string() : ", Authenticode " + file.authenticode;
}

// The entries of one file for two hosts differ in the URL alone. The signature is the base64 form
// of the whole .minisig text, which has several lines, and so fits into one JSON string without
// escapes.
nlohmann::ordered_json platform_entry(const Release& release, size_t host, const Published& file) {
  nlohmann::ordered_json entry;
  entry["url"] = release.url(host, file.name);
  entry["signature"] = base64_encode(file.signature);
  entry["size"] = file.size;
  return entry;
}

// latest.json for one host: its own addresses, so that a host reached when the others are cut
// off serves every file itself. The product's updater takes "windows-x86_64": the lean update
// when there is one, else the full installer.
Result<std::string> latest_json(const Release& release, size_t host, const Published& full,
                                const std::optional<Published>& lean, const Published& web) {
  // ordered_json keeps the keys in the order of insertion, so the layout of the text follows the
  // lines below.
  nlohmann::ordered_json document;
  document["version"] = release.version();
  document["platforms"]["windows-x86_64"] = platform_entry(release, host, lean ? *lean : full);
  document["setup"] = platform_entry(release, host, web);
  document["full"] = platform_entry(release, host, full);
  std::string text = document.dump(2) + "\n";
  // Read back by the setup's own reader: what it refuses is never published.
  auto offers = read_latest(text);
  if (!offers) return Error::own(ErrorKind::Other, "latest.json would be refused: " + offers.error().text);
  // The same limit applies when previous_release reads latest.json, so a list that passes here is
  // not too large when this release later serves as --previous.
  if (text.size() > kLatestLimit) return Error::own(ErrorKind::Other, "latest.json is over 64 KiB");
  return text;
}

// 65536 bytes that no transparent compression shrinks much, the same in every release.
std::string probe_bytes() {
  std::string out;
  uint64_t state = 0x514f5250524f4245;  // splitmix64 from a fixed seed
  while (out.size() < kProbeBytes) {
    // Unsigned arithmetic wraps modulo 2^64 by definition, so the sequence does not vary between
    // compilers.
    uint64_t z = (state += 0x9e3779b97f4a7c15);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    // Shifts take the lowest byte first, whatever the byte order of the machine; copying the
    // memory of z would make the file depend on it.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(z >> (8 * i)));
  }
  return out;
}

// The previous release's copies of the files that may become patches, removed whatever happens.
struct PreviousCopies {
  // Set before the first copy is written, as patches_for does, so that an extraction that fails
  // halfway is cleaned up as well.
  std::filesystem::path path;
  ~PreviousCopies() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
};

// Gives a path next to the folder and not inside it, so working files do not end up in the
// release: out/rel.partial with ".patches.partial" becomes out/rel.partial.patches.partial.
std::filesystem::path beside(const std::filesystem::path& folder, const std::string& suffix) {
  return folder.parent_path() / path_from_text(path_text(folder.filename()) + suffix);
}

// The full installer: the one compression pass over every file.
Result<Published> write_full(Release& release, const std::vector<ProductFile>& files, std::string& summary) {
  const ReleaseInputs& in = release.in();
  const std::string name = "QOR-" + release.version() + "-full.exe";
  // A copy, since the lean update and the web setup start from the same in.index with its files
  // not yet set.
  Index index = in.index;
  auto entries = entries_for(files, in.rules);
  if (!entries) return std::move(entries).error();
  index.files = *entries;
  std::vector<std::filesystem::path> sources;
  // Built from the same list in the same order as the entries. Sorting or filtering one of the two
  // alone would break their match.
  for (const ProductFile& f : files) sources.push_back(f.full_path);
  if (Status s =
          write_installer(in.setup, index, sources, in.compression, release.written_path(name), &release.progress());
      !s)
    return std::move(s).error();
  // Has to follow write_installer directly in this sense: it picks up the file from written_path,
  // and what it returns describes the bytes after signing.
  auto full = release.finish(name);
  if (!full) return full;
  summary += "  " + name + ": full installer, " + std::to_string(files.size()) + " files, " +
             std::to_string(full->size) + " bytes" + signed_note(*full) + "\n";
  return full;
}

// Changed files that the previous release has at the same path become patches where that pays:
// their old copies are written out of its installer next to the release folder.
Result<PatchChoice> patches_for(Release& release, const Payload& previous,
                                const std::map<std::string, HashedFile>& old_hashes,
                                const std::vector<ProductFile>& carried, std::vector<Entry>& entries,
                                const std::filesystem::path& frames) {
  // A path qualifies when both versions have it and neither size is over kPatchFileLimit; exactly
  // the limit still counts. A file that is new in this release has no old copy to start from and
  // stays whole.
  std::set<std::string> candidates;
  for (const ProductFile& f : carried) {
    auto before = old_hashes.find(f.path);
    if (before != old_hashes.end() && before->second.size <= kPatchFileLimit && f.size <= kPatchFileLimit)
      candidates.insert(f.path);
  }
  // The old copies are needed until choose_patches returns. They vanish with this object at the
  // end of the function, while the frames file belongs to the caller and lives on.
  PreviousCopies copies{beside(release.folder(), ".previous.partial")};
  auto old_copies = write_files_from_installer(previous, candidates, copies.path, release.progress());
  release.progress().clear();
  if (!old_copies) return std::move(old_copies).error();
  // entries is the caller's own list, handed on by reference, so it can differ after this call.
  // write_lean has set a copy aside before.
  auto patched = choose_patches(*old_copies, carried, entries, release.in().compression, frames, release.progress());
  release.progress().clear();
  return patched;
}

// The lean update compresses only what changed since the previous release.
Result<Published> write_lean(Release& release, const std::vector<ProductFile>& files, const Published& full,
                             std::string& summary) {
  const ReleaseInputs& in = release.in();
  // The previous files are hashed straight out of its installer's frame, never unpacked.
  auto previous = full_installer_at(in.previous->full_installer);
  if (!previous) return std::move(previous).error();
  auto old_hashes = hashes_in_installer(*previous, release.progress());
  release.progress().clear();
  if (!old_hashes)
    return Error{old_hashes.error().kind, old_hashes.error().os_code,
                 path_text(in.previous->full_installer) + ": " + old_hashes.error().text};
  // Sorts this version's files into those the index merely names as kept and those the update
  // carries. in.carry brings in the patterns given with --carry.
  auto split = split_against(*old_hashes, files, in.carry, release.progress());
  release.progress().clear();
  if (!split) return std::move(split).error();
  std::vector<std::string> mirrors;
  // Starts at 1 because the main host's URL is passed separately below: with three sites, mirrors
  // gets the URLs on sites 1 and 2 in that order.
  for (size_t host = 1; host < in.sites.size(); ++host) mirrors.push_back(release.url(host, full.name));
  Index index = in.index;
  auto entries = entries_for(split->carried, in.rules);
  if (!entries) return std::move(entries).error();
  // The update records where the full installer lies, with its signature and size. This is why the
  // full installer must be finished before the update is built: signing it again afterwards could
  // leave a signature here that no longer fits.
  index.lean = Lean{split->kept, Full{release.url(0, full.name), mirrors, base64_encode(full.signature), full.size}};
  // Declared here and not in patches_for because write_installer still needs the frames when that
  // function has returned.
  PatchFramesFile frames{beside(release.folder(), ".patches.partial")};
  // Must be copied before patches_for runs, which may change the entries. fit_index_bound receives
  // these unpatched entries next to the current ones.
  const std::vector<Entry> whole = *entries;
  PatchChoice choice;
  if (!in.no_patch) {
    auto chosen = patches_for(release, *previous, *old_hashes, split->carried, *entries, frames.path);
    if (!chosen) return std::move(chosen).error();
    choice = std::move(*chosen);
    // When no file became a patch, the optional stays empty and no empty list is stored. The tests
    // of lean->patched further down rely on this difference.
    if (!choice.patched.empty()) index.lean->patched = choice.patched;
  }
  index.files = *entries;
  // Needs the files and the patched list in place and may change the index. The patch count and
  // the choice of patch_frames are therefore read from the index after this call, not before.
  auto fit = fit_index_bound(index, choice, whole, frames.path);
  if (!fit) return std::move(fit).error();
  const size_t patch_count = index.lean->patched ? index.lean->patched->size() : 0;
  std::vector<std::filesystem::path> sources;
  // Patched files are among the sources too, so the list still matches the carried files one for
  // one.
  for (const ProductFile& f : split->carried) sources.push_back(f.full_path);
  const std::string name = "QOR-" + release.version() + "-update.exe";
  std::optional<std::filesystem::path> patch_frames;
  // Without patches, as with --no-patch, write_installer gets no frames path at all, since there
  // may be no such file.
  if (index.lean->patched) patch_frames = frames.path;
  if (Status s = write_installer(in.setup, index, sources, in.compression, release.written_path(name),
                                 &release.progress(), patch_frames);
      !s)
    return std::move(s).error();
  auto lean = release.finish(name);
  if (!lean) return lean;
  summary += "  " + name + ": lean update from " + in.previous->version + ", " + std::to_string(split->carried.size()) +
             " files carried (" + std::to_string(patch_count) + " as patches), " + std::to_string(split->kept.size()) +
             " kept" + signed_note(*lean) + "\n";
  // Adds a note when some files had to be carried whole to keep the index within its bound;
  // otherwise the summary stays silent about it.
  if (fit->carried_whole > 0) summary += index_fit_note(*fit) + "\n";
  return lean;
}

// The web setup carries no data: it reads the stable latest.json addresses in turn, so that a
// copy kept from an old release still finds the newest one.
Result<Published> write_web(Release& release, const std::vector<ProductFile>& files, const Published& full,
                            std::string& summary) {
  const ReleaseInputs& in = release.in();
  const std::string name = "QOR-" + release.version() + "-setup.exe";
  Index index = in.index;
  // begin() + 1 and front() need a non-empty list. For the lists A, B, C the web setup gets A as
  // its first address and B, C as the mirrors; a single list leaves the mirrors empty.
  std::vector<std::string> mirrors(in.lists.begin() + 1, in.lists.end());
  // Of the full installer just the size is stored, not its URL or signature. Those come from
  // whichever latest.json is read, and so may belong to a newer release than this one.
  index.web = Web{in.lists.front(), mirrors, full.size};
  for (const ProductFile& f : files) index.files.push_back(Entry{f.path, f.size, std::nullopt});
  if (Status s = write_installer(in.setup, index, {}, std::nullopt, release.written_path(name), &release.progress());
      !s)
    return std::move(s).error();
  auto web = release.finish(name);
  if (!web) return web;
  summary += "  " + name + ": web setup, reads " + in.lists.front() +
             (mirrors.empty() ? std::string() : " and " + std::to_string(mirrors.size()) + " more") +
             signed_note(*web) + "\n";
  return web;
}

// Host 0 gives latest.json and host 2 gives latest.mirror-2.json. The main host's list must keep
// the plain name, because previous_release looks for it in a release folder.
std::string list_file_name(size_t host) {
  return host == 0 ? "latest.json" : "latest.mirror-" + std::to_string(host) + ".json";
}

// latest.json for every host, and where each is to be published.
Status write_lists(Release& release, const Published& full, const std::optional<Published>& lean, const Published& web,
                   std::string& summary) {
  const ReleaseInputs& in = release.in();
  // One list for each site, even for a site that no --latest address belongs to; the summary then
  // says that no web setup reads it.
  for (size_t host = 0; host < in.sites.size(); ++host) {
    auto text = latest_json(release, host, full, lean, web);
    if (!text) return std::move(text).error();
    std::string name = list_file_name(host);
    if (Status s = write_text(release.path(name), *text); !s) return s;
    std::string where;
    for (size_t i = 0; i < in.lists.size(); ++i) {
      // Several addresses can belong to one site. With sites A, B and list_sites {0, 0}, A's line
      // names both addresses joined by a comma, and B's line says that none reads it.
      if (in.list_sites[i] == host) where += (where.empty() ? "" : ", ") + in.lists[i];
    }
    summary += "  " + name + ": names the files at " + in.sites[host] +
               (where.empty() ? "; read by no web setup of this release\n" : "; publish it as " + where + "\n");
  }
  if (Status s = write_text(release.path("probe.bin"), probe_bytes()); !s) return s;
  return success();
}

Status write_winget(Release& release, const Published& full, std::string& summary) {
  // A copy, as the inputs are const. The URL is the one on the main host; the mirrors do not
  // appear in the manifests. The digest is that of the finished file, so this must not run before
  // finish.
  WingetPackage package = release.in().winget;
  package.version = release.version();
  package.installer_url = release.url(0, full.name);
  package.installer_sha256 = full.sha256;
  WingetManifests manifests = winget_manifests(package);
  if (Status s = create_folders(release.folder() / "winget"); !s) return s;
  // The pairs hold pointers into manifests, so no text is copied; manifests has to live until the
  // loop ends, which it does as a local.
  for (auto [name, text] : {std::pair{&manifests.version_file, &manifests.version},
                            std::pair{&manifests.installer_file, &manifests.installer},
                            std::pair{&manifests.locale_file, &manifests.locale}}) {
    if (Status s = write_text(release.folder() / "winget" / path_from_text(*name), *text); !s) return s;
  }
  summary +=
      "  winget/: " + manifests.version_file + ", " + manifests.installer_file + ", " + manifests.locale_file + "\n";
  return success();
}

// Fixes the order of the build, and each step adds its lines to the summary in that order. The
// product folder is listed once, so the installers are all made from the same list of files.
Status write_release(const ReleaseInputs& in, const SecretKey& key, const UpdaterKey& setup_key,
                     const std::filesystem::path& folder, ProgressLine& progress, std::string& summary) {
  Release release(in, folder, key, setup_key, progress);
  auto files = list_product_files(in.from);
  if (!files) return std::move(files).error();
  if (files->empty()) return usage(path_text(in.from) + " holds no files");
  auto full = write_full(release, *files, summary);
  if (!full) return std::move(full).error();
  // Stays empty without --previous. latest_json then offers the full installer to the product's
  // updater in place of an update.
  std::optional<Published> lean;
  if (in.previous) {
    auto written = write_lean(release, *files, *full, summary);
    if (!written) return std::move(written).error();
    lean = *written;
  }
  auto web = write_web(release, *files, *full, summary);
  if (!web) return std::move(web).error();
  if (Status s = write_lists(release, *full, lean, *web, summary); !s) return s;
  return write_winget(release, *full, summary);
}

// Each stable latest.json address names the files of the site on its own host.
Result<std::vector<size_t>> sites_of_lists(const std::vector<std::string>& lists,
                                           const std::vector<std::string>& sites) {
  std::vector<size_t> out;
  for (const std::string& list : lists) {
    std::optional<size_t> found;
    // The first match ends the loop, so of two sites on the same host the earlier one is taken.
    // With sites on hosts a, b and lists on hosts b, a, b the result is {1, 0, 1}.
    for (size_t i = 0; i < sites.size() && !found; ++i) {
      if (url_host(sites[i]) == url_host(list)) found = i;
    }
    if (!found)
      return usage("the list " + list +
                   " is on a host that no --site or --mirror-site names: its latest.json "
                   "would name files on another host");
    out.push_back(*found);
  }
  return out;
}

// The stable latest.json addresses that --latest names, checked as the setup will fetch them.
Result<std::vector<std::string>> lists_from(const Options& options) {
  // Empty when --latest was not given, which is no error here: make_release then turns to
  // default_lists. Trailing slashes are kept, unlike in site_from, because the address names a
  // file and nothing is appended to it.
  std::vector<std::string> lists = options.all("latest");
  for (const std::string& url : lists) {
    if (Status s = check_url("latest", url); !s) return std::move(s).error();
    if (url.find_first_of("?#\"\\") != std::string::npos) return usage("--latest must be a plain address");
  }
  return lists;
}

// Without --latest: the updater endpoints of the product configuration that the setup carries,
// which the product's own updater reads.
Result<std::vector<std::string>> default_lists(const std::filesystem::path& setup) {
  // Opens the setup, which is why this stands apart from lists_from and runs after the setup has
  // been checked. The addresses still have to pass sites_of_lists, so an endpoint on a host that
  // no site option names stops the release.
  auto endpoints = updater_endpoints_in_setup(setup);
  if (!endpoints) return refused(endpoints.error().text + "; name the latest.json addresses with --latest");
  return *endpoints;
}

// Signs a copy of the bare setup before anything long is done: a wrong password, a missing
// certificate or a broken signer is refused at once.
Status try_signer(const AuthenticodeSigner& signer, const std::filesystem::path& setup,
                  const std::filesystem::path& folder) {
  // Lies in the temporary folder, so the setup given by the user is read and not changed.
  const std::filesystem::path trial = folder / "authenticode-check.exe";
  Status signed_copy = authenticode_sign(signer, setup, trial);
  // The failure is stored and not returned at once, so that the trial file is removed on each
  // path. Left in place after a success, it would be published with the release.
  std::optional<Error> failure;
  if (!signed_copy) {
    failure = signed_copy.error();
  } else if (auto signature = read_file_signature(trial); !signature || !signature->has_value()) {
    failure = Error::own(ErrorKind::Other, "Authenticode: the signer left " + path_text(setup) + " unsigned");
  }
  std::error_code ec;
  std::filesystem::remove(trial, ec);
  if (failure) return *failure;
  return success();
}

// The release's options, checked and gathered; nothing is read but the command line.
Result<ReleaseInputs> inputs_from(const Options& options) {
  // All of these are evaluated first, and the check below then picks out an error by the order of
  // its arguments. The values are dereferenced after that check.
  auto setup = options.required("setup");
  auto from = options.required("from");
  auto out = options.required("out");
  auto site = options.required("site");
  auto index = index_from(options);
  auto compression = compression_from(options);
  auto rules = float_rules_from(options);
  auto timestamp = timestamp_from(options);
  if (const Error* e = first_error(setup, from, out, site, index, compression, rules, timestamp)) return *e;
  ReleaseInputs in;
  auto main_site = site_from("site", *site);
  if (!main_site) return std::move(main_site).error();
  // Must be pushed before the mirrors, since index 0 stands for the main host throughout.
  in.sites.push_back(*main_site);
  for (const std::string& m : options.all("mirror-site")) {
    auto mirror = site_from("mirror-site", m);
    if (!mirror) return std::move(mirror).error();
    in.sites.push_back(*mirror);
  }
  auto lists = lists_from(options);
  if (!lists) return std::move(lists).error();
  in.lists = *lists;
  // Stands after the check above because it needs the resolved timestamp.
  auto signer = authenticode_from(options, *timestamp);
  if (!signer) return std::move(signer).error();
  in.signer = std::move(*signer);
  in.setup = path_from_text(*setup);
  in.from = path_from_text(*from);
  in.out = path_from_text(*out);
  // A trailing separator leaves the file name empty: for out/rel/ this goes back to out/rel.
  // Otherwise the temporary folder would be called .partial and lie inside the target itself.
  if (in.out.filename().empty()) in.out = in.out.parent_path();
  in.index = *index;
  in.compression = *compression;
  in.rules = *rules;
  in.timestamp = *timestamp;
  in.carry = options.all("carry");
  in.no_patch = options.has("no-patch");
  // The three empty texts are the values that write_winget sets later.
  in.winget = WingetPackage{
      options.get("winget-id").value_or("Verrin.QOR"), "", "", "", options.get("license").value_or("Proprietary"),
      options.get("description").value_or("QOR")};
  return in;
}

// Renames the finished folder to the release folder (an empty folder there was checked before).
Status commit_folder(TempFolder& folder, const std::filesystem::path& out) {
  std::error_code ec;
  // This remove deletes a folder only while it is empty, so files put there since the check are
  // not lost. Its error is not looked at, because rename sets ec anew and its outcome decides.
  if (std::filesystem::exists(out, ec)) std::filesystem::remove(out, ec);
  std::filesystem::rename(folder.path(), out, ec);
  if (ec) {
    return Error::own(ErrorKind::Other,
                      "cannot rename " + path_text(folder.path()) + " to " + path_text(out) + ": " + ec.message());
  }
  // Follows a successful rename. After a failed one the destructor still removes the temporary
  // folder.
  folder.commit();
  return success();
}

}  // namespace

// Goes through three phases: parsing, checks that write nothing, and the build in the temporary
// folder. It returns 0 after the rename; otherwise report or report_usage supplies the exit code.
int make_release(const Args& args) {
  std::set<std::string> with_value = {"setup",    "from",       "version",   "out",     "product",
                                      "level",    "window-log", "threads",   "key",     "site",
                                      "previous", "timestamp",  "winget-id", "license", "description"};
  // The Authenticode option names come from shared sets, which have to be merged in before parsing
  // or those options would be unknown to it.
  with_value.insert(kAuthenticodeOptions.begin(), kAuthenticodeOptions.end());
  std::set<std::string> repeatable = {"floats", "mirror-site", "carry", "latest"};
  repeatable.insert(kAuthenticodeRepeatable.begin(), kAuthenticodeRepeatable.end());
  auto options = Options::parse(args, with_value, repeatable, {"help", "quiet", "no-patch"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) {
    std::fputs(kHelp, stdout);
    return help(kAuthenticodeHelp);
  }
  if (!options->positional().empty()) return report_usage(usage("unexpected " + options->positional().front()));
  // Checked by itself because the key file is not part of ReleaseInputs; only signing_key uses it.
  auto key_file = options->required("key");
  if (!key_file) return report_usage(key_file.error());
  auto inputs = inputs_from(*options);
  if (!inputs) return report_usage(inputs.error());
  ReleaseInputs& in = *inputs;

  // Every refusal comes before the first byte is written.
  if (Status s = check_release_folder(in.out); !s) return report(s.error());
  // Comes before the updater key and the default lists are read out of the same file.
  if (Status s = check_bare_setup(in.setup); !s) return report(s.error());
  auto setup_key = updater_key_in_setup(in.setup);
  if (!setup_key) return report(setup_key.error());
  if (in.lists.empty()) {
    auto lists = default_lists(in.setup);
    if (!lists) return report(lists.error());
    in.lists = *lists;
  }
  // Applies to given and default lists alike, so it must wait until one of the two has filled
  // in.lists.
  auto list_sites = sites_of_lists(in.lists, in.sites);
  if (!list_sites) return report_usage(list_sites.error());
  in.list_sites = *list_sites;
  if (auto p = options->get("previous")) {
    auto previous = previous_release(path_from_text(*p));
    if (!previous) return report(previous.error());
    in.previous = *previous;
  }
  // Has to follow the block above, which sets in.previous; before it, each version would be
  // treated as a first release.
  if (Status s = check_newer(in.index.version, in.previous); !s) return report(s.error());
  // May ask for a password, and so comes after the checks that need no answer: nobody types one
  // just to learn that the folder or the version is wrong.
  auto key = signing_key(path_from_text(*key_file), *setup_key, path_text(in.setup));
  if (!key) return report(key.error());
  if (in.signer) {
    if (Status s = read_authenticode_secret(*in.signer); !s) return report(s.error());
  }

  // Written beside the target and renamed at the end: a failure leaves nothing.
  std::filesystem::path parent = in.out.parent_path().empty() ? std::filesystem::path(".") : in.out.parent_path();
  // A neighbour of the target lies on the same volume, which renaming a folder needs. For a target
  // given as rel the path is ./rel.partial.
  TempFolder folder(parent / path_from_text(path_text(in.out.filename()) + ".partial"));
  {
    std::error_code ec;
    // Clears what an interrupted run may have left under this name, as old files would otherwise
    // be published with the new ones.
    std::filesystem::remove_all(folder.path(), ec);
  }
  if (Status s = create_folders(folder.path()); !s) return report(s.error());
  if (in.signer) {
    if (Status s = try_signer(*in.signer, in.setup, folder.path()); !s) return report(s.error());
  }
  ProgressLine progress(terminal_sink(options->has("quiet")));
  std::string summary;
  Status written = write_release(in, *key, *setup_key, folder.path(), progress, summary);
  progress.clear();
  if (!written) return report(written.error());
  if (Status s = commit_folder(folder, in.out); !s) return report(s.error());
  // Printed after the rename, so the summary collected during the build appears just for a release
  // that is in place.
  std::printf("release %s: version %s, signed with key %s\n%s", path_text(in.out).c_str(), in.index.version.c_str(),
              key_id_text(setup_key->key_id).c_str(), summary.c_str());
  return 0;
}

}  // namespace qor::pack
