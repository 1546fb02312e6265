// How the strict index reader's time grows with the number of keys in one object (a hostile
// index may hold some 80 000 in its 1 MiB). Not a test: run it by hand, see README.md.
#include <chrono>
#include <cstdio>
#include <string>

#include "payload/index.h"

int main() {
  std::printf("keys      ms    ns/key\n");
  for (size_t keys : {10000, 20000, 40000, 80000}) {
    std::string json = R"({"version":"1","files":[],"extra":{)";
    for (size_t i = 0; i < keys; ++i) json += "\"k" + std::to_string(i) + "\":0,";
    json += "\"end\":0}}";
    auto start = std::chrono::steady_clock::now();
    bool ok = qor::parse_index(json).ok();
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-7zu %6.1f %7.0f%s\n", keys, ms, ms * 1e6 / static_cast<double>(keys), ok ? "" : "  (refused!)");
  }
  return 0;
}
