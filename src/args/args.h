// The command line as a record: the switches of a classic Windows installer.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qor {

struct Args {
  bool silent = false;   // "/S"
  bool passive = false;  // "/P"
  bool update = false;   // "/UPDATE"
  bool restart = false;  // "/R"
  // Every argument after "/ARGS", exactly as the process received it (UTF-16).
  std::vector<std::u16string> restart_with;
  bool no_shortcuts = false;                 // "/NS"
  bool updated = false;                      // "/UPDATED"
  std::optional<std::filesystem::path> dir;  // "/D=" and the rest of the line
  std::vector<std::string> unknown;          // unrecognised arguments, case unchanged
};

// Splits a command line by the rules of CommandLineToArgvW; the first item is the program.
std::vector<std::u16string> split_command_line(std::u16string_view line);

// Builds the record from the arguments that follow the program name.
Args parse_arguments(const std::vector<std::u16string>& arguments);

// Reads the process's own command line (Windows only).
Args parse_args();

// The record's text form for the start-up log line:
// Args { silent: true, passive: false, ..., dir: None, unknown: [] }
std::string args_text(const Args& args);

}  // namespace qor
