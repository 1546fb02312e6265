/*
 * Checks a release in two ways and collects notes and problems instead of stopping at the first
 * fault. Checker works on the folder alone: it reads the lists, follows their entries to the
 * installers, and then uses what that pass gathered to compare the installers' own records and the
 * WinGet manifest. LiveChecker takes the list addresses from the folder's web setup, downloads
 * what the hosts serve with curl and compares it with the folder's files. Each object is good for
 * one run, because run() moves the result out. authenticode_state stands apart and also serves the
 * check of a single file.
 */
#include "tools/pack/commands/release_check.h"

#include <map>
#include <optional>
#include <set>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "fetch/endpoints.h"
#include "fetch/latest.h"
#include "payload/payload.h"
#include "payload/sha256.h"
#include "tools/pack/signing/child_process.h"
#include "tools/pack/signing/setup_verify.h"
#include "tools/pack/signing/signer.h"

namespace qor::pack {
namespace {

// Required of probe.bin both in the folder and as served. The messages spell the number out as
// 65536, so they have to change with it.
constexpr uint64_t kProbeLength = 65536;

// The size is tested before the buffer is allocated, so an oversized file costs no memory. A file
// of exactly `limit` bytes still passes.
Result<std::string> read_text(const std::filesystem::path& path, uint64_t limit) {
  Result<File> file = File::open_read(path);
  if (!file) return std::move(file).error();
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  if (*size > limit) return Error::own(ErrorKind::InvalidData, "over " + std::to_string(limit) + " bytes");
  std::string text(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(text.data(), text.size()); !s) return std::move(s).error();
  return text;
}

// Both split at the last slash: HOST/rel/app.exe gives app.exe and HOST/rel. Without a slash,
// rfind returns npos, npos + 1 wraps to 0, and both return the whole text. An address that ends in
// a slash gives an empty name, which check_entry tests for.
std::string file_name_of(const std::string& url) { return url.substr(url.rfind('/') + 1); }
std::string folder_of(const std::string& url) { return url.substr(0, url.rfind('/')); }

// What one installer of the folder is, read once.
struct Installer {
  std::optional<Payload> payload;  // none: unreadable or no payload (`fault` says why)
  std::string fault;
  // Set even when the payload is refused, so the sizes the lists give can still be compared.
  uint64_t size = 0;
  std::map<std::string, std::string> signature_verdicts;  // signature text -> "" or the fault
};

enum class Kind { Full, Lean, Web };

const char* kind_text(Kind k) {
  return k == Kind::Full ? "a full installer" : k == Kind::Lean ? "a lean update" : "a web setup";
}

// The web record is tested first and then demands a data_length of 0: a web record with 10 bytes
// of data is no kind at all, and neither is a payload without data that is neither web nor lean.
// Callers compare the optional itself, so "no kind" differs from any wanted kind.
std::optional<Kind> kind_of(const Payload& p) {
  if (p.index.web) return p.data_length == 0 ? std::optional<Kind>(Kind::Web) : std::nullopt;
  if (p.is_lean()) return Kind::Lean;
  if (p.data_length > 0) return Kind::Full;
  return std::nullopt;
}

// One list file read, with the site its entries name.
struct List {
  std::string name;
  Latest latest;
  // The folder part of the "windows-x86_64" address. check_entry holds the list's other entries to
  // it, and LiveChecker takes the list's host from it.
  std::string site;
};

class Checker {
 public:
  Checker(const std::filesystem::path& folder, const UpdaterKey& key, ProgressLine& progress)
      : folder_(folder), key_(key), progress_(progress) {}

  // The order matters: check_list fills named_ and installers_, which check_installers and
  // check_records then read. With no accepted list, lists_.front() would be undefined, so only the
  // probe is still checked.
  FolderCheck run() {
    read_lists();
    if (!lists_.empty()) {
      for (const List& list : lists_) check_list(list);
      check_installers();
      check_records();
      check_winget();
    }
    check_probe();
    return std::move(out_);
  }

 private:
  void problem(const std::string& file, const std::string& text) { out_.problems.push_back(file + ": " + text); }

  std::filesystem::path path(const std::string& name) const { return folder_ / path_from_text(name); }

