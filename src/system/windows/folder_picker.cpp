/*
 * Lets the user choose a folder in the system dialog and returns its file system path. The dialog
 * opens at the nearest existing ancestor of the suggested folder, since that folder often does not
 * exist before an install. Failures in the steps that the result depends on end in no choice; the
 * title and the start folder are optional.
 */
#include "system/windows/folder_picker.h"

#include <objbase.h>
#include <shobjidl.h>

#include "system/windows/com_ptr.h"

namespace qor {
namespace {

bool is_folder(const std::filesystem::path& p) {
  DWORD attributes = GetFileAttributesW(p.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::filesystem::path picker_start_folder(const std::filesystem::path& start) {
  std::filesystem::path p = start;
  for (;;) {
    if (is_folder(p)) return p;
    std::filesystem::path parent = p.parent_path();
    if (parent.empty() || parent == p) return p;
    p = parent;
  }
}

std::optional<std::filesystem::path> pick_folder(const std::filesystem::path& start, HWND owner) {
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                              dialog.receive()))) {
    return std::nullopt;
  }
  // The dialog's default options are read first, so that the new flags add to them.
  FILEOPENDIALOGOPTIONS options = 0;
  if (FAILED(dialog->GetOptions(&options))) return std::nullopt;
  if (FAILED(dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST))) {
    return std::nullopt;
  }
  (void)dialog->SetTitle(L"Куда установить QOR");
  // If this fails, the dialog opens where it chooses itself.
  ComPtr<IShellItem> folder;
  if (SUCCEEDED(
          SHCreateItemFromParsingName(picker_start_folder(start).c_str(), nullptr, IID_IShellItem, folder.receive()))) {
    (void)dialog->SetFolder(folder.get());
  }
  if (FAILED(dialog->Show(owner))) return std::nullopt;  // cancelled too
  ComPtr<IShellItem> result;
  if (FAILED(dialog->GetResult(result.receive_typed()))) return std::nullopt;
  CoTaskText text;
  if (FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, text.receive())) || text.get() == nullptr) return std::nullopt;
  return std::filesystem::path(text.get());
}

}  // namespace qor
