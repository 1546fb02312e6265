/*
 * Widens UTF-8 arguments, builds one command line and starts the child from it; a line that cannot
 * be built is returned as an error before anything starts.
 */
#include "system/windows/spawn_process.h"

#include "common/text.h"
#include "system/command_line.h"

namespace qor {

Result<ScopedHandle> spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                   const std::optional<std::filesystem::path>& folder) {
  std::vector<std::u16string> wide_args;
  wide_args.reserve(args.size());
  for (const std::string& a : args) wide_args.push_back(utf8_to_utf16(a));
  return spawn_process(program, wide_args, folder);
}

Result<ScopedHandle> spawn_process(const std::filesystem::path& program, const std::vector<std::u16string>& wide_args,
                                   const std::optional<std::filesystem::path>& folder) {
  std::optional<std::u16string_view> wide_folder;
  if (folder) wide_folder = as_u16(folder->native());
  Result<std::u16string> line = spawn_command_line(as_u16(program.native()), wide_args, wide_folder);
  if (!line) return std::move(line).error();

  // The application name fixes what runs; the command line only becomes the child's argv.
  std::wstring command(as_wide(*line));
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_FORCEOFFFEEDBACK;
  PROCESS_INFORMATION info{};
  // CreateProcessW may write into the command line, so it gets the mutable copy. FALSE keeps the
  // child from inheriting handles, and a null folder gives it the parent's current folder.
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      folder ? folder->c_str() : nullptr, &startup, &info)) {
    return Error::last_os();
  }
  // The child runs on; only the unneeded thread handle goes, which would otherwise leak.
  CloseHandle(info.hThread);
  return ScopedHandle(info.hProcess);
}

}  // namespace qor
