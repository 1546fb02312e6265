/*
 * Reads the installed WebView2 version from the registry, judges a bootstrapper's signature and
 * runs it to its exit code. The steps share no state, and run_bootstrapper does not look at the
 * signature, so the caller has to ask bootstrapper_refusal first. Within that check, the state
 * opened by WinVerifyTrust feeds the certificate lookups and is closed by TrustState.
 */
#include "system/windows/webview2.h"

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdio>
#include <vector>

#include "common/handle.h"
#include "common/text.h"
#include "system/webview2_version.h"
#include "system/windows/registry_entries.h"
#include "system/windows/spawn_process.h"

namespace qor {
namespace {

// WINTRUST_DATA as the current Windows SDK declares it: 88 bytes, one pointer
// (pSignatureSettings) more than mingw-w64's 80-byte declaration. Windows reads cbStruct to
// know which fields are there, so the size passed is the current one.
struct WintrustData {
  DWORD cbStruct;
  void* pPolicyCallbackData;
  void* pSIPClientData;
  DWORD dwUIChoice;
  DWORD fdwRevocationChecks;
  DWORD dwUnionChoice;
  WINTRUST_FILE_INFO* pFile;
  DWORD dwStateAction;
  HANDLE hWVTStateData;
  WCHAR* pwszURLReference;
  DWORD dwProvFlags;
  DWORD dwUIContext;
  void* pSignatureSettings;
};
// Both sizes hold only with 8-byte pointers, padding included, so a 32-bit build stops here.
static_assert(sizeof(WintrustData) == 88);
static_assert(sizeof(WINTRUST_FILE_INFO) == 32);

std::wstring simple_name(PCCERT_CONTEXT cert) {
  wchar_t name[256] = {};
  DWORD n = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
  // The count includes the closing NUL: "Microsoft Corporation" gives 22 and a text of 21, while 1
  // means no name.
  if (n <= 1) return {};
  return std::wstring(name, n - 1);
}

// Releases the verification state whatever the verdict was.
class TrustState {
 public:
  TrustState(WintrustData& data, GUID& action) : data_(data), action_(action) {}
  TrustState(const TrustState&) = delete;
  TrustState& operator=(const TrustState&) = delete;
  // The close call needs the very structure that the verify call filled, because hWVTStateData
  // lives in it; hence the references, whose targets must outlive this object.
  ~TrustState() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(nullptr, &action_, &data_);
  }

 private:
  WintrustData& data_;
  GUID& action_;
};

}  // namespace

std::optional<std::string> webview2_installed() {
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\" + std::wstring(kWebView2ClientKey);
  const std::wstring native = L"SOFTWARE\\" + std::wstring(kWebView2ClientKey);
  std::optional<std::string> pv = read_string_value(HKEY_LOCAL_MACHINE, wow, L"pv");
  // A later key is read only when the earlier ones gave no value, and only that one value is then
  // judged.
  if (!pv) pv = read_string_value(HKEY_LOCAL_MACHINE, native, L"pv");
  if (!pv) pv = read_string_value(HKEY_CURRENT_USER, native, L"pv");
  // "0.0.0.0" (the runtime was removed) and runtimes older than the loader accepts count as
  // missing: the caller then installs the current one.
  if (!pv || !webview2_version_usable(*pv)) return std::nullopt;
  return pv;
}

std::optional<std::string> bootstrapper_refusal(const std::filesystem::path& path, HANDLE file,
                                                const RequiredSigner& signer) {
  WINTRUST_FILE_INFO file_info{};
  file_info.cbStruct = sizeof file_info;
  file_info.pcwszFilePath = path.c_str();
  file_info.hFile = file;
  WintrustData data{};
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file_info;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;

  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  // Made right after the verify call and before the first return, so every way out closes the
  // state; the provider data and certificates read below belong to it and are gone afterwards.
  TrustState state(data, action);
  if (status != 0) {
    char text[32];
    std::snprintf(text, sizeof text, "WinVerifyTrust 0x%lx", static_cast<unsigned long>(status));
    return std::string(text);
  }
  CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
  CRYPT_PROVIDER_SGNR* sgnr = provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
  if (!sgnr || sgnr->csCertChain == 0 || !sgnr->pasCertChain) return std::string("no signer chain");
  // The chain runs from the leaf at 0 to the root at the end: with three certificates the root is
  // index 2.
  const std::wstring subject = simple_name(sgnr->pasCertChain[0].pCert);
  const std::wstring root = simple_name(sgnr->pasCertChain[sgnr->csCertChain - 1].pCert);
  if (subject == signer.subject && root.starts_with(signer.root_prefix)) return std::nullopt;
  return "signed by " + from_wide(subject) + " under " + from_wide(root);
}

Result<int32_t> run_bootstrapper(const std::filesystem::path& path, bool silent) {
  std::vector<std::string> args;
  if (silent) args.push_back("/silent");
  args.push_back("/install");
  Result<ScopedHandle> process = spawn_process(path, args, path.parent_path());
  if (!process) return std::move(process).error();
  if (WaitForSingleObject(process->get(), INFINITE) != WAIT_OBJECT_0) return Error::last_os();
  DWORD code = 0;
  if (!GetExitCodeProcess(process->get(), &code)) return Error::last_os();
  // Exit codes above 0x7FFFFFFF turn negative: 0x80070005 becomes -2147024891.
  return static_cast<int32_t>(code);
}

}  // namespace qor