  // latest.json, then latest.mirror-1.json, latest.mirror-2.json, ... as long as they follow on.
  void read_lists() {
    // Ends at the first name that is no regular file: with mirror-1 and mirror-3 present but no
    // mirror-2, mirror-3 is not read. A list that exists but is refused is reported and skipped,
    // and the count goes on.
    for (size_t n = 0;; ++n) {
      std::string name = n == 0 ? "latest.json" : "latest.mirror-" + std::to_string(n) + ".json";
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path(name), ec)) {
        if (n == 0) problem(name, "missing: no list names this release");
        return;
      }
      auto text = read_text(path(name), kLatestLimit);
      if (!text) {
        problem(name, "the setup cannot read it: " + text.error().text);
        continue;
      }
      auto offers = read_latest(*text);
      if (!offers) {
        problem(name, "the setup refuses it: " + offers.error().text);
        continue;
      }
      // Dereferenced below without a test, on the strength of read_latest having just accepted the
      // same text. Keep the two in this order.
      auto latest = parse_latest(*text);
      List list{name, *latest, folder_of(latest->platforms.windows_x86_64.url)};
      // The first accepted list sets the version for the rest. A list that differs is reported but
      // kept, so its entries are checked as well.
      if (!lists_.empty() && list.latest.version != lists_.front().latest.version)
        problem(name, "names version " + list.latest.version + ", " + lists_.front().name + " names " +
                          lists_.front().latest.version);
      lists_.push_back(std::move(list));
    }
  }

  // Reads an installer on the first request and keeps the result, failures included. The returned
  // reference stays valid while other installers are added, since std::map does not move its
  // elements. Callers make sure first that the file is in the folder.
  Installer& installer(const std::string& name) {
    auto found = installers_.find(name);
    if (found != installers_.end()) return found->second;
    Installer& in = installers_[name];
    std::error_code ec;
    in.size = std::filesystem::file_size(path(name), ec);
    auto payload = read_payload(path(name));
    // The result wraps an optional: an error means the reader refused the file, an empty optional
    // that there is no payload. Both leave `payload` empty and set `fault`.
    if (!payload) {
      in.fault = "the setup's reader refuses it: " + payload.error().text;
    } else if (!payload->has_value()) {
      in.fault = "it carries no payload";
    } else {
      in.payload = std::move(**payload);
    }
    return in;
  }

  // The minisign signature checked as an installed copy checks a download, once per text.
  std::string signature_verdict(const std::string& name, const std::string& signature, const std::string& version) {
    Installer& in = installer(name);
    auto known = in.signature_verdicts.find(signature);
    if (known != in.signature_verdicts.end()) return known->second;
    std::string verdict;
    // A good signature may still name no version. The empty optional then compares unequal to
    // `version`, so it gets a verdict just as a wrong version does.
    auto signed_version = verify_as_setup(path(name), signature, key_, progress_);
    progress_.clear();
    if (!signed_version) {
      verdict = "the setup refuses its signature: " + signed_version.error().text;
    } else if (*signed_version != version) {
      verdict = "its signature names " + (*signed_version ? "version " + **signed_version : "no version") + ", not " +
                version;
    }
    in.signature_verdicts[signature] = verdict;
    return verdict;
  }

