// The setup record that `info` gives the page, and the rules behind its fields: the relation
// between this setup and the installed copy, the sizes shown per step, the hot key.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/mode.h"
#include "fetch/update_flow.h"
#include "payload/index.h"
#include "payload/unpack.h"
#include "ui/bridge_answer.h"
#include "ui/operation_record.h"

namespace qor {

enum class Relation { Fresh, Upgrade, Same, Downgrade, Unknown, Latest };

std::string_view relation_name(Relation relation);

// installed_known: an installed copy with qor.exe was found (never in uninstall mode).
Relation relation_of(Mode mode, const Index& own, bool installed_known,
                     const std::optional<std::string>& installed_version);

// The announced size of the full installer that has to be downloaded before the install, or
// none: a web setup always downloads; a lean update does when the copy does not hold every
// kept file (kept is then Yes or No, decided by the caller).
std::optional<uint64_t> download_size(const Index& own, KeptAnswer kept);

// The rows the page shows per step: the download first when there is one, then the unpacking
// groups of what will be installed.
std::vector<GroupSize> record_groups(const Index& own, KeptAnswer kept);

// The sum of the sizes of the index's own entries (saturating).
uint64_t index_bytes(const Index& own);

// The product's hot key from the text of its settings file: "hotkey" when the file is a JSON
// object and that value is a string, otherwise "F9".
std::string hotkey_from_settings(std::optional<std::string_view> settings_text);

struct SetupRecord {
  Mode mode = Mode::Install;
  std::string version;
  Relation relation = Relation::Fresh;
  std::optional<std::string> installed_version;
  std::string dir;
  bool dir_fixed = false;
  uint64_t bytes = 0;
  std::vector<GroupSize> groups;
  bool autostart = false;
  bool desktop = false;
  bool running = false;
  std::string hotkey;
  bool passive = false;
  bool round = false;
  std::optional<OperationRecord> operation;  // the window's current or last install or uninstall
};

// The record as the page reads it, keys in their fixed order; "dev" is always false. Last comes
// "operation": null until an install or uninstall starts in this window, then its record.
JsonValue setup_record_json(const SetupRecord& record);

}  // namespace qor
