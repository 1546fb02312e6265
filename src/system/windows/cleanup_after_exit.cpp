#include "system/windows/cleanup_after_exit.h"

#include <windows.h>

#include "common/error.h"
#include "common/log.h"
#include "common/text.h"
#include "system/cleanup_script.h"

namespace qor {
namespace {

std::vector<std::u16string> texts(const std::vector<std::filesystem::path>& paths) {
  std::vector<std::u16string> out;
  out.reserve(paths.size());
  // The native UTF-16 names the file exactly; the forbidden characters are all ASCII, so
  // checking it equals checking the text with invalid sequences replaced.
  for (const std::filesystem::path& p : paths) out.emplace_back(as_u16(p.native()));
  return out;
}

}  // namespace

bool cmd_safe_path(const std::filesystem::path& path) { return cmd_safe_path(as_u16(path.native())); }

std::filesystem::path system_folder() {
  wchar_t buffer[260];
  UINT n = GetSystemDirectoryW(buffer, 260);
  if (n >= 1 && n <= 259) return std::filesystem::path(std::wstring_view(buffer, n));
  return std::filesystem::path(L"C:\\Windows\\System32");
}

void cleanup_after_exit(const std::vector<std::filesystem::path>& files,
                        const std::vector<std::filesystem::path>& folders,
                        const std::vector<std::filesystem::path>& trees) {
  const std::filesystem::path system = system_folder();
  const std::u16string script =
      cleanup_script(as_u16(system.native()), CleanupLists{texts(files), texts(folders), texts(trees)});
  const std::filesystem::path cmd = system / L"cmd.exe";
  std::wstring line(as_wide(cleanup_command_line(as_u16(cmd.native()), script)));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No inherited handles: the interpreter must not keep the setup's files (or its log) open.
  if (!CreateProcessW(cmd.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, system.c_str(),
                      &startup, &info)) {
    write_log("cleanup after exit not started: " + Error::last_os().text);
    return;
  }
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
}

}  // namespace qor
