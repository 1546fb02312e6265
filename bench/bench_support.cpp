/*
 * Hides the platform differences behind #ifdef pairs, Windows calls on one side and POSIX ones on
 * the other, and print_throughput calls peak_memory itself for its last figure.
 */
#include "bench/bench_support.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>
// After windows.h.
#include <psapi.h>

#include "common/text.h"
#else
#include <sys/resource.h>
#endif

namespace bench {

#ifdef _WIN32
std::vector<std::string> arguments(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.push_back(qor::from_wide(argv[i]));
  return args;
}
#else
std::vector<std::string> arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }
#endif

uint64_t peak_memory() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters.PeakWorkingSetSize;
#else
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux counts ru_maxrss in KiB, so 2048 becomes 2097152 bytes.
  return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
#endif
}

void print_throughput(uint64_t bytes, double seconds) {
  // MB here is 10^6 bytes: 250000000 bytes in 2 seconds print as 125.0. The peak covers the
  // process's whole life so far, not just the timed part.
  std::printf("bytes %llu seconds %.3f mb_per_s %.1f peak_bytes %llu\n", static_cast<unsigned long long>(bytes),
              seconds, static_cast<double>(bytes) / 1e6 / seconds, static_cast<unsigned long long>(peak_memory()));
}

}  // namespace bench
