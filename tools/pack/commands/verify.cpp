/*
 * Runs the verify command, which takes either one file or a release folder. A single file has its
 * minisign signature checked first, then the version if one is asked for, then its Authenticode
 * state, and the first failure ends the run. A folder goes to check_release_folder and, with
 * --live, to check_live_site as well; their findings are merged, printed together and turned into
 * one exit code. Wrong option combinations are turned away before any file is read, and both paths
 * get the key through key_from.
 */
#include <chrono>
#include <cstdio>

#include "common/file.h"
#include "common/text.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"
#include "tools/pack/commands/release_check.h"
#include "tools/pack/signing/setup_key.h"
#include "tools/pack/signing/setup_verify.h"
#include "tools/pack/signing/signer.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack verify: checks a file and its minisign signature as the setup checks a download.

  pack verify FILE --signature FILE.minisig --key KEY [--version VERSION] [--quiet]
  pack verify RELEASE-FOLDER --key KEY [--live [--ca-file CA.pem] [--curl PROGRAM]] [--quiet]

  --signature FILE  the minisign signature file
  --key KEY         a minisign public key file, or a bare setup.exe (the updater key it carries)
  --version TEXT    also require the trusted comment to name this version, as the setup
                    requires the version that latest.json announces
  --quiet           no progress line (it is shown only on a terminal anyway)

A release folder (as pack release wrote it, or as a host holds it): every latest.json and
latest.mirror-N.json against the files it names (sizes, signatures, versions, kinds, one folder
per list), the lean update's and the web setup's records against the full installer, each
installer's Authenticode state, probe.bin, and the WinGet installer manifest's address and
digest. Names each file that is wrong and how. With --live, also what the hosts serve, over
HTTPS (the curl program): every list address the folder's web setup reads must serve the
folder's list for its host, every file a served list names and its .minisig the folder's
bytes, and https://HOST/probe.bin of the first list's host 65536 bytes. --ca-file trusts that
CA instead of the system's (a test server's).

Prints the signed version and the file's Authenticode state (signer, and whether the digest it
signs is the file's: a file changed after Authenticode signing is refused) on success. Exit codes: 0 good, 1 refused (the setup's own error
text is printed), 2 wrong usage.
)";

// Limits keys and signatures, and also tells key_from which files are small enough to be tried as
// a key text.
constexpr uint64_t kMaxText = 65536;

Result<std::string> read_text(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  // The error is rebuilt with the path in front, because the command reads several files and the
  // bare text would not say which one failed.
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  if (*size > kMaxText) return usage(path_text(path) + " is too large for a key or a signature");
  std::string text(static_cast<size_t>(*size), '\0');
  if (Status s = file->read_exact(text.data(), text.size()); !s) return std::move(s).error();
  return text;
}

// A public key file, or the key a setup carries.
Result<UpdaterKey> key_from(const std::filesystem::path& path) {
  // A file is taken as a public key only if it has at most 65536 bytes and starts with "untrusted
  // comment:". Anything else, a path whose size cannot be read included, goes on to
  // updater_key_in_setup, whose error is then the one reported.
  std::error_code ec;
  uint64_t size = std::filesystem::file_size(path, ec);
  if (!ec && size <= kMaxText) {
    auto text = read_text(path);
    if (!text) return std::move(text).error();
    if (text->starts_with("untrusted comment:")) {
      auto key = parse_public_key(*text);
      if (!key) return Error{key.error().kind, key.error().os_code, path_text(path) + ": " + key.error().text};
      return key;
    }
  }
  return updater_key_in_setup(path);
}

