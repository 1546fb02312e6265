#include "tools/pack/making/patch_maker.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <map>
#include <memory>
#include <set>

#include "common/file.h"
#include "common/text.h"
#include "payload/payload.h"
#include "payload/sha256.h"

namespace qor::pack {
namespace {

Error failed(std::string text) { return Error::own(ErrorKind::Other, std::move(text)); }

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

Result<std::vector<unsigned char>> read_whole(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return Error{file.error().kind, file.error().os_code, path_text(path) + ": " + file.error().text};
  Result<uint64_t> size = file->size();
  if (!size) return std::move(size).error();
  if (*size > kPatchFileLimit) return failed(path_text(path) + " is too large to patch");
  std::vector<unsigned char> bytes(static_cast<size_t>(*size));
  if (Status s = file->read_exact(bytes.data(), bytes.size()); !s) {
    return Error{s.error().kind, s.error().os_code, path_text(path) + ": " + s.error().text};
  }
  return bytes;
}

}  // namespace

Result<std::vector<unsigned char>> make_patch(const std::filesystem::path& base, const std::filesystem::path& now,
                                              const Compression& c) {
  Result<std::vector<unsigned char>> old_bytes = read_whole(base);
  if (!old_bytes) return std::move(old_bytes).error();
  Result<std::vector<unsigned char>> new_bytes = read_whole(now);
  if (!new_bytes) return std::move(new_bytes).error();
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
  if (!cctx) return failed("zstd could not allocate a compression context");
  // Every byte of the new file may refer back to the first byte of the base (10: zstd's least).
  uint64_t reach = std::max<uint64_t>(old_bytes->size() + new_bytes->size(), 1);
  int window_log = std::clamp(static_cast<int>(std::bit_width(reach - 1)), 10, 27);
  auto set = [&](ZSTD_cParameter p, int v) -> Status {
    size_t r = ZSTD_CCtx_setParameter(cctx.get(), p, v);
    if (ZSTD_isError(r)) return failed(std::string("zstd refused a setting: ") + ZSTD_getErrorName(r));
    return success();
  };
  if (Status s = set(ZSTD_c_compressionLevel, c.level); !s) return std::move(s).error();
  if (Status s = set(ZSTD_c_windowLog, window_log); !s) return std::move(s).error();
  // Long-distance matching finds the moved blocks of a rebuilt executable far back in the base.
  if (Status s = set(ZSTD_c_enableLongDistanceMatching, 1); !s) return std::move(s).error();
  if (Status s = set(ZSTD_c_checksumFlag, 1); !s) return std::move(s).error();
  // One thread: the patch's bytes depend on nothing but the inputs and the level.
  size_t r = ZSTD_CCtx_refPrefix(cctx.get(), old_bytes->data(), old_bytes->size());
  if (ZSTD_isError(r)) return failed(std::string("zstd: ") + ZSTD_getErrorName(r));
  std::vector<unsigned char> patch(ZSTD_compressBound(new_bytes->size()));
  size_t n = ZSTD_compress2(cctx.get(), patch.data(), patch.size(), new_bytes->data(), new_bytes->size());
  if (ZSTD_isError(n)) return failed(std::string("zstd: ") + ZSTD_getErrorName(n));
  patch.resize(n);
  return patch;
}

Result<std::optional<SmallerPatch>> patch_if_smaller(const ProductFile& base, const ProductFile& now,
                                                     const Entry& whole, const Compression& c) {
  using Chosen = std::optional<SmallerPatch>;
  if (base.size > kPatchFileLimit || now.size > kPatchFileLimit) return Chosen();
  Result<std::vector<unsigned char>> patch = make_patch(base.full_path, now.full_path, c);
  if (!patch) return std::move(patch).error();
  Result<uint64_t> alone = compressed_alone(whole, now.full_path, c);
  if (!alone) return std::move(alone).error();
  if (patch->size() >= *alone) return Chosen();
  uint64_t saved = *alone - patch->size();
  return Chosen(SmallerPatch{std::move(*patch), saved});
}

PatchFramesFile::~PatchFramesFile() {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

Result<PatchChoice> choose_patches(const std::vector<ProductFile>& old_files, const std::vector<ProductFile>& carried,
                                   std::vector<Entry>& entries, const Compression& compression,
                                   const std::filesystem::path& frames, ProgressLine& progress) {
  std::map<std::string, const ProductFile*> old;
  for (const ProductFile& f : old_files) old.emplace(f.path, &f);
  auto base_of = [&](const ProductFile& f) -> const ProductFile* {
    auto it = old.find(f.path);
    if (it == old.end() || it->second->size > kPatchFileLimit || f.size > kPatchFileLimit) return nullptr;
    return it->second;
  };
  uint64_t total = 0;
  for (const ProductFile& f : carried) total += base_of(f) ? f.size : 0;
  progress.phase("patching", total);
  Result<File> out = File::create_write(frames);
  if (!out) return std::move(out).error();
  PatchChoice chosen;
  uint64_t done = 0;
  for (size_t i = 0; i < carried.size(); ++i) {
    const ProductFile* base = base_of(carried[i]);
    if (base == nullptr) continue;
    auto patch = patch_if_smaller(*base, carried[i], entries[i], compression);
    if (!patch) return std::move(patch).error();
    progress.update(done += carried[i].size);
    if (!*patch) continue;
    auto digest = sha256_of_file(base->full_path);
    if (!digest) return std::move(digest).error();
    auto result = sha256_of_file(carried[i].full_path);
    if (!result) return std::move(result).error();
    if (Status s = out->write_all((*patch)->frame.data(), (*patch)->frame.size()); !s) return std::move(s).error();
    chosen.patched.push_back(
        Patched{carried[i].path, *result, Kept{base->path, base->size, *digest}, (*patch)->frame.size()});
    chosen.saved.push_back((*patch)->saved);
    // The patch rebuilds the file's own bytes: no float section.
    entries[i].floats_from.reset();
  }
  if (Status s = out->flush(); !s) return std::move(s).error();
  return chosen;
}

namespace {

// The index with the patches of `choice` whose positions `dropped` holds carried whole.
Index without_patches(const Index& index, const PatchChoice& choice, const std::vector<bool>& dropped,
                      const std::map<std::string, const Entry*>& whole) {
  Index out = index;
  std::vector<Patched> kept;
  std::set<std::string> whole_again;
  for (size_t i = 0; i < choice.patched.size(); ++i) {
    if (dropped[i]) {
      whole_again.insert(choice.patched[i].path);
    } else {
      kept.push_back(choice.patched[i]);
    }
  }
  for (Entry& e : out.files) {
    if (whole_again.count(e.path) != 0) e.floats_from = whole.at(e.path)->floats_from;
  }
  if (kept.empty()) {
    out.lean->patched.reset();
  } else {
    out.lean->patched = std::move(kept);
  }
  return out;
}

// Copies the frames of the patches that stay into a new frames file in their order, and puts it
// in the old one's place.
Status keep_frames(const PatchChoice& choice, const std::vector<bool>& dropped, const std::filesystem::path& frames) {
  const std::filesystem::path kept = frames.parent_path() / path_from_text(path_text(frames.filename()) + ".kept");
  {
    Result<File> in = File::open_read(frames);
    if (!in) return std::move(in).error();
    Result<File> out = File::create_write(kept);
    if (!out) return std::move(out).error();
    std::vector<unsigned char> frame;
    for (size_t i = 0; i < choice.patched.size(); ++i) {
      frame.resize(static_cast<size_t>(choice.patched[i].patch));
      if (Status s = in->read_exact(frame.data(), frame.size()); !s) return s;
      if (dropped[i]) continue;
      if (Status s = out->write_all(frame.data(), frame.size()); !s) return s;
    }
    if (Status s = out->flush(); !s) return s;
  }
  std::error_code ec;
  std::filesystem::rename(kept, frames, ec);
  if (ec) return Error::own(ErrorKind::Other, "cannot replace " + path_text(frames) + ": " + ec.message());
  return success();
}

}  // namespace

Result<IndexFit> fit_index_bound(Index& index, const PatchChoice& choice, const std::vector<Entry>& whole,
                                 const std::filesystem::path& frames) {
  IndexFit fit;
  fit.index_bytes = write_index(index).size();
  if (fit.index_bytes <= kMaxIndexLength || choice.patched.empty()) return fit;
  std::map<std::string, const Entry*> whole_by_path;
  for (const Entry& e : whole) whole_by_path.emplace(e.path, &e);
  // Least saving first; the path breaks ties, so the same inputs drop the same patches.
  std::vector<size_t> order(choice.patched.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (choice.saved[a] != choice.saved[b]) return choice.saved[a] < choice.saved[b];
    return choice.patched[a].path < choice.patched[b].path;
  });
  auto dropping = [&](size_t count) {
    std::vector<bool> dropped(order.size(), false);
    for (size_t i = 0; i < count; ++i) dropped[order[i]] = true;
    return dropped;
  };
  auto fits = [&](size_t count) {
    return write_index(without_patches(index, choice, dropping(count), whole_by_path)).size() <= kMaxIndexLength;
  };
  if (!fits(order.size())) return fit;
  // Each record dropped shortens the index, so the fewest drops that fit are found by halving.
  size_t low = 1, high = order.size();
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    if (fits(middle)) {
      high = middle;
    } else {
      low = middle + 1;
    }
  }
  std::vector<bool> dropped = dropping(low);
  if (Status s = keep_frames(choice, dropped, frames); !s) return std::move(s).error();
  index = without_patches(index, choice, dropped, whole_by_path);
  fit.carried_whole = low;
  for (size_t i = 0; i < low; ++i) fit.bytes_lost += choice.saved[order[i]];
  return fit;
}

std::string index_fit_note(const IndexFit& fit) {
  return "  the index with every patch would be " + std::to_string(fit.index_bytes) +
         " bytes, over the setup's 1 MiB: " + std::to_string(fit.carried_whole) +
         " files whose patches saved least are carried whole (" + std::to_string(fit.bytes_lost) + " bytes more)";
}

}  // namespace qor::pack
