// A scoped owner of one COM interface pointer: released on every path, never twice.
#pragma once

#include <windows.h>

#include <utility>

namespace qor {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  ComPtr(ComPtr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ComPtr& operator=(ComPtr&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  // For CoCreateInstance and QueryInterface, which hand the pointer back as void**.
  void** receive() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  T** receive_typed() {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

// Frees a block that COM or the shell allocated (CoTaskMemFree).
class CoTaskText {
 public:
  CoTaskText() = default;
  CoTaskText(const CoTaskText&) = delete;
  CoTaskText& operator=(const CoTaskText&) = delete;
  ~CoTaskText() { CoTaskMemFree(p_); }
  wchar_t* get() const { return p_; }
  wchar_t** receive() {
    CoTaskMemFree(p_);
    p_ = nullptr;
    return &p_;
  }

 private:
  wchar_t* p_ = nullptr;
};

}  // namespace qor
