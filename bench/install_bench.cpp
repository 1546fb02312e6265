// The install's benchmark program (not a test):
//   install_bench swap FOLDER [FILES]      times swap_in of FILES small files (default 10 000,
//                                          100 to a folder, each replacing an installed one)
//                                          against a plain loop of the same renames
//   install_bench install INSTALLER FOLDER (Windows) times install_copy into FOLDER and prints
//                                          the process's peak memory
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#ifdef _WIN32
#include "install/install_copy.h"
#endif

#include "bench/bench_support.h"
#include "common/file.h"
#include "common/text.h"
#include "install/journal.h"
#include "uninstall/remove_files.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

bool write_small(const fs::path& path, size_t i) {
  auto file = qor::File::create_write(path);
  std::string bytes = "file " + std::to_string(i) + "\n";
  return file && file->write_all(bytes.data(), bytes.size());
}

// An installed set and a staged set of the same names, as an upgrade finds them.
std::vector<fs::path> prepare(const fs::path& folder, size_t count) {
  (void)qor::remove_tree_retrying(folder);
  std::vector<fs::path> names;
  for (size_t i = 0; i < count; ++i) {
    names.push_back(fs::path("pages") / std::to_string(i / 100) / ("file" + std::to_string(i) + ".txt"));
  }
  for (const fs::path& root : {folder, folder / qor::kStagingFolder}) {
    for (size_t i = 0; i < count; i += 100) (void)qor::create_folders((root / names[i]).parent_path());
    for (size_t i = 0; i < count; ++i) {
      if (!write_small(root / names[i], i))
        std::fprintf(stderr, "cannot write %s\n", qor::path_text(root / names[i]).c_str());
    }
  }
  return names;
}

// The same renames with nothing around them: each folder of old made once, no checks, no journal.
bool plain_renames(const fs::path& folder, const std::vector<fs::path>& names) {
  const fs::path new_set = folder / qor::kStagingFolder;
  const fs::path old_set = folder / qor::kOldFolder;
  std::set<fs::path> made;
  for (const fs::path& name : names) {
    if (made.insert(name.parent_path()).second && !qor::create_folders((old_set / name).parent_path())) return false;
    if (!qor::rename_replacing(folder / name, old_set / name)) return false;
    if (!qor::rename_replacing(new_set / name, folder / name)) return false;
  }
  return true;
}

int swap(const fs::path& folder, size_t count) {
  const fs::path new_set = folder / qor::kStagingFolder;
  const fs::path old_set = folder / qor::kOldFolder;
  std::vector<fs::path> names = prepare(folder, count);
  auto start = Clock::now();
  qor::Status swapped = qor::swap_in(folder, new_set, old_set, names);
  double swap_s = seconds_since(start);
  if (!swapped) return std::fprintf(stderr, "swap failed: %s\n", swapped.error().text.c_str()), 1;
  start = Clock::now();
  qor::Status settled = qor::settle_transaction(folder, new_set, old_set);
  double settle_s = seconds_since(start);
  if (!settled) return std::fprintf(stderr, "settle failed: %s\n", settled.error().text.c_str()), 1;

  names = prepare(folder, count);
  start = Clock::now();
  bool plain_ok = plain_renames(folder, names);
  double plain_s = seconds_since(start);
  if (!plain_ok) return std::fprintf(stderr, "plain renames failed\n"), 1;
  (void)qor::remove_tree_retrying(folder);
  std::printf("files %zu swap_s %.3f plain_s %.3f ratio %.2f settle_s %.3f\n", count, swap_s, plain_s, swap_s / plain_s,
              settle_s);
  return 0;
}

#ifdef _WIN32
int install(const fs::path& installer, const fs::path& folder) {
  auto start = Clock::now();
  auto payload = qor::read_payload(installer);
  if (!payload || !payload->has_value()) return std::fprintf(stderr, "no payload\n"), 1;
  qor::InstallOptions options;
  options.folder = folder;
  options.programs_shortcut = qor::ShortcutChoice::Leave;
  options.desktop_shortcut = qor::ShortcutChoice::Leave;
  qor::InstallResult result = qor::install_copy(**payload, options, qor::drop_progress);
  double s = seconds_since(start);
  if (!result.ok()) return std::fprintf(stderr, "install failed: %s\n", result.message.c_str()), 1;
  uint64_t bytes = 0;
  for (const qor::Entry& e : (*payload)->index.files) bytes += e.size;
  bench::print_throughput(bytes, s);
  return 0;
}
#endif

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
#else
int main(int argc, char** argv) {
#endif
  const std::vector<std::string> args = bench::arguments(argc, argv);
  if ((args.size() == 3 || args.size() == 4) && args[1] == "swap") {
    return swap(qor::path_from_text(args[2]), args.size() == 4 ? std::stoul(args[3]) : 10000);
  }
#ifdef _WIN32
  if (args.size() == 4 && args[1] == "install")
    return install(qor::path_from_text(args[2]), qor::path_from_text(args[3]));
#endif
  std::fprintf(stderr, "usage: install_bench swap FOLDER [FILES] | install INSTALLER FOLDER\n");
  return 2;
}
