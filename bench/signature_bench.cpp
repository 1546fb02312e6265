// The signature benchmark (not a test): over the same file, in rounds, times
//   - the streaming check as a download drives it (prepare, feed 64 KiB blocks, finish),
//   - a raw BLAKE2b-512 of the same bytes with libgcrypt (the check uses its own), read the same way,
//   - the second check over the stored file (1 MiB reads through check_stored_file),
// and prints MB/s (bytes / 10^6 / seconds, median of the rounds) and each one's ratio to the
// raw digest. Usage: signature_bench FILE SIGNATURE_TEXT_FILE PUBLIC_KEY_FILE [ROUNDS]
#include <gcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/file.h"
#include "common/text.h"
#include "fetch/signature_check.h"

namespace {

constexpr size_t kBlock = 65536;  // what one read of a transfer delivers

std::string read_text(const char* path) {
  std::ifstream in(qor::path_from_text(path), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "signature_bench: %s\n", what.c_str());
  std::exit(1);
}

qor::File open(const char* path) {
  qor::Result<qor::File> f = qor::File::open_read(qor::path_from_text(path));
  if (!f) fail(std::string(path) + ": " + f.error().text);
  return std::move(f).value();
}

// Reads the whole file in blocks and hands each to `use`; returns the byte count.
template <class Use>
uint64_t read_blocks(const char* path, Use use) {
  qor::File file = open(path);
  std::vector<unsigned char> block(kBlock);
  uint64_t total = 0;
  for (;;) {
    qor::Result<size_t> got = file.read_some(block.data(), block.size());
    if (!got) fail(got.error().text);
    if (*got == 0) return total;
    use(block.data(), *got);
    total += *got;
  }
}

double seconds_of(auto&& run) {
  auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) fail("usage: signature_bench FILE SIGNATURE_TEXT_FILE PUBLIC_KEY_FILE [ROUNDS]");
  const char* path = argv[1];
  std::string signature = qor::trim(read_text(argv[2]));
  qor::Result<qor::UpdaterKey> key = qor::parse_public_key(read_text(argv[3]));
  if (!key) fail(key.error().text);
  int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 3;
  gcry_check_version(nullptr);
  gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);

  uint64_t bytes = 0;
  std::vector<double> streaming, raw, stored;
  for (int r = 0; r < rounds; ++r) {
    streaming.push_back(seconds_of([&] {
      qor::Result<qor::SignatureCheck> check = qor::SignatureCheck::prepare(signature, *key);
      if (!check) fail(check.error().text);
      bytes = read_blocks(path, [&](const unsigned char* p, size_t n) { check->feed(p, n); });
      if (qor::Status s = check->finish(); !s) fail("the streaming check failed: " + s.error().text);
    }));
    raw.push_back(seconds_of([&] {
      gcry_md_hd_t digest = nullptr;
      if (gcry_md_open(&digest, GCRY_MD_BLAKE2B_512, 0) != 0) fail("no BLAKE2b-512");
      read_blocks(path, [&](const unsigned char* p, size_t n) { gcry_md_write(digest, p, n); });
      if (gcry_md_read(digest, GCRY_MD_BLAKE2B_512) == nullptr) fail("no digest");
      gcry_md_close(digest);
    }));
    stored.push_back(seconds_of([&] {
      qor::File file = open(path);
      if (qor::Status s = qor::check_stored_file(file, signature, *key); !s)
        fail("the stored check failed: " + s.error().text);
    }));
  }
  auto mbps = [&](double s) { return static_cast<double>(bytes) / 1e6 / s; };
  double raw_s = median(raw);
  std::printf("%-22s %8s %6s\n", "who", "MB/s", "ratio");
  std::printf("%-22s %8.0f %6.2f\n", "raw BLAKE2b-512", mbps(raw_s), 1.0);
  std::printf("%-22s %8.0f %6.2f\n", "streaming check", mbps(median(streaming)), raw_s / median(streaming));
  std::printf("%-22s %8.0f %6.2f\n", "stored-file check", mbps(median(stored)), raw_s / median(stored));
  std::printf("%llu bytes, median of %d rounds\n", static_cast<unsigned long long>(bytes), rounds);
  return 0;
}
