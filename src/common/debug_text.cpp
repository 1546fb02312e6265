/*
 * Escapes text byte by byte inside quotes; the optional form adds Some(...) around that result or
 * gives None.
 */
#include "common/debug_text.h"

#include <cstdio>

namespace qor {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  // Unsigned, so bytes from 0x80 up do not compare as below 0x20, and UTF-8 sequences pass through
  // unchanged.
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char buffer[12];
          std::snprintf(buffer, sizeof buffer, "\\u{%x}", c);
          out += buffer;
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  return out + "\"";
}

std::string debug_option(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : "None";
}

}  // namespace qor
