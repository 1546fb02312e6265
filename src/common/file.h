// The thin file layer under the payload reader, unpacking, the install and the journal:
// one scoped owner of an open file, errors as values with the operating system's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "common/error.h"

namespace qor {

class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  ~File();

  // Opens an existing file for reading, sharing read, write and delete with others.
  static Result<File> open_read(const std::filesystem::path& path);
  // Creates a file for writing, or empties the one that is there.
  static Result<File> create_write(const std::filesystem::path& path);

  bool is_open() const;
  Result<uint64_t> size() const;
  Status seek(uint64_t offset);
  // Reads up to n bytes; 0 means the end of the file.
  Result<size_t> read_some(void* buffer, size_t n);
  // Reads exactly n bytes; a file that ends first is an unexpected-end error.
  Status read_exact(void* buffer, size_t n);
  Status write_all(const void* data, size_t n);
  // Flushes the file's data to disk (FlushFileBuffers).
  Status flush();
  void close();

 private:
#ifdef _WIN32
  void* handle_ = nullptr;  // HANDLE; nullptr when closed
#else
  int fd_ = -1;
#endif
};

// Creates a folder with every missing parent; an existing folder is success.
Status create_folders(const std::filesystem::path& path);

}  // namespace qor
