// Secrets of the maker (the minisign key's password, the code-signing certificate's password or
// PIN): from the environment, or asked on the terminal with echo off. Never from the command
// line, where other users and shell histories would see it.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace qor::pack {

// The variable that holds the minisign key's password for unattended releases.
inline constexpr char kPasswordVariable[] = "PACK_KEY_PASSWORD";
// The variable that holds the Authenticode certificate's password (or the token's PIN).
inline constexpr char kCertPasswordVariable[] = "PACK_CERT_PASSWORD";

// The variable's value when it is set; otherwise asks on the terminal (prompt on stderr, echo
// off). An error when neither is possible: no variable and no terminal to ask on. Programs that
// pack starts never inherit these variables (`run_program`).
Result<std::string> read_secret(const char* variable, const std::string& prompt, const std::string& what);

// The password of the minisign key file named `key_name`.
Result<std::string> key_password(const std::string& key_name);

}  // namespace qor::pack
