// signed_probe.exe: the Windows side of the signed-installer tests.
//   signed_probe.exe trust ROOT.der        adds a test root to the LocalMachine "Root" store of
//                                          this Wine prefix (never the host's)
//   signed_probe.exe verify FILE           WinVerifyTrust through the setup's own check, with the
//                                          test signer and root: prints "trusted" or the reason
//   signed_probe.exe uninstaller FROM TO   read_payload(FROM), then write_uninstaller to TO
// Exit code 0 when done (whatever the verdict of verify), 1 on failure.
#include <windows.h>
// wincrypt.h needs the types of windows.h first.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/handle.h"
#include "common/text.h"
#include "payload/payload.h"
#include "system/windows/webview2.h"

namespace {

int fail(const std::string& text) {
  std::fprintf(stderr, "signed_probe: %s\n", text.c_str());
  return 1;
}

int trust(const std::filesystem::path& der_file) {
  std::ifstream in(der_file, std::ios::binary);
  std::vector<unsigned char> der((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (der.empty()) return fail("no certificate in " + qor::path_text(der_file));
  HCERTSTORE store = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) return fail("the Root store does not open");
  BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()),
                                                CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) return fail("the certificate was not added: " + qor::Error::os(error).text);
  std::printf("trusted root added\n");
  return 0;
}

int verify(const std::filesystem::path& file) {
  qor::ScopedHandle handle(
      CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle) return fail("cannot open " + qor::path_text(file));
  std::optional<std::string> refusal =
      qor::bootstrapper_refusal(file, handle.get(), qor::RequiredSigner{L"QOR Test Signer", L"QOR Test Root"});
  std::printf("%s\n", refusal ? refusal->c_str() : "trusted");
  return 0;
}

int uninstaller(const std::filesystem::path& from, const std::filesystem::path& to) {
  auto payload = qor::read_payload(from);
  if (!payload) return fail(payload.error().text);
  if (!payload->has_value()) return fail("no payload in " + qor::path_text(from));
  if (qor::Status s = qor::write_uninstaller(**payload, to); !s) return fail(s.error().text);
  std::printf("written\n");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  if (args.size() == 2 && args[0] == L"trust") return trust(args[1]);
  if (args.size() == 2 && args[0] == L"verify") return verify(args[1]);
  if (args.size() == 3 && args[0] == L"uninstaller") return uninstaller(args[1], args[2]);
  return fail("usage: signed_probe.exe trust ROOT.der | verify FILE | uninstaller FROM TO");
}
