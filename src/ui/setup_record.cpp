/*
 * Turns what is known about the setup and the installed program into the JSON record for the page.
 * The helpers work out single values from the index, the installed version and the settings text,
 * and setup_record_json writes a filled SetupRecord without working them out again. Whether a
 * download is needed is decided in download_size alone, and record_groups follows it, so the size
 * and the list of steps agree.
 */
#include "ui/setup_record.h"

#include "fetch/version.h"
#include "payload/payload.h"

namespace qor {

std::string_view relation_name(Relation relation) {
  switch (relation) {
    case Relation::Fresh:
      return "fresh";
    case Relation::Upgrade:
      return "upgrade";
    case Relation::Same:
      return "same";
    case Relation::Downgrade:
      return "downgrade";
    case Relation::Unknown:
      return "unknown";
    case Relation::Latest:
      return "latest";
  }
  return "unknown";
}

Relation relation_of(Mode mode, const Index& own, bool installed_known,
                     const std::optional<std::string>& installed_version) {
  // The order of these checks matters: uninstall mode or no known installation gives Fresh even
  // for a web setup, and a web setup gives Latest without comparing versions.
  if (mode == Mode::Uninstall || !installed_known) return Relation::Fresh;
  if (own.web) return Relation::Latest;
  if (!installed_version) return Relation::Unknown;
  switch (compare_versions(own.version, *installed_version)) {
    case VersionOrder::Greater:
      return Relation::Upgrade;
    case VersionOrder::Equal:
      return Relation::Same;
    case VersionOrder::Less:
      return Relation::Downgrade;
    // A version that can't be parsed gets the same answer as a missing one.
    case VersionOrder::Unparseable:
      return Relation::Unknown;
  }
  return Relation::Unknown;
}

std::optional<uint64_t> download_size(const Index& own, KeptAnswer kept) {
  if (own.web) return own.web->size;
  // A lean setup needs the full installer unless the kept answer is exactly Yes; any other answer
  // counts as a download.
  if (own.lean && kept != KeptAnswer::Yes) return own.lean->full.size;
  return std::nullopt;
}

std::vector<GroupSize> record_groups(const Index& own, KeptAnswer kept) {
  std::vector<GroupSize> rows;
  const std::optional<uint64_t> download = download_size(own, kept);
  // The download row comes before the unpacking rows. Without a download the row is left out, not
  // written as zero.
  if (download) rows.push_back(GroupSize{"download", *download});
  // A downloaded full installer carries the kept files too, so they are unpacked as well.
  const std::vector<GroupSize> groups = group_sizes(download ? installed_index(own).files : own.files);
  rows.insert(rows.end(), groups.begin(), groups.end());
  return rows;
}

uint64_t index_bytes(const Index& own) {
  uint64_t sum = 0;
  // The sum stops at UINT64_MAX instead of wrapping: with sum at UINT64_MAX - 5, an entry of 6
  // gives UINT64_MAX, while one of 5 is added normally.
  for (const Entry& entry : own.files) sum = entry.size > UINT64_MAX - sum ? UINT64_MAX : sum + entry.size;
  return sum;
}

std::string hotkey_from_settings(std::optional<std::string_view> settings_text) {
  if (settings_text) {
    // With exceptions turned off, broken JSON gives a discarded value, which is not an object, so
    // it ends at the F9 default like missing text or a "hotkey" that is not a string.
    const nlohmann::json settings = nlohmann::json::parse(*settings_text, nullptr, false);
    if (settings.is_object()) {
      const auto key = settings.find("hotkey");
      if (key != settings.end() && key->is_string()) return key->get<std::string>();
    }
  }
  return "F9";
}

JsonValue setup_record_json(const SetupRecord& record) {
  JsonValue groups = JsonValue::array();
  for (const GroupSize& group : record.groups) {
    JsonValue row = JsonValue::object();
    row["step"] = group.step;
    row["bytes"] = group.bytes;
    groups.push_back(std::move(row));
  }
  JsonValue out = JsonValue::object();
  out["mode"] = record.mode == Mode::Uninstall ? "uninstall" : "install";
  out["version"] = record.version;
  out["relation"] = std::string(relation_name(record.relation));
  // The key is written even when there is no version, with null as its value; "operation" below
  // works the same way.
  out["installedVersion"] = record.installed_version ? JsonValue(*record.installed_version) : JsonValue(nullptr);
  out["dir"] = record.dir;
  out["dirFixed"] = record.dir_fixed;
  out["bytes"] = record.bytes;
  out["groups"] = std::move(groups);
  out["autostart"] = record.autostart;
  out["desktop"] = record.desktop;
  out["running"] = record.running;
  out["hotkey"] = record.hotkey;
  out["passive"] = record.passive;
  out["round"] = record.round;
  out["dev"] = false;
  out["operation"] = record.operation ? operation_json(*record.operation) : JsonValue(nullptr);
  return out;
}

}  // namespace qor
