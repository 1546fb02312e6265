#include "payload/sha256.h"

#include <gcrypt.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/file.h"

namespace qor {
namespace {

constexpr size_t kHashPiece = 1048576;

struct CloseDigest {
  void operator()(gcry_md_hd_t handle) const { gcry_md_close(handle); }
};
using Digest = std::unique_ptr<std::remove_pointer_t<gcry_md_hd_t>, CloseDigest>;

}  // namespace

std::string lower_hex(const unsigned char* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

// libgcrypt must be initialised once per process before its first use.
void ensure_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

Result<std::string> sha256_of_file(const std::filesystem::path& path) {
  ensure_gcrypt();
  Result<File> file = File::open_read(path);
  if (!file) return std::move(file).error();
  gcry_md_hd_t raw = nullptr;
  if (gcry_md_open(&raw, GCRY_MD_SHA256, 0) != 0) return Error::own(ErrorKind::Other, "SHA-256 is not available");
  Digest digest(raw);
  std::vector<unsigned char> piece(kHashPiece);
  for (;;) {
    Result<size_t> got = file->read_some(piece.data(), piece.size());
    if (!got) return std::move(got).error();
    if (*got == 0) break;
    gcry_md_write(digest.get(), piece.data(), *got);
  }
  return lower_hex(gcry_md_read(digest.get(), GCRY_MD_SHA256), 32);
}

}  // namespace qor
