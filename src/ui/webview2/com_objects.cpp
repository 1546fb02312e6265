/*
 * Implements a WebView2 environment's options as COM getters and setters: a string setter keeps
 * its own copy, and a string getter hands out a fresh one.
 */
#include "ui/webview2/com_objects.h"

#include <objbase.h>

#include <cstring>

namespace qor::wv2 {
namespace {

// [out] strings belong to the caller, who frees them with CoTaskMemFree.
HRESULT copy_out(const std::wstring& text, LPWSTR* value) {
  if (value == nullptr) return E_POINTER;
  // The extra character is the terminating null, so empty text still yields a valid string.
  const size_t bytes = (text.size() + 1) * sizeof(wchar_t);
  auto* copy = static_cast<wchar_t*>(CoTaskMemAlloc(bytes));
  *value = copy;
  // The caller's pointer is already null here, so a failed allocation leaves no stale address
  // behind.
  if (copy == nullptr) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  return S_OK;
}

// Null becomes an empty string, because building a std::wstring from a null pointer is undefined
// behaviour.
std::wstring copy_in(LPCWSTR value) { return value == nullptr ? std::wstring() : std::wstring(value); }

}  // namespace

HRESULT EnvironmentOptions::get_AdditionalBrowserArguments(LPWSTR* value) { return copy_out(arguments_, value); }
HRESULT EnvironmentOptions::put_AdditionalBrowserArguments(LPCWSTR value) {
  arguments_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_Language(LPWSTR* value) { return copy_out(language_, value); }
HRESULT EnvironmentOptions::put_Language(LPCWSTR value) {
  language_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_TargetCompatibleBrowserVersion(LPWSTR* value) {
  // Until a non-empty version is put, the getter reports the constant.
  return copy_out(target_version_.empty() ? std::wstring(kTargetCompatibleBrowserVersion) : target_version_, value);
}
HRESULT EnvironmentOptions::put_TargetCompatibleBrowserVersion(LPCWSTR value) {
  target_version_ = copy_in(value);
  return S_OK;
}
HRESULT EnvironmentOptions::get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) {
  if (allow == nullptr) return E_POINTER;
  *allow = single_sign_on_;
  return S_OK;
}
HRESULT EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) {
  single_sign_on_ = allow;
  return S_OK;
}

}  // namespace qor::wv2