  // `want` is the kind the entry must have. Nullopt, passed for "windows-x86_64", rules out only a
  // web setup, so a full installer and a lean update both pass. A fault is reported and the checks
  // go on, except where the later ones would have nothing to work on: no file, no decodable
  // signature or no payload.
  void check_entry(const List& list, const char* key, const Platform& entry, std::optional<Kind> want) {
    const std::string what = list.name + " \"" + key + "\"";
    const std::string name = file_name_of(entry.url);
    if (folder_of(entry.url) != list.site) {
      problem(list.name, "\"" + std::string(key) + "\" lies in " + folder_of(entry.url) + ", \"windows-x86_64\" in " +
                             list.site + ": one list names one folder");
    }
    std::error_code ec;
    if (name.empty() || !std::filesystem::is_regular_file(path(name), ec)) {
      problem(list.name,
              "\"" + std::string(key) + "\" names " + entry.url + ", but " + name + " is not in the release folder");
      return;
    }
    // Comes after the existence test, so named_ holds only files found in the folder.
    // check_records relies on that before it asks for the full installer.
    named_.insert(name);
    Installer& in = installer(name);
    if (!entry.size) {
      problem(list.name, "\"" + std::string(key) + "\" gives no size for " + name);
    } else if (*entry.size != in.size) {
      problem(list.name, "\"" + std::string(key) + "\" says " + name + " is " + std::to_string(*entry.size) +
                             " bytes, it is " + std::to_string(in.size) +
                             " (every web setup would refuse the download)");
    }
    // The list carries the whole minisign text in base64. Decoded, it must equal the .minisig file
    // byte for byte.
    auto signature = base64_decode(entry.signature);
    if (!signature) {
      problem(list.name, "\"" + std::string(key) + "\": the signature is not base64");
      return;
    }
    // An unreadable .minisig is passed over here; check_installers reports an installer that has
    // none.
    auto minisig = read_text(path(name + ".minisig"), 4096);
    if (minisig && *minisig != *signature)
      problem(list.name, "\"" + std::string(key) + "\": the signature is not the one in " + name + ".minisig");
    // Verifies the signature taken from the list, so the check does not depend on the .minisig
    // file being there.
    std::string verdict = signature_verdict(name, *signature, list.latest.version);
    if (!verdict.empty()) problem(list.name, "\"" + std::string(key) + "\" " + name + ": " + verdict);
    if (!in.payload) {
      problem(name, in.fault);
      return;
    }
    if (in.payload->index.version != list.latest.version)
      problem(name, "holds version " + in.payload->index.version + ", " + what + " names " + list.latest.version);
    std::optional<Kind> kind = kind_of(*in.payload);
    if (want && kind != want) problem(name, std::string("is not ") + kind_text(*want) + ", which " + what + " names");
    if (!want && kind == Kind::Web) problem(name, "is a web setup, which " + what + " cannot name");
  }

  void check_list(const List& list) {
    check_entry(list, "windows-x86_64", list.latest.platforms.windows_x86_64, std::nullopt);
    // A list may leave out "setup" without a problem, while a missing "full" is reported.
    if (list.latest.setup) check_entry(list, "setup", *list.latest.setup, Kind::Web);
    if (list.latest.full) {
      check_entry(list, "full", *list.latest.full, Kind::Full);
    } else {
      problem(list.name, "names no full installer (\"full\")");
    }
  }

