// Finding the WebView2 runtime in the registry, the viewer's refusals when it cannot load the
// runtime's browser library, and the viewer's side of the runtime's contract against a stand-in
// runtime (runtime_double.cpp). No real runtime runs under Wine (see README.md).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "common/text.h"
#include "system/windows/webview2.h"
#include "ui/webview2/find_runtime.h"
#include "ui/webview2/viewer.h"

namespace qor {
namespace {

namespace fs = std::filesystem;

// Both forms of the Clients path are spelled out because the same key can be recorded under
// WOW6432Node, where 32-bit programs' machine-wide records land, or directly under SOFTWARE.
const std::wstring kWow = L"SOFTWARE\\WOW6432Node\\" + std::wstring(kWebView2ClientKey);
const std::wstring kNative = L"SOFTWARE\\" + std::wstring(kWebView2ClientKey);

// path is a reference, not a copy. It binds to the namespace-scope strings of this file, which are
// defined above the keys that use them and so are initialised first.
struct Key {
  HKEY hive;
  const std::wstring& path;
  const char* name;
};
const Key kMachine32{HKEY_LOCAL_MACHINE, kWow, "HKLM WOW6432Node"};
const Key kMachine64{HKEY_LOCAL_MACHINE, kNative, "HKLM"};
const Key kUser{HKEY_CURRENT_USER, kNative, "HKCU"};
// The ClientState key, whose "EBWebView" names the version's folder.
const std::wstring kState = L"Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
const std::wstring kStateWow = L"SOFTWARE\\WOW6432Node\\" + kState;
const std::wstring kStateNative = L"SOFTWARE\\" + kState;
const Key kStateMachine{HKEY_LOCAL_MACHINE, kStateWow, "ClientState HKLM WOW6432Node"};
const Key kStateUser{HKEY_CURRENT_USER, kStateNative, "ClientState HKCU"};

// Written through the raw API, outside the code under test.
void put(const Key& key, const wchar_t* name, const std::wstring& value) {
  // A failed ASSERT in a helper only returns from the helper, so the calling test goes on. The
  // value's own check is an EXPECT, which lets the key still be closed.
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(key.hive, key.path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  RegCloseKey(k);
}

void write(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  // Binary mode keeps the bytes as given, without line-end translation.
  std::ofstream out(file, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The version is a level of the path, so libraries of several versions can stand side by side
// under one location. Two parent_path() steps up from the result give the EBWebView folder.
fs::path library_under(const fs::path& location, const std::wstring& pv) {
  return location / pv / L"EBWebView" / L"x64" / L"EmbeddedBrowserWebView.dll";
}

fs::path test_folder() {
  std::wstring buffer(4096, L'\0');
  // The call returns the length without the null, and the resize cuts the unused zeros off. Left
  // in, they would become part of the path.
  buffer.resize(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())));
  return fs::path(buffer).parent_path();
}

// Each test starts and ends without any record of the runtime, and with a fresh folder that
// plays the runtime's location.
class RuntimeRecords : public ::testing::Test {
 public:
  void SetUp() override {
    clear();
    static std::atomic<int> counter{0};
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // The process id keeps parallel runs apart and the counter keeps tests of one run apart.
    // "Application" is a subfolder so that a test can put its "data" folder beside it, and
    // TearDown removes both by deleting the parent.
    location_ = fs::path(temp) /
                (L"qor-wv2-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(counter++)) /
                L"Application";
    fs::create_directories(location_);
  }
  void TearDown() override {
    clear();
    // The error_code overload does not throw, so a file that cannot be deleted leaves a folder
    // behind but does not fail the test.
    std::error_code ignored;
    fs::remove_all(location_.parent_path(), ignored);
  }
  static void clear() {
    for (const Key* key : {&kMachine32, &kMachine64, &kUser, &kStateMachine, &kStateUser}) {
      // The result is ignored because a key that does not exist is the usual case here.
      RegDeleteTreeW(key->hive, key->path.c_str());
    }
  }
  // A runtime record under key whose browser library exists (holding bytes).
  fs::path record(const Key& key, const std::wstring& pv, std::string_view bytes = "a browser library") {
    // Two records with different pv values may share location_, since each library goes into its
    // own version folder. That lets a test remove one library and leave the other record whole.
    put(key, L"pv", pv);
    put(key, L"location", location_.native());
    const fs::path library = library_under(location_, pv);
    write(library, bytes);
    return library;
  }
  // A ClientState record naming the version's folder, whose browser library exists.
  fs::path state_record(const Key& key, const std::wstring& pv) {
    // Here a single value holds the full version folder. There is no separate pv, so the version
    // the finder reports has to come from the last part of this path.
    put(key, L"EBWebView", (location_ / pv).native());
    const fs::path library = library_under(location_, pv);
    write(library, "a browser library");
    return library;
  }

  // Public, like the helpers, because the refusal cases reach it through a RuntimeRecords
  // reference. From a derived test class, C++ does not allow access to a protected member that
  // way.
  fs::path location_;
};

using FindRuntime = RuntimeRecords;

TEST_F(FindRuntime, FoundUnderEachOfTheThreeKeys) {
  for (const Key* key : {&kMachine32, &kMachine64, &kUser}) {
    SCOPED_TRACE(key->name);
    // Without this, the record of the previous round would still be there and could answer in
    // place of the key being tried.
    clear();
    const fs::path library = record(*key, L"120.0.2210.91");
    Result<WebView2Runtime> found = find_webview2_runtime();
    ASSERT_TRUE(found) << found.error().text;
    EXPECT_EQ(found->version, "120.0.2210.91");
    EXPECT_EQ(found->library, library);
    EXPECT_EQ(found->folder, library.parent_path());
  }
}

TEST_F(FindRuntime, TheMachinesRecordComesFirstUnlessItsLibraryIsGone) {
  // The user's record is written first and has the higher version, 121 against 120. The machine's
  // record must therefore win by its place in the search, neither by age nor by version.
  record(kUser, L"121.0.1.1");
  const fs::path machine = record(kMachine32, L"120.0.2210.91");
  Result<WebView2Runtime> found = find_webview2_runtime();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->library, machine);

  // A per-machine record left behind by a removed runtime gives way to the user's runtime.
  fs::remove(machine);
  found = find_webview2_runtime();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->version, "121.0.1.1");
}

// As Microsoft's loader: the ClientState folder before the Clients records, the machine's first.
TEST_F(FindRuntime, TheClientStateFolderComesFirst) {
  // The records pile up: each one added must take over while the earlier ones are still valid. The
  // versions differ so that every record has its own folder and can be broken alone.
  record(kMachine32, L"120.0.2210.91");
  const fs::path user = state_record(kStateUser, L"121.0.1.1");
  Result<WebView2Runtime> found = find_webview2_runtime();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->library, user);
  EXPECT_EQ(found->version, "121.0.1.1");

