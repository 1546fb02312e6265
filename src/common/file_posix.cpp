#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/file.h"

namespace qor {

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

}  // namespace qor
#endif
