// The thin file layer under the payload reader, unpacking, the install and the journal:
// one scoped owner of an open file, errors as values with the operating system's code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "common/error.h"

namespace qor {

// Renames, metadata, free space and the hidden attribute, for the install and its journal.

struct Metadata {
  bool is_folder = false;  // the directory attribute (a folder link counts too)
  uint64_t size = 0;
  // A junction or symbolic link, to a folder or to a file: the entry itself is the link. A
  // reparse point that does not stand for another name (a cloud placeholder) is no link.
  bool is_link = false;
};
// The entry's own metadata: a link is described, never followed. Not-found when nothing is there.
Result<Metadata> metadata_of(const std::filesystem::path& path);
// Renames within one volume, replacing a file at `to` (MoveFileExW); data is never copied.
Status rename_replacing(const std::filesystem::path& from, const std::filesystem::path& to);
// The bytes free to the calling user on the volume that holds path (GetDiskFreeSpaceExW).
Result<uint64_t> free_space(const std::filesystem::path& path);
// Gives a file or folder the hidden attribute; elsewhere than Windows there is nothing to do.
Status set_hidden(const std::filesystem::path& path);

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
  // Creates or empties a file for writing that nobody else may open while it is written
  // (Windows; elsewhere as create_write).
  static Result<File> create_unshared(const std::filesystem::path& path);
  // Opens an existing file for reading and lets others only read it while it is open: nobody
  // can change, replace or delete it meanwhile (Windows; elsewhere as open_read).
  static Result<File> open_read_locked(const std::filesystem::path& path);
#ifdef _WIN32
  // The HANDLE, for calls that check a file through the handle that holds it (WinVerifyTrust).
  void* native_handle() const { return handle_; }
#endif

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

// Deleting and listing, for the uninstall and the removal of staged or replaced files.
// A link or junction is always deleted itself, never followed.
//
// Read-only: Windows refuses to delete a file or a folder that has the read-only attribute
// (access denied). When a plain deletion is refused that way, the attribute of the entry
// itself (never of what a link points at) is cleared and the deletion tried once more; if
// that fails too, the attribute is put back. POSIX has no such attribute: deleting needs only
// write access to the parent folder, so there is nothing to clear there.

// Deletes one file (DeleteFileW), a read-only one too; a missing file is a not-found error.
Status delete_file(const std::filesystem::path& path);
// Removes an empty folder, a read-only one too (RemoveDirectoryW). A link named there is never
// removed through: it goes as the link itself where the system allows it (remove_link), or stays.
Status remove_empty_folder(const std::filesystem::path& path);
// Deletes a link or junction itself, to a folder or to a file, and nothing behind it. An entry
// that is no link is refused (left as it is), and so is a link that the system would open
// through to its target (Wine does that with the Unix links it shows).
Status remove_link(const std::filesystem::path& path);

struct FolderEntry {
  std::filesystem::path name;
  // A real folder: the directory attribute and not a name-surrogate reparse point.
  bool is_folder = false;
  // A junction or folder link (Windows): never entered.
  bool is_folder_link = false;
  // Any link or junction, to a folder or to a file: removed with remove_link, never entered.
  bool is_link = false;
};
// The entries of one folder without "." and "..", in the file system's order. A link or
// junction named as the folder itself is refused, never listed through.
Result<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path);

}  // namespace qor
