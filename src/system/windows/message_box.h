// The setup's message boxes: Russian texts outside the setup window.
#pragma once

#include <string_view>

namespace qor {

// MessageBoxW without an owner, caption "QOR", topmost and in the foreground.
// Returns true when the answer was Yes.
bool message_box(std::string_view text, unsigned style);

}  // namespace qor