  const fs::path machine = state_record(kStateMachine, L"122.0.1.1");
  found = find_webview2_runtime();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->library, machine);

  // A folder whose browser is gone gives way, down to the Clients record.
  fs::remove_all(machine.parent_path().parent_path());
  // The two losses differ. The machine's whole EBWebView folder is gone, while the user's x64
  // folder remains and lacks only the library. Both must let the search go on.
  fs::remove(user);
  found = find_webview2_runtime();
  ASSERT_TRUE(found) << found.error().text;
  EXPECT_EQ(found->version, "120.0.2210.91");
}

// Every way a record can fail to name a library, and the words that say so.
TEST_F(FindRuntime, RefusalsSayWhatIsMissing) {
  // arrange gets the fixture as an argument, so the lambdas need no captures. says is a fragment
  // to be found anywhere in the refusal's text.
  struct Case {
    const char* name;
    std::function<void(RuntimeRecords&)> arrange;
    const char* says;
  };
  // Files stay from one case to the next: the cases about folders use versions of their own.
  const std::vector<Case> cases = {
      {"no record at all", [](RuntimeRecords&) {}, "no EdgeUpdate client key names a version"},
      {"removed runtime", [](RuntimeRecords& t) { t.record(kUser, L"0.0.0.0"); }, "per-user: removed (pv 0.0.0.0)"},
      {"no location", [](RuntimeRecords&) { put(kUser, L"pv", L"120.0.1.1"); }, "without a \"location\""},
      {"library missing",
       [](RuntimeRecords& t) {
         // Only the file is removed and its x64 folder stays, which separates this refusal from
         // "no x64 browser folder".
         t.record(kMachine32, L"120.0.1.1");
         fs::remove(library_under(t.location_, L"120.0.1.1"));
       },
       "per-machine: browser library missing: "},
      {"library is a folder",
       [](RuntimeRecords& t) {
         // A folder bearing the library's name passes a bare existence check, so the finder has to
         // ask for a file. The case relies on the one before it having removed the file of this
         // version: a folder cannot be created where a file stands.
         put(kUser, L"pv", L"120.0.1.1");
         put(kUser, L"location", t.location_.native());
         fs::create_directories(library_under(t.location_, L"120.0.1.1"));
       },
       "browser library missing"},
      {"pv is a path",
       [](RuntimeRecords& t) {
         // Joined to the location as it is, this pv would climb out of it, so it must be refused
         // by its form before any path is built into an answer.
         put(kUser, L"pv", L"..\\..\\elsewhere");
         put(kUser, L"location", t.location_.native());
       },
       "is not a version"},
      {"older than the loader accepts", [](RuntimeRecords& t) { t.record(kUser, L"86.0.615.9"); },
       "per-user: version 86.0.615.9 is older than 86.0.616.0"},
      {"no x64 browser folder",
       [](RuntimeRecords& t) {
         put(kUser, L"pv", L"121.0.1.1");
         put(kUser, L"location", t.location_.native());
         write(t.location_ / L"121.0.1.1" / L"EBWebView" / L"x86" / L"EmbeddedBrowserWebView.dll", "32-bit only");
       },
       "per-user: no x64 browser folder: "},
      {"EBWebView without x64 folder",
       [](RuntimeRecords& t) {
         // EBWebView itself exists and holds only arm64, so the refusal must come from the missing
         // x64 folder and not from a missing version folder.
         put(kStateMachine, L"EBWebView", (t.location_ / L"122.0.1.1").native());
         fs::create_directories(t.location_ / L"122.0.1.1" / L"EBWebView" / L"arm64");
       },
       "per-machine EBWebView: no x64 browser folder: "},
      {"EBWebView older than the loader accepts", [](RuntimeRecords& t) { t.state_record(kStateUser, L"80.0.1.1"); },
       "per-user EBWebView: version 80.0.1.1 is older than 86.0.616.0"},
      {"EBWebView not ending in a version",
       [](RuntimeRecords& t) { put(kStateUser, L"EBWebView", (t.location_ / L"current").native()); },
       "does not end in a version"},
      {"EBWebView relative", [](RuntimeRecords&) { put(kStateUser, L"EBWebView", L"Application\\120.0.1.1"); },
       "is not an absolute path"},
      {"relative location",
       [](RuntimeRecords&) {
         // A relative location would depend on the process's current directory, so it is refused
         // although the pv beside it is well formed.
         put(kUser, L"pv", L"120.0.1.1");
         put(kUser, L"location", L"Microsoft\\EdgeWebView\\Application");
       },
       "is not an absolute path"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only the registry is reset between cases; the files remain.
    clear();
    c.arrange(*this);
    Result<WebView2Runtime> found = find_webview2_runtime();
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().kind, ErrorKind::NotFound);
    // rfind with position 0 can match only at the very start, so this is a starts-with test. The
    // check below it accepts its fragment anywhere.
    EXPECT_EQ(found.error().text.rfind("WebView2 runtime not found (", 0), 0u) << found.error().text;
    EXPECT_NE(found.error().text.find(c.says), std::string::npos) << found.error().text;
  }
}

