#include "main/user_dialogs.h"

#include <windows.h>

#include "common/log.h"
#include "common/text.h"

namespace qor {

bool message_box(std::string_view text, unsigned style) {
  std::wstring wide = to_wide(text);
  int answer = MessageBoxW(nullptr, wide.c_str(), L"QOR", style | MB_TOPMOST | MB_SETFOREGROUND);
  return answer == IDYES;
}

void tell_user(bool silent, std::string_view text) {
  write_log(text);
  if (!silent) message_box(text, MB_ICONERROR);
}

}  // namespace qor
