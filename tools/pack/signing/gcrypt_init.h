// libgcrypt's one-time set-up. The pack tool signs, so it keeps libgcrypt; setup.exe only
// verifies and uses the own code under src/common/crypto.
#pragma once

namespace qor {

// Initialises libgcrypt once per process; every user calls it before its first libgcrypt call.
void ensure_gcrypt();

}  // namespace qor
