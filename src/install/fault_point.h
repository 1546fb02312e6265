// Test-only stops inside the swap and the settle: a test fails or ends the install at any chosen
// point to prove that the folder always comes back whole. Only the test profile compiles them
// in (QOR_FAULT_POINTS); in a release build every point is an empty inline function.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/error.h"

namespace qor {

#ifdef QOR_FAULT_POINTS
// Counts the point and, when a test armed it, fails with an injected error or ends the process.
// The stage and the file it concerns name the point in the log.
Status fault_point(std::string_view stage, const std::filesystem::path& subject = {});

namespace fault {
enum class Action {
  Fail,  // the point returns an error, so the code's own undo runs
  Exit,  // the process ends at once, as in a crash: nothing in memory runs
};
// Arms the n-th point from now (1 is the next one); every point before it passes.
void arm(int n, Action action);
// Arms the first point of the given stage (the text its code passes).
void arm_stage(std::string_view stage, Action action);
void disarm();
// Points passed since the last arm or disarm, the armed one included.
int passed();
}  // namespace fault
#else
inline Status fault_point(std::string_view, const std::filesystem::path& = {}) { return success(); }
#endif

}  // namespace qor
