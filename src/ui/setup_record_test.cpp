/*
 * Checks the rules behind the setup record's fields and the JSON text made from it. Three small
 * indexes built in memory, a full installer, a lean update and a web setup, feed the tests of
 * relation, step groups and byte sum. The hot key tests pass the settings text directly, and the
 * last two tests fill a record by hand, change it step by step and compare its compact JSON.
 */
#include "ui/setup_record.h"

#include <gtest/gtest.h>

namespace qor {
namespace {

Index full_index(std::string version) {
  Index index;
  index.version = std::move(version);
  // The two base files are separated by the model file, so grouping has to gather entries across
  // the list, not just merge neighbours: base becomes 5 + 1 = 6 and keeps the place of its first
  // file.
  index.files = {{"qor.exe", 10, {}}, {"base/a.txt", 5, {}}, {"model/m.bin", 7, {}}, {"base/b.txt", 1, {}}};
  return index;
}

Index lean_index() {
  Index index;
  index.version = "2.0.0";
  index.files = {{"qor.exe", 10, {}}};
  Lean lean;
  lean.kept = {{"model/m.bin", 100, std::string(64, '0')}, {"base/k.txt", 3, std::string(64, '1')}};
  lean.full.size = 9000;
  index.lean = lean;
  return index;
}

Index web_index() {
  Index index;
  index.version = "3.0.0";
  // The index has no files of its own, so the 4242 bytes to download are the only row its groups
  // can show.
  index.web = Web{"https://localhost/latest.json", {}, 4242};
  return index;
}

TEST(RelationOf, Rules) {
  struct Case {
    const char* name;
    Mode mode;
    Index own;
    bool known;
    std::optional<std::string> installed;
    Relation expected;
  };
  // The uninstall row gives Fresh although both versions are equal, and a web setup gives Latest
  // even against 9.0.0. In the upgrade row 1.10.0 beats 1.9.0 because parts compare as numbers; as
  // text, "1.10" would sort first. 1.0 equals 1.0.0, so a missing part counts as zero.
  const Case cases[] = {
      {"uninstall", Mode::Uninstall, full_index("1.0.0"), true, "1.0.0", Relation::Fresh},
      {"nothing installed", Mode::Install, full_index("1.0.0"), false, std::nullopt, Relation::Fresh},
      {"web setup", Mode::Install, web_index(), true, "9.0.0", Relation::Latest},
      {"web setup, version unknown", Mode::Install, web_index(), true, std::nullopt, Relation::Latest},
      {"version unknown", Mode::Install, full_index("1.0.0"), true, std::nullopt, Relation::Unknown},
      {"upgrade", Mode::Install, full_index("1.10.0"), true, "1.9.0", Relation::Upgrade},
      {"same", Mode::Install, full_index("1.0"), true, "1.0.0", Relation::Same},
      {"downgrade", Mode::Install, full_index("1.0.0"), true, "1.0.1", Relation::Downgrade},
      {"not comparable", Mode::Install, full_index("1.0.0"), true, "v1", Relation::Unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(relation_of(c.mode, c.own, c.known, c.installed), c.expected) << c.name;
  }
}

TEST(RecordGroups, FullInstallerCountsItsOwnEntries) {
  const std::vector<GroupSize> expected{{"program", 10}, {"base", 6}, {"model", 7}};
  // Undecided adds no download row here, since this index is neither lean nor web.
  EXPECT_EQ(record_groups(full_index("1.0.0"), KeptAnswer::Undecided), expected);
  EXPECT_EQ(index_bytes(full_index("1.0.0")), 23u);
}

TEST(RecordGroups, LeanUpdateThatTheCopyCanTake) {
  EXPECT_EQ(record_groups(lean_index(), KeptAnswer::Yes), (std::vector<GroupSize>{{"program", 10}}));
  EXPECT_EQ(download_size(lean_index(), KeptAnswer::Yes), std::nullopt);
}

TEST(RecordGroups, LeanUpdateThatNeedsTheFullInstallerCountsTheKeptFilesToo) {
  // The download row takes the full installer's 9000 bytes, while model 100 and base 3 come from
  // the kept list, in that list's order.
  EXPECT_EQ(record_groups(lean_index(), KeptAnswer::No),
            (std::vector<GroupSize>{{"download", 9000}, {"program", 10}, {"model", 100}, {"base", 3}}));
  EXPECT_EQ(index_bytes(lean_index()), 10u) << "bytes counts the own entries alone";
}

TEST(RecordGroups, WebSetupDownloadsFirst) {
  EXPECT_EQ(record_groups(web_index(), KeptAnswer::Undecided), (std::vector<GroupSize>{{"download", 4242}}));
}

TEST(HotkeyFromSettings, StringOrF9) {
  EXPECT_EQ(hotkey_from_settings(R"({"hotkey":"Ctrl+F2","x":1})"), "Ctrl+F2");
  // The text starts with a UTF-8 byte order mark, which has to be skipped before parsing;
  // otherwise a valid file would end in the F9 fallback.
  EXPECT_EQ(hotkey_from_settings("\xEF\xBB\xBF{\"hotkey\":\"F7\"}"), "F7");
  EXPECT_EQ(hotkey_from_settings(R"({"hotkey":120})"), "F9");
  EXPECT_EQ(hotkey_from_settings(R"(["hotkey"])"), "F9");
  EXPECT_EQ(hotkey_from_settings("{broken"), "F9");
  EXPECT_EQ(hotkey_from_settings(std::nullopt), "F9");
}

TEST(SetupRecordJson, KeysInTheirOrder) {
  SetupRecord record;
  record.mode = Mode::Install;
  record.version = "1.2.0";
  record.relation = Relation::Upgrade;
  record.installed_version = "1.1.0";
  record.dir = "C:\\Игры\\QOR";
  record.dir_fixed = true;
  record.bytes = 23;
  record.groups = {{"download", 5}, {"program", 10}};
  record.autostart = true;
  record.hotkey = "F9";
  record.round = true;
  EXPECT_EQ(compact_json(setup_record_json(record)),
            R"({"mode":"install","version":"1.2.0","relation":"upgrade","installedVersion":"1.1.0",)"
            R"("dir":"C:\\Игры\\QOR","dirFixed":true,"bytes":23,"groups":[{"step":"download","bytes":5},)"
            R"({"step":"program","bytes":10}],"autostart":true,"desktop":false,"running":false,"hotkey":"F9",)"
            R"("passive":false,"round":true,"dev":false,"operation":null})");
  record.mode = Mode::Uninstall;
  // An absent version must come out as null, with its key still present.
  record.installed_version.reset();
  const std::string text = compact_json(setup_record_json(record));
  EXPECT_NE(text.find(R"("mode":"uninstall")"), std::string::npos);
  EXPECT_NE(text.find(R"("installedVersion":null)"), std::string::npos);
}

// What a page loaded again learns: the operation while it runs, then as its own page was answered.
TEST(SetupRecordJson, OperationRunningThenEnded) {
  SetupRecord record;
  OperationRecord operation{2, "install", std::nullopt, std::nullopt};
  record.operation = operation;
  // Cuts from the operation key to the end of the text. The record's own closing brace is
  // included, which is why the full expected strings end in two braces.
  auto last = [&] {
    const std::string text = compact_json(setup_record_json(record));
    return text.substr(text.find(R"("operation":)"));
  };
  EXPECT_EQ(last(), R"("operation":{"id":2,"kind":"install","state":"running","progress":null,"value":null,)"
                    R"("error":null}})");
  // Progress alone does not end the operation: the state stays running until an answer is set.
  record.operation->progress = ProgressReport{"close", 0, 1};
  EXPECT_EQ(last(), R"("operation":{"id":2,"kind":"install","state":"running",)"
                    R"("progress":{"step":"close","done":0,"total":1},"value":null,"error":null}})");
  JsonValue installed = JsonValue::object();
  installed["launched"] = true;
  installed["version"] = "1.2.0";
  record.operation->answer = CommandAnswer::success(installed);
  EXPECT_EQ(last(), R"("operation":{"id":2,"kind":"install","state":"done",)"
                    R"("progress":{"step":"close","done":0,"total":1},)"
                    R"("value":{"launched":true,"version":"1.2.0"},"error":null}})");
  // A failure replaces the earlier success, so the value goes back to null and the message moves
  // into error.
  record.operation->answer = CommandAnswer::failure("уже идёт");
  EXPECT_NE(last().find(R"("state":"failed",)"), std::string::npos);
  EXPECT_NE(last().find(R"("value":null,"error":"уже идёт"})"), std::string::npos);
  // An uninstall that succeeded answers null: still done.
  record.operation = OperationRecord{3, "uninstall", std::nullopt, CommandAnswer::success()};
  EXPECT_NE(last().find(R"("kind":"uninstall","state":"done","progress":null,"value":null,"error":null})"),
            std::string::npos);
}

}  // namespace
}  // namespace qor
