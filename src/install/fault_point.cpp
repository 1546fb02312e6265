#ifdef QOR_FAULT_POINTS
#include "install/fault_point.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <atomic>
#include <cstdlib>
#include <string>

#include "common/log.h"
#include "common/text.h"

namespace qor {
namespace {

std::atomic<int> g_armed{0};
std::atomic<int> g_passed{0};
std::atomic<fault::Action> g_action{fault::Action::Fail};
std::string g_stage;  // set and read by the test's own thread only

// The exit code of a process ended at a point, so that a test can tell it from a crash.
constexpr int kExitCode = 77;

}  // namespace

Status fault_point(std::string_view stage, const std::filesystem::path& subject) {
  int n = ++g_passed;
  if (n != g_armed.load() && (g_stage.empty() || stage != g_stage)) return success();
  g_stage.clear();
  if (g_action.load() == fault::Action::Exit) {
#ifdef _WIN32
    TerminateProcess(GetCurrentProcess(), kExitCode);
#endif
    std::_Exit(kExitCode);
  }
  std::string where(stage);
  if (!subject.empty()) where += " " + path_text(subject);
  write_log("fault injected at point " + std::to_string(n) + ": " + where);
  return Error::own(ErrorKind::Other, "fault injected at " + where);
}

namespace fault {

void arm(int n, Action action) {
  g_action = action;
  g_passed = 0;
  g_armed = n;
  g_stage.clear();
}

void arm_stage(std::string_view stage, Action action) {
  disarm();
  g_action = action;
  g_stage = stage;
}

void disarm() {
  g_armed = 0;
  g_passed = 0;
  g_stage.clear();
}

int passed() { return g_passed.load(); }

}  // namespace fault
}  // namespace qor
#endif
