/*
 * Formats log lines with Moscow time and the process id, and appends them to one file held in a
 * process-wide slot. A thin platform layer gives Win32 and POSIX the same helper names, so the
 * public functions are written once. open_log_at prepares the file before taking the slot's lock,
 * while write_log formats outside the lock and writes under it, which keeps lines from several
 * threads whole.
 */
#include "common/log.h"

#include <cstdio>
#include <mutex>

#include "common/file.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#endif

namespace qor {
namespace {

constexpr int64_t kMoscowOffset = 10800;  // UTC+3, no daylight saving

#ifdef _WIN32
using NativeFile = HANDLE;
// CreateFileW reports failure as INVALID_HANDLE_VALUE; open_append maps that to this null, so one
// comparison tells whether the log is open.
const NativeFile kNoFile = nullptr;

int64_t unix_now() {
  FILETIME ft;
  GetSystemTimePreciseAsFileTime(&ft);
  uint64_t ticks = (uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime;  // 100 ns since 1601
  constexpr uint64_t kEpochTicks = 116444736000000000ull;
  // A clock set before 1970 gives 0, where the unsigned subtraction would wrap to a huge time.
  return ticks < kEpochTicks ? 0 : static_cast<int64_t>((ticks - kEpochTicks) / 10000000ull);
}
uint32_t process_id() { return GetCurrentProcessId(); }

void delete_if_too_large(const std::filesystem::path& file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &data)) return;
  uint64_t size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  if (size >= kLogResetSize) DeleteFileW(file.c_str());
}
NativeFile open_append(const std::filesystem::path& file) {
  // Append-only access: every write lands at the end, also when another setup appends too.
  HANDLE h =
      CreateFileW(file.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? kNoFile : h;
}
void append(NativeFile f, const std::string& line) {
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    DWORD wrote = 0;
    // A short write continues from where it stopped. Zero bytes written ends the loop too, which
    // could otherwise spin forever.
    if (!WriteFile(f, p, static_cast<DWORD>(n), &wrote, nullptr) || wrote == 0) return;
    p += wrote;
    n -= wrote;
  }
}
void close_native(NativeFile f) { CloseHandle(f); }
#else
using NativeFile = int;
const NativeFile kNoFile = -1;

int64_t unix_now() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return ts.tv_sec < 0 ? 0 : ts.tv_sec;
}
uint32_t process_id() { return static_cast<uint32_t>(getpid()); }

void delete_if_too_large(const std::filesystem::path& file) {
  struct stat st;
  if (stat(file.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) >= kLogResetSize) unlink(file.c_str());
}
NativeFile open_append(const std::filesystem::path& file) {
  return ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
}
void append(NativeFile f, const std::string& line) {
  const char* p = line.data();
  size_t n = line.size();
  while (n > 0) {
    ssize_t wrote = ::write(f, p, n);
    // Also catches -1, before the cast below would turn it into a huge count.
    if (wrote <= 0) return;
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
}
void close_native(NativeFile f) { ::close(f); }
#endif

// file and path change together under lock, so path has a value only while a file is open.
struct Slot {
  std::mutex lock;
  std::optional<std::filesystem::path> path;
  NativeFile file = kNoFile;
};

Slot& slot() {
  static Slot* s = new Slot;  // never destroyed: threads may log during process exit
  return *s;
}

struct CivilDate {
  int64_t year;
  unsigned month;
  unsigned day;
};

// Days since 1970-01-01 to a proleptic Gregorian date (H. Hinnant's civil_from_days).
CivilDate civil_from_days(int64_t z) {
  // Counts days from 1 March of year 0 instead, which puts the leap day last in its year. For
  // 2000-02-29, z = 11016 becomes 730484: era 4, doe 146096, yoe 399, doy 365, mp 11, giving day
  // 29, month 2 and year 1999 + 1.
  z += 719468;
  // Division truncates towards zero, so negative days are lowered first to land in the earlier
  // era.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {m <= 2 ? y + 1 : y, m, d};
}

}  // namespace

std::string format_log_time(int64_t unix_seconds) {
  // Keeps t non-negative, so that / and % below yield a day and a second from 0 to 86399.
  if (unix_seconds < 0) unix_seconds = 0;
  int64_t t = unix_seconds + kMoscowOffset;
  CivilDate date = civil_from_days(t / 86400);
  auto secs = static_cast<unsigned>(t % 86400);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02u %02u:%02u:%02u MSK", static_cast<long long>(date.year),
                date.month, date.day, secs / 3600, secs / 60 % 60, secs % 60);
  return buffer;
}

std::string format_log_line(int64_t unix_seconds, uint32_t pid, std::string_view text) {
  std::string line = format_log_time(unix_seconds);
  line += " [" + std::to_string(pid) + "] ";
  line += text;
  line += '\n';
  return line;
}

void open_log_at(const std::filesystem::path& file) {
  // Both early returns come before the slot is touched: a log opened earlier stays current.
  if (!create_folders(file.parent_path())) return;
  // Must precede open_append, which would otherwise reopen the oversized file and add to it.
  delete_if_too_large(file);
  NativeFile f = open_append(file);
  if (f == kNoFile) return;
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.file != kNoFile) close_native(s.file);
  s.file = f;
  s.path = file;
}

void write_log(std::string_view text) {
  std::string line = format_log_line(unix_now(), process_id(), text);
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  // Tested under the lock, so close_log cannot close the file between this check and the write.
  if (s.file == kNoFile) return;
  append(s.file, line);
}

void close_log() {
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.file != kNoFile) close_native(s.file);
  s.file = kNoFile;
  s.path.reset();
}

std::optional<std::filesystem::path> log_path() {
  Slot& s = slot();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.path;
}

}  // namespace qor
