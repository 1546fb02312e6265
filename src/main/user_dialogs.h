// How the setup speaks to the user outside its window: Russian message boxes.
#pragma once

#include <string_view>

#include "system/windows/message_box.h"

namespace qor {

// Logs the text as one line and, unless silent, shows it as an error message box.
void tell_user(bool silent, std::string_view text);

}  // namespace qor
