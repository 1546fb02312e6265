// The install's decisions that need no Windows: which folder belongs to another program, the
// free space it needs, the order of the swap and the files that the new version drops.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "payload/index.h"
#include "payload/payload.h"

namespace qor {

inline constexpr uint64_t kFreeSpaceReserve = 33554432;  // 32 MiB above the carried bytes
inline constexpr uint64_t kMegabyte = 1048576;

// The program that owns folder when it is not ours ("QOR Dev", "другая программа" or the
// "product" of the uninstaller found there); none when the install may go ahead.
std::optional<std::string> other_program(const std::filesystem::path& folder);
std::string other_program_message(const std::filesystem::path& folder, std::string_view other);

// The reserve plus the "size" of every carried file (never wrapping past 2^64 - 1).
uint64_t space_needed(const Index& index);
// "{n} МБ", a remainder counting as one more.
std::string megabytes(uint64_t bytes);
// The free bytes on the volume of folder, asked of the first of folder and its ancestors whose
// metadata can be read; none when there is no such path or the question fails.
std::optional<uint64_t> free_space_near(const std::filesystem::path& folder,
                                        const std::function<Result<uint64_t>(const std::filesystem::path&)>& ask);
// The user's message when free is less than need; none when it fits.
std::optional<std::string> free_space_refusal(uint64_t need, uint64_t free);

// Every carried file (safe paths only), then "uninstall.exe", with an entry that is exactly
// "qor.exe" moved to the end: the product's executable is the last file to change.
std::vector<std::filesystem::path> name_list(const Index& index);
// The "path" of every kept file of a lean update (safe paths only).
std::vector<std::filesystem::path> kept_list(const Index& index);
// The files of the index carried by the uninstaller that a folder held before the install.
std::vector<std::filesystem::path> previous_set(const Result<std::optional<Payload>>& uninstaller);
// The previous set without the names of the new set and the kept files, and without the folders
// that hold them, compared as Windows compares names: part by part, letter case ignored.
std::vector<std::filesystem::path> stale_files(const std::vector<std::filesystem::path>& previous,
                                               const std::vector<std::filesystem::path>& names,
                                               const std::vector<std::filesystem::path>& kept);
// Removes the stale files from folder, with their emptied folders; each that stays is logged as
// "stale {path} not removed: {error}" (the install goes on: its new set is in place). A volume
// may fold names that the key keeps apart (a newer upper-case table, another file system): a
// stale path that opens a file of `installed` there is that file, and stays.
void remove_stale_files(const std::filesystem::path& folder, const std::vector<std::filesystem::path>& stale,
                        const std::vector<std::filesystem::path>& installed);
// After a commit: the files of the previous uninstaller's index that the current uninstaller's
// index (carried and kept files) and "uninstall.exe" do not name; none when the current one
// cannot be read.
std::vector<std::filesystem::path> stale_after_commit(const Result<std::optional<Payload>>& previous_uninstaller,
                                                      const Result<std::optional<Payload>>& current_uninstaller);

}  // namespace qor
