#ifndef _WIN32
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include "common/file.h"

namespace qor {

Result<Metadata> metadata_of(const std::filesystem::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Error::last_os();
  Metadata m;
  m.is_folder = S_ISDIR(st.st_mode);
  m.size = static_cast<uint64_t>(st.st_size);
  m.is_link = S_ISLNK(st.st_mode);
  // As Windows shows a folder link: with the directory attribute, so that the portable code
  // meets links here as it does there.
  struct stat target;
  if (m.is_link && ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) m.is_folder = true;
  return m;
}

Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return Error::last_os();
  return success();
}

Result<uint64_t> free_space(const std::filesystem::path& path) {
  struct statvfs st;
  if (statvfs(path.c_str(), &st) != 0) return Error::last_os();
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

Status set_hidden(const std::filesystem::path&) { return success(); }

File::File(File&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

File::~File() { close(); }

Result<File> File::open_read(const std::filesystem::path& path) {
  File file;
  file.fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file.fd_ < 0) return Error::last_os();
  struct stat st;
  if (fstat(file.fd_, &st) == 0 && S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  return file;
}

Result<File> File::create_write(const std::filesystem::path& path) {
  File file;
  file.fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (file.fd_ < 0) return Error::last_os();
  return file;
}

// POSIX has no share modes; the Windows build is the one that locks.
Result<File> File::create_unshared(const std::filesystem::path& path) { return create_write(path); }

Result<File> File::open_read_locked(const std::filesystem::path& path) { return open_read(path); }

bool File::is_open() const { return fd_ >= 0; }

Result<uint64_t> File::size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) return Error::last_os();
  return static_cast<uint64_t>(st.st_size);
}

Status File::seek(uint64_t offset) {
  if (lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0) return Error::last_os();
  return success();
}

Result<size_t> File::read_some(void* buffer, size_t n) {
  for (;;) {
    ssize_t got = ::read(fd_, buffer, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Error::last_os();
  }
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
    ssize_t wrote = ::write(fd_, p, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return Error::last_os();
    }
    p += wrote;
    n -= static_cast<size_t>(wrote);
  }
  return success();
}

Status File::flush() {
  if (fsync(fd_) != 0) return Error::last_os();
  return success();
}

void File::close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

Status create_folders(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return Error::os(static_cast<uint32_t>(ec.value()));
  return success();
}

Status delete_file(const std::filesystem::path& path) {
  struct stat st;
  // unlink would take an empty folder on some systems; a folder is not a file here.
  if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Error::os(EISDIR);
  if (::unlink(path.c_str()) != 0) return Error::last_os();
  return success();
}

// No read-only attribute to clear here: unlink and rmdir ask only for write access to the
// parent folder, whatever the entry's own mode says.
Status remove_empty_folder(const std::filesystem::path& path) {
  if (::rmdir(path.c_str()) == 0) return success();
  Error e = Error::last_os();
  // ENOTDIR counts as not found (a file where the path needs a folder), but a file named
  // itself is there: Windows answers ERROR_DIRECTORY, not a missing path.
  struct stat st;
  if (e.os_code == ENOTDIR && lstat(path.c_str(), &st) == 0) e.kind = ErrorKind::Other;
  return e;
}

Status remove_link(const std::filesystem::path& path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) return Error::last_os();
  if (!S_ISLNK(st.st_mode)) return Error::own(ErrorKind::Other, "not a link");
  // unlink deletes the link itself, never what it points at.
  if (::unlink(path.c_str()) != 0) return Error::last_os();
  return success();
}

Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) {
  // O_NOFOLLOW: a link named as the folder is refused, never listed through.
  int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return Error::last_os();
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    Error e = Error::last_os();
    ::close(fd);
    return e;
  }
  std::vector<FolderEntry> entries;
  for (;;) {
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (d == nullptr) break;
    std::string_view name = d->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry entry;
    entry.name = std::filesystem::path(std::string(name));
    struct stat st;
    // lstat: a symbolic link to a folder is an entry of its own, never entered.
    if (::lstat((path / entry.name).c_str(), &st) == 0) {
      entry.is_folder = S_ISDIR(st.st_mode);
      entry.is_link = S_ISLNK(st.st_mode);
      struct stat target;
      entry.is_folder_link =
          entry.is_link && ::stat((path / entry.name).c_str(), &target) == 0 && S_ISDIR(target.st_mode);
    }
    entries.push_back(std::move(entry));
  }
  int code = errno;
  ::closedir(dir);
  if (code != 0) return Error::os(static_cast<uint32_t>(code));
  return entries;
}

}  // namespace qor
#endif
