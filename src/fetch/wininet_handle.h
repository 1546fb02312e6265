// The scoped owner of a WinINet handle (Windows only).
#pragma once
#ifdef _WIN32

#include <windows.h>
#include <wininet.h>

#include <cstdint>

#include "common/error.h"
#include "common/handle.h"

namespace qor {

struct InternetHandleTraits {
  using Value = HINTERNET;
  static Value invalid() { return nullptr; }
  static bool valid(Value v) { return v != nullptr; }
  static void close(Value v) { InternetCloseHandle(v); }  // a failure to close is of no use to anyone
};
using ScopedInternet = ScopedGeneric<InternetHandleTraits>;

// A WinINet failure with its text from wininet.dll's message table (the system table does not
// hold the 12000 codes).
Error wininet_error(uint32_t code);

// Sets the connect and receive time-outs on an internet handle; a failure is ignored.
void set_time_outs(HINTERNET internet, uint32_t timeout_ms);

}  // namespace qor

#endif
