#ifdef _WIN32
#include <windows.h>

#include <utility>

#include "common/file.h"
#include "common/handle.h"

namespace qor {

Result<Metadata> metadata_of(const std::filesystem::path& path) {
  // GetFileAttributesExW describes a link or junction itself, not its target.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return Error::last_os();
  Metadata m;
  m.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  m.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return m;
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // No MOVEFILE_COPY_ALLOWED: within one volume a rename, never a copy of the data.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return Error::last_os();
  return success();
}

Result<uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return Error::last_os();
  return static_cast<uint64_t>(available.QuadPart);
}

Status set_hidden(const std::filesystem::path& path) {
  if (!SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_HIDDEN)) return Error::last_os();
  return success();
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::open_read(const std::filesystem::path& path) {
  File file;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::create_write(const std::filesystem::path& path) {
  File file;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::create_unshared(const std::filesystem::path& path) {
  File file;
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::open_read_locked(const std::filesystem::path& path) {
  File file;
  HANDLE h =
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

bool File::is_open() const { return handle_ != nullptr; }

Result<uint64_t> File::size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_, &size)) return Error::last_os();
  return static_cast<uint64_t>(size.QuadPart);
}

Status File::seek(uint64_t offset) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(handle_, to, nullptr, FILE_BEGIN)) return Error::last_os();
  return success();
}

Result<size_t> File::read_some(void* buffer, size_t n) {
  DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
  DWORD got = 0;
  if (!ReadFile(handle_, buffer, chunk, &got, nullptr)) return Error::last_os();
  return static_cast<size_t>(got);
}

Status File::read_exact(void* buffer, size_t n) {
  auto* p = static_cast<char*>(buffer);
  while (n > 0) {
    Result<size_t> got = read_some(p, n);
    if (!got) return std::move(got).error();
    if (*got == 0) return Error::own(ErrorKind::UnexpectedEnd, "the file ends too early");
    p += *got;
    n -= *got;
  }
  return success();
}

Status File::write_all(const void* data, size_t n) {
  const auto* p = static_cast<const char*>(data);
  while (n > 0) {
    DWORD chunk = n > 0x40000000u ? 0x40000000u : static_cast<DWORD>(n);
    DWORD wrote = 0;
    if (!WriteFile(handle_, p, chunk, &wrote, nullptr)) return Error::last_os();
    if (wrote == 0) return Error::os(ERROR_WRITE_FAULT);
    p += wrote;
    n -= wrote;
  }
  return success();
}

Status File::flush() {
  if (!FlushFileBuffers(handle_)) return Error::last_os();
  return success();
}

void File::close() {
  if (handle_ != nullptr) {
    CloseHandle(handle_);
    handle_ = nullptr;
  }
}

Status create_folders(const std::filesystem::path& path) {
  if (path.empty()) return success();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return success();
    return Error::os(ERROR_ALREADY_EXISTS);
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    Status made = create_folders(parent);
    if (!made) return made;
  }
  if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error::last_os();
  }
  return success();
}

namespace {

struct FindTraits {
  using Value = HANDLE;
  static Value invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(Value v) { return v != INVALID_HANDLE_VALUE && v != nullptr; }
  static void close(Value v) { FindClose(v); }
};
using ScopedFind = ScopedGeneric<FindTraits>;

bool is_name_surrogate(const WIN32_FIND_DATAW& data) {
  // dwReserved0 holds the reparse tag when the entry is a reparse point.
  return (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0);
}

// True when path itself is a junction or a link (not what it points at).
bool names_a_link(const std::filesystem::path& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  WIN32_FIND_DATAW data;
  ScopedFind find(FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  return find && is_name_surrogate(data);
}

}  // namespace

Status delete_file(const std::filesystem::path& path) {
  if (!DeleteFileW(path.c_str())) return Error::last_os();
  return success();
}

Status remove_empty_folder(const std::filesystem::path& path) {
  if (!RemoveDirectoryW(path.c_str())) return Error::last_os();
  return success();
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
  // A junction named as the folder is refused, never listed through.
  if (names_a_link(path)) return Error::os(ERROR_CANT_RESOLVE_FILENAME);
  WIN32_FIND_DATAW data;
  std::filesystem::path pattern = path / L"*";
  ScopedFind find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  std::vector<FolderEntry> entries;
  if (!find) {
    DWORD code = GetLastError();
    // Only a drive root can be listed with no entry at all, not even "." and "..".
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (code == ERROR_FILE_NOT_FOUND && attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return entries;
    }
    return Error::os(code);
  }
  do {
    std::wstring_view name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    FolderEntry entry;
    entry.name = std::filesystem::path(name);
    bool directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    bool surrogate = is_name_surrogate(data);
    entry.is_folder = directory && !surrogate;
    entry.is_folder_link = directory && surrogate;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return Error::last_os();
  return entries;
}

}  // namespace qor
#endif
