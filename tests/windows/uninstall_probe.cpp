// Plays a running uninstaller: uninstall_probe.exe FOLDER LIST OUT [--data]
// LIST (UTF-8) holds the index's version on its first line, then one file entry per line.
// The probe logs into OUT.log, runs uninstall_copy with its own file as the setup's and writes
// the result to OUT: one line per report ("progress STEP DONE TOTAL"), then "file PATH",
// "folder PATH" and "tree PATH" for the outcome, or "message TEXT" when it stopped.
#include <windows.h>

#include <fstream>
#include <string>

#include "common/log.h"
#include "common/text.h"
#include "uninstall/uninstall.h"

int wmain(int argc, wchar_t** argv) {
  if (argc < 4) return 2;
  const std::filesystem::path folder = argv[1];
  const std::filesystem::path out_path = argv[3];
  const bool data = argc > 4 && std::wstring(argv[4]) == L"--data";

  qor::Index index;
  std::ifstream list{std::filesystem::path(argv[2])};
  if (!std::getline(list, index.version)) return 2;
  for (std::string line; std::getline(list, line);) {
    qor::Entry entry;
    entry.path = line;
    entry.size = 1;
    index.files.push_back(entry);
  }

  qor::open_log_at(std::filesystem::path(out_path.native() + L".log"));
  std::ofstream out(out_path, std::ios::binary);
  const auto progress = [&out](std::string_view step, uint64_t done, uint64_t total) {
    out << "progress " << step << ' ' << done << ' ' << total << '\n';
    out.flush();
  };
  qor::UninstallResult result = qor::uninstall_copy(folder, index, data, progress);
  if (!result.ok()) {
    out << "message " << result.message << '\n';
    return 1;
  }
  const qor::UninstallOutcome& outcome = *result.outcome;
  for (const auto& p : outcome.after_exit_files) out << "file " << qor::path_text(p) << '\n';
  for (const auto& p : outcome.after_exit_folders) out << "folder " << qor::path_text(p) << '\n';
  for (const auto& p : outcome.after_exit_trees) out << "tree " << qor::path_text(p) << '\n';
  out << "end\n";
  qor::close_log();
  return 0;
}
