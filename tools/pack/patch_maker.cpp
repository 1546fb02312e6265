/*
 * Makes the patch for one changed file: both copies are read whole into memory and the new one is
 * compressed by zstd with the old one as its prefix. patch_if_smaller wraps make_patch with the
 * decision: it gives no patch for files over the limit or when the plain compressed file is as
 * small. A read or zstd failure is passed on as an error and not taken for "no patch".
 */
#include "tools/pack/patch_maker.h"

#include <zstd.h>

#include <bit>
#include <memory>

#include "common/file.h"
#include "common/text.h"
#include "payload/payload.h"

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
  // The size is checked before the buffer is made, so a huge file costs no memory.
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
  // bit_width(reach - 1) rounds the base-2 logarithm up: two files of 3,000,000 bytes give
  // 6,000,000 and a log of 23, a window of 8,388,608. The least reach of 1 keeps the subtraction
  // from wrapping when both files are empty.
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
  // The context refers to old_bytes without copying it, so that buffer must stay alive and
  // unchanged up to this call. The prefix counts for this one frame. The output buffer has zstd's
  // worst-case size and is cut to n afterwards.
  size_t n = ZSTD_compress2(cctx.get(), patch.data(), patch.size(), new_bytes->data(), new_bytes->size());
  if (ZSTD_isError(n)) return failed(std::string("zstd: ") + ZSTD_getErrorName(n));
  patch.resize(n);
  return patch;
}

Result<std::optional<std::vector<unsigned char>>> patch_if_smaller(const ProductFile& base, const ProductFile& now,
                                                                   const Entry& whole, const Compression& c) {
  using Chosen = std::optional<std::vector<unsigned char>>;
  if (base.size > kPatchFileLimit || now.size > kPatchFileLimit) return Chosen();
  Result<std::vector<unsigned char>> patch = make_patch(base.full_path, now.full_path, c);
  if (!patch) return std::move(patch).error();
  Result<uint64_t> alone = compressed_alone(whole, now.full_path, c);
  if (!alone) return std::move(alone).error();
  // A tie goes to the whole file, which needs no old copy to be rebuilt.
  if (patch->size() >= *alone) return Chosen();
  return Chosen(std::move(*patch));
}

}  // namespace qor::pack
