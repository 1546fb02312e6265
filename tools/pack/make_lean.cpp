/*
 * Builds a lean update from an old and a new product folder. make_lean first settles the options,
 * the address, size and signature of the full installer, then splits the new files into kept and
 * carried, lets choose_patches replace some carried files by patches, and passes the finished
 * index to write_installer. The carried files, their index entries and the source paths are
 * parallel lists, so their order must not change between these steps. Patch frames wait in a
 * temporary file beside the output until the installer has been written.
 */
#include <cstdio>
#include <map>

#include "common/file.h"
#include "common/text.h"
#include "fetch/base64.h"
#include "payload/payload.h"
#include "tools/pack/commands.h"
#include "tools/pack/common_options.h"
#include "tools/pack/lean_split.h"
#include "tools/pack/patch_maker.h"
#include "payload/sha256.h"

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

// Removes the file of patch frames whatever happens.
struct PatchFramesFile {
  // The error code is ignored on purpose: with --no-patch the file was never made, and a failed
  // removal must not hide the command's own result.
  std::filesystem::path path;
  ~PatchFramesFile() {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  }
};

// Patches every carried file that has an old copy at the same path when that pays; the chosen
// frames go one after the other into `frames`, in the index's order. Phase "patching".
Result<std::vector<Patched>> choose_patches(const std::vector<ProductFile>& old_files,
                                            const std::vector<ProductFile>& carried, std::vector<Entry>& entries,
                                            const Compression& compression, const std::filesystem::path& frames,
                                            ProgressLine& progress) {
  // Holds pointers into old_files, which therefore must not change while the map is in use.
  std::map<std::string, const ProductFile*> old;
  for (const ProductFile& f : old_files) old.emplace(f.path, &f);
  // The old copy a file may be patched against, or null when there is none or either copy is over
  // the limit; a file of exactly kPatchFileLimit bytes still qualifies.
  auto base_of = [&](const ProductFile& f) -> const ProductFile* {
    auto it = old.find(f.path);
    if (it == old.end() || it->second->size > kPatchFileLimit || f.size > kPatchFileLimit) return nullptr;
    return it->second;
  };
  // Counts the files that have a base, whether or not their patch turns out to pay, because the
  // loop below advances for the same files.
  uint64_t total = 0;
  for (const ProductFile& f : carried) total += base_of(f) ? f.size : 0;
  progress.phase("patching", total);
  Result<File> out = File::create_write(frames);
  if (!out) return std::move(out).error();
  std::vector<Patched> patched;
  uint64_t done = 0;
  for (size_t i = 0; i < carried.size(); ++i) {
    const ProductFile* base = base_of(carried[i]);
    if (base == nullptr) continue;
    // The entry still has its float section here, so the patch is weighed against the form the
    // file would otherwise be stored in; the section is dropped only once the patch is chosen.
    auto patch = patch_if_smaller(*base, carried[i], entries[i], compression);
    if (!patch) return std::move(patch).error();
    progress.update(done += carried[i].size);
    // No patch was worth it: the entry stays untouched and the file is carried whole.
    if (!*patch) continue;
    auto digest = sha256_of_file(base->full_path);
    if (!digest) return std::move(digest).error();
    if (Status s = out->write_all((*patch)->data(), (*patch)->size()); !s) return std::move(s).error();
    // Recorded in the same step order as the frames are written, with the frame's length, so the
    // lengths in the list add up to the size of the frames file.
    patched.push_back(Patched{carried[i].path, Kept{base->path, base->size, *digest}, (*patch)->size()});
    // The patch rebuilds the file's own bytes: no float section.
    entries[i].floats_from.reset();
  }
  // write_installer opens this file again by its path, so the bytes must be out and any write
  // error known before that.
  if (Status s = out->flush(); !s) return std::move(s).error();
  return patched;
}


