// The password of the maker's secret key: from the environment, or asked on the terminal with
// echo off. Never from the command line, where other users and shell histories would see it.
#pragma once

#include <optional>
#include <string>

#include "common/error.h"

namespace qor::pack {

// The variable that holds the password for unattended releases.
inline constexpr char kPasswordVariable[] = "PACK_KEY_PASSWORD";

// The variable's value when it is set; otherwise asks on the terminal (prompt on stderr, echo
// off). An error when neither is possible: no variable and no terminal to ask on.
Result<std::string> key_password(const std::string& key_name);

}  // namespace qor::pack
