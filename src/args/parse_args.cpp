/*
 * The arguments are turned into an Args record in one pass from left to right, and a record into
 * one line of text for the log. "/ARGS" and "/D=" both take everything that follows and end the
 * pass, so switches count only before them. On Windows, parse_args feeds the process's own command
 * line through the same steps.
 */
#include "args/args.h"
#include "common/debug_text.h"
#include "common/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace qor {

Args parse_arguments(const std::vector<std::u16string>& arguments) {
  Args args;
  for (size_t i = 0; i < arguments.size(); ++i) {
    std::string text = utf16_to_utf8(arguments[i]);
    // Only the key is upper-cased; text keeps the original case for the folder and for unknown
    // arguments.
    std::string key = ascii_upper(text);
    if (key == "/S") {
      args.silent = true;
    } else if (key == "/P") {
      args.passive = true;
    } else if (key == "/R") {
      args.restart = true;
    } else if (key == "/NS") {
      args.no_shortcuts = true;
    } else if (key == "/UPDATE") {
      args.update = true;
    } else if (key == "/UPDATED") {
      args.updated = true;
    } else if (key == "/ARGS") {
      // The UTF-16 originals are copied, not the converted text, so that even invalid units reach
      // the restart unchanged. With "/ARGS" last, the range is empty.
      args.restart_with.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end());
      break;
    } else if (key.size() >= 3 && key.compare(0, 3, "/D=") == 0) {
      // The folder is the rest of the line, so that a folder with blanks needs no quotes.
      std::string dir = text.substr(3);
      // The splitter has already removed the blanks, so one space stands for each gap: "C:\a" and
      // "b" become "C:\a b".
      for (size_t k = i + 1; k < arguments.size(); ++k) dir += " " + utf16_to_utf8(arguments[k]);
      args.dir = path_from_text(dir);
      break;
    } else {
      args.unknown.push_back(std::move(text));
    }
  }
  return args;
}

#ifdef _WIN32
Args parse_args() {
  std::vector<std::u16string> items = split_command_line(as_u16(GetCommandLineW()));
  items.erase(items.begin());
  return parse_arguments(items);
}
#endif

namespace {

template <class List, class ToText>
std::string list_text(const List& items, ToText to_text) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += debug_quoted(to_text(items[i]));
  }
  return out + "]";
}

const char* flag(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string args_text(const Args& a) {
  std::string out = "Args { ";
  out += "silent: " + std::string(flag(a.silent));
  out += ", passive: " + std::string(flag(a.passive));
  out += ", update: " + std::string(flag(a.update));
  out += ", restart: " + std::string(flag(a.restart));
  out += ", restart_with: " + list_text(a.restart_with, [](const std::u16string& s) { return utf16_to_utf8(s); });
  out += ", no_shortcuts: " + std::string(flag(a.no_shortcuts));
  out += ", updated: " + std::string(flag(a.updated));
  // An empty folder prints as Some("") and so stays distinct from an absent one, which prints as
  // None.
  out += ", dir: " + (a.dir ? "Some(" + debug_quoted(path_text(*a.dir)) + ")" : std::string("None"));
  out += ", unknown: " + list_text(a.unknown, [](const std::string& s) { return s; });
  return out + " }";
}

}  // namespace qor