  // Every installer in the folder: a signature beside it, named by a list, its Authenticode.
  void check_installers() {
    // Needs named_ complete, so it runs after every list was checked; earlier, a listed installer
    // would be reported as unnamed.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder_, ec)) {
      std::string name = path_text(item.path().filename());
      if (!name.ends_with(".exe") || !item.is_regular_file()) continue;
      if (!named_.count(name)) problem(name, "no list names it");
      std::error_code missing;
      if (!std::filesystem::is_regular_file(path(name + ".minisig"), missing))
        problem(name, "has no " + name + ".minisig");
      // An unsigned installer is only a note. A problem arises when the state cannot be read or
      // the signed digest is not the file's.
      auto state = authenticode_state(path(name));
      if (!state) {
        problem(name, state.error().text);
      } else {
        out_.notes.push_back(name + ": " + *state);
      }
    }
  }

  // The lean update names the full installer on every host; the web setup knows its size.
  void check_records() {
    // installers_ holds the files that check_entry reached, so the records of an installer that no
    // list names are not compared.
    const List& main = lists_.front();
    // Both early returns pass over faults that check_list has already reported: no "full" entry,
    // or a full installer that is not in the folder.
    if (!main.latest.full) return;
    const std::string full_name = file_name_of(main.latest.full->url);
    if (!named_.count(full_name)) return;
    Installer& full = installer(full_name);
    for (auto& [name, in] : installers_) {
      if (!in.payload) continue;
      const Index& index = in.payload->index;
      if (index.lean) {
        const Full& f = index.lean->full;
        if (f.url != main.latest.full->url)
          problem(name,
                  "fetches its full installer from " + f.url + ", " + main.name + " names " + main.latest.full->url);
        std::vector<std::string> mirrors;
        // Starts at 1 because the first list's address is compared above as the main one. The
        // vectors must match in order too: if mirror-1 has no "full" entry and mirror-2 has one,
        // the lean update must name just mirror-2's address.
        for (size_t i = 1; i < lists_.size(); ++i) {
          if (lists_[i].latest.full) mirrors.push_back(lists_[i].latest.full->url);
        }
        if (f.mirrors != mirrors) problem(name, "names other mirrors of its full installer than the mirror lists");
        if (f.size != full.size)
          problem(name, "says its full installer is " + std::to_string(f.size) + " bytes, " + full_name + " is " +
                            std::to_string(full.size));
        if (f.signature != main.latest.full->signature)
          problem(name, "carries another signature of its full installer than " + main.name);
      }
      if (index.web) {
        if (index.web->size != full.size)
          problem(name, "says the full installer is " + std::to_string(index.web->size) + " bytes, " + full_name +
                            " is " + std::to_string(full.size));
        std::string reads = index.web->latest;
        for (const std::string& m : index.web->mirrors) reads += ", " + m;
        out_.notes.push_back(name + ": reads " + reads);
      }
    }
  }

  // WinGet's installer manifest: the main host's full installer and its SHA-256.
  void check_winget() {
    const List& main = lists_.front();
    if (!main.latest.full) return;
    std::error_code ec;
    std::optional<std::filesystem::path> manifest;
    // A missing winget folder sets `ec` and yields no entries, so it ends in the same report as a
    // folder without a manifest. If several files match, the last one visited is used, and the
    // iteration order is unspecified.
    for (const auto& item : std::filesystem::directory_iterator(folder_ / "winget", ec)) {
      if (path_text(item.path().filename()).ends_with(".installer.yaml")) manifest = item.path();
    }
    if (!manifest) {
      problem("winget", "no installer manifest");
      return;
    }
    const std::string shown = "winget/" + path_text(manifest->filename());
    auto text = read_text(*manifest, 65536);
    if (!text) {
      problem(shown, text.error().text);
      return;
    }
    // Finds the first "key: " in the text and takes the rest of that line, without a surrounding
    // pair of double quotes. For PackageVersion, 14 characters long, the value starts 16 after the
    // match. On a last line without a newline, substr stops at the end of the text. A missing key
    // gives "", which the comparisons below report as a difference.
    auto value = [&](const std::string& key) -> std::string {
      size_t at = text->find(key + ": ");
      if (at == std::string::npos) return "";
      size_t end = text->find('\n', at);
      std::string v = text->substr(at + key.size() + 2, end - at - key.size() - 2);
      if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
      return v;
    };
    const std::string full_name = file_name_of(main.latest.full->url);
    if (value("PackageVersion") != main.latest.version)
      problem(shown, "names version " + value("PackageVersion") + ", not " + main.latest.version);
    if (value("InstallerUrl") != main.latest.full->url)
      problem(shown, "names " + value("InstallerUrl") + ", " + main.name + " names " + main.latest.full->url);
    auto digest = sha256_of_file(path(full_name));
    // Hex digits may be written in either case, so both sides are raised before they are compared.
    if (digest && ascii_upper(*digest) != ascii_upper(value("InstallerSha256")))
      problem(shown,
              "InstallerSha256 is " + value("InstallerSha256") + ", " + full_name + "'s is " + ascii_upper(*digest));
  }

  void check_probe() {
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(path("probe.bin"), ec);
    if (ec) {
      problem("probe.bin", "missing");
    } else if (size != kProbeLength) {
      problem("probe.bin",
              std::to_string(size) + " bytes, not 65536 (every probe would read the main host as cut off)");
    }
  }

  std::filesystem::path folder_;
  // Key and progress line are held by reference and must outlive run().
  const UpdaterKey& key_;
  ProgressLine& progress_;
  // In reading order; front() is the reference for the versions, the records and the manifest.
  std::vector<List> lists_;
  std::map<std::string, Installer> installers_;
  std::set<std::string> named_;
  FolderCheck out_;
};

}  // namespace

