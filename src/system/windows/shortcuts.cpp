#include "system/windows/shortcuts.h"

#include <objbase.h>
#include <objidl.h>
#include <propkey.h>
#include <propvarutil.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "common/file.h"
#include "common/log.h"
#include "common/path.h"
#include "common/product.h"
#include "common/text.h"
#include "common/windows_names.h"
#include "system/windows/com_ptr.h"
#include "system/windows/known_folder.h"

namespace qor {
namespace {

constexpr wchar_t kDescription[] = L"Уставы, памятки и формы фракций поверх игры";

void enter_apartment() {
  // S_FALSE (already initialised) and RPC_E_CHANGED_MODE leave a usable apartment or one we
  // cannot change; the calls after this one report what really fails.
  (void)CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

Result<ComPtr<IShellLinkW>> new_shell_link() {
  ComPtr<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.receive());
  if (FAILED(hr)) return Error::from_hresult(static_cast<uint32_t>(hr));
  return link;
}

bool file_exists(const std::filesystem::path& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

Status set_app_id(IShellLinkW* link) {
  ComPtr<IPropertyStore> store;
  HRESULT hr = link->QueryInterface(IID_IPropertyStore, store.receive());
  if (FAILED(hr)) return Error::from_hresult(static_cast<uint32_t>(hr));
  PROPVARIANT value;
  PropVariantInit(&value);
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(to_wide(kProductId).c_str());
  if (value.bstrVal == nullptr) return Error::from_hresult(static_cast<uint32_t>(E_OUTOFMEMORY));
  hr = store->SetValue(PKEY_AppUserModel_ID, value);
  if (SUCCEEDED(hr)) hr = store->Commit();
  PropVariantClear(&value);
  if (FAILED(hr)) return Error::from_hresult(static_cast<uint32_t>(hr));
  return success();
}

}  // namespace

std::optional<std::filesystem::path> default_install_folder() {
  std::optional<std::filesystem::path> local = known_folder(FOLDERID_LocalAppData);
  if (!local) return std::nullopt;
  return *local / L"QOR";
}

Status make_shortcut(const std::filesystem::path& link, const std::filesystem::path& exe) {
  enter_apartment();
  if (link.has_parent_path()) {
    if (Status s = create_folders(link.parent_path()); !s) return s;
  }
  Result<ComPtr<IShellLinkW>> shell_link = new_shell_link();
  if (!shell_link) return std::move(shell_link).error();
  IShellLinkW* l = shell_link->get();
  const auto check = [](HRESULT hr) {
    return FAILED(hr) ? Status(Error::from_hresult(static_cast<uint32_t>(hr))) : success();
  };
  if (Status s = check(l->SetPath(exe.c_str())); !s) return s;
  if (exe.has_parent_path()) {
    if (Status s = check(l->SetWorkingDirectory(exe.parent_path().c_str())); !s) return s;
  }
  if (Status s = check(l->SetDescription(kDescription)); !s) return s;
  if (Status s = check(l->SetIconLocation(exe.c_str(), 0)); !s) return s;
  if (Status s = set_app_id(l); !s) return s;
  ComPtr<IPersistFile> file;
  if (Status s = check(l->QueryInterface(IID_IPersistFile, file.receive())); !s) return s;
  return check(file->Save(link.c_str(), TRUE));
}

namespace {

std::optional<std::filesystem::path> target_by_id_list(IShellLinkW& shell_link) {
  PIDLIST_ABSOLUTE list = nullptr;
  if (FAILED(shell_link.GetIDList(&list)) || list == nullptr) return std::nullopt;
  std::wstring buffer(2048, L'\0');
  const BOOL found = SHGetPathFromIDListEx(list, buffer.data(), static_cast<DWORD>(buffer.size()), GPFIDL_DEFAULT);
  CoTaskMemFree(list);
  if (!found) return std::nullopt;
  buffer.resize(std::wstring_view(buffer.data()).size());
  if (buffer.empty()) return std::nullopt;
  return std::filesystem::path(buffer);
}

}  // namespace

std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& link) {
  DWORD attributes = GetFileAttributesW(link.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return std::nullopt;
  enter_apartment();
  Result<ComPtr<IShellLinkW>> shell_link = new_shell_link();
  if (!shell_link) return std::nullopt;
  ComPtr<IPersistFile> file;
  if (FAILED((*shell_link)->QueryInterface(IID_IPersistFile, file.receive()))) return std::nullopt;
  if (FAILED(file->Load(link.c_str(), STGM_READ))) return std::nullopt;
  std::wstring buffer(2048, L'\0');
  // SLGP_RAWPATH: the target as stored, without expanding variables or resolving it.
  if (FAILED((*shell_link)->GetPath(buffer.data(), static_cast<int>(buffer.size()), nullptr, SLGP_RAWPATH))) {
    return std::nullopt;
  }
  // Up to the first NUL; all 2048 characters when there is none.
  size_t end = std::wstring_view(buffer.data(), buffer.size()).find(L'\0');
  if (end != std::wstring_view::npos) buffer.resize(end);
  if (buffer.empty()) return std::nullopt;  // a shortcut to no file system path
  // No name may hold "?": this is the ANSI copy of a path that the code page could not write
  // (Wine 8 saves only that copy, so "C:\Мои программы" reads back as "C:\??? ?????????").
  // The link's item ID list still names the target in full.
  if (buffer.find(L'?', buffer.starts_with(L"\\\\?\\") ? 4 : 0) != std::wstring::npos) {
    return target_by_id_list(*shell_link->get());
  }
  return std::filesystem::path(buffer);
}

void apply_shortcut(ShortcutChoice choice, const std::filesystem::path& link, const std::filesystem::path& exe) {
  if (choice == ShortcutChoice::Leave) return;
  std::optional<std::filesystem::path> target = shortcut_target(link);
  const bool ours = target && same_place(*target, exe);
  if (choice == ShortcutChoice::Remove) {
    if (ours) DeleteFileW(link.c_str());  // a failure leaves it, as a shortcut the user may delete
    return;
  }
  if (ours) return;  // already right: not rewritten
  // An existing file is replaced only when it starts some copy of the product.
  if (file_exists(link) &&
      !(target && name_key(path_text(target->filename())) == name_key(std::string_view("qor.exe")))) {
    write_log(path_text(link) + " starts something else, left alone");
    return;
  }
  if (Status s = make_shortcut(link, exe); !s) {
    write_log("shortcut " + path_text(link) + " not made: " + s.error().text);
  }
}

void apply_shortcuts(ShortcutChoice programs, ShortcutChoice desktop, const std::filesystem::path& exe) {
  const std::pair<const GUID*, ShortcutChoice> shortcuts[] = {{&FOLDERID_Programs, programs},
                                                              {&FOLDERID_Desktop, desktop}};
  for (const auto& [folder_id, choice] : shortcuts) {
    std::optional<std::filesystem::path> folder = known_folder(*folder_id);
    if (!folder) continue;
    apply_shortcut(choice, *folder / kShortcutName, exe);
  }
}

}  // namespace qor
