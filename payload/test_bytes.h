// Test data for the payload's tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qor::test {

// Bytes that differ from position to position, so a shuffled or lost byte shows; the same seed
// gives the same bytes.
inline std::string pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>(x >> 16);
  }
  return s;
}

}  // namespace qor::test
