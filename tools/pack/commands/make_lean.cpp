/*
 * Builds a lean update by comparing an old and a new product folder. Unchanged files are only
 * named, the others are carried whole or as patches, and the index also tells where the full
 * installer is, with its size and signature. The steps build on each other: split, entries, patch
 * choice, index fit, then write. Patch frames wait in a file beside the output until
 * write_installer takes them.
 */
#include <cstdio>
#include <map>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "payload/payload.h"
#include "payload/sha256.h"
#include "tools/pack/commands/commands.h"
#include "tools/pack/commands/common_options.h"
#include "tools/pack/making/lean_split.h"
#include "tools/pack/making/patch_maker.h"

namespace qor::pack {

namespace {
constexpr char kHelp[] = R"(pack lean: a lean update carrying only the files that changed since an old version.

  pack lean --setup SETUP.exe --old OLD-FOLDER --from NEW-FOLDER --version VERSION
            --full-url URL --full-signature FILE (--full-file FILE | --full-size N)
            --out OUT.exe [options]

  --old FOLDER           the product folder of the version being updated
  --from FOLDER          the product folder of the new version
  --full-url URL         where the full installer of the new version is (https://)
  --full-mirror URL      further addresses of the same file (repeatable, in order)
  --full-signature FILE  the minisign signature file of the full installer (stored as the
                         base64 of its text, the form latest.json carries too)
  --full-file FILE       the full installer itself: its size is taken, and it must be
                         a full installer of the same version
  --full-size N          its size in bytes, when the file is not at hand
  --carry PAT            carry matching files even when unchanged (repeatable)
  --no-patch             carry every changed file whole
  and --setup, --out, --version, --product, --floats, --level, --window-log, --threads,
  --quiet as for "pack full".

A file of the new folder is kept when the old folder has it at the same path with the same
bytes; the update then names it with its size and SHA-256. Every other file is carried.
A changed file that the old folder has at the same path (both copies at most 64 MiB) is
carried as a patch against the old copy (zstd's patch-from) when the patch is smaller than
the file compressed alone; the update then names the old copy's size and SHA-256, and the
setup checks it before installing, as it checks kept files.
)";

Status check_full_installer(const std::filesystem::path& file, const std::string& version) {
  auto payload = read_payload(file);
  if (!payload) return usage(path_text(file) + ": " + payload.error().text);
  if (!payload->has_value()) return usage(path_text(file) + " carries no payload");
  const Payload& p = **payload;
  // A full installer is what remains when the payload is neither lean nor web and has data; an
  // uninstaller copy fails on the data length.
  if (p.is_lean() || p.index.web || p.data_length == 0) return usage(path_text(file) + " is not a full installer");
  // Versions are compared as text, so "1.2" and "1.2.0" do not match.
  if (p.index.version != version) {
    return usage(path_text(file) + " is version " + p.index.version + ", the update is " + version);
  }
  return success();
}

}  // namespace

int make_lean(const Args& args) {
  auto options = Options::parse(args,
                                {"setup", "old", "from", "version", "out", "product", "level", "window-log", "threads",
                                 "full-url", "full-signature", "full-file", "full-size"},
                                {"floats", "full-mirror", "carry"}, {"help", "quiet", "no-patch"});
  if (!options) return report_usage(options.error());
  if (options->has("help")) return help(kHelp);
  if (!options->positional().empty()) return report_usage(usage("unexpected " + options->positional().front()));
  auto setup = options->required("setup");
  auto old_folder = options->required("old");
  auto from = options->required("from");
  auto out = options->required("out");
  auto url = options->required("full-url");
  auto signature_file = options->required("full-signature");
  auto index = index_from(*options);
  auto compression = compression_from(*options);
  auto rules = float_rules_from(*options);
  // Exactly one of the two options must be given; both or neither is an error here.
  auto full_size = size_from(*options, "full-size", "full-file");
  if (const Error* e =
          first_error(setup, old_folder, from, out, url, signature_file, index, compression, rules, full_size)) {
    return report_usage(*e);
  }

  // The signature stays empty for now and is filled in below, before full is copied into lean.
  Full full{*url, options->all("full-mirror"), "", *full_size};
  if (Status s = check_url("full-url", full.url); !s) return report_usage(s.error());
  for (const std::string& m : full.mirrors) {
    if (Status s = check_url("full-mirror", m); !s) return report_usage(s.error());
  }
  // Only --full-file allows this check. With --full-size the number is taken as given.
  if (auto file = options->get("full-file")) {
    if (Status s = check_full_installer(path_from_text(*file), index->version); !s) return report(s.error());
  }
  {
    std::error_code ec;
    auto path = path_from_text(*signature_file);
    uint64_t size = std::filesystem::file_size(path, ec);
    // The limit of 65536 bytes keeps a wrongly named large file from being read into memory.
    if (ec || size > 65536) return report(usage("cannot read the signature " + *signature_file));
    Result<File> file = File::open_read(path);
    if (!file) return report(file.error());
    std::string text(static_cast<size_t>(size), '\0');
    if (Status s = file->read_exact(text.data(), text.size()); !s) return report(s.error());
    // The text must be non-empty and come back unchanged from valid_utf8, so a binary file is
    // refused.
    if (text.empty() || valid_utf8(text) != text) return report(usage(*signature_file + " is not a signature text"));
    // The whole file text is encoded, comments and line breaks included, not only the signature
    // line in it.
    full.signature = base64_encode(text);
  }

  auto old_files = list_product_files(path_from_text(*old_folder));
  if (!old_files) return report(old_files.error());
  auto new_files = list_product_files(path_from_text(*from));
  if (!new_files) return report(new_files.error());

  ProgressLine progress(terminal_sink(options->has("quiet")));
  auto split = split_for_lean(*old_files, *new_files, options->all("carry"), progress);
  if (!split) {
    // The progress line is cleared before the error is printed, so the message starts on a clean
    // line; the failures below do the same.
    progress.clear();
    return report(split.error());
  }
  const std::vector<ProductFile>& carried = split->carried;
  // Copies full, so a later change to full would not reach the index.
  Lean lean{split->kept, full};
  // Only carried files become entries; kept ones appear in lean.kept alone.
  auto entries = entries_for(carried, *rules);
  if (!entries) {
    progress.clear();
    return report(entries.error());
  }
  // The name comes from the output: --out up.exe gives up.exe.patches.partial in the same folder.
  PatchFramesFile frames{path_from_text(*out + ".patches.partial")};
  // Copied before choose_patches is given *entries, so fit_index_bound gets the entries as they
  // were made for whole files.
  const std::vector<Entry> whole = *entries;
  // With --no-patch this stays as created and goes to fit_index_bound that way.
  PatchChoice choice;
  if (!options->has("no-patch")) {
    auto chosen = choose_patches(*old_files, carried, *entries, *compression, frames.path, progress);
    if (!chosen) {
      progress.clear();
      return report(chosen.error());
    }
    choice = std::move(*chosen);
    // lean.patched stays unset when no patch was chosen. The code below tests its presence to
    // decide whether there are frames to pass on.
    if (!choice.patched.empty()) lean.patched = choice.patched;
  }
  // Taken after the patch choice, from the same *entries that choose_patches worked with.
  index->files = *entries;
  index->lean = lean;
  auto fit = fit_index_bound(*index, choice, whole, frames.path);
  if (!fit) {
    progress.clear();
    return report(fit.error());
  }
  // Counted from the index after fit_index_bound has had it, not from choice, so the closing
  // message matches the index that is written.
  const size_t patch_count = index->lean->patched ? index->lean->patched->size() : 0;
  std::vector<std::filesystem::path> sources;
  // Follows the order of carried, as entries_for did, so sources and entries stay in step. A
  // patched file keeps its source path in the list too.
  for (const ProductFile& f : carried) sources.push_back(f.full_path);
  std::optional<std::filesystem::path> patch_frames;
  // Left empty without patches, so write_installer is not pointed at a frames file.
  if (index->lean->patched) patch_frames = frames.path;
  if (Status s = write_installer(path_from_text(*setup), *index, sources, *compression, path_from_text(*out), &progress,
                                 patch_frames);
      !s) {
    return report(s.error());
  }
  std::printf("lean update %s: version %s, %zu files carried (%zu as patches), %zu kept\n", out->c_str(),
              index->version.c_str(), carried.size(), patch_count, lean.kept.size());
  // The extra note appears only when fit_index_bound reports files carried whole; the exit code is
  // 0 either way.
  if (fit->carried_whole > 0) std::printf("%s\n", index_fit_note(*fit).c_str());
  return 0;
}

}  // namespace qor::pack
