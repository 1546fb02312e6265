/*
 * Decodes a frame on a worker thread while the caller consumes earlier output. Block numbers
 * circulate: the worker takes one from free_, fills it and queues it in filled_; next() hands out
 * views of the front block and returns its number once it is used up. mutex_ guards the lists and
 * flags, and changed_ wakes either side.
 */
#include "payload/decode_ahead.h"

#include <algorithm>
#include <cstring>

namespace qor {

DecodeAhead::DecodeAhead(FrameReader reader, size_t blocks) : reader_(std::move(reader)) {
  // At least two blocks, so that the worker can fill one while the caller holds the other.
  blocks = std::max<size_t>(blocks, 2);
  blocks_.resize(blocks);
  for (size_t i = 0; i < blocks; ++i) {
    blocks_[i].resize(kBlock);
    free_.push_back(i);
  }
  worker_ = std::thread([this] { run(); });
}

DecodeAhead::~DecodeAhead() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  worker_.join();
}

void DecodeAhead::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return !free_.empty() || stopping_; });
    if (stopping_) return;
    size_t block = free_.back();
    free_.pop_back();
    // Decoding runs unlocked, so next() can take filled blocks meanwhile.
    lock.unlock();
    // Only this thread touches the reader and a block taken from the free list.
    FrameReader::Decoded got = reader_.decode(blocks_[block].data(), kBlock);
    lock.lock();
    // What was decoded before an error is the stream's too: the caller gets it first.
    if (got.produced > 0)
      filled_.push_back(Filled{block, got.produced});
    else
      free_.push_back(block);
    if (got.error) error_ = std::move(got.error);
    // A short block is the frame's end or an error: the reader stops there.
    if (got.error || got.produced < kBlock) ended_ = true;
    changed_.notify_all();
    if (ended_) return;
  }
}

// A view stays valid until a later call finds its block used up and frees it for the worker to
// overwrite. For n > 0, an empty view means the end of the stream.
Result<std::span<const unsigned char>> DecodeAhead::next(size_t n) {
  if (current_ && current_pos_ == current_->size) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      free_.push_back(current_->block);
    }
    changed_.notify_all();
    current_.reset();
  }
  if (!current_) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !filled_.empty() || ended_; });
    // ended_ alone is not enough to stop: queued blocks are delivered before the error or the end
    // is reported.
    if (filled_.empty()) {
      if (error_) return *error_;
      return std::span<const unsigned char>();
    }
    current_ = filled_.front();
    filled_.pop_front();
    current_pos_ = 0;
  }
  size_t take = std::min(n, current_->size - current_pos_);
  std::span<const unsigned char> view(blocks_[current_->block].data() + current_pos_, take);
  current_pos_ += take;
  return view;
}

// Returns fewer than n bytes only at the end of the stream.
Result<size_t> DecodeAhead::read(unsigned char* out, size_t n) {
  size_t copied = 0;
  while (copied < n) {
    Result<std::span<const unsigned char>> view = next(n - copied);
    if (!view) return std::move(view).error();
    if (view->empty()) break;
    std::memcpy(out + copied, view->data(), view->size());
    copied += view->size();
  }
  return copied;
}

}  // namespace qor
