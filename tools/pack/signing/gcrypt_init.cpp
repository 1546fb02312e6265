/*
 * Runs gcry_check_version first, as libgcrypt requires, then declares initialisation finished,
 * under a once flag.
 */
#include "tools/pack/signing/gcrypt_init.h"

#include <gcrypt.h>

#include <mutex>

namespace qor {

void ensure_gcrypt() {
  static std::once_flag once;
  std::call_once(once, [] {
    gcry_check_version(nullptr);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
  });
}

}  // namespace qor
