// A write buffer in front of a file, owned by the caller so that one buffer can serve file
// after file. Writes of a whole buffer or more go straight through, without a copy.
#pragma once

#include <algorithm>
#include <vector>

#include "common/file.h"

namespace qor {

class BufferedWriter {
 public:
  BufferedWriter(std::vector<unsigned char>& buffer, File& file) : buffer_(buffer), file_(file) {}

  Status write(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    if (n >= buffer_.size()) {
      // What is buffered goes first, then the piece itself.
      if (used_ > 0) {
        if (Status s = drain(); !s) return s;
      }
      return file_.write_all(p, n);
    }
    while (n > 0) {
      size_t take = std::min(n, buffer_.size() - used_);
      std::copy_n(p, take, buffer_.data() + used_);
      used_ += take;
      p += take;
      n -= take;
      if (used_ == buffer_.size()) {
        if (Status s = drain(); !s) return s;
      }
    }
    return success();
  }

  // Writes out what is buffered.
  Status drain() {
    Status s = file_.write_all(buffer_.data(), used_);
    used_ = 0;
    return s;
  }

 private:
  std::vector<unsigned char>& buffer_;
  File& file_;
  size_t used_ = 0;
};

}  // namespace qor
