// Scoped owners for Windows handles: one move-only owner per kind, closed on every path.
#pragma once
#ifdef _WIN32

#include <windows.h>

#include <utility>

namespace qor {

template <class Traits>
class ScopedGeneric {
 public:
  using Value = typename Traits::Value;
  ScopedGeneric() = default;
  explicit ScopedGeneric(Value v) : v_(v) {}
  ScopedGeneric(const ScopedGeneric&) = delete;
  ScopedGeneric& operator=(const ScopedGeneric&) = delete;
  ScopedGeneric(ScopedGeneric&& o) noexcept : v_(std::exchange(o.v_, Traits::invalid())) {}
  ScopedGeneric& operator=(ScopedGeneric&& o) noexcept {
    if (this != &o) reset(std::exchange(o.v_, Traits::invalid()));
    return *this;
  }
  ~ScopedGeneric() { reset(); }

  explicit operator bool() const { return Traits::valid(v_); }
  Value get() const { return v_; }
  // Closes the held value (keeping the thread's last error) and takes a new one.
  void reset(Value v = Traits::invalid()) {
    if (Traits::valid(v_)) {
      DWORD saved = GetLastError();
      Traits::close(v_);
      SetLastError(saved);
    }
    v_ = v;
  }
  [[nodiscard]] Value release() { return std::exchange(v_, Traits::invalid()); }
  // For APIs that hand a value back through a pointer.
  Value* receive() {
    reset();
    return &v_;
  }

 private:
  Value v_ = Traits::invalid();
};

struct HandleTraits {
  using Value = HANDLE;
  static Value invalid() { return nullptr; }
  static bool valid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void close(Value v) { CloseHandle(v); }
};
using ScopedHandle = ScopedGeneric<HandleTraits>;

struct RegKeyTraits {
  using Value = HKEY;
  static Value invalid() { return nullptr; }
  static bool valid(Value v) { return v != nullptr; }
  static void close(Value v) { RegCloseKey(v); }
};
using ScopedRegKey = ScopedGeneric<RegKeyTraits>;

// A search of FindFirstFileExW, ended with FindClose.
struct FindTraits {
  using Value = HANDLE;
  static Value invalid() { return INVALID_HANDLE_VALUE; }
  static bool valid(Value v) { return v != INVALID_HANDLE_VALUE && v != nullptr; }
  static void close(Value v) { FindClose(v); }
};
using ScopedFind = ScopedGeneric<FindTraits>;

}  // namespace qor

#endif
