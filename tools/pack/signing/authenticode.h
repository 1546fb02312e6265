// Authenticode signing of the installers a release writes, by the stock signing tool: osslsigncode
// with the maker's PKCS#12 file or PKCS#11 token, or a command of the maker's own for another
// signer. It signs each installer after its payload is appended and before anything that
// describes the installer's bytes (minisign signature, latest.json, WinGet digest) is made.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "common/error.h"
#include "tools/pack/cli.h"

namespace qor::pack {

struct AuthenticodeSigner {
  enum class Kind { Pkcs12, Pkcs11, Command };
  Kind kind = Kind::Pkcs12;
  std::string tool = "osslsigncode";
  std::string pkcs12;                                  // Pkcs12: the certificate and key file
  std::string pkcs11_module, pkcs11_cert, pkcs11_key;  // Pkcs11: the token's module, certificate, key
  std::vector<std::string> timestamp_urls;             // RFC 3161 time-stamp servers, tried in order
  std::optional<uint64_t> signing_time;                // without a time-stamp server: the signing time
  std::vector<std::string> command;                    // Command: the words, with {in} and {out} or {file}
  std::string secret;                                  // the certificate's password or the token's PIN
};

// The options that choose a signer; the help text's lines for them.
inline const std::set<std::string> kAuthenticodeOptions = {"authenticode-pkcs12",      "authenticode-pkcs11-module",
                                                           "authenticode-pkcs11-cert", "authenticode-pkcs11-key",
                                                           "authenticode-command",     "osslsigncode"};
inline const std::set<std::string> kAuthenticodeRepeatable = {"authenticode-timestamp-url"};
extern const char kAuthenticodeHelp[];

// None when no signer is chosen; a usage error for a choice that makes no sense. The secret is
// not read here (see `read_authenticode_secret`).
Result<std::optional<AuthenticodeSigner>> authenticode_from(const Options& options, uint64_t signing_time);

// The certificate's password or the token's PIN, from PACK_CERT_PASSWORD or the terminal; a
// command signer takes care of its own secrets.
Status read_authenticode_secret(AuthenticodeSigner& signer);

// Splits a command template into words: blanks separate them, "..." and '...' keep blanks in
// one word, and nothing else is special (no shell runs it).
Result<std::vector<std::string>> split_command(const std::string& text);

// Signs `unsigned_file` into `signed_file` (the two differ; `unsigned_file` is left as it was).
// An error, with the signer's own output, when the signer fails or writes no signed file.
Status authenticode_sign(const AuthenticodeSigner& signer, const std::filesystem::path& unsigned_file,
                         const std::filesystem::path& signed_file);

}  // namespace qor::pack
