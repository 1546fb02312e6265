// Errors as values: a kind, the operating system's code where there is one, and an English text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace qor {

enum class ErrorKind {
  NotFound,
  PermissionDenied,
  InvalidInput,
  InvalidData,
  UnexpectedEnd,
  StorageFull,
  Other,
};

struct Error {
  ErrorKind kind = ErrorKind::Other;
  // The Win32 error code on Windows (errno elsewhere); 0 for the program's own errors.
  uint32_t os_code = 0;
  std::string text;

  bool is_os() const { return os_code != 0; }
  // The Win32 code in HRESULT form (0x8007xxxx), as Windows failures are reported.
  uint32_t hresult() const { return os_code == 0 ? 0 : (0x80070000u | (os_code & 0xFFFFu)); }

  static Error own(ErrorKind kind, std::string text) { return Error{kind, 0, std::move(text)}; }
  // An operating-system error with the system's own text for the code.
  static Error os(uint32_t code);
  // An error that a COM or shell call returned as an HRESULT.
  static Error from_hresult(uint32_t hr);
  // The calling thread's last error (GetLastError on Windows, errno elsewhere).
  static Error last_os();
};

// The kind that an operating-system error code belongs to.
ErrorKind kind_of_os_code(uint32_t code);

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  const Error& error() const& { return std::get<1>(v_); }
  Error&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : e_(std::move(error)) {}

  bool ok() const { return !e_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { return *e_; }
  Error&& error() && { return std::move(*e_); }

 private:
  std::optional<Error> e_;
};

using Status = Result<void>;

inline Status success() { return {}; }

}  // namespace qor
