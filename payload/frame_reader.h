// Streaming decompression of the first zstd frame of a file region, driven like zstd's own
// streaming example: caller-owned buffers, a guard against a decompressor that stops moving,
// and a frame that runs out of input before its end reported as cut, never as a success.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/error.h"
#include "common/file.h"

struct ZSTD_DCtx_s;

namespace qor {

// The error text of a frame whose input ends before the frame does. It is the only error of
// the unexpected-end kind that a FrameReader gives, so callers tell it by its kind.
inline constexpr char kIncompleteFrame[] = "incomplete frame";

class FrameReader {
 public:
  // Reads at most `length` bytes of `file` from `offset`: a fresh decompression context, no
  // dictionary, the decompressor's default limits (so a window above 2^27 is refused).
  static Result<FrameReader> open(const std::filesystem::path& file, uint64_t offset, uint64_t length);
  // The same for a frame made against `prefix` (zstd's patch-from): the reader keeps the bytes.
  static Result<FrameReader> open(const std::filesystem::path& file, uint64_t offset, uint64_t length,
                                  std::vector<unsigned char> prefix);

  // Fills out[0, n) unless the frame ends first; returns how many bytes came (fewer than n
  // only at the frame's end, 0 after it). Anything after the frame is never read.
  Result<size_t> read(unsigned char* out, size_t n);

  // The same, keeping what was decoded before an error: `produced` bytes of out are the
  // stream's, and `error`, when set, is where decoding stopped.
  struct Decoded {
    size_t produced = 0;
    std::optional<Error> error;
  };
  Decoded decode(unsigned char* out, size_t n);

  // True once the frame has ended and every byte of the region was part of it.
  bool ended_with_region() const { return frame_done_ && input_pos_ == input_end_ && left_ == 0; }

 private:
  struct FreeContext {
    void operator()(ZSTD_DCtx_s* context) const;
  };
  Status refill();

  File file_;
  uint64_t left_ = 0;  // bytes of the region not read yet
  std::unique_ptr<ZSTD_DCtx_s, FreeContext> context_;
  std::vector<unsigned char> prefix_;  // referenced by the context until the frame ends
  std::vector<unsigned char> input_;
  size_t input_pos_ = 0;
  size_t input_end_ = 0;
  bool frame_done_ = false;
};

// True for the error that read() gives when the input ends inside the frame.
bool is_incomplete_frame(const Error& error);

}  // namespace qor
