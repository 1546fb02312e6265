// The setup log: English lines appended to setup.log, one write per line, from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qor {

// Files of this size or more are deleted when the log is opened: a new run starts afresh.
inline constexpr uint64_t kLogResetSize = 524289;

// Opens the log at `file`: creates the folder, applies the size rule, opens for appending and
// puts the file into the process-wide slot. Never fails: on any failure the log stays closed
// and lines are dropped. (The start-up finds the folder: main/log_location.h.)
void open_log_at(const std::filesystem::path& file);
// Appends "{time} [{pid}] {text}\n" with one write; dropped when the log is not open.
void write_log(std::string_view text);
// Empties the slot and closes the file; later lines are dropped.
void close_log();
std::optional<std::filesystem::path> log_path();

// "2025-03-02 00:05:09 MSK" for a time in seconds since 1970 (UTC); earlier times clamp to 1970.
std::string format_log_time(int64_t unix_seconds);
std::string format_log_line(int64_t unix_seconds, uint32_t pid, std::string_view text);

}  // namespace qor