// Reads the file through the payload reader and accepts it only with data, neither lean nor web,
// and with exactly the given version string. Each refusal is a usage error that names the file.
Status check_full_installer(const std::filesystem::path& file, const std::string& version) {
  auto payload = read_payload(file);
  if (!payload) return usage(path_text(file) + ": " + payload.error().text);
  if (!payload->has_value()) return usage(path_text(file) + " carries no payload");
  const Payload& p = **payload;
  if (p.is_lean() || p.index.web || p.data_length == 0) return usage(path_text(file) + " is not a full installer");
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
  auto full_size = size_from(*options, "full-size", "full-file");
  // The options above are gathered without stopping, and one error among them is reported here.
  // The dereferences below rely on this check.
  if (const Error* e =
          first_error(setup, old_folder, from, out, url, signature_file, index, compression, rules, full_size)) {
    return report_usage(*e);
  }

  // The signature stays empty here and is filled in once its file has been read.
  Full full{*url, options->all("full-mirror"), "", *full_size};
  if (Status s = check_url("full-url", full.url); !s) return report_usage(s.error());
  for (const std::string& m : full.mirrors) {
    if (Status s = check_url("full-mirror", m); !s) return report_usage(s.error());
  }
  // Only a file at hand can be checked; with --full-size alone the size is taken as given.
  if (auto file = options->get("full-file")) {
    if (Status s = check_full_installer(path_from_text(*file), index->version); !s) return report(s.error());
  }
  {
    std::error_code ec;
    auto path = path_from_text(*signature_file);
    uint64_t size = std::filesystem::file_size(path, ec);
    // `ec` is tested along with the size because file_size returns no usable number on failure.
    // The bound keeps a wrongly named large file from being read into memory; 65536 bytes are
    // still accepted.
    if (ec || size > 65536) return report(usage("cannot read the signature " + *signature_file));
    Result<File> file = File::open_read(path);
    if (!file) return report(file.error());
    std::string text(static_cast<size_t>(size), '\0');
    if (Status s = file->read_exact(text.data(), text.size()); !s) return report(s.error());
    if (text.empty() || valid_utf8(text) != text) return report(usage(*signature_file + " is not a signature text"));
    full.signature = base64_encode(text);
  }

  auto old_files = list_product_files(path_from_text(*old_folder));
  if (!old_files) return report(old_files.error());
  auto new_files = list_product_files(path_from_text(*from));
  if (!new_files) return report(new_files.error());

  ProgressLine progress(terminal_sink(options->has("quiet")));
  auto split = split_for_lean(*old_files, *new_files, options->all("carry"), progress);
  if (!split) {
    // The progress line is cleared before the error is printed, so the two do not share a line.
    progress.clear();
    return report(split.error());
  }
  const std::vector<ProductFile>& carried = split->carried;
  Lean lean{split->kept, full};
  auto entries = entries_for(carried, *rules);
  if (!entries) {
    progress.clear();
    return report(entries.error());
  }
  // Lives to the end of the function, past write_installer, which reads the frames; its destructor
  // then removes them on each way out.
  PatchFramesFile frames{path_from_text(*out + ".patches.partial")};
  size_t patch_count = 0;
  if (!options->has("no-patch")) {
    auto patched = choose_patches(*old_files, carried, *entries, *compression, frames.path, progress);
    if (!patched) {
      progress.clear();
      return report(patched.error());
    }
    patch_count = patched->size();
    // `patched` stays unset when no patch paid, so the index and the trailer describe a plain lean
    // update and no frames are passed on.
    if (!patched->empty()) lean.patched = std::move(*patched);
  }
  // Must come after choose_patches, which clears the float section of patched entries; a copy
  // taken earlier would still carry it.
  index->files = *entries;
  index->lean = lean;
  std::vector<std::filesystem::path> sources;
  // One source for each entry, patched ones included, because the writer uses the same position in
  // both lists.
  for (const ProductFile& f : carried) sources.push_back(f.full_path);
  std::optional<std::filesystem::path> patch_frames;
  if (lean.patched) patch_frames = frames.path;
  // No clear() is needed on failure here: write_installer clears the line itself before it
  // returns.
  if (Status s = write_installer(path_from_text(*setup), *index, sources, *compression, path_from_text(*out),
                                &progress, patch_frames);
      !s) {
    return report(s.error());
  }
  std::printf("lean update %s: version %s, %zu files carried (%zu as patches), %zu kept\n", out->c_str(),
              index->version.c_str(), carried.size(), patch_count, lean.kept.size());
  return 0;
}

}  // namespace qor::pack