Result<std::string> authenticode_state(const std::filesystem::path& file) {
  auto signature = read_file_signature(file);
  if (!signature) return std::move(signature).error();
  if (!signature->has_value()) return std::string("Authenticode: not signed");
  std::string text = "Authenticode: " + authenticode_text(*signature);
  auto digest = check_authenticode_digest(file);
  if (!digest) return std::move(digest).error();
  // Only Differs leaves the switch and becomes an error. A digest that cannot be compared is still
  // returned as a state, with the reason in the text.
  switch (*digest) {
    case DigestState::Matches:
      return text + ", its digest matches the file";
    case DigestState::NotSha256:
      return text + " (not a SHA-256 digest: not compared with the file)";
    case DigestState::Unreadable:
      return text + " (its digest cannot be read)";
    case DigestState::Differs:
      break;
  }
  return Error::own(ErrorKind::InvalidData,
                    text +
                        ", but its digest is not the file's: the file was changed after it was signed, and "
                        "Windows refuses it");
}

FolderCheck check_release_folder(const std::filesystem::path& folder, const UpdaterKey& key, ProgressLine& progress) {
  return Checker(folder, key, progress).run();
}

namespace {

// Holds the hosts to the folder, not the other way round: the local lists decide which files are
// fetched, and local files are what the served bytes must equal.
class LiveChecker {
 public:
  LiveChecker(const std::filesystem::path& folder, const LiveSite& site, const std::filesystem::path& scratch)
      : folder_(folder), site_(site), scratch_(scratch) {}

  FolderCheck run() {
    std::vector<std::string> addresses = list_addresses();
    // The reason is already in out_. Returning here also keeps addresses.front() below valid.
    if (addresses.empty()) return std::move(out_);
    read_local_lists();
    for (const std::string& address : addresses) check_list(address);
    check_probe(addresses.front());
    return std::move(out_);
  }

 private:
  void problem(const std::string& url, const std::string& text) { out_.problems.push_back(url + ": " + text); }
  std::filesystem::path path(const std::string& name) const { return folder_ / path_from_text(name); }

  // The addresses the folder's web setup reads, in its order.
  std::vector<std::string> list_addresses() {
    // The first "-setup.exe" whose payload has a web record decides. Others are skipped without a
    // problem, and the main address goes in front of the mirrors.
    std::error_code ec;
    for (const auto& item : std::filesystem::directory_iterator(folder_, ec)) {
      std::string name = path_text(item.path().filename());
      if (!name.ends_with("-setup.exe")) continue;
      auto payload = read_payload(item.path());
      if (!payload || !payload->has_value() || !(*payload)->index.web) continue;
      const Web& web = *(*payload)->index.web;
      std::vector<std::string> out{web.latest};
      out.insert(out.end(), web.mirrors.begin(), web.mirrors.end());
      return out;
    }
    out_.problems.push_back(path_text(folder_) + ": no web setup in the folder says where the lists lie");
    return {};
  }

  void read_local_lists() {
    for (size_t n = 0;; ++n) {
      std::string name = n == 0 ? "latest.json" : "latest.mirror-" + std::to_string(n) + ".json";
      auto text = read_text(path(name), kLatestLimit);
      // The first list that cannot be read ends the search. One that does not parse is only left
      // out, and the next number is tried.
      if (!text) return;
      auto latest = parse_latest(*text);
      if (!latest) continue;
      local_.push_back({name, *latest, folder_of(latest->platforms.windows_x86_64.url)});
    }
  }

  // Fetches `url` into a scratch file; an error with curl's own words when it fails.
  Result<std::filesystem::path> fetch(const std::string& url) {
    // The counter keeps names apart when two hosts serve files of the same name. On success the
    // caller has to remove the file.
    std::filesystem::path file = scratch_ / path_from_text("download-" + std::to_string(++downloads_));
    // --fail turns an HTTP error status into a failing exit code; without it the error page would
    // be saved as the download. --location follows redirects, and the two proto options hold the
    // first request and the redirects to HTTPS. --max-time ends a transfer after 900 seconds.
    std::vector<std::string> args{"--silent",   "--show-error", "--fail",        "--location",
                                  "--proto",    "=https",       "--proto-redir", "=https",
                                  "--max-time", "900",          "--output",      path_text(file)};
    if (site_.ca_file) args.insert(args.end(), {"--cacert", *site_.ca_file});
    args.push_back(url);
    auto finished = run_program(site_.curl, args, "");
    if (!finished) return std::move(finished).error();
    if (finished->exit_code != 0) {
      std::string said = finished->output;
      while (!said.empty() && (said.back() == '\n' || said.back() == '\r')) said.pop_back();
      std::error_code ec;
      std::filesystem::remove(file, ec);
      return Error::own(ErrorKind::Other, "not served (" + said + ")");
    }
    return file;
  }

