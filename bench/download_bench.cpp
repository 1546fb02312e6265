// download_bench URL SIGNATURE_B64_FILE PUBLIC_KEY_FILE VERSION SIZE OUT: one verified download
// (download_verified over fetch_url) of URL into OUT; prints "in-process seconds" on success.
// download_bench --transfer-only URL: fetch_url alone into a sink that keeps nothing; prints
// the seconds and the blocks' mean size (where the time goes: the transfer or the checks).
// Run by bench/download.sh under Wine, beside curl fetching the same file natively.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "common/file.h"
#include "fetch/download_verified.h"
#include "fetch/fetch_url.h"
#include "fetch/minisign.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

int transfer_only(const char* url) {
  uint64_t bytes = 0, blocks = 0;
  auto start = std::chrono::steady_clock::now();
  qor::Status s = qor::fetch_url(url, 60000, [&](std::string_view block) {
    bytes += block.size();
    ++blocks;
    return qor::success();
  });
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!s) {
    std::fprintf(stderr, "transfer failed: %s\n", s.error().text.c_str());
    return 1;
  }
  std::printf("%.3f %llu\n", seconds, static_cast<unsigned long long>(blocks == 0 ? 0 : bytes / blocks));
  return 0;
}

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--transfer-only") return transfer_only(argv[2]);
  if (argc != 7) {
    std::fputs("usage: download_bench URL SIGNATURE_B64_FILE PUBLIC_KEY_FILE VERSION SIZE OUT\n", stderr);
    return 2;
  }
  qor::Result<qor::UpdaterKey> key = qor::parse_public_key(read_all(argv[3]));
  if (!key) {
    std::fprintf(stderr, "key: %s\n", key.error().text.c_str());
    return 1;
  }
  qor::Offer offer{std::stoull(argv[5]), argv[4], argv[1], read_all(argv[2])};
  auto start = std::chrono::steady_clock::now();
  qor::Outcome<qor::File> got = qor::download_verified(offer, *key, argv[6], *offer.size, qor::url_fetcher(60000), {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!got) {
    std::fprintf(stderr, "download failed: %s\n", got.message().c_str());
    return 1;
  }
  std::printf("%.3f\n", seconds);
  return 0;
}
