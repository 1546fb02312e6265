// Decompression on a thread of its own, running ahead of the writer: the frame is decoded into
// a bounded ring of blocks while the caller writes the blocks decoded before. The memory is the
// ring (blocks × kBlock) plus the decoder's window.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "common/error.h"
#include "payload/frame_reader.h"

namespace qor {

class DecodeAhead {
 public:
  static constexpr size_t kBlock = 1048576;

  // Takes the reader over and starts decoding at once, at most `blocks` blocks ahead.
  explicit DecodeAhead(FrameReader reader, size_t blocks = 8);
  DecodeAhead(const DecodeAhead&) = delete;
  DecodeAhead& operator=(const DecodeAhead&) = delete;
  // Stops decoding (the rest of the frame stays undecoded) and waits for the thread.
  ~DecodeAhead();

  // At most n bytes of the decompressed stream, in order, as a view that stays valid until the
  // next call; empty at the frame's end. A decoding error comes after the bytes decoded before it.
  Result<std::span<const unsigned char>> next(size_t n);

  // Copies the next n bytes into out; fewer only at the frame's end.
  Result<size_t> read(unsigned char* out, size_t n);

 private:
  struct Filled {
    size_t block = 0;
    size_t size = 0;
  };
  void run();

  FrameReader reader_;
  std::vector<std::vector<unsigned char>> blocks_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<size_t> free_;    // blocks the decoder may fill
  std::deque<Filled> filled_;   // blocks waiting for the caller, in stream order
  bool ended_ = false;          // the decoder reached the frame's end or an error
  bool stopping_ = false;       // the caller is gone
  std::optional<Error> error_;  // the decoder's error, given after the blocks before it
  // The block the caller reads from, owned by the caller until it asks for more.
  std::optional<Filled> current_;
  size_t current_pos_ = 0;
  std::thread worker_;
};

}  // namespace qor
