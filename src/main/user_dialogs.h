// How the setup speaks to the user outside its window: Russian message boxes.
#pragma once

#include <string_view>

namespace qor {

// MessageBoxW without an owner, caption "QOR", topmost and in the foreground.
// Returns true when the answer was Yes.
bool message_box(std::string_view text, unsigned style);

// Logs the text as one line and, unless silent, shows it as an error message box.
void tell_user(bool silent, std::string_view text);

}  // namespace qor
