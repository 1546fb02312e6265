/*
 * Builds the sinks that take a transfer's blocks. Each holds its target by reference, so the
 * target must outlive the sink.
 */
#include "common/error.h"
#include "fetch/latest.h"
#include "fetch/transfer.h"

namespace qor {

Sink memory_sink(std::string& out) {
  return [&out](std::string_view block) { return append_latest_block(out, block); };
}

Sink counting_sink(uint64_t& count) {
  return [&count](std::string_view block) -> Status {
    count += block.size();
    if (count > kProbeSize) return Error::own(ErrorKind::InvalidData, "longer than the probe");
    return success();
  };
}

Sink file_sink(File& file) {
  return [&file, total = uint64_t{0}](std::string_view block) mutable -> Status {
    // total never passes the limit, so the subtraction cannot wrap; a block that would is refused
    // before any of it is written.
    if (block.size() > kFileSinkLimit - total) return Error::own(ErrorKind::InvalidData, "слишком большой файл");
    total += block.size();
    return file.write_all(block.data(), block.size());
  };
}

}  // namespace qor
