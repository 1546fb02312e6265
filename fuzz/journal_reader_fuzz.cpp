// The transaction journal that a later install reads back from the install folder: hostile
// bytes there must never make the settle touch anything outside the folder. Input: the
// journal's bytes. Each run parses them, checks every accepted entry, then settles a small
// folder with that journal and makes sure the files beside the folder are still there.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/journal.h"

namespace {

namespace fs = std::filesystem;

const fs::path& sandbox() {
  static const fs::path dir = [] {
    fs::path base = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    fs::path d = base / ("qor-journal-fuzz-" + std::to_string(getpid()));
    fs::remove_all(d);
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

void put(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "journal fuzz: %s\n", what);
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  qor::Result<std::vector<std::string>> entries = qor::parse_journal(bytes);
  if (entries) {
    for (const std::string& entry : *entries) {
      std::optional<fs::path> path = qor::journal_entry_path(entry);
      if (!path) continue;
      check(path->is_relative() && !path->has_root_name(), "an entry with a root was accepted");
      for (const fs::path& part : *path) check(part != ".." && part != "." && !part.empty(), "an entry climbs out");
    }
  } else {
    check(entries.error().kind == qor::ErrorKind::InvalidData || entries.error().kind == qor::ErrorKind::UnexpectedEnd,
          "a journal error of another kind");
  }

  const fs::path root = sandbox();
  const fs::path folder = root / "QOR";
  fs::remove_all(root);
  put(root / "x", "beside the folder");
  put(root / "outside" / "x", "beside the folder");
  put(folder / "x", "placed");
  put(folder / qor::kStagingFolder / qor::kJournalFile, bytes);
  (void)qor::settle_transaction(folder, folder / qor::kStagingFolder, folder / qor::kOldFolder);
  check(fs::exists(root / "x") && fs::exists(root / "outside" / "x"), "the settle deleted outside the folder");
  return 0;
}
