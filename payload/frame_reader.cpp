#include "payload/frame_reader.h"

#include <zstd.h>

#include <algorithm>

namespace qor {
namespace {

// zstd itself gives up after 16 calls without progress; we stop sooner and say why.
constexpr int kMaxStalls = 4;

Error zstd_error(size_t code) { return Error::own(ErrorKind::Other, ZSTD_getErrorName(code)); }

}  // namespace

void FrameReader::FreeContext::operator()(ZSTD_DCtx_s* context) const { ZSTD_freeDCtx(context); }

bool is_incomplete_frame(const Error& error) { return !error.is_os() && error.kind == ErrorKind::UnexpectedEnd; }

Result<FrameReader> FrameReader::open(const std::filesystem::path& file, uint64_t offset, uint64_t length) {
  FrameReader reader;
  Result<File> opened = File::open_read(file);
  if (!opened) return std::move(opened).error();
  if (Status s = opened->seek(offset); !s) return std::move(s).error();
  reader.file_ = std::move(*opened);
  reader.left_ = length;
  reader.context_.reset(ZSTD_createDCtx());
  if (!reader.context_) {
    return Error::own(ErrorKind::Other, "zstd could not allocate a decompression context");
  }
  reader.input_.resize(ZSTD_DStreamInSize());
  return reader;
}

Result<FrameReader> FrameReader::open(const std::filesystem::path& file, uint64_t offset, uint64_t length,
                                      std::vector<unsigned char> prefix) {
  Result<FrameReader> reader = open(file, offset, length);
  if (!reader) return reader;
  // The vector's bytes stay where they are when the reader moves.
  reader->prefix_ = std::move(prefix);
  size_t r = ZSTD_DCtx_refPrefix(reader->context_.get(), reader->prefix_.data(), reader->prefix_.size());
  if (ZSTD_isError(r)) return zstd_error(r);
  return reader;
}

Status FrameReader::refill() {
  size_t want = static_cast<size_t>(std::min<uint64_t>(left_, input_.size()));
  Result<size_t> got = file_.read_some(input_.data(), want);
  if (!got) return std::move(got).error();
  // A file that shrank under us ends the input early, like a cut region.
  left_ = *got == 0 ? 0 : left_ - *got;
  input_pos_ = 0;
  input_end_ = *got;
  return success();
}

Result<size_t> FrameReader::read(unsigned char* out, size_t n) {
  Decoded decoded = decode(out, n);
  if (decoded.error) return std::move(*decoded.error);
  return decoded.produced;
}

FrameReader::Decoded FrameReader::decode(unsigned char* out, size_t n) {
  size_t produced = 0;
  int stalls = 0;
  while (produced < n && !frame_done_) {
    if (input_pos_ == input_end_ && left_ > 0) {
      if (Status s = refill(); !s) return {produced, std::move(s).error()};
    }
    ZSTD_inBuffer in{input_.data(), input_end_, input_pos_};
    ZSTD_outBuffer dst{out + produced, n - produced, 0};
    size_t hint = ZSTD_decompressStream(context_.get(), &dst, &in);
    if (ZSTD_isError(hint)) return {produced, zstd_error(hint)};
    bool moved = dst.pos > 0 || in.pos > input_pos_;
    input_pos_ = in.pos;
    produced += dst.pos;
    if (hint == 0) {
      // The frame is complete and flushed; stop here, whatever follows in the region.
      frame_done_ = true;
      break;
    }
    if (moved) {
      stalls = 0;
      continue;
    }
    // No progress with the input used up: the frame was cut. With input left: a stuck decoder.
    if (input_pos_ == input_end_ && left_ == 0)
      return {produced, Error::own(ErrorKind::UnexpectedEnd, kIncompleteFrame)};
    if (++stalls >= kMaxStalls) return {produced, Error::own(ErrorKind::Other, "the decompressor made no progress")};
  }
  return {produced, std::nullopt};
}

}  // namespace qor
