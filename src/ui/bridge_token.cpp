/*
 * Draws random bytes from the Windows generator and returns them as hexadecimal text, or an error
 * that carries the failure code.
 */
#include "ui/bridge_token.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include <array>

#include "payload/sha256.h"

namespace qor {

Result<std::string> new_bridge_token() {
  std::array<unsigned char, kTokenBytes> bytes{};
  const NTSTATUS status =
      BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) {
    return Error::own(ErrorKind::Other, "the system's random generator failed (NTSTATUS " +
                                            std::to_string(static_cast<unsigned long>(status)) + ")");
  }
  std::string token = lower_hex(bytes.data(), bytes.size());
  // A plain memset here could be optimised away, since bytes is not read again.
  SecureZeroMemory(bytes.data(), bytes.size());
  return token;
}

}  // namespace qor
