#include <algorithm>
#include <vector>

#include "common/file.h"
#include "payload/buffered_writer.h"
#include "payload/payload.h"

namespace qor {
Status write_uninstaller(const Payload& payload, const std::filesystem::path& target) {
  std::string index_bytes = payload.is_lean() ? write_index(installed_index(payload.index)) : payload.index_bytes;

  Result<File> source = File::open_read(payload.file);
  if (!source) return std::move(source).error();
  Result<File> out = File::create_write(target);
  if (!out) return std::move(out).error();

  std::vector<unsigned char> buffer(8192);  // the write buffer in front of the target
  BufferedWriter writer(buffer, *out);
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
