/*
 * Converts between bytes and padded base64 through 24-bit groups, and checks UTF-8 by working out
 * the code point of each sequence. The decoder looks characters up in a table built at compile
 * time from the same alphabet string that the encoder indexes, so the two directions agree. No
 * state is kept between calls. Decoding and the UTF-8 check stop at the first fault and return
 * InvalidData with a text that says what is wrong.
 */
#include "fetch/base64.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace qor {
namespace {

constexpr uint8_t kNotBase64 = 0xFF;
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Inverts kAlphabet. '=' keeps kNotBase64 like any other foreign byte, which is how padding in a
// wrong place is refused.
constexpr std::array<uint8_t, 256> make_table() {
  std::array<uint8_t, 256> t{};
  t.fill(kNotBase64);
  for (uint8_t i = 0; i < 64; ++i) t[static_cast<uint8_t>(kAlphabet[i])] = i;
  return t;
}
constexpr std::array<uint8_t, 256> kTable = make_table();

Error invalid(std::string text) { return Error::own(ErrorKind::InvalidData, std::move(text)); }

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return invalid("invalid base64: the length " + std::to_string(text.size()) + " is not a multiple of 4");
  }
  size_t padding = 0;
  // A non-empty text has at least 4 characters here, so size() - 2 is in range. A third '=' is not
  // counted: it is looked up as a digit and refused.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    bool last = at + 4 == text.size();
    size_t digits = last ? 4 - padding : 4;
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      uint8_t c = static_cast<uint8_t>(text[at + i]);
      uint8_t v = 0;
      if (i < digits) {
        v = kTable[c];
        if (v == kNotBase64) {
          return invalid("invalid base64: byte " + std::to_string(c) + " at offset " + std::to_string(at + i));
        }
      }
      // Padding positions shift in zeros: "Zg==" gives 25, 32, 0, 0, so group is 0x660000 and its
      // top byte is 'f'.
      group = (group << 6) | v;
    }
    // The bits that padding leaves over must be zero, or two texts would decode alike.
    if ((padding == 1 && last && (group & 0xFF) != 0) || (padding == 2 && last && (group & 0xFFFF) != 0)) {
      // "Zh==" ends here: its group is 0x661000, and the low 16 bits are not zero.
      return invalid("invalid base64: stray bits before the padding");
    }
    out.push_back(static_cast<char>(group >> 16));
    if (digits > 2) out.push_back(static_cast<char>(group >> 8));
    if (digits > 3) out.push_back(static_cast<char>(group));
  }
  return out;
}

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t at = 0; at < bytes.size(); at += 3) {
    size_t n = std::min<size_t>(3, bytes.size() - at);
    uint32_t group = 0;
    for (size_t i = 0; i < 3; ++i) group = (group << 8) | (i < n ? static_cast<uint8_t>(bytes[at + i]) : 0u);
    // n bytes need n + 1 digits: for "fo" n is 2, so three digits are written and then one '='.
    for (size_t i = 0; i < 4; ++i) out.push_back(i <= n ? kAlphabet[(group >> (18 - 6 * i)) & 0x3F] : '=');
  }
  return out;
}

Status check_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    uint8_t c = static_cast<uint8_t>(text[i]);
    size_t length = 0;
    uint32_t code = 0;
    uint32_t least = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      length = 2, code = c & 0x1F, least = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, code = c & 0x0F, least = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, code = c & 0x07, least = 0x10000;
    } else {
      return invalid("invalid UTF-8 at offset " + std::to_string(i));
    }
    // Must come before the loop below, which reads length - 1 bytes past i.
    if (text.size() - i < length) return invalid("invalid UTF-8 at offset " + std::to_string(i));
    for (size_t k = 1; k < length; ++k) {
      uint8_t next = static_cast<uint8_t>(text[i + k]);
      if ((next & 0xC0) != 0x80) return invalid("invalid UTF-8 at offset " + std::to_string(i));
      code = (code << 6) | (next & 0x3F);
    }
    // least is the smallest code that needs this length: C0 AF gives 0x2F, below 0x80, and is
    // refused as overlong.
    if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      return invalid("invalid UTF-8 at offset " + std::to_string(i));
    }
    i += length;
  }
  return success();
}

}  // namespace qor
