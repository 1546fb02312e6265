// The COM objects that the setup hands to the WebView2 runtime: the environment options, the
// two completion handlers and the two event handlers. Reference counts are atomic: the runtime may AddRef and
// Release from its own threads, although it calls Invoke on the window's thread.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "ui/webview2/webview2_com.h"

namespace qor::wv2 {

// IUnknown for one interface. The object starts with one reference, owned by whoever made it.
template <class Derived, class Interface>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, Derived::kIid)) {
      *out = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
  ULONG STDMETHODCALLTYPE Release() override {
    const LONG left = InterlockedDecrement(&references_);
    // No virtual destructor: it would add slots to the interface's vtable.
    if (left == 0) delete static_cast<Derived*>(this);
    return static_cast<ULONG>(left);
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  LONG references_ = 1;
};

// The options the runtime reads while it creates the environment: our browser arguments, the
// runtime's own defaults for the rest.
class EnvironmentOptions final : public ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions> {
 public:
  static constexpr const IID& kIid = kIidEnvironmentOptions;
  explicit EnvironmentOptions(std::wstring arguments) : arguments_(std::move(arguments)) {}

  HRESULT STDMETHODCALLTYPE get_AdditionalBrowserArguments(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_AdditionalBrowserArguments(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_Language(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_Language(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_TargetCompatibleBrowserVersion(LPWSTR* value) override;
  HRESULT STDMETHODCALLTYPE put_TargetCompatibleBrowserVersion(LPCWSTR value) override;
  HRESULT STDMETHODCALLTYPE get_AllowSingleSignOnUsingOSPrimaryAccount(BOOL* allow) override;
  HRESULT STDMETHODCALLTYPE put_AllowSingleSignOnUsingOSPrimaryAccount(BOOL allow) override;

 private:
  friend class ComObject<EnvironmentOptions, ICoreWebView2EnvironmentOptions>;
  ~EnvironmentOptions() = default;

  std::wstring arguments_;
  std::wstring language_;
  std::wstring target_version_;
  BOOL single_sign_on_ = FALSE;
};

// A completion handler that passes the runtime's answer on to a function.
template <class Interface, class Created, const IID& Iid>
class CompletedHandler final : public ComObject<CompletedHandler<Interface, Created, Iid>, Interface> {
 public:
  static constexpr const IID& kIid = Iid;
  using Callback = std::function<void(HRESULT, Created*)>;
  explicit CompletedHandler(Callback callback) : callback_(std::move(callback)) {}

  HRESULT STDMETHODCALLTYPE Invoke(HRESULT error_code, Created* created) override {
    if (callback_) callback_(error_code, created);
    return S_OK;
  }

 private:
  friend class ComObject<CompletedHandler, Interface>;
  ~CompletedHandler() = default;

  Callback callback_;
};

// An event handler that passes the event's arguments on to a function.
template <class Interface, class Args, const IID& Iid>
class EventHandler final : public ComObject<EventHandler<Interface, Args, Iid>, Interface> {
 public:
  static constexpr const IID& kIid = Iid;
  using Callback = std::function<void(Args*)>;
  explicit EventHandler(Callback callback) : callback_(std::move(callback)) {}

  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, Args* args) override {
    if (callback_ && args != nullptr) callback_(args);
    return S_OK;
  }

 private:
  friend class ComObject<EventHandler, Interface>;
  ~EventHandler() = default;

  Callback callback_;
};

using NavigationStarting = EventHandler<ICoreWebView2NavigationStartingEventHandler,
                                        ICoreWebView2NavigationStartingEventArgs, kIidNavigationStartingHandler>;
using NewWindowRequested = EventHandler<ICoreWebView2NewWindowRequestedEventHandler,
                                        ICoreWebView2NewWindowRequestedEventArgs, kIidNewWindowRequestedHandler>;

using EnvironmentCompleted = CompletedHandler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                              ICoreWebView2Environment, kIidEnvironmentCompletedHandler>;
using ControllerCompleted = CompletedHandler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                             ICoreWebView2Controller, kIidControllerCompletedHandler>;

// The oldest runtime that has every interface in webview2_com.h except ICoreWebView2Controller2,
// which the viewer asks for and does without. The runtime compares it with its own version.
inline constexpr wchar_t kTargetCompatibleBrowserVersion[] = L"86.0.616.0";

}  // namespace qor::wv2