// A real top-level window for the viewer to live in (Wine's null driver makes it without a
// display).
class Window {
 public:
  // STATIC is a class that Windows registers itself, so no window class has to be set up. Without
  // WS_VISIBLE the window stays hidden. 780 by 500 is the outer size, and the client area is
  // smaller.
  Window() {
    window_ = CreateWindowExW(0, L"STATIC", L"viewer test", WS_OVERLAPPEDWINDOW, 0, 0, 780, 500, nullptr, nullptr,
                              GetModuleHandleW(nullptr), nullptr);
  }
  ~Window() {
    if (window_ != nullptr) DestroyWindow(window_);
  }
  // A copy would destroy the same window a second time.
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_ = nullptr;
};

using OpenViewer = RuntimeRecords;

// The long path segment plays the page's token. Tests look for it in error texts, where it must
// not appear.
const std::u16string kUrl = u"http://127.0.0.1:1/0123456789abcdef/setup.html";

// Opens the viewer expecting a refusal, which must come back as the result and never through
// the failure callback.
ViewerError refusal(const fs::path& data_folder) {
  // The window is declared before the viewer, so it is destroyed after it. No messages are pumped
  // here: a failure that came only through the message loop would show as an opened viewer and
  // fail the test.
  Window window;
  EXPECT_NE(window.get(), nullptr);
  bool called_back = false;
  OpenedViewer opened =
      open_webview2_viewer(window.get(), data_folder, kUrl, [&](const ViewerError&) { called_back = true; });
  // These are EXPECTs because a function that returns a value cannot use ASSERT.
  EXPECT_FALSE(opened);
  EXPECT_FALSE(called_back);
  return opened.error;
}

