// download_bench URL SIGNATURE_B64_FILE PUBLIC_KEY_FILE VERSION SIZE OUT: one verified download
// (download_verified over fetch_url) of URL into OUT; prints "in-process seconds" on success.
// Run by bench/download.sh under Wine, beside curl fetching the same file natively.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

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

int main(int argc, char** argv) {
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
