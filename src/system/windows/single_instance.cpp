#include "system/windows/single_instance.h"

#include <windows.h>

#include <string>

#include "common/handle.h"
#include "common/product.h"
#include "common/text.h"

namespace qor {

bool take_single_instance_lock(std::chrono::milliseconds wait) {
  const std::wstring name = L"Local\\" + to_wide(kSetupId);
  ScopedHandle mutex(CreateMutexW(nullptr, FALSE, name.c_str()));
  if (!mutex) return false;
  const DWORD waited = WaitForSingleObject(mutex.get(), static_cast<DWORD>(wait.count()));
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) return false;
  // Owned until the process ends: Windows releases a mutex whose owner has gone.
  static_cast<void>(mutex.release());
  return true;
}

}  // namespace qor
