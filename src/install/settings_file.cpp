#include "install/settings_file.h"

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/file.h"
#include "common/log.h"
#include "common/product.h"
#include "common/retry.h"
#include "common/text.h"
#include "install/settings_document.h"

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
  if (Status s = file->write_all(bytes.data(), bytes.size()); !s) return s;
  // On disk before the rename: after a power cut the new name must not point at empty blocks.
  return file->flush();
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
  settings::Node document{settings::Node::Kind::Object, {}, {}};
  Result<std::string> bytes = read_whole(path);
  if (bytes) {
    Result<std::optional<settings::Node>> read = settings::read_document(*bytes);
    if (!read) return std::move(read).error();
    if (!read->has_value()) {
      write_log("settings.json left alone: nested deeper than " + std::to_string(settings::kMaxDepth) + " levels");
      return success();
    }
    document = std::move(**read);
  } else if (bytes.error().kind != ErrorKind::NotFound) {
    return std::move(bytes).error();
  }
  using settings::Member;
  using settings::Node;
  if (document.kind != Node::Kind::Object) return success();
  auto& members = document.members;
  auto offered = std::lower_bound(members.begin(), members.end(), kOfferedKey,
                                  [](const Member& member, const char* key) { return member.key < key; });
  if (offered != members.end() && offered->key == kOfferedKey) {
    if (offered->value.kind == Node::Kind::True) return success();
    offered->value = Node{Node::Kind::True, {}, {}};
  } else {
    members.insert(offered, Member{kOfferedKey, Node{Node::Kind::True, {}, {}}});
  }

  const std::string text = settings::write_document(document);
  const std::filesystem::path folder = path.parent_path();
  if (Status s = create_folders(folder); !s) return s;
  const std::filesystem::path temporary = folder / L"settings.json.tmp";
  if (Status s = write_new(temporary, text); !s) return s;
  // Replaced in one step: the product reads either the old file or the new one.
  return with_retry([&] { return rename_replacing(temporary, path); });
}

}  // namespace qor
