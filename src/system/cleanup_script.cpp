#include "system/cleanup_script.h"

namespace qor {
namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }
bool is_letter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }

// Length of the text up to the next separator, from pos.
size_t component_end(std::u16string_view p, size_t pos) {
  while (pos < p.size() && !is_separator(p[pos])) ++pos;
  return pos;
}

// Where the part after the drive or share prefix and the root begins, or npos when the path
// is not absolute. Prefixes: "C:\", "\\server\share", "\\?\C:", "\\?\UNC\server\share",
// "\\?\name" and "\\.\name"; every one but the drive letter carries its root.
size_t after_prefix_and_root(std::u16string_view p) {
  if (p.size() >= 3 && is_letter(p[0]) && p[1] == u':') return is_separator(p[2]) ? 3 : std::u16string_view::npos;
  if (p.size() < 2 || !is_separator(p[0]) || !is_separator(p[1])) return std::u16string_view::npos;
  size_t pos = 2;
  const bool verbatim = p.size() >= 4 && p[2] == u'?' && p[3] == u'\\';
  const bool device = p.size() >= 4 && p[2] == u'.' && is_separator(p[3]);
  int names = 2;  // server and share
  if (verbatim || device) {
    pos = 4;
    names = 1;
    if (verbatim && p.substr(4, 4) == u"UNC\\") {
      pos = 8;
      names = 2;
    }
  }
  for (int i = 0; i < names; ++i) {
    size_t end = component_end(p, pos);
    if (end == pos) return std::u16string_view::npos;  // an empty server, share or name
    pos = end;
    if (i + 1 < names) {
      if (pos == p.size()) return std::u16string_view::npos;
      ++pos;
    }
  }
  return pos;
}

bool dots_and_blanks_only(std::u16string_view c) {
  for (char16_t ch : c) {
    if (ch != u'.' && ch != u' ') return false;
  }
  return true;
}

}  // namespace

bool cmd_safe_path(std::u16string_view path) {
  if (path.find_first_of(u"\n\r!\"%^") != std::u16string_view::npos) return false;
  size_t pos = after_prefix_and_root(path);
  if (pos == std::u16string_view::npos) return false;
  int names = 0;
  while (pos < path.size()) {
    if (is_separator(path[pos])) {
      ++pos;
      continue;
    }
    size_t end = component_end(path, pos);
    if (dots_and_blanks_only(path.substr(pos, end - pos))) return false;
    ++names;
    pos = end;
  }
  return names >= 1;
}

std::u16string join_windows_path(std::u16string_view folder, std::u16string_view name) {
  std::u16string out(folder);
  if (!out.empty() && !is_separator(out.back())) out += u'\\';
  out += name;
  return out;
}

std::u16string cleanup_script(std::u16string_view system_folder, const CleanupLists& lists) {
  std::u16string script = u"\"" + join_windows_path(system_folder, u"PING.EXE") + u"\" -n 4 127.0.0.1 >nul";
  const auto append = [&script](const std::vector<std::u16string>& paths, std::u16string_view command) {
    for (const std::u16string& p : paths) {
      if (!cmd_safe_path(p)) continue;
      script += command;
      script += u'"';
      script += p;
      script += u'"';
    }
  };
  append(lists.files, u" & del /f /q ");
  append(lists.folders, u" & rmdir ");
  append(lists.trees, u" & rmdir /s /q ");
  return script;
}

std::u16string cleanup_command_line(std::u16string_view cmd_exe, std::u16string_view script) {
  std::u16string line = u"\"";
  line += cmd_exe;
  line += u"\" /d /s /c \"";
  line += script;
  line += u'"';
  return line;
}

}  // namespace qor
