// What the benchmark programs share: their arguments as UTF-8, the process's peak memory, and
// the line that the run scripts read a throughput from.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// The program's arguments, program name first, as UTF-8 (wide arguments on Windows).
#ifdef _WIN32
std::vector<std::string> arguments(int argc, wchar_t** argv);
#else
std::vector<std::string> arguments(int argc, char** argv);
#endif

// The peak working set (Windows) or peak resident size (elsewhere), in bytes.
uint64_t peak_memory();

// Prints "bytes B seconds S mb_per_s M peak_bytes P".
void print_throughput(uint64_t bytes, double seconds);

}  // namespace bench
