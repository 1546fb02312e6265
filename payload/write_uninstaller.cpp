#include <vector>

#include "file.h"
#include "payload.h"

namespace qor {
namespace {

// Collects small writes into one buffer of 8 KiB in front of the file.
class BufferedWriter {
 public:
  explicit BufferedWriter(File& file) : file_(file) { buffer_.reserve(kSize); }

  Status write(const void* data, size_t n) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (n > 0) {
      size_t take = std::min(n, kSize - buffer_.size());
      buffer_.insert(buffer_.end(), p, p + take);
      p += take;
      n -= take;
      if (buffer_.size() == kSize) {
        if (Status s = drain(); !s) return s;
      }
    }
    return success();
  }

  Status drain() {
    Status s = file_.write_all(buffer_.data(), buffer_.size());
    buffer_.clear();
    return s;
  }

 private:
  static constexpr size_t kSize = 8192;
  File& file_;
  std::vector<unsigned char> buffer_;
};

}  // namespace

Status write_uninstaller(const Payload& payload, const std::filesystem::path& target) {
  std::string index_bytes = payload.is_lean() ? write_index(installed_index(payload.index)) : payload.index_bytes;

  Result<File> source = File::open_read(payload.file);
  if (!source) return std::move(source).error();
  Result<File> out = File::create_write(target);
  if (!out) return std::move(out).error();

  BufferedWriter writer(*out);
  std::vector<unsigned char> chunk(8192);
  for (uint64_t left = payload.index_offset; left > 0;) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left, chunk.size()));
    if (Status s = source->read_exact(chunk.data(), want); !s) return s;
    if (Status s = writer.write(chunk.data(), want); !s) return s;
    left -= want;
  }
  if (Status s = writer.write(index_bytes.data(), index_bytes.size()); !s) return s;
  auto trailer = encode_trailer(Trailer{payload.index_offset, index_bytes.size(), 0, false});
  if (Status s = writer.write(trailer.data(), trailer.size()); !s) return s;
  if (Status s = writer.drain(); !s) return s;
  return out->flush();
}

}  // namespace qor