TEST_F(OpenViewer, RefusedWhenNoRuntimeIsInstalled) {
  const ViewerError error = refusal(location_.parent_path() / L"data");
  // A Win32 error code wrapped as an HRESULT: 0x80070000 plus ERROR_FILE_NOT_FOUND, which is 2.
  EXPECT_EQ(error.hresult, 0x80070002u);
  EXPECT_NE(error.text.find("WebView2 runtime not found"), std::string::npos) << error.text;
}

TEST_F(OpenViewer, RefusedWhenTheBrowserLibraryIsNotALibrary) {
  // The finder checks only that the file is there, so it accepts this one and the refusal comes
  // from loading it.
  const fs::path library = record(kUser, L"120.0.1.1", "MZ but nothing that Windows could load");
  const ViewerError error = refusal(location_.parent_path() / L"data");
  EXPECT_EQ(error.hresult, 0x800700C1u) << error.text;  // ERROR_BAD_EXE_FORMAT
  EXPECT_NE(error.text.find("the WebView2 browser library did not load: " + path_text(library)), std::string::npos)
      << error.text;
  EXPECT_EQ(error.text.find("0123456789abcdef"), std::string::npos) << "the page's token leaked: " << error.text;
}

TEST_F(OpenViewer, RefusedWhenTheLibraryHasNoEntryPoint) {
  // A real DLL (built beside this test) that lacks the environment-creation export.
  put(kUser, L"pv", L"120.0.1.1");
  // The record is written by hand because record() would also create the library file, and
  // copy_file fails when its target already exists.
  put(kUser, L"location", location_.native());
  const fs::path library = library_under(location_, L"120.0.1.1");
  fs::create_directories(library.parent_path());
  fs::copy_file(test_folder() / L"webview2_no_entry.dll", library);
  const ViewerError error = refusal(location_.parent_path() / L"data");
  EXPECT_EQ(error.hresult, 0x8007007Fu) << error.text;  // ERROR_PROC_NOT_FOUND
  EXPECT_NE(error.text.find("has no CreateWebViewEnvironmentWithOptionsInternal"), std::string::npos) << error.text;
}

TEST_F(OpenViewer, RefusedWithARelativeDataFolder) {
  // The recorded file is no loadable library, yet the expected error is about the argument. The
  // data folder must therefore be checked before the library is loaded.
  record(kUser, L"120.0.1.1");
  const ViewerError error = refusal(L"qor-setup-1");
  EXPECT_EQ(error.hresult, static_cast<uint32_t>(E_INVALIDARG));
  EXPECT_NE(error.text.find("data folder"), std::string::npos) << error.text;
}

