// Turning a payload's data back into the product's files, the sizes of the progress steps that
// unpacking passes through, and the check that an installed copy holds a lean update's kept files.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "common/progress.h"
#include "payload/index.h"
#include "payload/payload.h"

namespace qor {

// One progress step of unpacking and the bytes of the files that report to it.
struct GroupSize {
  std::string step;  // "program", "base" or "model"
  uint64_t bytes = 0;
  bool operator==(const GroupSize&) const = default;
};

// The step an entry reports to: "program" for exactly "qor.exe", "model" for paths that start
// with "model/" (letter case counting), "base" for every other.
std::string_view step_of(const Entry& entry);

// One row per group that has entries, in the order the groups first occur in `files`.
std::vector<GroupSize> group_sizes(const std::vector<Entry>& files);

struct [[nodiscard]] UnpackOutcome {
  std::optional<Error> error;  // none on success
  std::string message;         // the user's message when it failed

  bool ok() const { return !error.has_value(); }
};

// Unpacks every file of the index into `folder`, streaming; each finished file is flushed on a
// second thread while the next is written, and all of them are flushed before it returns.
// Reports (step, done, total) after every piece of at most 1 MiB. A patched file is made from
// its patch and its base in `installed` (the installed copy), the base checked once more. On
// failure, files already written stay; the message is describe_file_error("Файлы не
// распаковались", folder, error), or for a base that changed after the update checked it the
// message of a copy that does not fit the update.
UnpackOutcome unpack_payload(const Payload& payload, const std::filesystem::path& folder,
                             const ProgressReceiver& progress, const std::filesystem::path& installed = {});

// The same, with the error itself instead of the user's message.
Status unpack_files(const Payload& payload, const std::filesystem::path& folder, const ProgressReceiver& progress,
                    const std::filesystem::path& installed = {});

// What the user reads when the installed copy lacks or changed a file that a lean update needs.
inline constexpr char kCopyDoesNotFit[] = "Установленный QOR не совпадает с обновлением. Скачайте установщик заново.";

// True when every kept file is in `folder` with its size and SHA-256; an empty list is true.
// Never fails: every problem is false, logged as "{file} is not the one this update keeps".
bool holds_kept_files(const std::filesystem::path& folder, const std::vector<Kept>& kept);

}  // namespace qor
