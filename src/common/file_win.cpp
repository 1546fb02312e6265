#ifdef _WIN32
#include <windows.h>

#include <utility>

#include "common/file.h"
#include "common/handle.h"
#include "common/name_on_disk.h"
#include "common/path.h"
#include "common/text.h"

namespace qor {

namespace {

// A junction or symbolic link: a reparse point whose tag stands for another name. Wine 8 shows
// a Unix link to a folder as a reparse point with tag 0 (it reports no tags); no file system
// uses that reserved tag, so it counts as a link too and is never entered.
bool is_link_tag(DWORD attributes, DWORD tag) {
  return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && (tag == 0 || IsReparseTagNameSurrogate(tag));
}

// True when path itself (whose own attributes are given) is a link, not what it points at.
bool names_a_link(const std::filesystem::path& path, DWORD attributes) {
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  // The folder's listing holds the entry's own reparse tag in dwReserved0.
  WIN32_FIND_DATAW data;
  ScopedFind find(
      FindFirstFileExW(win32_path(path).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  return is_link_tag(attributes, find ? data.dwReserved0 : 0);
}

bool names_a_link(const std::filesystem::path& path) {
  return names_a_link(path, GetFileAttributesW(win32_path(path).c_str()));
}

bool under_wine() {
  static const bool wine = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
  }();
  return wine;
}

// What a handle opened on path, without following a link, holds, as the file system names it;
// empty when that cannot be asked.
std::wstring final_path_of(const std::filesystem::path& path) {
  ScopedHandle h(CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h) return {};
  std::wstring buffer(512, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h.get(), buffer.data(), static_cast<DWORD>(buffer.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return {};
    if (n < buffer.size()) {
      buffer.resize(n);
      return buffer;
    }
    buffer.resize(n + 1);
  }
}

// Wine (8) shows a Unix link to a file as a plain file, and renames and deletes what it points
// at (measured). A handle on such a link holds the target, so its final path is not the
// entry's own folder and name. Asked only under Wine: Windows shows every link as a reparse
// point.
bool wine_file_link(const std::filesystem::path& path, DWORD attributes) {
  if (!under_wine() || attributes == INVALID_FILE_ATTRIBUTES ||
      (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
    return false;
  }
  const std::wstring entry = final_path_of(path);
  const std::wstring folder = final_path_of(path.parent_path());
  if (entry.empty() || folder.empty()) return false;
  // The entry's name as its folder stores it: a name that the volume folds onto it in another
  // spelling (Wine folds more letters than the key does) opens the same entry, no link.
  Result<std::filesystem::path> stored = name_on_disk(path);
  const std::filesystem::path name = stored ? *stored : path.filename();
  return path_key(std::filesystem::path(entry)) != path_key(std::filesystem::path(folder) / name);
}

}  // namespace

Result<Metadata> metadata_of(const std::filesystem::path& path) {
  // GetFileAttributesExW describes a link or junction itself, not its target.
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32_path(path).c_str(), GetFileExInfoStandard, &data)) return Error::last_os();
  Metadata m;
  m.is_folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  m.size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  m.is_link = names_a_link(path, data.dwFileAttributes) || wine_file_link(path, data.dwFileAttributes);
  return m;
}

namespace {

// True when a handle opened on path without following a link holds the link itself. Wine opens
// the target of the Unix links it shows even then (its final path is the target's).
bool opens_as_the_link(const std::filesystem::path& path) {
  ScopedHandle h(CreateFileW(win32_path(path).c_str(), FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                             FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  FILE_ATTRIBUTE_TAG_INFO seen;
  if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &seen, sizeof seen)) return false;
  return (seen.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && IsReparseTagNameSurrogate(seen.ReparseTag);
}

}  // namespace

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  // MoveFileExW renames a link or junction itself. Wine renames what a Unix link points at
  // (measured: the target folder moved to the new name and the link was left dangling; across
  // volumes error 17), so a link that does not open as itself is not moved at all.
  const DWORD attributes = GetFileAttributesW(win32_path(from).c_str());
  if ((names_a_link(from, attributes) || wine_file_link(from, attributes)) && !opens_as_the_link(from)) {
    return Error::own(ErrorKind::Other, "a link that opens as its target cannot be moved: " + path_text(from));
  }
  // No MOVEFILE_COPY_ALLOWED: within one volume a rename, never a copy of the data.
  if (!MoveFileExW(win32_path(from).c_str(), win32_path(to).c_str(), MOVEFILE_REPLACE_EXISTING))
    return Error::last_os();
  return success();
}

Result<uint64_t> free_space(const std::filesystem::path& path) {
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(win32_path(path).c_str(), &available, nullptr, nullptr)) return Error::last_os();
  return static_cast<uint64_t>(available.QuadPart);
}

Status set_hidden(const std::filesystem::path& path) {
  if (!SetFileAttributesW(win32_path(path).c_str(), FILE_ATTRIBUTE_HIDDEN)) return Error::last_os();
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
  HANDLE h = CreateFileW(win32_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::create_write(const std::filesystem::path& path) {
  File file;
  HANDLE h = CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::create_unshared(const std::filesystem::path& path) {
  File file;
  HANDLE h =
      CreateFileW(win32_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error::last_os();
  file.handle_ = h;
  return file;
}

Result<File> File::open_read_locked(const std::filesystem::path& path) {
  File file;
  HANDLE h = CreateFileW(win32_path(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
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
  DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return success();
    return Error::os(ERROR_ALREADY_EXISTS);
  }
  std::filesystem::path parent = path.parent_path();
  if (!parent.empty() && parent != path) {
    Status made = create_folders(parent);
    if (!made) return made;
  }
  if (!CreateDirectoryW(win32_path(path).c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
    return Error::last_os();
  }
  return success();
}

namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The attributes that FILE_BASIC_INFO sets; directory and reparse point are the entry's kind.
constexpr DWORD kSettable = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Opens the entry itself for deleting it: a link or junction as the link, not its target.
ScopedHandle open_for_deleting(const std::filesystem::path& path) {
  return ScopedHandle(CreateFileW(win32_path(path).c_str(), DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                                  kShareAll, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

bool set_attributes(HANDLE h, DWORD attributes) {
  FILE_BASIC_INFO info{};  // zero times stay as they are
  attributes &= kSettable;
  // Zero would mean "leave the attributes as they are".
  info.FileAttributes = attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL;
  return SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info) != 0;
}

// The entry that h holds goes when h is closed.
Status mark_for_deleting(HANDLE h) {
  FILE_DISPOSITION_INFO info{TRUE};
  if (!SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info)) return Error::last_os();
  return success();
}

// A deletion of the entry that h holds was refused with access denied: when the read-only
// attribute is why, clear it and try once more, and put it back if that fails too.
Status delete_clearing_read_only(HANDLE h, const FILE_ATTRIBUTE_TAG_INFO& seen, Error refused) {
  if (!(seen.FileAttributes & FILE_ATTRIBUTE_READONLY)) return refused;
  if (!set_attributes(h, seen.FileAttributes & ~FILE_ATTRIBUTE_READONLY)) return refused;
  Status again = mark_for_deleting(h);
  if (!again.ok()) (void)set_attributes(h, seen.FileAttributes);
  return again;
}

// DeleteFileW or RemoveDirectoryW refused path with access denied: retried through a handle on
// the entry itself when it is read-only and of the kind asked for (a file is never removed as
// a folder, nor a folder as a file).
Status delete_read_only(const std::filesystem::path& path, bool folder, Error refused) {
  ScopedHandle h = open_for_deleting(path);
  FILE_ATTRIBUTE_TAG_INFO seen;
  if (!h || !GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &seen, sizeof seen)) return refused;
  if (((seen.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) return refused;
  // Wine opens a Unix link's target even with FILE_FLAG_OPEN_REPARSE_POINT, while the path
  // still shows the link's reparse attribute: such a handle is not the entry, and what it
  // holds is left alone.
  DWORD own = GetFileAttributesW(win32_path(path).c_str());
  if (own == INVALID_FILE_ATTRIBUTES ||
      (own & FILE_ATTRIBUTE_REPARSE_POINT) != (seen.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    return refused;
  }
  return delete_clearing_read_only(h.get(), seen, std::move(refused));
}

}  // namespace

Status delete_file(const std::filesystem::path& path) {
  // DeleteFileW would delete what such a link points at.
  if (wine_file_link(path, GetFileAttributesW(win32_path(path).c_str()))) {
    return Error::own(ErrorKind::Other, "a link that opens as its target: left in place");
  }
  if (DeleteFileW(win32_path(path).c_str())) return success();
  Error refused = Error::last_os();
  if (refused.os_code != ERROR_ACCESS_DENIED) return refused;
  return delete_read_only(path, false, std::move(refused));
}

Status remove_empty_folder(const std::filesystem::path& path) {
  // Under Wine RemoveDirectoryW on a Unix link to an empty folder removes that folder and leaves
  // the link: a link goes only as itself, or stays.
  if (names_a_link(path)) return remove_link(path);
  if (RemoveDirectoryW(win32_path(path).c_str())) return success();
  Error refused = Error::last_os();
  if (refused.os_code != ERROR_ACCESS_DENIED) return refused;
  return delete_read_only(path, true, std::move(refused));
}

Status remove_link(const std::filesystem::path& path) {
  // Deleted through a handle on the link itself, as DeleteFileW and RemoveDirectoryW do, so
  // that what is deleted is what was checked to be a link.
  ScopedHandle h = open_for_deleting(path);
  if (!h) return Error::last_os();
  FILE_ATTRIBUTE_TAG_INFO seen;
  if (!GetFileInformationByHandleEx(h.get(), FileAttributeTagInfo, &seen, sizeof seen)) return Error::last_os();
  if (!(seen.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) || !IsReparseTagNameSurrogate(seen.ReparseTag)) {
    // Wine opens the target of the Unix links it shows: deleting through that handle would
    // delete the target, so such a link stays.
    if (names_a_link(path) || wine_file_link(path, GetFileAttributesW(win32_path(path).c_str()))) {
      return Error::own(ErrorKind::Other, "a link that opens as its target: left in place");
    }
    return Error::own(ErrorKind::Other, "not a link");
  }
  Status s = mark_for_deleting(h.get());
  if (s.ok() || s.error().os_code != ERROR_ACCESS_DENIED) return s;
  return delete_clearing_read_only(h.get(), seen, std::move(s).error());
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
  // A junction named as the folder is refused, never listed through.
  if (names_a_link(path)) return Error::os(ERROR_CANT_RESOLVE_FILENAME);
  WIN32_FIND_DATAW data;
  std::filesystem::path pattern = path / L"*";
  ScopedFind find(
      FindFirstFileExW(win32_path(pattern).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
  std::vector<FolderEntry> entries;
  if (!find) {
    DWORD code = GetLastError();
    // Only a drive root can be listed with no entry at all, not even "." and "..".
    DWORD attributes = GetFileAttributesW(win32_path(path).c_str());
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
    // dwReserved0 holds the reparse tag when the entry is a reparse point.
    entry.is_link = is_link_tag(data.dwFileAttributes, data.dwReserved0);
    entry.is_folder = directory && !entry.is_link;
    entry.is_folder_link = directory && entry.is_link;
    entries.push_back(std::move(entry));
  } while (FindNextFileW(find.get(), &data));
  if (GetLastError() != ERROR_NO_MORE_FILES) return Error::last_os();
  return entries;
}

}  // namespace qor
#endif
