/*
 * Blocks until the user answers; an answer other than Yes, such as OK or Cancel, gives false.
 */
#include "system/windows/message_box.h"

#include <windows.h>

#include "common/text.h"

namespace qor {

bool message_box(std::string_view text, unsigned style) {
  std::wstring wide = to_wide(text);
  int answer = MessageBoxW(nullptr, wide.c_str(), L"QOR", style | MB_TOPMOST | MB_SETFOREGROUND);
  return answer == IDYES;
}

}  // namespace qor
