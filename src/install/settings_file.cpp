#include "install/settings_file.h"

#include <nlohmann/json.hpp>

#include <string>

#include "common/file.h"
#include "common/product.h"
#include "common/retry.h"
#include "common/text.h"

namespace qor {

namespace {

constexpr char kOfferedKey[] = "autostartOffered";

// The whole file; a missing one is a not-found error.
Result<std::string> read_whole(const std::filesystem::path& path) {
  Result<File> file = File::open_read(path);
  if (!file) return std::move(file).error();
  std::string bytes;
  char buffer[16384];
  for (;;) {
    Result<size_t> got = file->read_some(buffer, sizeof buffer);
    if (!got) return std::move(got).error();
    if (*got == 0) return bytes;
    bytes.append(buffer, *got);
  }
}

Status write_new(const std::filesystem::path& path, const std::string& bytes) {
  Result<File> file = File::create_write(path);
  if (!file) return std::move(file).error();
  // Not flushed: the product's settings are not worth a disk flush, the rename keeps them whole.
  return file->write_all(bytes.data(), bytes.size());
}

// Listing refuses a link or junction named as the folder, and a file, so it tells a real
// folder from everything else.
bool is_real_folder(const std::filesystem::path& path) { return list_folder(path).ok(); }

}  // namespace

std::filesystem::path settings_path_in(const std::filesystem::path& roaming) {
  const std::filesystem::path current = roaming / path_from_text(kProductId);
  const std::filesystem::path previous = roaming / path_from_text(previous_product_id());
  std::filesystem::path folder = current;
  if (!metadata_of(current).ok() && is_real_folder(previous)) folder = previous;
  return folder / L"settings.json";
}

Status mark_autostart_offered_at(const std::filesystem::path& path) {
  nlohmann::json settings = nlohmann::json::object();
  Result<std::string> bytes = read_whole(path);
  if (bytes) {
    try {
      settings = nlohmann::json::parse(*bytes);
    } catch (const nlohmann::json::exception& e) {
      return Error::own(ErrorKind::InvalidData, e.what());
    }
  } else if (bytes.error().kind != ErrorKind::NotFound) {
    return std::move(bytes).error();
  }
  if (!settings.is_object()) return success();
  auto offered = settings.find(kOfferedKey);
  if (offered != settings.end() && offered->is_boolean() && offered->get<bool>()) return success();
  settings[kOfferedKey] = true;

  // The object's keys come out in ascending byte order, two spaces per level.
  std::string text;
  try {
    text = settings.dump(2);
  } catch (const nlohmann::json::exception& e) {
    return Error::own(ErrorKind::InvalidData, e.what());
  }
  const std::filesystem::path folder = path.parent_path();
  if (Status s = create_folders(folder); !s) return s;
  const std::filesystem::path temporary = folder / L"settings.json.tmp";
  if (Status s = write_new(temporary, text); !s) return s;
  // Replaced in one step: the product reads either the old file or the new one.
  return with_retry([&] { return rename_replacing(temporary, path); });
}

}  // namespace qor