// A folder for downloads, removed with everything in it.
struct ScratchFolder {
  std::filesystem::path path;
  Status make() {
    std::error_code ec;
    // The clock's tick count sets the folder of one run apart from that of another.
    path = std::filesystem::temp_directory_path(ec) /
           path_from_text("qor-pack-verify-" +
                          std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    if (ec) return Error::own(ErrorKind::Other, "no temporary folder: " + ec.message());
    return create_folders(path);
  }
  ~ScratchFolder() {
    std::error_code ec;
    // Uses the overload with an error code, so a file that cannot be deleted does not make the
    // destructor throw.
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
};

int verify_folder(const Options& options) {
  // --ca-file and --curl affect only the downloads, so without --live they are refused rather than
  // silently ignored.
  if (!options.has("live") && (options.has("ca-file") || options.has("curl")))
    return report_usage(usage("--ca-file and --curl go with --live"));
  if (options.has("signature") || options.has("version"))
    return report_usage(usage("a release folder is verified without --signature and --version"));
  auto key_file = options.required("key");
  if (!key_file) return report_usage(key_file.error());
  auto key = key_from(path_from_text(*key_file));
  if (!key) return report(key.error());
  const std::string folder = options.positional()[0];
  ProgressLine progress(terminal_sink(options.has("quiet")));
  FolderCheck checked = check_release_folder(path_from_text(folder), *key, progress);
  progress.clear();
  if (options.has("live")) {
    LiveSite site;
    site.curl = options.get("curl").value_or("curl");
    site.ca_file = options.get("ca-file");
    // Lives to the end of this block, so the downloads are removed on the early return too, and
    // before anything is printed.
    ScratchFolder scratch;
    if (Status s = scratch.make(); !s) return report(s.error());
    FolderCheck live = check_live_site(path_from_text(folder), site, scratch.path);
    // Live findings follow the folder's own, so both kinds count towards the total and the exit
    // code below.
    checked.notes.insert(checked.notes.end(), live.notes.begin(), live.notes.end());
    checked.problems.insert(checked.problems.end(), live.problems.begin(), live.problems.end());
  }
  for (const std::string& note : checked.notes) std::printf("%s\n", note.c_str());
  for (const std::string& p : checked.problems) {
    // Files of the folder are named by their path, addresses as they are.
    bool address = p.starts_with("https://");
    // With the folder "out", the problem "probe.bin: missing" prints as "pack: out/probe.bin:
    // missing". The temporary string behind c_str() lives until the call ends, so the pointer is
    // valid for fprintf.
    std::fprintf(stderr, "pack: %s%s\n", address ? "" : (folder + "/").c_str(), p.c_str());
  }
  if (!checked.problems.empty()) {
    std::fprintf(stderr, "pack: %s: %zu faults\n", folder.c_str(), checked.problems.size());
    return 1;
  }
  std::printf("%s: release folder good (key %s)\n", folder.c_str(), key_id_text(key->key_id).c_str());
  return 0;
}

}  // namespace

int verify(const Args& args) {
  auto options =
      Options::parse(args, {"signature", "key", "version", "ca-file", "curl"}, {}, {"help", "quiet", "live"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  if (options->positional().size() != 1) return report_usage(usage("verify takes one file"));
  std::error_code ec;
  // A path that does not exist is no directory either, so it takes the single-file way and fails
  // there.
  if (std::filesystem::is_directory(path_from_text(options->positional()[0]), ec)) return verify_folder(*options);
  if (options->has("live") || options->has("ca-file") || options->has("curl"))
    return report_usage(usage("--live, --ca-file and --curl check a release folder, not one file"));
  auto signature_file = options->required("signature");
  auto key_file = options->required("key");
  if (const Error* e = first_error(signature_file, key_file)) return report_usage(*e);
  const std::string file = options->positional()[0];

  auto key = key_from(path_from_text(*key_file));
  if (!key) return report(key.error());
  auto signature = read_text(path_from_text(*signature_file));
  if (!signature) return report(signature.error());
  ProgressLine progress(terminal_sink(options->has("quiet")));
  auto version = verify_as_setup(path_from_text(file), *signature, *key, progress);
  if (!version) return report(Error{version.error().kind, version.error().os_code, file + ": " + version.error().text});
  // Without --version, any signed version passes, and so does none. With it, a signature that
  // names no version is refused like a wrong one, because an empty optional differs from any text.
  if (auto wanted = options->get("version"); wanted && version.value() != *wanted) {
    return report(Error::own(
        ErrorKind::InvalidData,
        file + ": the signature names " + (*version ? "version " + **version : "no version") + ", not " + *wanted));
  }
  // Reached only with a good minisign signature. A file without an Authenticode signature still
  // succeeds and is printed as not signed; a digest that differs from the file's is refused.
  auto authenticode = authenticode_state(path_from_text(file));
  if (!authenticode) return report(Error{authenticode.error().kind, 0, file + ": " + authenticode.error().text});
  std::printf("%s: signature good (key %s), %s\n%s: %s\n", file.c_str(), key_id_text(key->key_id).c_str(),
              *version ? ("version " + **version).c_str() : "names no version", file.c_str(), authenticode->c_str());
  return 0;
}

}  // namespace qor::pack
