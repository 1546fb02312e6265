// Fuzzes the payload reader: the trailer checks, the strict index parser and the index checks.
// The first byte chooses how the rest is used: as a whole file, or as index bytes that get a
// matching trailer (plain or lean magic) so that the parser is reached on every run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "payload/index.h"
#include "payload/payload.h"

namespace {

const std::string& scratch_file() {
  static const std::string path = "/tmp/qor-payload-fuzz-" + std::to_string(getpid()) + ".bin";
  return path;
}

void write_file(const std::string& bytes) {
  FILE* f = std::fopen(scratch_file().c_str(), "wb");
  if (f == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

void require(bool ok) {
  if (!ok) std::abort();
}

void check_result(const qor::Result<std::optional<qor::Payload>>& r) {
  if (!r.ok()) {
    // Everything the reader refuses is invalid or cut input, never an I/O failure.
    require(r.error().kind == qor::ErrorKind::InvalidData || r.error().kind == qor::ErrorKind::UnexpectedEnd);
    require(!r.error().text.empty());
    return;
  }
  if (!r->has_value()) return;
  const qor::Payload& p = **r;
  for (const qor::Entry& e : p.index.files) {
    require(qor::safe_relative_path(e.path).has_value());
    require(!e.floats_from || *e.floats_from <= e.size);
  }
  // What the writer makes of an accepted index reads back as the same index.
  qor::Result<qor::Index> again = qor::parse_index(qor::write_index(p.index));
  require(again.ok() && *again == p.index);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (data[0] % 2 == 0) {
    file = body;
  } else {
    qor::Trailer t{2, body.size(), 0, (data[0] & 2) != 0};
    auto trailer = qor::encode_trailer(t);
    file = "MZ" + body + std::string(trailer.begin(), trailer.end());
  }
  write_file(file);
  check_result(qor::read_payload(scratch_file()));
  return 0;
}
