/*
 * Writes each message to the log before any box is shown.
 */
#include "main/user_dialogs.h"

#include <windows.h>

#include "common/log.h"

namespace qor {

void tell_user(bool silent, std::string_view text) {
  write_log(text);
  if (!silent) message_box(text, MB_ICONERROR);
}

}  // namespace qor
