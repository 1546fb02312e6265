/*
 * Checks the exact JSON text of answers, and how CommandArguments reads good bodies and reports
 * bad ones.
 */
#include "ui/bridge_answer.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

TEST(AnswerJson, OkAndError) {
  EXPECT_EQ(answer_json(CommandAnswer::success()), R"({"ok":true,"value":null})");
  // In the raw literal the doubled backslash is JSON's own escape for the single one in the path.
  EXPECT_EQ(answer_json(CommandAnswer::success("C:\\Игры\\QOR")), R"({"ok":true,"value":"C:\\Игры\\QOR"})");
  EXPECT_EQ(answer_json(CommandAnswer::failure("уже идёт")), R"({"ok":false,"error":"уже идёт"})");
  // A path with a broken sequence is still answered.
  EXPECT_EQ(answer_json(CommandAnswer::success(std::string("a\xff"))), "{\"ok\":true,\"value\":\"a\xEF\xBF\xBD\"}");
}

TEST(CommandArguments, ReadsNamedArgumentsStrictly) {
  CommandArguments args("install", R"({"dir":"C:\\QOR","autostart":true,"desktop":false,"extra":1})");
  EXPECT_EQ(args.text("dir"), "C:\\QOR");
  EXPECT_EQ(args.flag("autostart"), true);
  EXPECT_EQ(args.flag("desktop"), false);
  // The body's "extra" is not asked for and must cause no fault.
  EXPECT_FALSE(args.fault());
}

TEST(CommandArguments, FaultsNameTheFirstProblem) {
  struct Case {
    const char* body;
    const char* fault;
  };
  // Each expected text is only a prefix, so the parser's own wording may follow; for the empty
  // body none of that wording is fixed.
  const Case cases[] = {
      {"", "вызов install не прочитан: "},
      {"[]", "вызов install: аргументы должны быть объектом JSON"},
      {R"({"dir":"a","dir":"b","autostart":true,"desktop":true})", "вызов install не прочитан: duplicate key"},
      {R"({"autostart":true,"desktop":true})", "вызов install: нет аргумента dir"},
      {R"({"dir":1,"autostart":true,"desktop":true})", "вызов install: аргумент dir должен быть строкой"},
      {R"({"dir":"a","autostart":"yes","desktop":true})",
       "вызов install: аргумент autostart должен быть true или false"},
      {R"({"dir":"a","autostart":true,"desktop":null})", "вызов install: аргумент desktop должен быть true или false"},
  };
  for (const Case& c : cases) {
    CommandArguments args("install", c.body);
    // The order of these reads, not the order in the body, decides which fault comes first: with
    // dir given as 1, text() sets it and both flag() calls leave it alone.
    static_cast<void>(args.text("dir"));
    static_cast<void>(args.flag("autostart"));
    static_cast<void>(args.flag("desktop"));
    ASSERT_TRUE(args.fault()) << c.body;
    EXPECT_TRUE(args.fault()->starts_with(c.fault)) << *args.fault();
  }
}

}  // namespace
}  // namespace qor
