#include "system/command_line.h"

namespace qor {

std::u16string quote_argument(std::u16string_view arg) {
  const bool quoted = arg.empty() || arg.find_first_of(u" \t") != std::u16string_view::npos;
  std::u16string out;
  if (quoted) out.push_back(u'"');
  size_t backslashes = 0;
  for (char16_t c : arg) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      // Backslashes before a quote are escapes: double them, then escape the quote itself.
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  // Before the closing quote, trailing backslashes would escape it: double them.
  out.append(quoted ? backslashes * 2 : backslashes, u'\\');
  if (quoted) out.push_back(u'"');
  return out;
}

Result<std::u16string> spawn_command_line(std::u16string_view program, const std::vector<std::u16string>& args,
                                          std::optional<std::u16string_view> folder) {
  bool nul =
      program.find(u'\0') != std::u16string_view::npos || (folder && folder->find(u'\0') != std::u16string_view::npos);
  for (const std::u16string& a : args) nul = nul || a.find(u'\0') != std::u16string::npos;
  if (nul) return Error::own(ErrorKind::InvalidInput, "a NUL inside a program's name or argument");
  if (program.find(u'"') != std::u16string_view::npos) {
    return Error::own(ErrorKind::InvalidInput, "a quote inside a program's path");
  }
  // The first token is read up to the closing quote with no escapes, so the program needs
  // nothing but the quotes once it holds none of its own.
  std::u16string line = u"\"";
  line += program;
  line += u'"';
  for (const std::u16string& a : args) {
    line += u' ';
    line += quote_argument(a);
  }
  return line;
}

}  // namespace qor
