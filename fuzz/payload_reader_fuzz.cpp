// Fuzzes the payload reader: the trailer checks, the strict index parser and the index checks,
// and the layout of a signed installer. The first byte chooses how the rest is used: as a whole
// file, or as index bytes that get a matching trailer (plain or lean magic) so that the parser is
// reached on every run; such a file may then be signed: a PE image in front whose security
// directory names a certificate table after the trailer, with the padding and the directory's
// fields right or wrong as the first byte says. Unsigned, bit 3 of the first byte asks for the
// magic of an update with patches and bits 4-7 for a data region of up to 240 bytes, so that
// patch records can fit.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "common/path.h"
#include "common/text.h"
#include "payload/index.h"
#include "payload/install_names.h"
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
  // Every accepted path can stand on Windows as written, and no two name one entry there.
  std::set<std::string> keys;
  auto installable = [&](const std::string& path) {
    require(qor::safe_relative_path(path).has_value() && !qor::reserved_in_install_folder(path));
    require(qor::windows_path_problem(path).empty());
    require(keys.insert(qor::path_key(qor::path_from_text(path))).second);
  };
  for (const qor::Entry& e : p.index.files) {
    installable(e.path);
    require(!e.floats_from || *e.floats_from <= e.size);
  }
  if (p.index.lean) {
    for (const qor::Kept& k : p.index.lean->kept) installable(k.path);
  }
  // Every accepted patch names a carried file, and the patches fit in the data.
  uint64_t patch_bytes = 0;
  for (const qor::Patched& x : p.patches()) {
    bool carried = false;
    for (const qor::Entry& e : p.index.files) carried = carried || (e.path == x.path && !e.floats_from);
    require(carried && qor::safe_relative_path(x.base.path).has_value());
    require(x.patch <= p.data_length - patch_bytes);
    patch_bytes += x.patch;
  }
  require(p.patches_offset() >= p.data_offset && p.patches_offset() <= p.data_offset + p.data_length);
  // What the writer makes of an accepted index reads back as the same index.
  qor::Result<qor::Index> again = qor::parse_index(qor::write_index(p.index));
  require(again.ok() && *again == p.index);
}

void put(std::string& s, size_t at, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s[at + i] = static_cast<char>(v >> (8 * i));
}

// The smallest PE32+ headers that name a certificate table.
std::string pe_image(uint64_t table_offset, uint64_t table_size) {
  std::string image(512, '\0');
  image[0] = 'M', image[1] = 'Z';
  put(image, 0x3C, 64, 4);
  image.replace(64, 4, std::string("PE\0\0", 4));
  put(image, 64 + 20, 240, 2);
  put(image, 64 + 24, 0x20B, 2);
  put(image, 64 + 24 + 108, 16, 4);
  put(image, 64 + 24 + 112 + 32, table_offset, 4);
  put(image, 64 + 24 + 112 + 36, table_size, 4);
  return image;
}

// body as index bytes after a signed image; `how` picks the padding and what the directory says.
std::string signed_file(const std::string& body, uint8_t how, bool lean) {
  uint64_t unsigned_length = 512 + body.size() + 32;
  uint64_t padding = (how & 8) ? (how >> 4) : (8 - unsigned_length % 8) % 8;
  uint64_t offset = unsigned_length + padding;
  std::string table = std::string("\x10\0\0\0\0\x02\x02\0", 8) + std::string(8, 'C');  // WIN_CERTIFICATE
  uint64_t field_offset = offset + ((how & 16) ? 8 : 0), field_size = table.size() + ((how & 32) ? 1 : 0);
  auto trailer = qor::encode_trailer(qor::Trailer{512, body.size(), 0, lean});
  return pe_image(field_offset, field_size) + body + std::string(trailer.begin(), trailer.end()) +
         std::string(padding, '\0') + table;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string file;
  if (data[0] % 2 == 0) {
    file = body;
  } else if ((data[0] & 4) != 0) {
    file = signed_file(body, data[0], (data[0] & 2) != 0);
  } else {
    bool patched = (data[0] & 8) != 0;
    size_t data_length = static_cast<size_t>(data[0] >> 4) * 16;
    qor::Trailer t{2, body.size(), data_length, (data[0] & 2) != 0 || patched, patched};
    auto trailer = qor::encode_trailer(t);
    file = "MZ" + body + std::string(data_length, 'D') + std::string(trailer.begin(), trailer.end());
  }
  write_file(file);
  check_result(qor::read_payload(scratch_file()));
  return 0;
}