// The stand-in runtime installed as the recorded runtime's browser library. The test holds a
// reference of its own to the library, so that its journal outlives the viewer's.
class ViewerWithDouble : public RuntimeRecords {
 public:
  // The base SetUp comes first because it makes location_. from_here() comes last because it reads
  // the journal through the pointer fetched from the library.
  void SetUp() override {
    RuntimeRecords::SetUp();
    SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", nullptr);
    put(kUser, L"pv", L"120.0.1.1");
    put(kUser, L"location", location_.native());
    library_path_ = library_under(location_, L"120.0.1.1");
    fs::create_directories(library_path_.parent_path());
    fs::copy_file(test_folder() / L"webview2_runtime_double.dll", library_path_);
    // The flag needs a full path and makes the library's own folder a place to look for its
    // dependencies. When the viewer loads the same path it gets this same module, so the test
    // reads the journal that the viewer's calls fill.
    library_ = LoadLibraryExW(library_path_.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR);
    ASSERT_NE(library_, nullptr);
    // The cast goes by way of void* because compilers can warn about a direct cast between
    // unrelated function types.
    journal_ = reinterpret_cast<const char* (*)()>(
        reinterpret_cast<void*>(GetProcAddress(library_, "runtime_double_journal")));
    live_ = reinterpret_cast<long (*)()>(reinterpret_cast<void*>(GetProcAddress(library_, "runtime_double_live")));
    ASSERT_TRUE(journal_ && live_);
    from_here();
  }
  // Runs even when SetUp stopped early, hence the null checks. The order matters: the journal is
  // read while the library is loaded, and the library is freed before the base deletes its folder,
  // since Windows does not delete a loaded DLL.
  void TearDown() override {
    SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", nullptr);
    if (journal_ != nullptr) {
      EXPECT_FALSE(noted("over-released")) << journal();
    }
    if (library_ != nullptr) FreeLibrary(library_);
    RuntimeRecords::TearDown();
  }
  std::string journal() const { return journal_(); }
  // Searches the whole journal, not just the part after from_here(). The added newline pins the
  // end of the line, so "visible 1" does not match "visible 10"; the start is not pinned.
  bool noted(const std::string& line) const { return journal().find(line + "\n") != std::string::npos; }
  long live() const { return live_(); }
  // The journal lives as long as the process: counts start from here.
  void from_here() { start_ = journal().size(); }
  // Counts only what was written since from_here(). If the journal held "close" twice before that
  // call and once after it, the answer is 1. Each search starts one character past the last match,
  // so the loop moves on and ends.
  int times(const std::string& line) const {
    const std::string fresh = journal().substr(start_);
    int n = 0;
    for (size_t at = fresh.find(line + "\n"); at != std::string::npos; at = fresh.find(line + "\n", at + 1)) ++n;
    return n;
  }

  size_t start_ = 0;
  fs::path library_path_;
  HMODULE library_ = nullptr;
  const char* (*journal_)() = nullptr;
  long (*live_)() = nullptr;
};