  // The served bytes of `url` against the folder's file `name`.
  void compare(const std::string& url, const std::string& name) {
    // Entries of one list may share an address, so each address is fetched and reported once.
    if (!compared_.insert(url).second) return;
    auto served = fetch(url);
    if (!served) {
      problem(url, served.error().text);
      return;
    }
    std::error_code ec;
    uint64_t got = std::filesystem::file_size(*served, ec);
    uint64_t want = std::filesystem::file_size(path(name), ec);
    // Both digests are taken before the download is removed. A digest that cannot be computed
    // counts as a difference, so a read failure never passes as a match.
    auto got_digest = sha256_of_file(*served);
    auto want_digest = sha256_of_file(path(name));
    std::filesystem::remove(*served, ec);
    if (got != want) {
      problem(url, "serves " + std::to_string(got) + " bytes, " + name + " is " + std::to_string(want));
    } else if (!got_digest || !want_digest || *got_digest != *want_digest) {
      problem(url, "serves other bytes than " + name);
    } else {
      out_.notes.push_back(url + ": as " + name);
    }
  }

  void check_list(const std::string& address) {
    // A view into `address`, which outlives it here. Lists are matched by host alone, and the
    // first match is taken.
    std::optional<std::string_view> host = url_host(address);
    const List* local = nullptr;
    for (const List& l : local_) {
      if (!local && url_host(l.site) == host) local = &l;
    }
    if (!local) {
      problem(address, "no list of the folder names files on this host");
      return;
    }
    compare(address, local->name);
    // The pointers lead into local_, which no longer changes once read_local_lists is done.
    std::vector<const Platform*> entries{&local->latest.platforms.windows_x86_64};
    if (local->latest.setup) entries.push_back(&*local->latest.setup);
    if (local->latest.full) entries.push_back(&*local->latest.full);
    for (const Platform* entry : entries) {
      const std::string name = file_name_of(entry->url);
      std::error_code ec;
      if (!std::filesystem::is_regular_file(path(name), ec)) continue;  // the folder check names it
      compare(entry->url, name);
      // Fetched only if the folder has it to compare with; Checker reports an installer without
      // one.
      if (std::filesystem::is_regular_file(path(name + ".minisig"), ec))
        compare(entry->url + ".minisig", name + ".minisig");
    }
  }

  void check_probe(const std::string& first) {
    std::optional<std::string_view> host = url_host(first);
    if (!host) return;
    // Built from the host alone, so the folder part of the list's address is dropped:
    // HOST/rel/latest.json leads to HOST/probe.bin. Only the length is compared, not the content.
    const std::string url = "https://" + std::string(*host) + "/probe.bin";
    auto served = fetch(url);
    if (!served) {
      problem(url, served.error().text + ": every probe would read the main host as cut off");
      return;
    }
    std::error_code ec;
    uint64_t got = std::filesystem::file_size(*served, ec);
    std::filesystem::remove(*served, ec);
    if (got != kProbeLength) {
      problem(url,
              "serves " + std::to_string(got) + " bytes, not 65536: every probe would read the main host as cut off");
    } else {
      out_.notes.push_back(url + ": 65536 bytes");
    }
  }

  std::filesystem::path folder_;
  const LiveSite& site_;
  std::filesystem::path scratch_;
  std::vector<List> local_;
  std::set<std::string> compared_;
  uint64_t downloads_ = 0;
  FolderCheck out_;
};

}  // namespace

FolderCheck check_live_site(const std::filesystem::path& folder, const LiveSite& site,
                            const std::filesystem::path& scratch) {
  return LiveChecker(folder, site, scratch).run();
}

}  // namespace qor::pack
