/*
 * Pins the exact wording of file error messages, first for the program's own errors by kind, then
 * for Windows error codes. The second group is built only on Windows, since the codes are ignored
 * elsewhere.
 */
#include "common/user_message.h"

#include <gtest/gtest.h>

#include "common/product_config.h"
#include "common/text.h"

namespace qor {
namespace {

TEST(DescribeFileError, OwnErrorsByKind) {
  auto path = path_from_text("C:\\QOR\\qor.exe");
  // Taken from the configuration, so a changed link does not break the expected text.
  const std::string link = config::kDownloadLink;
  struct Case {
    ErrorKind kind;
    std::string expected;
  } cases[] = {
      {ErrorKind::PermissionDenied, "Не создался файл: нет доступа к C:\\QOR\\qor.exe."},
      {ErrorKind::InvalidData, "Установщик повреждён (boom). Скачайте его заново: " + link},
      {ErrorKind::StorageFull, "На диске кончилось место."},
      {ErrorKind::UnexpectedEnd, "Не создался файл: boom"},
      {ErrorKind::Other, "Не создался файл: boom"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe_file_error("Не создался файл", path, Error::own(c.kind, "boom")), c.expected);
  }
}

#ifdef _WIN32
TEST(DescribeFileError, Win32Codes) {
  auto path = path_from_text("C:\\QOR\\new.exe");
  EXPECT_EQ(describe_file_error("Не создался файл", path, Error::os(32)),
            "Не создался файл: файл занят другой программой (C:\\QOR\\new.exe). Так бывает, пока антивирус "
            "проверяет новый файл: подождите минуту и повторите.");
  // A position of 0 means the message starts with this text; the full wording is already checked
  // for code 32.
  EXPECT_EQ(describe_file_error("x", path, Error::os(33)).find("x: файл занят"), 0u);
  EXPECT_EQ(describe_file_error("x", path, Error::os(112)), "На диске кончилось место.");
  EXPECT_EQ(describe_file_error("x", path, Error::os(39)), "На диске кончилось место.");
  EXPECT_EQ(describe_file_error("x", path, Error::os(5)), "x: нет доступа к C:\\QOR\\new.exe.");
  // Stands for a code without a message of its own. The expectation uses the error's own text, so
  // it does not depend on how the system words it.
  Error other = Error::os(87);
  EXPECT_EQ(describe_file_error("x", path, other), "x: " + other.text);
  // A Win32 code becomes an HRESULT by placing it in the low 16 bits under 0x8007: 5 gives
  // 0x80070005.
  EXPECT_EQ(Error::os(5).hresult(), 0x80070005u);
}
#endif

}  // namespace
}  // namespace qor