// Runs the thread's message loop, as the window's thread does, until done holds; done is checked
// after every message, so a test can stop between two completions.
bool pump_until(const std::function<bool()>& done) {
  // A runtime that never answers makes this return false after 60 seconds, and the caller's ASSERT
  // then prints the journal instead of the test hanging.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG message;
    if (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    } else {
      // Waits for any message, but at most 50 ms, so that the deadline and a condition that
      // changes without a message are still looked at.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }
  return true;
}

// Written in the journal's own format: a client area of 700 by 400 gives "bounds 0 0 700 400". It
// is measured at the time of the call, so after a resize it names the new size.
std::string bounds_of(HWND window) {
  RECT client{};
  GetClientRect(window, &client);
  return "bounds " + std::to_string(client.left) + " " + std::to_string(client.top) + " " +
         std::to_string(client.right) + " " + std::to_string(client.bottom);
}

TEST_F(ViewerWithDouble, ShowsThePageInTheWindow) {
  Window window;
  const fs::path data = location_.parent_path() / L"data";
  int failures = 0;
  OpenedViewer opened = open_webview2_viewer(window.get(), data, kUrl, [&](const ViewerError&) { ++failures; });
  ASSERT_TRUE(opened) << opened.error.text;
  EXPECT_FALSE(opened.viewer->ready()) << "the runtime answers through the message loop, after the call";
  ASSERT_TRUE(pump_until([&] { return opened.viewer->ready(); })) << journal();

  // The list gives the lines in no binding order. Each entry is made a std::string because a
  // braced list in a range-for needs one common type.
  for (const std::string& line :
       {"create 1 0 " + path_text(data),
        std::string("arguments --disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection"),
        std::string("target 86.0.616.0"), std::string("no options2"), std::string("asked for ICoreWebView2Environment"),
        std::string("controller for a window"), std::string("background 255 20 23 29"), bounds_of(window.get()),
        std::string("visible 1"), std::string("setting context menus 0"), std::string("setting status bar 0"),
        std::string("setting devtools 0"), std::string("setting zoom control 0"),
        std::string("setting accelerator keys 0"), std::string("external drop 0"), std::string("navigation handler"),
        std::string("new window handler"), "navigate " + utf16_to_utf8(kUrl)}) {
    EXPECT_TRUE(noted(line)) << line << " missing from:\n" << journal();
  }
  // find gives the first occurrence, or npos, the largest value, when there is none. A missing
  // "bounds" line therefore fails this check too.
  EXPECT_LT(journal().find("bounds"), journal().find("navigate")) << "sized before the page loads";
  EXPECT_LT(journal().find("navigation handler"), journal().find("navigate")) << "guarded before the page loads";

  // The plain STATIC window tells the viewer nothing about its size, so the test calls resize()
  // itself, as the owner of a window has to.
  SetWindowPos(window.get(), nullptr, 0, 0, 900, 640, SWP_NOMOVE | SWP_NOZORDER);
  opened.viewer->resize();
  EXPECT_TRUE(noted(bounds_of(window.get()))) << journal();
  opened.viewer->window_moved();
  opened.viewer->focus();
  EXPECT_TRUE(noted("moved") && noted("focus 0")) << journal();

  opened.viewer.reset();
  EXPECT_TRUE(noted("close")) << journal();
  // Checked without pumping any messages: closing a ready viewer must release everything within
  // the reset itself.
  EXPECT_EQ(live(), 0) << "the viewer kept a reference:\n" << journal();
  EXPECT_EQ(failures, 0);
}

// Whatever the page or a person does, the view stays on the bridge's own origin and opens no
// other window: the stand-in plays the browser asking the viewer's handlers.
TEST_F(ViewerWithDouble, KeepsToTheSetupsPage) {
  Window window;
  OpenedViewer opened = open_webview2_viewer(window.get(), location_.parent_path() / L"data", kUrl);
  ASSERT_TRUE(opened) << opened.error.text;
  ASSERT_TRUE(pump_until([&] { return opened.viewer->ready(); })) << journal();
  auto navigate = reinterpret_cast<int (*)(const wchar_t*)>(
      reinterpret_cast<void*>(GetProcAddress(library_, "runtime_double_navigate")));
  auto new_window =
      reinterpret_cast<int (*)()>(reinterpret_cast<void*>(GetProcAddress(library_, "runtime_double_new_window")));
  ASSERT_TRUE(navigate && new_window);
  struct Case {
    const wchar_t* uri;
    int cancelled;
  };
  // The same page with a query stays allowed, since only the origin counts. Port 10 and the longer
  // host name begin with the very characters of the allowed origin, so a plain prefix comparison
  // would let them pass. Another port, https, a file and about:blank differ outright.
  for (const Case& c :
       {Case{L"http://127.0.0.1:1/0123456789abcdef/setup.html", 0},
        Case{L"http://127.0.0.1:1/0123456789abcdef/setup.html?again", 0},
        Case{L"http://127.0.0.1:10/0123456789abcdef/setup.html", 1}, Case{L"http://127.0.0.1:1.evil.example/", 1},
        Case{L"http://127.0.0.1:2/", 1}, Case{L"https://127.0.0.1:1/", 1}, Case{L"https://example.com/", 1},
        Case{L"file:///C:/Users/me/Desktop/dropped.html", 1}, Case{L"about:blank", 1}}) {
    EXPECT_EQ(navigate(c.uri), c.cancelled) << utf16_to_utf8(as_u16(c.uri));
  }
  // Two things are needed: the request is marked as handled, which keeps the browser from opening
  // its own window, and no window is handed over in its place.
  EXPECT_EQ(new_window(), 1) << "refused as handled";
  EXPECT_FALSE(noted("new window given")) << journal();
  opened.viewer.reset();
  ASSERT_TRUE(pump_until([&] { return live() == 0; })) << journal();
}

// A failure after the call returned reaches the callback once; the callback may destroy the
// viewer, and nothing of the runtime stays referenced.
TEST_F(ViewerWithDouble, LaterFailuresReachTheCallbackOnce) {
  struct Case {
    const wchar_t* mode;
    uint32_t hresult;
    const char* says;
    int environments;  // asked for: a failure is tried once more, unless the state is invalid
    int controllers;
  };
  // Case keeps bare pointers, so these strings are named variables that outlive the loop.
  const std::string environment = "the WebView2 environment was not created: ";
  const std::string controller = "the WebView2 controller was not created: ";
  // The last two numbers trace the retries. When the environment fails it is asked for twice and
  // no controller follows; when the controller fails, one environment serves two controller
  // requests. A missing interface and a failed navigation are not tried again.
  for (const Case& c : {Case{L"environment_fails", 0x80070002u, environment.c_str(), 2, 0},
                        Case{L"environment_invalid_state", 0x8007139Fu, environment.c_str(), 1, 0},
                        Case{L"no_environment_interface", 0x80004002u,
                             "the WebView2 environment has no ICoreWebView2Environment: ", 1, 0},
                        Case{L"controller_fails", 0x80004004u, controller.c_str(), 1, 2},
                        Case{L"controller_invalid_state", 0x8007139Fu, controller.c_str(), 1, 1},
                        Case{L"navigate_fails", 0x80070057u, "the setup page was not opened: ", 1, 1}}) {
    SCOPED_TRACE(utf16_to_utf8(as_u16(c.mode)));
    SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", c.mode);
    // The journal keeps growing from mode to mode, so the counts below need a new start for each.
    from_here();
    Window window;
    std::vector<ViewerError> failures;
    // Declared before it is assigned because the callback refers to it. The callback runs from the
    // message loop, after the assignment, so it finds the viewer in place.
    OpenedViewer opened;
    opened = open_webview2_viewer(window.get(), location_.parent_path() / L"data", kUrl, [&](const ViewerError& e) {
      failures.push_back(e);
      // Destroys the viewer from inside its own callback. The viewer must not touch its members
      // once the callback has returned.
      opened.viewer.reset();
    });
    ASSERT_TRUE(opened) << opened.error.text;
    ASSERT_TRUE(pump_until([&] { return !failures.empty(); })) << journal();
    ASSERT_TRUE(pump_until([&] { return live() == 0; })) << journal();
    // Counted only after the loop has run until nothing is referenced, which gives a second report
    // the time to turn up.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].hresult, c.hresult) << failures[0].text;
    EXPECT_EQ(failures[0].text.rfind(c.says, 0), 0u) << failures[0].text;
    EXPECT_EQ(failures[0].text.find("0123456789abcdef"), std::string::npos) << failures[0].text;
    EXPECT_EQ(times("create 1 0 " + path_text(location_.parent_path() / L"data")), c.environments) << journal();
    EXPECT_EQ(times("controller for a window"), c.controllers) << journal();
  }
}

// One failure of either is tried again, and the page then shows as if nothing had happened.
TEST_F(ViewerWithDouble, OneFailureIsTriedAgain) {
  for (const wchar_t* mode : {L"environment_fails_once", L"controller_fails_once"}) {
    SCOPED_TRACE(utf16_to_utf8(as_u16(mode)));
    SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", mode);
    from_here();
    Window window;
    int failures = 0;
    OpenedViewer opened = open_webview2_viewer(window.get(), location_.parent_path() / L"data", kUrl,
                                               [&](const ViewerError&) { ++failures; });
    ASSERT_TRUE(opened) << opened.error.text;
    ASSERT_TRUE(pump_until([&] { return opened.viewer->ready(); })) << journal();
    EXPECT_EQ(times("navigate " + utf16_to_utf8(kUrl)), 1) << journal();
    // Only the step that failed is repeated: environment_fails_once expects 2 environments and 1
    // controller, controller_fails_once expects 1 and 2.
    const bool environment = std::wstring_view(mode).starts_with(L"environment");
    EXPECT_EQ(times("create 1 0 " + path_text(location_.parent_path() / L"data")), environment ? 2 : 1) << journal();
    EXPECT_EQ(times("controller for a window"), environment ? 1 : 2) << journal();
    opened.viewer.reset();
    ASSERT_TRUE(pump_until([&] { return live() == 0; })) << journal();
    EXPECT_EQ(failures, 0);
  }
}

TEST_F(ViewerWithDouble, FailuresBeforeTheCallReturnsAreItsResult) {
  struct Case {
    const wchar_t* mode;
    uint32_t hresult;
    const char* says;
  };
  // The wording tells the two apart: "not started" when the call itself is refused, "not created"
  // when the failure is reported to the handler during the call.
  for (const Case& c : {Case{L"refuse", 0x80070005u, "the WebView2 environment was not started: "},
                        Case{L"fail_at_once", 0x80070032u, "the WebView2 environment was not created: "}}) {
    SCOPED_TRACE(utf16_to_utf8(as_u16(c.mode)));
    SetEnvironmentVariableW(L"QOR_RUNTIME_DOUBLE", c.mode);
    from_here();
    const ViewerError error = refusal(location_.parent_path() / L"data");
    // refusal() pumps no messages, so the second attempt too must have been made before the call
    // returned.
    EXPECT_EQ(times("create 1 0 " + path_text(location_.parent_path() / L"data")), 2) << "tried once more";
    EXPECT_EQ(error.hresult, c.hresult) << error.text;
    EXPECT_EQ(error.text.rfind(c.says, 0), 0u) << error.text;
    EXPECT_EQ(live(), 0) << journal();
  }
}

// The window closes while the browser is being made: the browser that arrives late is closed
// and released, and nobody is called back.
TEST_F(ViewerWithDouble, ABrowserArrivingAfterTheViewerWentIsClosed) {
  Window window;
  int failures = 0;
  OpenedViewer opened = open_webview2_viewer(window.get(), location_.parent_path() / L"data", kUrl,
                                             [&](const ViewerError&) { ++failures; });
  ASSERT_TRUE(opened) << opened.error.text;
  // Stops between two completions: the controller has been asked for but not yet delivered. This
  // works because pump_until checks its condition after each single message.
  ASSERT_TRUE(pump_until([&] { return noted("controller for a window"); })) << journal();
  opened.viewer.reset();
  // The request cannot be taken back, so its handler still runs after the viewer is gone and must
  // find that out by itself.
  ASSERT_TRUE(pump_until([&] { return noted("controller handler done"); })) << journal();
  EXPECT_TRUE(noted("close")) << journal();
  // Searched without a line end, because the address follows the word: no navigation at all may
  // have begun.
  EXPECT_EQ(journal().find("navigate"), std::string::npos) << journal();
  EXPECT_EQ(live(), 0) << journal();
  EXPECT_EQ(failures, 0);
}

}  // namespace
}  // namespace qor
