#include "common/product.h"

#include <array>
#include <cstdint>

namespace qor {
namespace {

constexpr uint8_t kKey[] = {0x5a, 0x13, 0xc7, 0x8e, 0x21, 0x6b, 0xf4, 0x39};

template <size_t N>
struct Scrambled {
  std::array<uint8_t, N - 1> bytes{};
  // Evaluated by the compiler: the plain text never reaches the executable.
  consteval Scrambled(const char (&plain)[N]) {
    for (size_t i = 0; i + 1 < N; ++i) {
      bytes[i] = static_cast<uint8_t>(static_cast<uint8_t>(plain[i]) ^ kKey[i % sizeof kKey] ^ (i * 29));
    }
  }
};

constexpr Scrambled kPrevious("com.verrinsoft.qoroverlay");

}  // namespace

std::string previous_product_id() {
  // A volatile key keeps the optimiser from folding the text back into a plain literal.
  static volatile const uint8_t key[sizeof kKey] = {0x5a, 0x13, 0xc7, 0x8e, 0x21, 0x6b, 0xf4, 0x39};
  std::string out(kPrevious.bytes.size(), '\0');
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<char>(kPrevious.bytes[i] ^ key[i % sizeof kKey] ^ static_cast<uint8_t>(i * 29));
  }
  return out;
}

std::string previous_maker() {
  std::string id = previous_product_id();
  size_t first = id.find('.');
  size_t second = id.find('.', first + 1);
  return id.substr(first + 1, second - first - 1);
}

bool is_our_product(std::string_view id) { return id == kProductId || id == previous_product_id(); }

}  // namespace qor
